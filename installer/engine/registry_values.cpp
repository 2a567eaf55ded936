/*
 * Creates, writes, reads and deletes registry keys and values, with wildcard and
 * regular-expression searches on top. Functions that take a place resolve it through
 * registryRootFromPlace, normalise the path and convert UTF-8 to UTF-16 for the Windows calls.
 * Writing a value may first create its key path, and the number of keys created is what
 * deleteRegistryKeyPath takes as levels to undo that. Reads into a caller's buffer go through
 * registryDataToText, while raw reads and restores share a hex form. Return conventions differ:
 * some functions give a Windows error code or -1, others a count, so 0 can mean success or nothing
 * done.
 */
#include "engine/registry_values.h"

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "engine/registry_search.h"
#include "system/zutils/error_text.h"
#include "system/zutils/paths.h"
#include "system/zutils/registry.h"
#include "system/zutils/text_utils.h"
#include "win/error.h"
#include "win/text.h"

namespace {

// In UTF-16 units with the terminator included, which is how RegEnumKeyExW takes the size on
// input.
constexpr int kSubKeyNameSize = 512;

// The normalised key path, or false when it does not fit the writers' buffer.
bool boundedPath(const char* path, std::string& out) {
  std::string copy(path);
  ZUtils::convertSlashes(copy.data(), '\\');
  // The conversion edits the characters in place, so the string's length is taken again from the
  // terminator.
  copy.resize(std::strlen(copy.c_str()));
  // Paths end up in the fixed array of a RegistryKeyEntry, so a longer one is refused rather than
  // cut to the name of another key. The output is left untouched in that case.
  if (copy.size() > static_cast<size_t>(kRegistryPathCapacity)) return false;
  out = copy;
  return true;
}

// The same conversion as boundedPath without the length limit, for reads that do not copy the path
// into a fixed array.
std::string normalised(const char* path) {
  std::string copy(path);
  ZUtils::convertSlashes(copy.data(), '\\');
  copy.resize(std::strlen(copy.c_str()));
  return copy;
}

// Empty parts are dropped, so leading, doubled and trailing backslashes do no harm:
// "\Software\\A\" gives Software and A. An empty path gives an empty list.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Joins the first count parts. A count of 0 gives an empty path, which deleteRegistryKeyPath takes
// as the root itself.
std::string joined(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  return out;
}

std::u16string wide(const char* text) {
  return win::utf8ToUtf16(text ? text : "");
}

win::REGSAM readAccess(bool view32) {
  return win::KEY_READ | (view32 ? win::KEY_WOW64_32KEY : 0);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// As the C run-time's strtoul with base 16 on a 32-bit unsigned long: blanks, a
// sign and "0x" accepted, reading stops at the first other character, an overflow
// gives 0xFFFFFFFF.
uint32_t parseHexDword(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // The prefix is skipped only in front of a hex digit: "0x1F" reads on at 1F, while "0xg" stops
  // after the 0 and gives 0.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexDigit(p[2]) >= 0) p += 2;
  uint64_t value = 0;
  for (int d; (d = hexDigit(*p)) >= 0; ++p) {
    value = value * 16 + static_cast<uint64_t>(d);
    // Tested after each digit, so the 64-bit sum cannot overflow. The sign is ignored here:
    // "-100000000" gives 0xFFFFFFFF too.
    if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  uint32_t result = static_cast<uint32_t>(value);
  // Negation wraps modulo 2^32, so "-1" gives 0xFFFFFFFF.
  return negative ? static_cast<uint32_t>(0u - result) : result;
}

// Two digits make one byte, and reading ends at the first pair that is not hex or is incomplete:
// "4a5" gives the single byte 4A.
std::vector<win::BYTE> binaryData(const char* text) {
  std::vector<win::BYTE> out;
  for (const char* p = text; p[0] && p[1]; p += 2) {
    int high = hexDigit(p[0]), low = hexDigit(p[1]);
    if (high < 0 || low < 0) break;
    out.push_back(static_cast<win::BYTE>(high << 4 | low));
  }
  return out;
}

// Reads a value into a buffer of twice the text size in bytes and converts it.
int queryAsText(win::HKEY key, const char* valueName, char* buffer, int size) {
  // One unit more than the query is allowed to fill, so the data stays zero-terminated even if the
  // stored text has no terminator.
  std::vector<win::WCHAR> data(static_cast<size_t>(size) + 1, 0);
  win::DWORD type = 0, bytes = static_cast<win::DWORD>(size) * 2;
  std::u16string name = wide(valueName);
  win::LSTATUS e = win::RegQueryValueExW(key, name.c_str(), nullptr, &type,
                                         reinterpret_cast<win::BYTE*>(data.data()), &bytes);
  // A value larger than the buffer comes back as ERROR_MORE_DATA and counts as a failed read, so
  // no partial value is converted.
  if (e != win::ERROR_SUCCESS) return e;
  return registryDataToText(buffer, size, data.data(), static_cast<int>(bytes), type);
}

int readFromKey(win::HKEY root, const char* path, const char* valueName, char* buffer, int size,
                bool view32) {
  std::u16string widePath = wide(path);
  win::HKEY key = nullptr;
  if (win::LSTATUS e = win::RegOpenKeyExW(root, widePath.c_str(), 0, readAccess(view32), &key)) return e;
  int result = queryAsText(key, valueName, buffer, size);
  win::RegCloseKey(key);
  return result;
}

// std::wregex takes wchar_t, UTF-32 on this platform.
std::wstring toRegexText(const char* text) {
  std::u16string units = wide(text);
  std::wstring out;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // A surrogate pair becomes one character, so that "." in an expression matches it whole: D83D
    // DE00 gives 10000 + F400 + 200 = 1F600 in hex. A lone surrogate passes through unchanged.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    out += static_cast<wchar_t>(c);
  }
  return out;
}

}  // namespace

// Returns how many keys were newly made. 0 covers an existing path as well as a failure, so
// callers cannot tell the two apart from the result.
int createRegistryKeyPath(const char* place, const char* path) {
  win::HKEY root = registryRootFromPlace(place);
  std::string normal;
  if (!root || !path || !boundedPath(path, normal)) return 0;
  std::u16string widePath = wide(normal.c_str());
  win::HKEY key = nullptr;
  // Opening the whole path first separates an existing key from a missing one. An error other than
  // "not found", such as denied access, ends the attempt before anything is created.
  win::LSTATUS opened = win::RegOpenKeyExW(root, widePath.c_str(), 0, win::KEY_WRITE, &key);
  if (opened == win::ERROR_SUCCESS) {
    win::RegCloseKey(key);
    return 0;
  }
  if (opened != win::ERROR_FILE_NOT_FOUND) return 0;

  std::vector<std::string> parts = components(normal);
  int created = 0;
  // Number of leading parts up to the last key made here. Once one part was missing those below it
  // are normally new too, so created levels counted upwards from this depth are the ones to undo.
  size_t deepestCreated = 0;
  win::HKEY current = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::u16string name = wide(parts[i].c_str());
    win::HKEY next = nullptr;
    win::DWORD disposition = 0;
    win::LSTATUS e = win::RegCreateKeyExW(current, name.c_str(), 0, nullptr, win::REG_OPTION_NON_VOLATILE,
                                          win::KEY_WRITE, nullptr, &next, &disposition);
    if (e != win::ERROR_SUCCESS) {
      // The predefined root is not ours to close, hence the comparison here and below.
      if (current != root) win::RegCloseKey(current);
      // Takes back a half-made path. If Software exists and C fails in Software\A\B\C, created is
      // 2 and the depth is 3, so B and then A are deleted from Software\A\B.
      if (created > 0) deleteRegistryKeyPath(place, joined(parts, deepestCreated).c_str(), created);
      return 0;
    }
    if (disposition == win::REG_CREATED_NEW_KEY) {
      ++created;
      deepestCreated = i + 1;
    }
    // The parent handle is released as soon as its child is open, so the walk holds no more than
    // two opened keys at a time.
    if (current != root) win::RegCloseKey(current);
    current = next;
  }
  if (current != root) win::RegCloseKey(current);
  return created;
}

