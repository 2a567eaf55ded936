/*
 * Reads typed values from the Windows registry, builds the current user's proxy settings from them
 * and tests the processor for required instruction sets. A key is opened from a predefined root or
 * an already opened key, readRegistryValue fills a value from it, and the value's own methods
 * convert the result to text or a number. Proxy settings pass through one process-wide cache, from
 * which callers get copies. The processor check is independent of the rest and works from a table
 * of feature bits.
 */
#include "system/zutils/registry.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "system/zutils/error_text.h"
#include "system/zutils/text_utils.h"
#include "system/zutils/wide_text.h"
#include "win/cpu.h"
#include "win/error.h"
#include "win/text.h"

namespace ZUtils {

void RegistryKey::close() {
  // Nonzero flags mark a handle that this object opened and must close. A predefined root has 0
  // here and is not passed to RegCloseKey.
  if (openFlags_ != 0) win::RegCloseKey(key_);
  openFlags_ = 0;
}

ErrorCode RegistryKey::open(const RegistryKey& base, const char* subKey, uint32_t flags) {
  static const char* const where = "ZUtils::RegistryKey::open";
  if (!subKey || !*subKey) return ErrorCode::failure(where, -1, "Can not key with empty sub key path");
  if (base.openFlags_ == 0 && !base.predefined_)
    return ErrorCode::failure(where, -2,
                              "Can not open a key with invalid base key (not opened or is not predefined)");
  // The old key goes first, so a failed open leaves the holder closed rather than on its previous
  // key.
  close();
  win::REGSAM sam = 0;
  if ((flags & kRead) && (flags & kWrite))
    sam = win::KEY_READ | win::KEY_WRITE;
  else if (flags & kWrite)
    sam = win::KEY_WRITE;
  else if (flags & kRead)
    sam = win::KEY_READ;
  if (flags & k64BitView) sam |= win::KEY_WOW64_64KEY;
  Utf8ToWideText wide(subKey);
  win::HKEY opened = nullptr;
  if (win::LSTATUS e = win::RegOpenKeyExW(base.key_, wide.wide(), 0, sam, &opened))
    return ErrorCode::failure(where, e, "Failed to open registry sub key: %s", subKey);
  key_ = opened;
  predefined_ = 0;
  openFlags_ = flags;
  return ErrorCode();
}

void RegistryValue::clear() {
  ::operator delete(data);
  data = nullptr;
  type = size = 0;
  std::memset(inlineValue, 0, sizeof inlineValue);
}

int RegistryValue::toRefString(RefString& out) const {
  if (type != win::REG_SZ && type != win::REG_EXPAND_SZ) return 1;
  if (!data) return 2;
  // Whole UTF-16 units of the stored size only, up to the first zero: an odd last
  // byte is no character, and nothing past the data is read.
  size_t units = size / sizeof(WChar);
  const WChar* stored = reinterpret_cast<const WChar*>(data);
  size_t length = 0;
  while (length < units && stored[length] != 0) ++length;
  // The stored text may lack a terminator, and both the expansion and the conversion take a bare
  // pointer, so they get a terminated copy.
  WChar* text = static_cast<WChar*>(::operator new((length + 1) * sizeof(WChar), std::nothrow));
  if (!text) return type == win::REG_EXPAND_SZ ? 3 : 2;
  std::memcpy(text, stored, length * sizeof(WChar));
  text[length] = 0;
  int result = 0;
  if (type == win::REG_EXPAND_SZ) {
    // The first call only asks for the length in characters, terminator included: "C:\Dir\bin"
    // needs 11.
    win::DWORD need = win::ExpandEnvironmentStringsW(text, nullptr, 0);
    WChar* expanded =
        need ? static_cast<WChar*>(::operator new(need * sizeof(WChar), std::nothrow)) : nullptr;
    win::DWORD got = expanded ? win::ExpandEnvironmentStringsW(text, expanded, need) : 0;
    // A result above need means that the expansion grew between the two calls and did not fit. out
    // then stays as it was.
    if (got == 0 || got > need)
      result = 3;
    else
      out = WideToUtf8Text(expanded).toRefString();
    ::operator delete(expanded);
  } else {
    out = WideToUtf8Text(text).toRefString();
  }
  ::operator delete(text);
  return result;
}

int RegistryValue::toDword(uint32_t& out) const {
  if (type != win::REG_DWORD) return 1;
  std::memcpy(&out, inlineValue, 4);
  return 0;
}

// Asks for type and size first, then fetches the data in a second call. Numbers go into
// inlineValue, other types into an allocated buffer that value owns. A predefined root is refused,
// because its flags lack kRead: a key must be opened from it first. On an error value keeps its
// earlier contents.
ErrorCode readRegistryValue(const RegistryKey& key, const char* name, RegistryValue& value) {
  static const char* const where = "ZUtils::readRegistryValue";
  if (!(key.openFlags() & RegistryKey::kRead)) return ErrorCode::failure(where, -1, "Invalid registry key");
  Utf8ToWideText wide(name);
  win::DWORD type = 0, size = 0;
  if (win::LSTATUS e = win::RegQueryValueExW(key.handle(), wide.wide(), nullptr, &type, nullptr, &size))
    return ErrorCode::failure(where, e, "Error in registry value query of %s (%s)", name ? name : "",
                              getSystemErrorText(static_cast<uint32_t>(e)).text());
  win::LSTATUS e = 0;
  if (type == win::REG_DWORD || type == win::REG_QWORD) {
    // A number stored longer than the inline value is read into a buffer and cut to it.
    uint8_t buffer[8] = {};
    if (size <= sizeof buffer) {
      win::DWORD got = size;
      e = win::RegQueryValueExW(key.handle(), wide.wide(), nullptr, &type, buffer, &got);
    } else {
      uint8_t* whole = static_cast<uint8_t*>(::operator new(size, std::nothrow));
      if (!whole) return ErrorCode::failure(where, -5, "Out of memory reading %s", name ? name : "");
      win::DWORD got = size;
      e = win::RegQueryValueExW(key.handle(), wide.wide(), nullptr, &type, whole, &got);
      std::memcpy(buffer, whole, sizeof buffer);
      ::operator delete(whole);
      size = sizeof buffer;
    }
    // The buffer started as zeros, so a number stored in fewer than 8 bytes leaves the remaining
    // bytes zero.
    if (!e) std::memcpy(value.inlineValue, buffer, sizeof buffer);
  } else {
    bool text = type == win::REG_SZ || type == win::REG_EXPAND_SZ;
    // Two spare bytes make room for the terminator. With size 3 the buffer has 5 bytes and the
    // zeros go to offsets 2 and 3; with size 4 it has 6 and they go to 4 and 5.
    uint32_t allocated = text ? size + 2 : size;
    uint8_t* buffer = static_cast<uint8_t*>(::operator new(allocated ? allocated : 1, std::nothrow));
    if (!buffer) return ErrorCode::failure(where, -5, "Out of memory reading %s", name ? name : "");
    win::DWORD got = size;
    e = win::RegQueryValueExW(key.handle(), wide.wide(), nullptr, &type, buffer, &got);
    if (e) {
      ::operator delete(buffer);
    } else {
      // Terminated after the last whole UTF-16 unit even when the data itself was
      // not: an odd size leaves its last byte out of the text.
      if (text) {
        uint32_t end = size & ~1u;
        buffer[end] = buffer[end + 1] = 0;
      }
      ::operator delete(value.data);
      value.data = buffer;
    }
  }
  if (e)
    return ErrorCode::failure(where, e, "Error in registry value read of %s (%s)", name ? name : "",
                              getSystemErrorText(static_cast<uint32_t>(e)).text());
  // Reading a number leaves a buffer from an earlier read in data, so the converters must check
  // the type before they use either storage.
  value.type = type;
  value.size = size;
  return ErrorCode();
}

}  // namespace ZUtils

