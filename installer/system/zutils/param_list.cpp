#include "system/zutils/param_list.h"

#include <cstring>

#include "system/zutils/text_utils.h"

namespace {

char* copyBytes(const char* bytes, int count) {
  if (count < 0) count = 0;
  char* out = new char[static_cast<size_t>(count) + 1];
  if (!out) return nullptr;
  if (count) std::memcpy(out, bytes, static_cast<size_t>(count));
  out[count] = 0;
  return out;
}

}  // namespace

bool ParamEntry::hasName(const char* other) const {
  return name && other && ZUtils::equalsNoCase(name, other);
}

int ParamEntry::getValue(const char* other, char* buffer, int size) const {
  if (!hasName(other)) return 0;
  if (buffer && size > 0) ZUtils::RefString::copyBounded(buffer, value, size);
  return 1;
}

int ParamEntry::getInt(int& out, WarningReporter* reporter) const {
  int32_t v = 0;
  if (value && ZUtils::parseInt(v, value)) {
    out = v;
    return 1;
  }
  if (reporter)
    reporter->warning("Integer value expected for parameter '%s', but got '%s'", name ? name : "",
                      value ? value : "");
  return 0;
}

void ParamEntry::setName(const char* bytes, int count) {
  delete[] name;
  name = copyBytes(bytes, count);
}

void ParamEntry::setValue(const char* bytes, int count) {
  delete[] value;
  value = copyBytes(bytes, count);
}

void ParamEntry::copy(const ParamEntry& other) {
  if (this == &other) return;
  release();
  if (other.name) name = copyBytes(other.name, static_cast<int>(std::strlen(other.name)));
  if (other.value) value = copyBytes(other.value, static_cast<int>(std::strlen(other.value)));
}

void ParamEntry::release() {
  delete[] name;
  delete[] value;
  name = value = nullptr;
}

int ParamList::parse(const ZE::Table<ZUtils::RefString>& words) {
  ParamEntry* current = nullptr;
  for (const ZUtils::RefString& word : words) {
    const char* w = word.c_str();
    if (!w || !*w) continue;
    const char* valuePart = nullptr;
    if (w[0] == '-') {
      w += (w[1] == '-') ? 2 : 1;
      const char* eq = std::strchr(w, '=');
      auto* entry = new ParamEntry();
      if (!entry) return -1;
      entry->setName(w, static_cast<int>(eq ? eq - w : std::strlen(w)));
      entries_.append(entry);
      current = entry;
      valuePart = eq ? eq + 1 : nullptr;
    } else {
      if (w[0] == '=') ++w;
      if (!current) return -1;
      valuePart = w;
    }
    if (valuePart && *valuePart) {
      int len = static_cast<int>(std::strlen(valuePart));
      if (len >= 2 && valuePart[0] == '"' && valuePart[len - 1] == '"')
        current->setValue(valuePart + 1, len - 2);
      else
        current->setValue(valuePart, len);
      current = nullptr;
    } else {
      current->setValue("", 0);  // the next bare word may still give the value
    }
  }
  return 0;
}

void ParamList::clear() {
  for (ParamEntry* entry : entries_) delete entry;
  entries_.freeItems();
}

int ParamList::findNoCase(const char* name, int start) const {
  if (start < -1) return -1;
  for (int i = start + 1; i < entries_.count(); ++i)
    if (entries_[i]->hasName(name)) return i;
  return -1;
}