// Writes one value, creating the key path if it is missing. keysCreated reports the new keys even
// when the write itself then fails, so the caller can still record or undo them. The result is 0,
// a Windows error code, or -1 for unusable arguments.
int setRegistryValue(const char* place, const char* path, const char* type, const char* valueName,
                     const char* data, int& keysCreated) {
  keysCreated = 0;
  win::HKEY root = registryRootFromPlace(place);
  std::string normal;
  if (!root || !path || !valueName || !data || !boundedPath(path, normal)) return -1;
  std::u16string widePath = wide(normal.c_str());
  win::HKEY key = nullptr;
  win::LSTATUS e = win::RegOpenKeyExW(root, widePath.c_str(), 0, win::KEY_WRITE, &key);
  if (e == win::ERROR_FILE_NOT_FOUND) {
    keysCreated = createRegistryKeyPath(place, normal.c_str());
    // createRegistryKeyPath returns a count and no handle, so the key is opened again. If the
    // creation failed, this open fails as well and supplies the error code.
    e = win::RegOpenKeyExW(root, widePath.c_str(), 0, win::KEY_WRITE, &key);
  }
  if (e != win::ERROR_SUCCESS) return e;

  std::u16string name = wide(valueName);
  std::vector<win::BYTE> bytes;
  win::DWORD registryType = win::REG_SZ;
  // A missing type means plain text.
  if (!type || ZUtils::equalsNoCase(type, "REG_SZ")) {
    std::u16string text = wide(data);
    const auto* raw = reinterpret_cast<const win::BYTE*>(text.c_str());
    // REG_SZ data is stored with its terminator, which the + 1 adds: "text" takes (4 + 1) * 2 = 10
    // bytes.
    bytes.assign(raw, raw + (text.size() + 1) * 2);
  } else if (ZUtils::equalsNoCase(type, "REG_DWORD")) {
    registryType = win::REG_DWORD;
    // The data is read as hex even without a prefix, so "ff" stores 255 and "10" stores 16.
    uint32_t value = parseHexDword(data);
    bytes.resize(4);
    std::memcpy(bytes.data(), &value, 4);
  } else if (ZUtils::equalsNoCase(type, "REG_BINARY")) {
    registryType = win::REG_BINARY;
    bytes = binaryData(data);
  }
  e = win::RegSetValueExW(key, name.c_str(), 0, registryType, bytes.empty() ? nullptr : bytes.data(),
                          static_cast<win::DWORD>(bytes.size()));
  win::RegCloseKey(key);
  return e;
}

