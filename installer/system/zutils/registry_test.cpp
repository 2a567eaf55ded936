/*
 * Runs the registry, proxy and processor code against a simulated Windows root that the tests
 * create for themselves with ScopedRoot. The store helpers write raw values, which are then read
 * back through the public functions. The proxy cache outlives these roots, so the proxy tests pass
 * the reload flag whenever they need the registry read again.
 */
#include "system/zutils/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "win/cpu.h"
#include "win/fault.h"
#include "win/root.h"
#include "win/text.h"

namespace ZUtils {
namespace {

// The same path that loadProxySettings opens; the two must match, or the proxy tests find no key.
const char* const kInternetSettings = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Writes the bytes as given, so the size need not suit the type. A failed ASSERT leaves only this
// helper; the calling test carries on.
void store(const char* path, const char* name, win::DWORD type, const void* data, win::DWORD size) {
  win::HKEY key = nullptr;
  std::u16string p = win::utf8ToUtf16(path), n = win::utf8ToUtf16(name);
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_CURRENT_USER, p.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr),
            0);
  ASSERT_EQ(win::RegSetValueExW(key, n.c_str(), 0, type, static_cast<const win::BYTE*>(data), size), 0);
  win::RegCloseKey(key);
}

// The size is in bytes of UTF-16: "abc" takes 8 with its terminator and 6 without. The
// unterminated form shows that reading does not rely on a stored zero.
void storeText(const char* path, const char* name, const std::string& text, win::DWORD type = win::REG_SZ,
               bool terminated = true) {
  std::u16string w = win::utf8ToUtf16(text);
  store(path, name, type, w.c_str(), static_cast<win::DWORD>((w.size() + (terminated ? 1 : 0)) * 2));
}

void storeDword(const char* path, const char* name, uint32_t v) {
  store(path, name, win::REG_DWORD, &v, 4);
}

TEST(RegistryKey, OpenChecksItsArgumentsAndReportsTheSystemError) {
  win::ScopedRoot root;
  RegistryKey empty, key;
  ErrorCode e = key.open(empty, "Software", RegistryKey::kRead);
  EXPECT_EQ(e.code(), -2);
  EXPECT_STREQ(e.message(), "Can not open a key with invalid base key (not opened or is not predefined)");
  RegistryKey hkcu(win::HKEY_CURRENT_USER);
  EXPECT_EQ(key.open(hkcu, "", RegistryKey::kRead).code(), -1);
  e = key.open(hkcu, "Software\\Missing", RegistryKey::kRead);
  EXPECT_EQ(e.code(), 2);
  EXPECT_STREQ(e.message(), "Failed to open registry sub key: Software\\Missing");
  // One side is a std::string, so the characters are compared and not the addresses.
  EXPECT_EQ(e.first()->where, std::string("ZUtils::RegistryKey::open"));

  storeText("Software\\Denied", "x", "y");
  // The key exists, so the code 5 can come only from the injected fault, which shows that system
  // codes pass through unchanged.
  win::addFault("RegOpenKey", "HKCU\\Software\\Denied", 5);
  EXPECT_EQ(key.open(hkcu, "Software\\Denied", RegistryKey::kRead).code(), 5);
}