namespace {

using ZUtils::ErrorCode;
using ZUtils::RefString;

// Never freed, so no destructor runs on the settings at process exit.
ProxySettings& proxyCache() {
  static ProxySettings* cache = new ProxySettings();
  return *cache;
}

bool cacheLoaded = false;

// Absent, non-text and empty values all give false, and the caller then leaves its already cleared
// fields alone.
bool readText(const ZUtils::RegistryKey& key, const char* name, RefString& out) {
  ZUtils::RegistryValue value;
  if (ZUtils::readRegistryValue(key, name, value)) return false;
  return value.toRefString(out) == 0 && !out.empty();
}

// Clears everything before the first step that can fail, so an early return leaves settings that
// read as disabled. A disabled proxy is a success; a missing key or ProxyEnable value is an error.
ErrorCode loadProxySettings(ProxySettings& s) {
  s.enabled = 0;
  s.httpProxy.reset();
  s.httpsProxy.reset();
  s.ftpProxy.reset();
  s.bypass.reset();
  s.bypassList.clear();
  ZUtils::RegistryKey root(win::HKEY_CURRENT_USER);
  ZUtils::RegistryKey key;
  if (ErrorCode e = key.open(root, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                             ZUtils::RegistryKey::kRead))
    return e;
  ZUtils::RegistryValue enable;
  if (ErrorCode e = ZUtils::readRegistryValue(key, "ProxyEnable", enable)) return e;
  uint32_t on = 0;
  // A ProxyEnable of another type counts as off, not as an error.
  if (enable.toDword(on) != 0 || on == 0) return ErrorCode();
  s.enabled = 1;
  RefString server;
  if (readText(key, "ProxyServer", server)) {
    // A semicolon selects the form with one server per protocol: "http=a:1;https=b:2" sets two
    // addresses and leaves ftp empty. Names other than the three below are skipped.
    if (std::strchr(server.text(), ';')) {
      ZE::Table<ZUtils::StringPair> items;
      ZUtils::parseKeyValueList(server.text(), items, ";", '=', 0);
      for (const ZUtils::StringPair& item : items) {
        if (item.first.empty() || item.second.empty()) continue;
        RefString url = RefString::concatTwo("http://", item.second.text());
        if (win::equalsNoCase(item.first.text(), "http"))
          s.httpProxy = url;
        else if (win::equalsNoCase(item.first.text(), "https"))
          s.httpsProxy = url;
        else if (win::equalsNoCase(item.first.text(), "ftp"))
          s.ftpProxy = url;
      }
    } else {
      s.httpProxy = s.httpsProxy = s.ftpProxy = RefString::concatTwo("http://", server.text());
    }
  }
  RefString bypass;
  if (readText(key, "ProxyOverride", bypass)) {
    s.bypass = bypass;
    ZUtils::splitString(bypass.text(), ';', s.bypassList, 0);
  }
  return ErrorCode();
}

}  // namespace

