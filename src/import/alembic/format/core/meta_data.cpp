/*
 * Looks up metadata entries and converts them to and from their one-line text form.
 */
#include "import/alembic/format/core/meta_data.h"

namespace Alembic::AbcCoreAbstract {
inline namespace v11 {

// An absent key and a key stored with an empty value look the same here; contains() tells them
// apart.
std::string MetaData::get(const std::string& key) const {
  auto found = m_entries.find(key);
  return found == m_entries.end() ? std::string() : found->second;
}

std::string MetaData::serialize() const {
  std::string text;
  // The map iterates in key order, so equal metadata always gives the same text, whatever order
  // the entries were set in.
  for (const auto& [key, value] : m_entries) {
    if (!text.empty()) text.push_back(';');
    text += key;
    text.push_back('=');
    text += value;
  }
  return text;
}

void MetaData::deserialize(const std::string& text) {
  m_entries.clear();
  std::size_t start = 0;
  // The last pair ends at text.size(), which moves start one past it and stops the loop; empty
  // text makes one pass and adds nothing.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(start, end - start);
    std::size_t equals = pair.find('=');
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". A repeated key keeps its
    // last value.
    if (equals != std::string::npos && equals > 0)
      m_entries[pair.substr(0, equals)] = pair.substr(equals + 1);
    start = end + 1;
  }
}

}  // namespace v11
}  // namespace Alembic::AbcCoreAbstract