TEST(RegistryKey, ReadsEveryTypeAndTerminatesTexts) {
  win::ScopedRoot root;
  storeText("Software\\T", "Bare", "abc", win::REG_SZ, false);
  storeDword("Software\\T", "Number", 0x1234);
  store("Software\\T", "Blob", win::REG_BINARY, "\x01\x02\x03", 3);
  setenv("REGKEY_TEST_DIR", "C:\\Dir", 1);
  storeText("Software\\T", "Expand", "%REGKEY_TEST_DIR%\\bin", win::REG_EXPAND_SZ);

  RegistryKey hkcu(win::HKEY_CURRENT_USER), key;
  // One value takes all the reads in turn, which also checks that a read replaces the type and
  // size left by the one before.
  RegistryValue value;
  EXPECT_EQ(readRegistryValue(hkcu, "x", value).code(), -1);  // predefined, not opened
  ASSERT_FALSE(key.open(hkcu, "Software\\T", RegistryKey::kRead));

  ASSERT_FALSE(readRegistryValue(key, "Bare", value));
  RefString text;
  EXPECT_EQ(value.toRefString(text), 0);
  EXPECT_EQ(text, "abc");
  uint32_t n = 0;
  EXPECT_EQ(value.toDword(n), 1);

  ASSERT_FALSE(readRegistryValue(key, "Number", value));
  EXPECT_EQ(value.toDword(n), 0);
  EXPECT_EQ(n, 0x1234u);
  // The buffer read for "Bare" is still in data; the type alone causes this refusal.
  EXPECT_EQ(value.toRefString(text), 1);

  ASSERT_FALSE(readRegistryValue(key, "Blob", value));
  EXPECT_EQ(value.size, 3u);
  EXPECT_EQ(std::memcmp(value.data, "\x01\x02\x03", 3), 0);

  ASSERT_FALSE(readRegistryValue(key, "Expand", value));
  EXPECT_EQ(value.toRefString(text), 0);
  EXPECT_EQ(text, "C:\\Dir\\bin");
  unsetenv("REGKEY_TEST_DIR");

  ErrorCode e = readRegistryValue(key, "Absent", value);
  EXPECT_EQ(e.code(), 2);
  // The message says "query" and not "read" because the first call, for type and size, already
  // fails.
  EXPECT_STREQ(e.message(),
               "Error in registry value query of Absent ((2) The system cannot find the file specified.)");
}

// An odd byte count holds no whole last character: the text is the whole units
// before it, and nothing past the stored bytes is read (under ASan too).
TEST(RegistryKey, TextsOfAnOddSizeKeepTheirWholeUnits) {
  win::ScopedRoot root;
  // Three bytes make one whole unit, the A, and half of another.
  const uint8_t odd[] = {'A', 0, 'B'};
  store("Software\\Odd", "v", win::REG_SZ, odd, sizeof odd);
  store("Software\\Odd", "e", win::REG_EXPAND_SZ, odd, sizeof odd);
  store("Software\\Odd", "one", win::REG_SZ, odd, 1);
  RegistryKey hkcu(win::HKEY_CURRENT_USER), key;
  ASSERT_FALSE(key.open(hkcu, "Software\\Odd", RegistryKey::kRead));
  for (const char* name : {"v", "e"}) {
    RegistryValue value;
    ASSERT_FALSE(readRegistryValue(key, name, value));
    EXPECT_EQ(value.size, 3u);
    RefString text;
    EXPECT_EQ(value.toRefString(text), 0) << name;
    EXPECT_EQ(text, "A") << name;
  }
  RegistryValue one;
  ASSERT_FALSE(readRegistryValue(key, "one", one));
  RefString text;
  // One byte is no whole unit, so the result is an empty text, not an error.
  EXPECT_EQ(one.toRefString(text), 0);
  EXPECT_EQ(text, "");
  // A value filled by hand, its data unterminated: read to its size, no further.
  RegistryValue bare;
  bare.type = win::REG_SZ;
  bare.size = 4;
  // The destructor releases data with operator delete, so it has to come from operator new.
  bare.data = static_cast<uint8_t*>(::operator new(4));
  std::memcpy(bare.data, "a\0b\0", 4);
  EXPECT_EQ(bare.toRefString(text), 0);
  EXPECT_EQ(text, "ab");
}

