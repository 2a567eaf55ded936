/*
 * Implements the registry calls on top of one state file per hive. A call resolves its handle to a
 * hive, path and rights, gives an injected fault its chance where the call supports one, takes the
 * file lock, loads the whole hive, and works on that copy. A change is written back as a whole
 * before the lock is released. Nothing is cached between calls, so a handle holds only a path, and
 * every use has to find the key again. ExpandEnvironmentStringsW and dumpRegistry stand apart: the
 * first reads the process environment, the second lists all hives as sorted text.
 */
#include "win/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "hive_file.h"
#include "state_file.h"
#include "win/error.h"
#include "win/fault.h"
#include "win/root.h"
#include "win/text.h"

extern char** environ;

namespace win {

// What an opened handle points to. It refers to the key by path and holds no pointer into loaded
// data, so a key deleted in the meantime is noticed at the next call.
struct HKEY__ {
  int hive;
  std::string path;  // as created, "" for the hive's root
  REGSAM sam;
};

namespace {

// The values index the two tables below, so all three must keep the same order. kHklm32 has no
// predefined handle and is reached through the 32-bit view flag.
enum Hive { kHkcr, kHkcu, kHklm, kHku, kHklm32, kHiveCount };

const char* const kHiveNames[kHiveCount] = {"HKCR", "HKCU", "HKLM", "HKU", "HKLM32"};
const char* const kHiveFiles[kHiveCount] = {kRegistryHkcrFile, kRegistryHkcuFile, kRegistryHklmFile,
                                            kRegistryHkuFile, kRegistryHklm32File};

using Value = HiveValue;
using Key = HiveKey;

bool saveHive(const std::string& file, const HiveData& hive) {
  return replaceStateFile(file, formatHive(hive));
}

// Every registry call holds this lock from its read of a hive to its write.
class RegistryLock {
 public:
  RegistryLock() {
    ensureRoot();
    // The lock belongs to the opened file, so it holds between processes as well as threads. A
    // second RegistryLock made while the same thread still holds one would wait for itself.
    fd_ = openStateFile(rootFile("registry.lock"), O_RDWR | O_CREAT);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~RegistryLock() {
    // Closing the descriptor also releases the lock.
    if (fd_ >= 0) ::close(fd_);
  }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;

 private:
  int fd_ = -1;
};

// Predefined handles are plain numbers, not pointers, and must be recognised before anything
// dereferences or deletes the handle.
bool isPredefined(HKEY key, int* hive) {
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  if (v < 0x80000000u || v > 0x80000003u) return false;
  *hive = static_cast<int>(v - 0x80000000u);
  return true;
}

struct Resolved {
  int hive = 0;
  std::string path;
  REGSAM sam = 0;
};

// The hive and path a handle stands for; the 32-bit view of HKLM is a hive of its own.
LSTATUS resolve(HKEY key, REGSAM viewSam, Resolved* out) {
  int hive;
  if (isPredefined(key, &hive)) {
    static const int order[4] = {kHkcr, kHkcu, kHklm, kHku};
    // For example, 0x80000002 less the base gives 2, which selects kHklm.
    out->hive = order[hive];
    if (out->hive == kHklm && (viewSam & KEY_WOW64_32KEY)) out->hive = kHklm32;
    out->path.clear();
    out->sam = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  if (!key) return ERROR_INVALID_HANDLE;
  // An opened handle stays in the hive it was opened in; viewSam matters only for the predefined
  // HKLM.
  out->hive = key->hive;
  out->path = key->path;
  out->sam = key->sam;
  return ERROR_SUCCESS;
}

std::string joinPath(const std::string& base, const std::u16string& sub) {
  std::string s = utf16ToUtf8(sub);
  std::string out = base;
  std::string part;
  auto flush = [&] {
    if (part.empty()) return;
    if (!out.empty()) out += '\\';
    out += part;
    part.clear();
  };
  for (char c : s) {
    if (c == '\\')
      flush();
    else
      part += c;
  }
  flush();
  return out;
}

// The name that fault patterns are matched against and that the dump prints, such as
// HKLM\Software.
std::string subject(int hive, const std::string& path) {
  std::string s = kHiveNames[hive];
  if (!path.empty()) s += "\\" + path;
  return s;
}

std::string hiveFile(int hive) {
  return rootFile(kHiveFiles[hive]);
}

bool loadHive(int hive, HiveData& data) {
  size_t damagedLine = 0;
  return loadHiveFile(hiveFile(hive), data, damagedLine);
}

// The key (its path in the case it was created with) or null when it is missing.
Key* findKey(HiveData& data, const std::string& path) {
  // The map is keyed by the lower-cased path, while the entry keeps its original spelling. Only
  // ASCII letters are folded.
  auto it = data.find(asciiLower(path));
  return it == data.end() ? nullptr : &it->second;
}

// Lists the direct subkeys only. The map is ordered, so all keys with the prefix stand together
// and the loop can stop at the first one without it. For path a, the key a\b counts, but a\b\c has
// a further separator and is skipped.
std::vector<std::string> childNames(const HiveData& data, const std::string& path) {
  std::string prefix = asciiLower(path);
  if (!prefix.empty()) prefix += '\\';
  std::vector<std::string> names;
  for (auto it = data.lower_bound(prefix); it != data.end(); ++it) {
    const std::string& lower = it->first;
    if (lower.compare(0, prefix.size(), prefix) != 0) break;
    // With an empty prefix the hive's root matches too, and it is not its own child.
    if (lower.size() == prefix.size()) continue;
    if (lower.find('\\', prefix.size()) != std::string::npos) continue;
    names.push_back(it->second.path.substr(prefix.size()));
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return asciiLower(a) < asciiLower(b); });
  return names;
}

HKEY newHandle(int hive, const std::string& path, REGSAM sam) {
  return new HKEY__{hive, path, sam};
}

// A null name and an empty name both mean the key's default value.
std::string valueName(const WCHAR* name) {
  return name ? utf16ToUtf8(name) : std::string();
}

// The pointer leads into the key's vector and is no longer valid once values are added or removed.
Value* findValue(Key& key, const std::string& name) {
  for (Value& v : key.values)
    if (equalsNoCase(v.name, name)) return &v;
  return nullptr;
}

// Shared body of opening and creating. The result is set to null first and filled only on success;
// the caller then owns the handle until RegCloseKey.
LSTATUS openOrCreate(HKEY key, const WCHAR* subKey, REGSAM sam, HKEY* result, DWORD* disposition,
                     bool create) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Resolved r;
  if (LSTATUS e = resolve(key, sam, &r)) return e;
  std::string path = joinPath(r.path, subKey ? std::u16string(subKey) : std::u16string());
  // Checked before the hive is read, so a fault can hit a key that does not exist.
  if (DWORD e = injectedFault(create ? "RegCreateKey" : "RegOpenKey", subject(r.hive, path)))
    return static_cast<LSTATUS>(e);
  RegistryLock lock;
  HiveData data;
  if (!loadHive(r.hive, data)) return ERROR_REGISTRY_CORRUPT;
  // A handle to a deleted key must not bring that key back by creating something below it.
  if (!r.path.empty() && !findKey(data, r.path)) return ERROR_KEY_DELETED;
  const Key* found = findKey(data, path);
  if (!found) {
    if (!create) return ERROR_FILE_NOT_FOUND;
    // The right matters only when something has to be created; opening an existing key through the
    // create call does not need it.
    if (!(r.sam & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    // Every missing key along the path is created with the case it is written in.
    std::string partial;
    size_t start = 0;
    while (start <= path.size()) {
      size_t slash = path.find('\\', start);
      std::string next = path.substr(0, slash);
      // For Software\App\Cfg the steps are Software, Software\App and the full path. Keys that
      // already exist keep their spelling.
      if (!findKey(data, next)) data[asciiLower(next)].path = next;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    // Saved before a handle is made, so a failed write leaves the caller without one.
    if (!saveHive(hiveFile(r.hive), data)) return ERROR_CANTWRITE;
    if (disposition) *disposition = REG_CREATED_NEW_KEY;
    *result = newHandle(r.hive, path, sam);
    return ERROR_SUCCESS;
  }
  // The handle takes the stored path, so it carries the spelling of creation and not that of this
  // call.
  if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
  *result = newHandle(r.hive, found->path, sam);
  return ERROR_SUCCESS;
}

// Loads the hive of a handle and checks the key still exists and the handle's rights.
struct Session {
  Resolved r;
  HiveData data;
  // Points into data above, so the session must not be copied or reloaded while key is in use.
  Key* key = nullptr;
};

// The caller must already hold the RegistryLock and keep it until any change is saved; otherwise
// another process could write the hive between load and save.
LSTATUS begin(HKEY key, REGSAM need, Session* s) {
  if (LSTATUS e = resolve(key, 0, &s->r)) return e;
  // Every needed right among the low 16 bits, those specific to the object type, must be present.
  // Higher bits are ignored.
  if ((s->r.sam & need & 0xFFFF) != (need & 0xFFFF)) return ERROR_ACCESS_DENIED;
  if (!loadHive(s->r.hive, s->data)) return ERROR_REGISTRY_CORRUPT;
  s->key = findKey(s->data, s->r.path);
  return s->key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Follows the usual two-call pattern. With no buffer it only reports the size; with one that is
// too small it copies nothing: for 10 stored bytes and a size of 4, the size becomes 10 and
// ERROR_MORE_DATA is returned. Data without a size is refused.
LSTATUS copyOut(const std::string& bytes, BYTE* data, DWORD* size) {
  if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD need = static_cast<DWORD>(bytes.size());
  if (data && *size < need) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  if (data) std::memcpy(data, bytes.data(), need);
  *size = need;
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD, REGSAM sam, HKEY* result) {
  return openOrCreate(key, subKey, sam, result, nullptr, false);
}

// The unnamed parameters are ignored, among them the class, the options and the security
// attributes.
LSTATUS RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD, WCHAR*, DWORD, REGSAM sam, void*, HKEY* result,
                        DWORD* disposition) {
  return openOrCreate(key, subKey, sam, result, disposition, true);
}

LSTATUS RegCloseKey(HKEY key) {
  int hive;
  // A predefined key was never allocated, so closing it does nothing. Other handles are freed here
  // and must not be used again.
  if (isPredefined(key, &hive)) return ERROR_SUCCESS;
  if (!key) return ERROR_INVALID_HANDLE;
  delete key;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, const WCHAR* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  Resolved r;
  if (LSTATUS e = resolve(key, 0, &r)) return e;
  std::string n = valueName(name);
  // The value's name follows the key's path, so a pattern can pick out one value. For the default
  // value the subject ends in a backslash.
  if (DWORD e = injectedFault("RegQueryValue", subject(r.hive, r.path) + "\\" + n))
    return static_cast<LSTATUS>(e);
  RegistryLock lock;
  Session s;
  if (LSTATUS e = begin(key, KEY_QUERY_VALUE, &s)) return e;
  Value* v = findValue(*s.key, n);
  if (!v) return ERROR_FILE_NOT_FOUND;
  // Set before the copy, so the caller learns the type even when the buffer is too small.
  if (type) *type = v->type;
  return copyOut(v->data, data, size);
}

LSTATUS RegSetValueExW(HKEY key, const WCHAR* name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  Resolved r;
  if (LSTATUS e = resolve(key, 0, &r)) return e;
  std::string n = valueName(name);
  if (DWORD e = injectedFault("RegSetValue", subject(r.hive, r.path) + "\\" + n))
    return static_cast<LSTATUS>(e);
  // A null pointer is accepted only with size 0, and then stores an empty value.
  if (!data && size) return ERROR_NOACCESS;
  RegistryLock lock;
  Session s;
  if (LSTATUS e = begin(key, KEY_SET_VALUE, &s)) return e;
  std::string bytes(reinterpret_cast<const char*>(data), data ? size : 0);
  // An existing value takes the new type and data but keeps the spelling of its name. A new one
  // goes to the end of the list, which is the order RegEnumValueW counts in.
  if (Value* v = findValue(*s.key, n)) {
    v->type = type;
    v->data = bytes;
  } else {
    s.key->values.push_back(Value{n, type, bytes});
  }
  return saveHive(hiveFile(s.r.hive), s.data) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LSTATUS RegDeleteValueW(HKEY key, const WCHAR* name) {
  Resolved r;
  if (LSTATUS e = resolve(key, 0, &r)) return e;
  std::string n = valueName(name);
  if (DWORD e = injectedFault("RegDeleteValue", subject(r.hive, r.path) + "\\" + n))
    return static_cast<LSTATUS>(e);
  RegistryLock lock;
  Session s;
  if (LSTATUS e = begin(key, KEY_SET_VALUE, &s)) return e;
  auto& values = s.key->values;
  auto it =
      std::find_if(values.begin(), values.end(), [&](const Value& v) { return equalsNoCase(v.name, n); });
  if (it == values.end()) return ERROR_FILE_NOT_FOUND;
  values.erase(it);
  return saveHive(hiveFile(s.r.hive), s.data) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LSTATUS RegDeleteKeyExW(HKEY key, const WCHAR* subKey, REGSAM sam, DWORD) {
  Resolved r;
  if (LSTATUS e = resolve(key, sam, &r)) return e;
  if (!subKey || !*subKey) return ERROR_INVALID_PARAMETER;  // a key is never deleted through itself here
  std::string path = joinPath(r.path, subKey);
  if (DWORD e = injectedFault("RegDeleteKey", subject(r.hive, path))) return static_cast<LSTATUS>(e);
  RegistryLock lock;
  HiveData data;
  if (!loadHive(r.hive, data)) return ERROR_REGISTRY_CORRUPT;
  if (!r.path.empty() && !findKey(data, r.path)) return ERROR_KEY_DELETED;
  if (!findKey(data, path)) return ERROR_FILE_NOT_FOUND;
  // A key that still has subkeys is refused, so a caller has to delete a tree from the leaves
  // upwards.
  if (!childNames(data, path).empty()) return ERROR_ACCESS_DENIED;
  data.erase(asciiLower(path));
  return saveHive(hiveFile(r.hive), data) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// Passes no view flag, so a key in the 32-bit view can be deleted this way only through a handle
// opened in that view.
LSTATUS RegDeleteKeyW(HKEY key, const WCHAR* subKey) {
  return RegDeleteKeyExW(key, subKey, 0, 0);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameSize, DWORD*, WCHAR*, DWORD*,
                      FILETIME*) {
  if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
  RegistryLock lock;
  Session s;
  if (LSTATUS e = begin(key, KEY_ENUMERATE_SUB_KEYS, &s)) return e;
  // The list is built anew on each call, so indexes shift when a subkey is deleted: after removing
  // index 0, the next one is at 0 again.
  std::vector<std::string> names = childNames(s.data, s.r.path);
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  std::u16string w = utf8ToUtf16(names[index]);
  // On entry the size counts the terminator, on return it does not: App needs 4 and reports 3.
  // When the buffer is too small, the size is left unchanged.
  if (*nameSize <= w.size()) return ERROR_MORE_DATA;
  std::copy(w.begin(), w.end(), name);
  name[w.size()] = 0;
  *nameSize = static_cast<DWORD>(w.size());
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, WCHAR* name, DWORD* nameSize, DWORD*, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
  if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
  RegistryLock lock;
  Session s;
  if (LSTATUS e = begin(key, KEY_QUERY_VALUE, &s)) return e;
  if (index >= s.key->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = s.key->values[index];
  std::u16string w = utf8ToUtf16(v.name);
  if (*nameSize <= w.size()) return ERROR_MORE_DATA;
  std::copy(w.begin(), w.end(), name);
  name[w.size()] = 0;
  *nameSize = static_cast<DWORD>(w.size());
  if (type) *type = v.type;
  // Name and type are already filled in here, even if the data turns out not to fit.
  return copyOut(v.data, data, dataSize);
}

DWORD ExpandEnvironmentStringsW(const WCHAR* source, WCHAR* destination, DWORD size) {
  std::string text = source ? utf16ToUtf8(source) : std::string();
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t close = text[i] == '%' ? text.find('%', i + 1) : std::string::npos;
    // A percent sign with no partner, or directly followed by another, is copied as text. In the
    // second case the following sign is looked at again and may open a name.
    if (close == std::string::npos || close == i + 1) {
      out += text[i++];
      continue;
    }
    std::string name = text.substr(i + 1, close - i - 1);
    const char* found = nullptr;
    for (char** e = environ; e && *e; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (eq && equalsNoCase(std::string_view(*e, eq - *e), name)) {
        found = eq + 1;
        break;
      }
    }
    if (found) {
      // The inserted value is not searched for further names, because i moves on in the source
      // text.
      out += found;
      i = close + 1;
    } else {
      // An unknown name stays as written with both percent signs, and its closing sign cannot open
      // another name.
      out += text.substr(i, close - i + 1);
      i = close + 1;
    }
  }
  std::u16string w = utf8ToUtf16(out);
  DWORD need = static_cast<DWORD>(w.size() + 1);
  if (destination && size >= need) {
    std::copy(w.begin(), w.end(), destination);
    destination[w.size()] = 0;
  }
  // The length needed with its terminator is returned whether or not anything was copied. A result
  // of xyb gives 4, and a smaller buffer is left untouched.
  return need;
}

std::string dumpRegistry(const std::string& root) {
  std::vector<std::string> lines;
  for (int h = 0; h < kHiveCount; ++h) {
    std::string file = root + "/" + kHiveFiles[h];
    HiveData data;
    size_t damagedLine = 0;
    if (!loadHiveFile(file, data, damagedLine)) {
      // A damaged hive becomes one line with the place of the damage, and the other hives are
      // still listed.
      lines.push_back("damaged " + std::string(kHiveFiles[h]) + ":" + std::to_string(damagedLine));
      continue;
    }
    for (const auto& [lower, key] : data) {
      std::string name = subject(h, key.path);
      // The hive's root gets no line of its own, but its values are listed below.
      if (!lower.empty()) lines.push_back(name);
      for (const Value& v : key.values) {
        std::string shown;
        if (v.type == REG_SZ || v.type == REG_EXPAND_SZ || v.type == REG_MULTI_SZ) {
          // Stored text is made of two-byte units, so the division leaves out an odd last byte.
          std::u16string w(v.data.size() / 2, u'\0');
          std::memcpy(w.data(), v.data.data(), w.size() * 2);
          // One terminator is dropped from a single string. A list keeps its zeros, which become
          // bars: a and b, each ended by a zero, plus the final zero show as a|b||.
          if (v.type != REG_MULTI_SZ && !w.empty() && w.back() == 0) w.pop_back();
          for (char16_t& c : w)
            if (c == 0) c = u'|';
          shown = "\"" + utf16ToUtf8(w) + "\"";
          // An odd last byte is no part of the text; shown so that it is not lost.
          if (v.data.size() % 2) shown += "+hex:" + hexOf(v.data.substr(v.data.size() - 1));
        } else if (v.type == REG_DWORD && v.data.size() == 4) {
          uint32_t d;
          std::memcpy(&d, v.data.data(), 4);
          char buf[16];
          std::snprintf(buf, sizeof buf, "0x%08x", d);
          shown = buf;
        } else {
          shown = "hex:" + hexOf(v.data);
        }
        lines.push_back(name + "\t" + (v.name.empty() ? "@" : escapeHiveText(v.name)) +
                        "\ttype=" + std::to_string(v.type) + "\t" + escapeHiveText(shown));
      }
    }
  }
  // Makes the output independent of the order values were added in. Lines for damaged files come
  // last, since a small d sorts after the capital H of the hive names.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

}  // namespace win