// Deletes the last key of the path and then its parents, up to the given number of levels, and
// returns how many went. A null argument or zero levels gives -1. An unknown place, or a path too
// long or with fewer parts than levels, gives 0.
int deleteRegistryKeyPath(const char* place, const char* path, int levels) {
  if (!place || !path || levels == 0) return -1;
  win::HKEY root = registryRootFromPlace(place);
  std::string normal;
  if (!root || !boundedPath(path, normal)) return 0;
  std::vector<std::string> parts = components(normal);
  const int n = static_cast<int>(parts.size());
  if (n == 0 || n < levels) return 0;
  int deleted = 0;
  // Deepest first, because RegDeleteKeyW refuses a key that still has sub keys. With
  // Software\R\A\B\C and 3 levels, C goes from B, B from A, and A from R unless something else is
  // left in A.
  for (int k = 0; k < levels; ++k) {
    std::string parentPath = joined(parts, static_cast<size_t>(n - k - 1));
    std::u16string child = wide(parts[static_cast<size_t>(n - k - 1)].c_str());
    win::HKEY parent = root;
    // A first-level key has no parent path, so it is deleted directly from the predefined root.
    if (!parentPath.empty()) {
      std::u16string widePath = wide(parentPath.c_str());
      // A level that cannot be opened or deleted is left out of the count and the loop goes on, so
      // the result may be lower than levels.
      if (win::RegOpenKeyExW(root, widePath.c_str(), 0, win::KEY_WRITE, &parent) != win::ERROR_SUCCESS)
        continue;
    }
    if (win::RegDeleteKeyW(parent, child.c_str()) == win::ERROR_SUCCESS) ++deleted;
    if (parent != root) win::RegCloseKey(parent);
  }
  return deleted;
}