TEST(ProxySettings, ReadsTheTableOfForms) {
  struct Case {
    const char* server;
    const char* http;
    const char* https;
    const char* ftp;
  } cases[] = {
      {"proxy:8080", "http://proxy:8080", "http://proxy:8080", "http://proxy:8080"},
      {"http=a:1;https=b:2", "http://a:1", "http://b:2", ""},
      {"https=b:2;ftp=", "", "http://b:2", ""},
      {"http=a:1", "http://http=a:1", "http://http=a:1", "http://http=a:1"},
      {"=x;gopher=g;;ftp=f", "", "", "http://f"},
  };
  // A row gets a fresh root and a forced reload, and loading clears the cache first, so an empty
  // expected text also proves that nothing stayed from the row before.
  for (const Case& c : cases) {
    win::ScopedRoot root;
    storeDword(kInternetSettings, "ProxyEnable", 1);
    storeText(kInternetSettings, "ProxyServer", c.server);
    storeText(kInternetSettings, "ProxyOverride", "local;*.lan; ;");
    ProxySettings s;
    ASSERT_FALSE(getProxySettings(s, true)) << c.server;
    EXPECT_EQ(s.enabled, 1);
    EXPECT_EQ(s.httpProxy, c.http) << c.server;
    EXPECT_EQ(s.httpsProxy, c.https) << c.server;
    EXPECT_EQ(s.ftpProxy, c.ftp) << c.server;
    // "local;*.lan; ;" gives "local", "*.lan" and a single blank: the empty piece after the last
    // semicolon is dropped, the blank one is kept.
    ASSERT_EQ(s.bypassList.count(), 3);
    EXPECT_EQ(s.bypassList[2], " ");
  }
}

// The steps build on each other, adding or changing one registry value at a time, so their order
// matters.
TEST(ProxySettings, DisabledMissingAndCachedStates) {
  win::ScopedRoot root;
  ProxySettings s;
  EXPECT_EQ(getProxySettings(s, true).code(), 2);  // no key at all
  storeText(kInternetSettings, "ProxyServer", "p:1");
  ErrorCode e = getProxySettings(s, true);
  EXPECT_EQ(e.code(), 2);
  EXPECT_NE(std::string(e.message()).find("Error in registry value query of ProxyEnable"), std::string::npos);
  EXPECT_EQ(s.enabled, 0);

  storeText(kInternetSettings, "ProxyEnable", "1");  // a text, not a number: disabled
  EXPECT_FALSE(getProxySettings(s, true));
  EXPECT_EQ(s.enabled, 0);

  storeDword(kInternetSettings, "ProxyEnable", 1);
  EXPECT_FALSE(getProxySettings(s, true));
  EXPECT_EQ(s.httpProxy, "http://p:1");
  storeText(kInternetSettings, "ProxyServer", "changed:2");
  ProxySettings again;
  // Without a reload the changed server stays unseen and the cached one comes back.
  EXPECT_FALSE(getProxySettings(again, false));
  EXPECT_EQ(again.httpProxy, "http://p:1");
}

TEST(CpuCheck, MessagesForMissingSets) {
  win::ScopedRoot root;
  // The expectations below start from a processor that has all six required sets.
  if ((getCpuFeatureBits(0x3F) & 0x3F) != 0x3F) GTEST_SKIP() << "host lacks SSE4.2";
  char buffer[1024] = "untouched";
  EXPECT_EQ(checkCpuFeatures(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(getCpuFeatureBits(0x10) & ~0x10u, 0u);  // unrequested bits stay clear

  // Take SSE4.1 and SSE4.2 away.
  std::ofstream(win::rootFile(win::kCpuidMaskFile)) << "1 0 ecx ffe7ffff\n";
  // The mask ffe7ffff clears bits 19 and 20 of ecx in leaf 1, so 0x10 and 0x20 drop out of 0x3F
  // and 0x0F remains.
  EXPECT_EQ(getCpuFeatureBits(0x3F), 0x0Fu);
  EXPECT_EQ(checkCpuFeatures(nullptr, 0), -2);
  EXPECT_EQ(checkCpuFeatures(buffer, sizeof buffer), -2);
  EXPECT_STREQ(buffer, "Incompatible CPU detected! Missing instruction sets: SSE4.1, SSE4.2");
  char small[60];
  // 60 bytes select the short message, which is cut to 59 characters, just before the digits of
  // the required mask.
  EXPECT_EQ(checkCpuFeatures(small, sizeof small), -2);
  EXPECT_EQ(
      std::string(small),
      std::string("Incompatible CPU detected! (supported: 0000000f, required: 0000003f)").substr(0, 59));
}

}  // namespace
}  // namespace ZUtils
