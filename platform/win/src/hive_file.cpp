/*
 * Converts registry keys and values between memory and a line-based text. Each line is a record of
 * tab-separated fields: K names a key, V carries one value with its key's path, name, type and
 * data. Loading reads the file, splits it into lines and files every record under the key's
 * lower-cased path, while formatting writes the same records back. Tabs and newlines inside names
 * are escaped, so splitting on them never cuts a name.
 */
#include "hive_file.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "state_file.h"
#include "win/text.h"

namespace win {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text of an escaped field; false for a stray '%' or a control character.
bool unescapeField(const std::string& field, std::string& out) {
  out.clear();
  for (size_t i = 0; i < field.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    if (c == '\r') return false;  // the writer never leaves one bare
    if (c != '%') {
      out += char(c);
      continue;
    }
    if (i + 2 >= field.size()) return false;
    int hi = hexValue(field[i + 1]), lo = hexValue(field[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += char(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// At most ten digits are taken, so the 64-bit sum cannot overflow before the range check:
// 4294967295 passes, 4294967296 is refused.
bool parseType(const std::string& field, DWORD& type) {
  if (field.empty() || field.size() > 10) return false;
  uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint64_t(c - '0');
  }
  if (value > 0xFFFFFFFFu) return false;
  type = DWORD(value);
  return true;
}

bool parseHex(const std::string& field, std::string& out) {
  if (field.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < field.size(); i += 2) {
    int hi = hexValue(field[i]), lo = hexValue(field[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += char(hi * 16 + lo);
  }
  return true;
}

// Empty fields are kept and there is at least one part even for an empty line, so the caller may
// read f[0] unchecked.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return parts;
}

bool parseLine(const std::string& line, HiveData& data) {
  std::vector<std::string> f = splitTabs(line);
  std::string path;
  if (f[0] == "K" && f.size() == 2) {
    if (!unescapeField(f[1], path) || path.empty()) return false;
    data[asciiLower(path)].path = path;
    return true;
  }
  // An empty path is allowed here, unlike in a K line: it is the root key, whose values have no K
  // line before them.
  if (f[0] == "V" && f.size() == 5) {
    HiveValue value;
    if (!unescapeField(f[1], path) || !unescapeField(f[2], value.name) || !parseType(f[3], value.type) ||
        !parseHex(f[4], value.data))
      return false;
    HiveKey& key = data[asciiLower(path)];
    key.path = path;
    key.values.push_back(std::move(value));
    return true;
  }
  return false;
}

}  // namespace

std::string escapeHiveText(const std::string& text) {
  std::string out;
  for (char c : text) {
    // '%' is escaped too, or a name holding "%41" would be read back as "A". A tab becomes "%09".
    if (c == '%' || static_cast<unsigned char>(c) < 0x20) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

std::string hexOf(const std::string& data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool parseHive(const std::string& text, HiveData& data, size_t& damagedLine) {
  data.clear();
  data[""] = HiveKey{};
  damagedLine = 0;
  size_t pos = 0, number = 0;
  while (pos < text.size()) {
    ++number;
    size_t end = text.find('\n', pos);
    // A last line without its newline counts as damaged even if it would parse, since it may have
    // been cut short. Records of earlier lines stay in data.
    if (end == std::string::npos || !parseLine(text.substr(pos, end - pos), data)) {
      damagedLine = number;
      return false;
    }
    pos = end + 1;
  }
  return true;
}

std::string formatHive(const HiveData& data) {
  std::string out;
  for (const auto& [lower, key] : data) {
    if (!lower.empty()) out += "K\t" + escapeHiveText(key.path) + "\n";
    for (const HiveValue& v : key.values)
      out += "V\t" + escapeHiveText(key.path) + "\t" + escapeHiveText(v.name) + "\t" +
             std::to_string(v.type) + "\t" + hexOf(v.data) + "\n";
  }
  return out;
}

bool loadHiveFile(const std::string& file, HiveData& data, size_t& damagedLine) {
  std::string text;
  // When nothing can be read the hive is just the empty root, and that counts as success.
  if (!readStateFile(file, text)) {
    data.clear();
    data[""] = HiveKey{};
    damagedLine = 0;
    return true;
  }
  if (parseHive(text, data, damagedLine)) return true;
  static std::mutex mutex;
  static std::set<std::pair<std::string, size_t>> reported;
  std::lock_guard<std::mutex> lock(mutex);
  // The set outlives the call, so repeated loads report the same file and line once per process.
  if (reported.insert({file, damagedLine}).second)
    std::fprintf(stderr, "registry hive damaged: %s:%zu\n", file.c_str(), damagedLine);
  return false;
}

}  // namespace win
