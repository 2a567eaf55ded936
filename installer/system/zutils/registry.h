// Registry access of the installer: a key holder, a typed value reader, the current
// user's proxy configuration and the processor feature check run before anything else.
#pragma once

#include <cstdint>

#include "system/zutils/error_code.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/table.h"
#include "win/registry.h"

namespace ZUtils {

class RegistryKey {
 public:
  enum OpenFlags : uint32_t { kRead = 1, kWrite = 2, k64BitView = 4 };

  RegistryKey() = default;
  explicit RegistryKey(win::HKEY predefinedRoot) : predefined_(1), key_(predefinedRoot) {}
  ~RegistryKey() { close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  void close();
  ErrorCode open(const RegistryKey& base, const char* subKey, uint32_t flags);

  win::HKEY handle() const { return key_; }
  uint32_t openFlags() const { return openFlags_; }
  bool isPredefined() const { return predefined_ != 0; }

 private:
  uint8_t predefined_ = 0;
  uint32_t openFlags_ = 0;
  win::HKEY key_ = nullptr;
};

struct RegistryValue {
  uint32_t type = 0;
  uint32_t size = 0;
  uint8_t inlineValue[8] = {};
  uint8_t* data = nullptr;

  RegistryValue() = default;
  ~RegistryValue() { clear(); }
  RegistryValue(const RegistryValue&) = delete;
  RegistryValue& operator=(const RegistryValue&) = delete;

  void clear();
  // 0 done, 1 not a string type, 2 no data, 3 expansion failed.
  int toRefString(RefString& out) const;
  // 0 done, 1 not REG_DWORD.
  int toDword(uint32_t& out) const;
};

ErrorCode readRegistryValue(const RegistryKey& key, const char* name, RegistryValue& value);

}  // namespace ZUtils

struct ProxySettings {
  int32_t enabled = 0;
  ZUtils::RefString httpProxy;
  ZUtils::RefString httpsProxy;
  ZUtils::RefString ftpProxy;
  ZUtils::RefString bypass;
  ZE::Table<ZUtils::RefString> bypassList{100};
};

// Read once per process; the reload flag reads the registry again.
ZUtils::ErrorCode getProxySettings(ProxySettings& out, bool reload);

// Processor feature bits: SSE 0x1, SSE2 0x2, SSE3 0x4, SSSE3 0x8, SSE4.1 0x10,
// SSE4.2 0x20, POPCNT 0x40, SSE4a 0x80, AVX 0x100, AVX2 0x200, BMI 0x400.
uint32_t getCpuFeatureBits(uint32_t requested);
// 0 when SSE to SSE4.2 are all there, else -2 with the message in the buffer.
int checkCpuFeatures(char* buffer, int size);
