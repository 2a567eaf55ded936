#pragma once

// Key/value text attached to objects and properties ("schema", "interpretation",
// "geoScope", ...). Stored as "key=value" pairs joined by ';'.

#include <map>
#include <string>

namespace Alembic::AbcCoreAbstract {
inline namespace v11 {

class MetaData {
 public:
  using const_iterator = std::map<std::string, std::string>::const_iterator;

  MetaData() = default;

  // Empty when the key is absent.
  std::string get(const std::string& key) const;
  void set(const std::string& key, const std::string& value) { m_entries[key] = value; }
  bool contains(const std::string& key) const { return m_entries.count(key) != 0; }
  std::size_t size() const { return m_entries.size(); }
  const_iterator begin() const { return m_entries.begin(); }
  const_iterator end() const { return m_entries.end(); }

  std::string serialize() const;
  // Parses "k=v;k=v"; a pair without '=' or with an empty key is skipped.
  void deserialize(const std::string& text);

  bool operator==(const MetaData& other) const = default;

 private:
  std::map<std::string, std::string> m_entries;
};

}  // namespace v11
}  // namespace Alembic::AbcCoreAbstract