// Removes a single value and leaves its key in place, even if the key is then empty. Gives -1 for
// unusable arguments, otherwise the Windows result.
int deleteRegistryValue(const char* place, const char* path, const char* valueName) {
  win::HKEY root = registryRootFromPlace(place);
  std::string normal;
  if (!root || !path || !valueName || !boundedPath(path, normal)) return -1;
  std::u16string widePath = wide(normal.c_str());
  win::HKEY key = nullptr;
  if (win::LSTATUS e = win::RegOpenKeyExW(root, widePath.c_str(), 0, win::KEY_WRITE, &key)) return e;
  std::u16string name = wide(valueName);
  win::LSTATUS e = win::RegDeleteValueW(key, name.c_str());
  win::RegCloseKey(key);
  return e;
}

// Reads a value of whatever type as lower-case hex, in the form restoreRegistryValueRaw takes
// back. A REG_DWORD of 255 gives "ff000000", as its bytes are stored lowest first. On failure type
// and hex keep their old contents.
bool readRegistryValueRaw(const char* place, const char* path, const char* valueName, unsigned& type,
                          std::string& hex) {
  win::HKEY root = registryRootFromPlace(place);
  std::string normal;
  if (!root || !path || !valueName || !boundedPath(path, normal)) return false;
  std::u16string widePath = wide(normal.c_str());
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(root, widePath.c_str(), 0, win::KEY_READ, &key) != win::ERROR_SUCCESS) return false;
  std::u16string name = wide(valueName);
  win::DWORD valueType = 0, bytes = 0;
  // Asks for the size first, so the buffer fits the value. An empty value needs no second query.
  win::LSTATUS e = win::RegQueryValueExW(key, name.c_str(), nullptr, &valueType, nullptr, &bytes);
  std::vector<win::BYTE> data(bytes);
  if (e == win::ERROR_SUCCESS && bytes > 0)
    e = win::RegQueryValueExW(key, name.c_str(), nullptr, &valueType, data.data(), &bytes);
  win::RegCloseKey(key);
  if (e != win::ERROR_SUCCESS) return false;
  static const char kDigits[] = "0123456789abcdef";
  hex.clear();
  for (win::DWORD i = 0; i < bytes && i < data.size(); ++i) {
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 15];
  }
  // A value without data is written as "-", so the field is not blank.
  if (hex.empty()) hex = "-";
  type = valueType;
  return true;
}

// Writes back what readRegistryValueRaw returned, with the numeric type passed on unchanged. The
// key must already exist: it is opened, not created, so a missing one returns the Windows error.
int restoreRegistryValueRaw(const char* place, const char* path, const char* valueName, unsigned type,
                            const char* hex) {
  win::HKEY root = registryRootFromPlace(place);
  std::string normal;
  if (!root || !path || !valueName || !hex || !boundedPath(path, normal)) return -1;
  std::vector<win::BYTE> bytes = std::strcmp(hex, "-") == 0 ? std::vector<win::BYTE>() : binaryData(hex);
  std::u16string widePath = wide(normal.c_str());
  win::HKEY key = nullptr;
  if (win::LSTATUS e = win::RegOpenKeyExW(root, widePath.c_str(), 0, win::KEY_WRITE, &key)) return e;
  std::u16string name = wide(valueName);
  win::LSTATUS e = win::RegSetValueExW(key, name.c_str(), 0, type, bytes.empty() ? nullptr : bytes.data(),
                                       static_cast<win::DWORD>(bytes.size()));
  win::RegCloseKey(key);
  return e;
}