ErrorCode getProxySettings(ProxySettings& out, bool reload) {
  ProxySettings& cache = proxyCache();
  ErrorCode result;
  if (!cacheLoaded || reload) {
    // Set before loading, so a failed load is not repeated by later calls: they return success
    // with the cleared settings until a caller passes reload.
    cacheLoaded = true;
    result = loadProxySettings(cache);
  }
  out.enabled = cache.enabled;
  out.httpProxy = cache.httpProxy;
  out.httpsProxy = cache.httpsProxy;
  out.ftpProxy = cache.ftpProxy;
  out.bypass = cache.bypass;
  out.bypassList = cache.bypassList;
  return result;
}

namespace {

struct FeatureBit {
  uint32_t bit;
  const char* name;
  uint32_t leaf;  // 1, 0x80000001 or 7
  int reg;        // 1 ebx, 2 ecx, 3 edx
  uint32_t mask;
};

const FeatureBit kFeatures[] = {
    {0x1, "SSE", 1, 3, 1u << 25},
    {0x2, "SSE2", 1, 3, 1u << 26},
    {0x4, "SSE3", 1, 2, 1u << 0},
    {0x8, "SSSE3", 1, 2, 1u << 9},
    {0x10, "SSE4.1", 1, 2, 1u << 19},
    {0x20, "SSE4.2", 1, 2, 1u << 20},
    {0x40, "POPCNT", 1, 2, 1u << 23},
    {0x80, "SSE4a", 0x80000001, 2, 1u << 6},
    {0x100, "AVX", 1, 2, 1u << 28},
    {0x200, "AVX2", 7, 1, 1u << 5},
    {0x400, "BMI", 7, 1, (1u << 3) | (1u << 8)},
};

constexpr uint32_t kRequiredFeatures = 0x3F;

}  // namespace

uint32_t getCpuFeatureBits(uint32_t requested) {
  // The zeros in ext matter: on a processor whose highest extended leaf is below 0x80000001 it is
  // never filled, and SSE4a then reads as missing.
  uint32_t leaf1[4], ext[4] = {}, leaf7[4] = {};
  win::cpuid(1, 0, leaf1);
  if (requested & 0x80) {
    uint32_t top[4];
    win::cpuid(0x80000000u, 0, top);
    if (top[0] >= 0x80000001u) win::cpuid(0x80000001u, 0, ext);
  }
  // 0x600 covers AVX2 and BMI, the two table entries that need leaf 7.
  if (requested & 0x600) win::cpuid(7, 0, leaf7);
  uint32_t found = 0;
  for (const FeatureBit& f : kFeatures) {
    if (!(requested & f.bit)) continue;
    const uint32_t* regs = f.leaf == 1 ? leaf1 : f.leaf == 7 ? leaf7 : ext;
    // The BMI mask has two bits, and both must be set for the feature to count.
    if ((regs[f.reg] & f.mask) == f.mask) found |= f.bit;
  }
  return found;
}

int checkCpuFeatures(char* buffer, int size) {
  uint32_t supported = getCpuFeatureBits(kRequiredFeatures);
  if ((supported & kRequiredFeatures) == kRequiredFeatures) return 0;
  if (!buffer) return -2;
  if (size <= 0) return -2;
  // The short message takes 68 characters and a terminator, exactly 69 bytes. Buffers up to that
  // size get only the bit masks, cut by snprintf if need be; larger ones get the names of the
  // missing sets.
  if (size <= 69) {
    std::snprintf(buffer, size, "Incompatible CPU detected! (supported: %08x, required: %08x)", supported,
                  kRequiredFeatures);
    return -2;
  }
  char list[256] = {};
  for (const FeatureBit& f : kFeatures) {
    if (!(kRequiredFeatures & f.bit) || (supported & f.bit)) continue;
    if (list[0]) ZUtils::appendCString(list, ", ", sizeof list);
    ZUtils::appendCString(list, f.name, sizeof list);
  }
  std::snprintf(buffer, size, "Incompatible CPU detected! Missing instruction sets: %s", list);
  return -2;
}