// Converts raw value data into UTF-8 text in a caller's buffer of size bytes, giving 0 on success
// and -1 otherwise. The buffer is emptied before the data is examined, so a failed conversion
// leaves an empty text. Data of zero length counts as a failure.
int registryDataToText(char* out, int size, const win::WCHAR* data, int dataBytes, win::DWORD type) {
  if (!out || size <= 0) return -1;
  out[0] = 0;
  if (!data || dataBytes <= 0) return -1;
  std::string text;
  switch (type) {
    case win::REG_SZ:
    case win::REG_EXPAND_SZ: {
      std::u16string units(data, data + dataBytes / 2);
      // Stops at the first NUL, whether or not the stored data ends with one.
      units.resize(std::char_traits<char16_t>::length(units.c_str()));
      if (type == win::REG_EXPAND_SZ) {
        // The first call returns the units needed, terminator included. If the second asks for
        // more, the environment grew in between and the conversion fails rather than giving
        // partial text.
        win::DWORD need = win::ExpandEnvironmentStringsW(units.c_str(), nullptr, 0);
        std::u16string expanded(need, u'\0');
        if (need == 0 || win::ExpandEnvironmentStringsW(units.c_str(), expanded.data(), need) > need)
          return -1;
        expanded.resize(std::char_traits<char16_t>::length(expanded.c_str()));
        units = expanded;
      }
      text = win::utf16ToUtf8(units);
      break;
    }
    case win::REG_BINARY: {
      static const char kDigits[] = "0123456789abcdef";
      // Two digits per byte plus the terminator: 3 bytes need a buffer of 7. A smaller one is
      // refused, since cut hex would still look like a complete value.
      if (size < 2 * dataBytes + 1) return -1;
      const auto* bytes = reinterpret_cast<const uint8_t*>(data);
      for (int i = 0; i < dataBytes; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
      }
      break;
    }
    case win::REG_DWORD: {
      if (dataBytes < 4) return -1;
      uint32_t value = 0;
      std::memcpy(&value, data, 4);
      char digits[16];
      // Upper-case hex without prefix or leading zeros, so 255 gives "FF", which parseHexDword
      // reads back to the same number.
      std::snprintf(digits, sizeof digits, "%X", value);
      text = digits;
      break;
    }
    default:
      return -1;
  }
  ZUtils::RefString::copyBounded(out, text.c_str(), size);
  return 0;
}

// Reads one value as text. The buffer is emptied before the key is opened, so a missing key or
// value leaves an empty text along with the error code.
int readRegistryValueText(const char* place, const char* keyPath, const char* valueName, char* buffer,
                          int size, bool view32) {
  win::HKEY root = registryRootFromPlace(place);
  if (!root || !keyPath || !buffer || size <= 0) return -1;
  buffer[0] = 0;
  return readFromKey(root, normalised(keyPath).c_str(), valueName, buffer, size, view32);
}

// Resolves the first wildcard at or after entry.number and appends one entry per matching sub key.
// The number marks how much of the path is settled. For "Software\App*\Bin" the parent is
// "Software\", the prefix "App" and the suffix "\Bin", so a sub key App2 gives "Software\App2\Bin"
// with number 9 + 4 = 13.
void expandRegistryWildcard(win::HKEY root, const RegistryKeyEntry& entry, ZE::Table<RegistryKeyEntry>& out,
                            char wildcard, bool view32) {
  const size_t length = std::strlen(entry.path);
  const char* at = entry.number < length ? std::strchr(entry.path + entry.number, wildcard) : nullptr;
  // Nothing left to expand: the entry is passed on with its number at the end of the path, which
  // marks it as finished.
  if (!at || entry.number >= 512) {
    RegistryKeyEntry copy = entry;
    copy.number = static_cast<uint16_t>(length);
    out.append(copy);
    return;
  }
  const size_t star = static_cast<size_t>(at - entry.path);
  std::string path(entry.path);
  std::string suffix = path.substr(star + 1);
  size_t slash = path.rfind('\\', star);
  std::string parent, prefix;
  if (slash == std::string::npos || slash + 1 == star) {
    parent = path.substr(0, star);
  } else {
    parent = path.substr(0, slash + 1);
    prefix = path.substr(slash + 1, star - slash - 1);
  }
  std::u16string wideParent = wide(parent.c_str());
  win::HKEY key = nullptr;
  // A parent that cannot be opened appends nothing, so this branch of the pattern drops out.
  if (win::RegOpenKeyExW(root, wideParent.c_str(), 0, readAccess(view32), &key) != win::ERROR_SUCCESS) return;
  for (win::DWORD index = 0;; ++index) {
    win::WCHAR name[kSubKeyNameSize];
    win::DWORD nameSize = kSubKeyNameSize;
    win::LSTATUS e = win::RegEnumKeyExW(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
    if (e == win::ERROR_MORE_DATA) continue;
    if (e != win::ERROR_SUCCESS) break;
    std::string utf8 = win::utf16ToUtf8(name);
    if (!prefix.empty() && utf8.compare(0, prefix.size(), prefix) != 0) continue;
    std::string expanded = parent + utf8 + suffix;
    // A candidate that would not fit is left out rather than cut to another key.
    if (expanded.size() > static_cast<size_t>(kRegistryPathCapacity)) continue;
    RegistryKeyEntry next;
    std::memcpy(next.path, expanded.c_str(), expanded.size() + 1);
    // Later searches start behind the name just inserted, so a sub key whose own name contains the
    // wildcard is not expanded again.
    next.number = static_cast<uint16_t>(parent.size() + utf8.size());
    out.append(next);
  }
  win::RegCloseKey(key);
}

// Tries the preferred key first, then expands the pattern into concrete paths and takes the first
// one whose value can be read. Returns 0 on success, -1 for unusable arguments, 1 if the pattern
// led to no path, and otherwise the error of the last path tried.
int readRegistryValueByPattern(const char* place, const char* pattern, const char* valueName, char* buffer,
                               int size, const char* preferredKey, char wildcard, bool view32) {
  win::HKEY root = registryRootFromPlace(place);
  if (!root || !pattern || !valueName || !buffer || size <= 0) return -1;
  if (preferredKey && *preferredKey &&
      readRegistryValueText(place, preferredKey, valueName, buffer, size, false) == 0)
    return 0;
  std::string normal;
  if (!boundedPath(pattern, normal)) return -1;
  ZE::Table<RegistryKeyEntry> list(100);
  RegistryKeyEntry first;
  std::memcpy(first.path, normal.c_str(), normal.size() + 1);
  list.append(first);
  // Uses the same conditions as expandRegistryWildcard. If this reported an entry that the
  // expansion regards as finished, the loop below would not end.
  auto pending = [&]() {
    for (const RegistryKeyEntry& e : list)
      if (e.number < 512 && e.number < std::strlen(e.path) && std::strchr(e.path + e.number, wildcard))
        return true;
    return false;
  };
  while (pending()) {
    const int32_t count = list.count();
    // A pass covers the entries present at its start. Those appended during it, which may hold
    // further wildcards, wait for the next pass. The second bound is needed because the table
    // shrinks when an entry has no matches.
    for (int32_t slot = 0; slot < count && slot < list.count(); ++slot) {
      // A copy, because the expansion appends to the same table and may move its storage.
      RegistryKeyEntry entry = list[slot];
      expandRegistryWildcard(root, entry, list, wildcard, view32);
      // The last entry takes the place of the expanded one and the table gets shorter by one, so
      // the pattern itself is removed. Candidates are therefore not necessarily tried in registry
      // order.
      list[slot] = list[list.count() - 1];
      list.reserve(list.count() - 1);
    }
  }
  int result = 1;
  for (const RegistryKeyEntry& entry : list) {
    result = readFromKey(root, entry.path, valueName, buffer, size, view32);
    if (result == 0) return 0;
  }
  return result;
}

namespace WinRegistryOperations {

// Picks the first sub key whose name matches an expression and, if a filter is given, whose filter
// value matches a second one, then returns the text of valueName from it. Keys are opened in the
// 64-bit view. An ErrorCode that tests true is a failure, hence the "if (ErrorCode e = ...) return
// e" form.
ZUtils::ErrorCode getWinRegStrMatch(ZUtils::RefString& out, const char* place, const char* keyPath,
                                    const char* subKeyExpression, const char* valueName,
                                    const char* filterValueName, const char* filterExpression) {
  static const char* const kWhere = "WinRegistryOperations::getWinRegStrMatch";
  using ZUtils::ErrorCode;
  // Emptied first, so an early failure does not leave the text of a previous call.
  out.reset();
  if (!place || !*place || !keyPath || !*keyPath || !subKeyExpression || !*subKeyExpression)
    return ErrorCode::failure(kWhere, -1, "Registry place and key name are requried");
  win::HKEY rootKey = registryRootFromPlace(place);
  if (!rootKey) return ErrorCode::failure(kWhere, -2, "Invalid registry place specified (%s)", place);
  ZUtils::RegistryKey root(rootKey);
  ZUtils::RegistryKey key;
  std::string path = normalised(keyPath);
  if (ErrorCode e =
          key.open(root, path.c_str(), ZUtils::RegistryKey::kRead | ZUtils::RegistryKey::k64BitView))
    return e;
  win::DWORD subKeys = 0;
  // Counts the sub keys up front, so that an enumeration error is reported and not mistaken for
  // "no match". A name too long for the buffer still counts, as it takes up an index.
  for (;; ++subKeys) {
    win::WCHAR name[kSubKeyNameSize];
    win::DWORD nameSize = kSubKeyNameSize;
    win::LSTATUS e =
        win::RegEnumKeyExW(key.handle(), subKeys, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
    if (e == win::ERROR_NO_MORE_ITEMS) break;
    if (e != win::ERROR_SUCCESS && e != win::ERROR_MORE_DATA) {
      ZUtils::RefString text = ZUtils::getSystemErrorText(static_cast<uint32_t>(e));
      return ErrorCode::failure(kWhere, e, "Could not query number of subkeys: %s",
                                text.empty() ? "<unknown>" : text.c_str());
    }
  }
  // An expression that is not valid ECMAScript is a failed read, never the end of the run.
  std::wregex nameExpression, filter;
  // The filter applies only if both its value name and its expression are given. With one of them
  // missing it is ignored.
  const bool filtered = filterValueName && *filterValueName && filterExpression && *filterExpression;
  try {
    nameExpression.assign(toRegexText(subKeyExpression), std::regex::ECMAScript);
    if (filtered) filter.assign(toRegexText(filterExpression), std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    // The joined text is a temporary that lives until this whole statement ends, so the pointer
    // stays valid during the call.
    return ErrorCode::failure(
        kWhere, -3, "Invalid regular expression: %s",
        filtered ? (std::string(subKeyExpression) + " | " + filterExpression).c_str() : subKeyExpression);
  }
  std::vector<std::string> qualifying;
  for (win::DWORD index = 0; index < subKeys; ++index) {
    win::WCHAR name[kSubKeyNameSize];
    win::DWORD nameSize = kSubKeyNameSize;
    if (win::RegEnumKeyExW(key.handle(), index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) !=
        win::ERROR_SUCCESS)
      continue;
    std::string utf8 = win::utf16ToUtf8(name);
    // The whole name has to match: "App" does not accept App2, while "App.*" does.
    if (!std::regex_match(toRegexText(utf8.c_str()), nameExpression)) continue;
    qualifying.push_back(utf8);
    // Without a filter the first match decides. With one, the remaining names are collected as
    // well, since an earlier candidate may fail the filter.
    if (!filtered) break;
  }
  if (qualifying.empty()) return ErrorCode::failure(kWhere, 2, "Matching key does not exist");
  std::string chosen;
  if (!filtered) {
    chosen = qualifying.front();
  } else {
    for (const std::string& candidate : qualifying) {
      ZUtils::RegistryKey sub;
      if (sub.open(key, candidate.c_str(), ZUtils::RegistryKey::kRead | ZUtils::RegistryKey::k64BitView))
        continue;
      ZUtils::RegistryValue value;
      ZUtils::RefString text;
      // A candidate whose filter value is missing or cannot be turned into text is passed over and
      // does not end the search.
      if (ZUtils::readRegistryValue(sub, filterValueName, value) || value.toRefString(text) != 0) continue;
      // An empty text does not pass, even for an expression such as ".*".
      if (!text.empty() && std::regex_match(toRegexText(text.c_str()), filter)) {
        chosen = candidate;
        break;
      }
    }
    if (chosen.empty()) return ErrorCode::failure(kWhere, 2, "Matching key does not exist");
  }
  // The handle used for filtering belonged to the loop and is gone, and without a filter none was
  // opened, so the chosen key is opened here for both cases.
  ZUtils::RegistryKey sub;
  if (ErrorCode e =
          sub.open(key, chosen.c_str(), ZUtils::RegistryKey::kRead | ZUtils::RegistryKey::k64BitView))
    return e;
  ZUtils::RegistryValue value;
  if (ErrorCode e = ZUtils::readRegistryValue(sub, valueName, value)) return e;
  if (int code = value.toRefString(out))
    return ErrorCode::failure(kWhere, code, "Could not read string from value: %s",
                              valueName ? valueName : "");
  return {};
}

}  // namespace WinRegistryOperations
