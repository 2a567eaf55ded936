/*
 * Drives the registry functions against the registry of a win::ScopedRoot and checks both what
 * they return and what is left stored. Keys and values are set up or inspected with the
 * registry_test helpers, so a write is checked by its raw bytes and a read starts from known
 * bytes. Within a test the steps build on one another: expected counts and results depend on the
 * keys made by earlier lines, so moving or adding a step can change later expectations.
 */
#include "engine/registry_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/registry_test_support.h"
#include "win/fault.h"
#include "win/root.h"

namespace {

using registry_test::getValue;
using registry_test::keyExists;
using registry_test::putText;
using registry_test::putValue;

// GoogleTest builds a new fixture object for each test, so root is constructed before SetUp runs
// and destroyed after the test body. No test sees keys left by another.
class RegistryValues : public ::testing::Test {
 protected:
  void SetUp() override { win::ensureRoot(); }
  // The buffer starts full of 'x' without a terminator, so a result of "" shows that the function
  // itself ended the text, on failure too. The size must be positive, because the buffer is
  // returned as a C string.
  std::string read(const char* path, const char* name, int* result = nullptr, int size = 256) {
    std::vector<char> buffer(static_cast<size_t>(size), 'x');
    int r = readRegistryValueText("HKEY_CURRENT_USER", path, name, buffer.data(), size, false);
    if (result) *result = r;
    return buffer.data();
  }
  win::ScopedRoot root;
};

TEST_F(RegistryValues, WrittenDataByType) {
  // Numbers are read as hexadecimal with or without "0x", after leading blanks and up to the first
  // other character: "  12zz" gives 0x12. Nine digits exceed 32 bits and store FFFFFFFF. In
  // "0A1b2" the odd last digit is dropped, leaving 0a 1b.
  struct Case {
    const char* type;
    const char* text;
    win::DWORD storedType;
    // The exact data, low byte first: "Hi" is two UTF-16 units plus a terminator, six bytes. An
    // empty text still stores its two-byte terminator, which tells "reg_sz" apart from an
    // unsupported type, stored with no bytes.
    std::vector<uint8_t> bytes;
  } cases[] = {
      {nullptr, "Hi", win::REG_SZ, {'H', 0, 'i', 0, 0, 0}},
      {"reg_sz", "", win::REG_SZ, {0, 0}},
      {"REG_DWORD", "ff", win::REG_DWORD, {0xff, 0, 0, 0}},
      {"REG_DWORD", "0x10", win::REG_DWORD, {0x10, 0, 0, 0}},
      {"REG_DWORD", "  12zz", win::REG_DWORD, {0x12, 0, 0, 0}},
      {"REG_DWORD", "123456789", win::REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
      {"REG_DWORD", "-1", win::REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
      {"REG_BINARY", "0A1b2", win::REG_BINARY, {0x0a, 0x1b}},
      {"REG_MULTI_SZ", "x", win::REG_SZ, {}},
  };
  int i = 0;
  for (const Case& c : cases) {
    // A name of its own for each row, so that a value left by an earlier row cannot satisfy a
    // later one.
    std::string name = "v" + std::to_string(i++);
    int created = -1;
    EXPECT_EQ(setRegistryValue("HKEY_CURRENT_USER", "Software/Data", c.type, name.c_str(), c.text, created),
              0);
    std::vector<uint8_t> bytes;
    win::DWORD type = 0;
    // Read back with '\\' although written with '/', so the row also depends on the path being
    // normalised.
    ASSERT_TRUE(getValue(win::HKEY_CURRENT_USER, "Software\\Data", name, bytes, type)) << name;
    EXPECT_EQ(type, c.storedType) << c.text;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
}

TEST_F(RegistryValues, TextsOfStoredValues) {
  putValue(win::HKEY_CURRENT_USER, "Software\\T", "max", {0xff, 0xff, 0xff, 0xff}, win::REG_DWORD);
  putValue(win::HKEY_CURRENT_USER, "Software\\T", "zero", {0, 0, 0, 0}, win::REG_DWORD);
  putValue(win::HKEY_CURRENT_USER, "Software\\T", "bin", {0x01, 0xab}, win::REG_BINARY);
  // A type without a text form: the read below must give -1 and an empty text.
  putValue(win::HKEY_CURRENT_USER, "Software\\T", "multi", {'a', 0, 0, 0, 0, 0}, win::REG_MULTI_SZ);
  putText(win::HKEY_CURRENT_USER, "Software\\T", "", "default");
  putText(win::HKEY_CURRENT_USER, "Software\\T", "long", std::string(300, 'l'));
  EXPECT_EQ(read("Software\\T", "max"), "FFFFFFFF");
  EXPECT_EQ(read("Software\\T", "zero"), "0");
  EXPECT_EQ(read("Software\\T", "bin"), "01ab");
  // The empty name reads the key's default value, and the doubled slash collapses to one
  // separator.
  EXPECT_EQ(read("Software//T", ""), "default");
  int result = 0;
  EXPECT_EQ(read("Software\\T", "multi", &result), "");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(read("Software\\T", "bin", &result, 4), "");  // "01ab" needs 5 bytes
  EXPECT_EQ(result, -1);
  // Text that does not fit reports the system's ERROR_MORE_DATA, whereas binary data that does not
  // fit gives -1.
  EXPECT_EQ(read("Software\\T", "long", &result, 100), "");
  EXPECT_EQ(result, static_cast<int>(win::ERROR_MORE_DATA));
  EXPECT_EQ(read("Software\\T", "absent", &result), "");
  EXPECT_EQ(result, static_cast<int>(win::ERROR_FILE_NOT_FOUND));
  char buffer[16];
  EXPECT_EQ(readRegistryValueText("HKEY_CU", "Software\\T", "max", buffer, sizeof buffer, false), -1);
  // The case of a place name does not count, but a shortened name such as "HKEY_CU" is refused.
  EXPECT_EQ(readRegistryValueText("hkey_current_user", "Software\\T", "max", buffer, sizeof buffer, false),
            0);
}

TEST_F(RegistryValues, KeyPathsCreatedCountedAndDeleted) {
  // The counts that follow rely on this key: with Software present, Software\A\B adds two levels,
  // not three.
  ASSERT_EQ(createRegistryKeyPath("HKEY_CURRENT_USER", "Software"), 1);
  EXPECT_EQ(createRegistryKeyPath("HKEY_CURRENT_USER", "Software\\A\\B"), 2);
  EXPECT_EQ(createRegistryKeyPath("HKEY_CURRENT_USER", "Software\\A\\B"), 0);  // exists
  EXPECT_EQ(createRegistryKeyPath("HKEY_CURRENT_USER", nullptr), 0);
  EXPECT_EQ(createRegistryKeyPath("HKCU", "Software\\X"), 0);
  int created = 0;
  EXPECT_EQ(setRegistryValue("HKEY_CURRENT_USER", "Software\\A\\B\\C\\D", nullptr, "v", "1", created), 0);
  // C and D are new; A and B were there already.
  EXPECT_EQ(created, 2);
  EXPECT_EQ(setRegistryValue("HKEY_CURRENT_USER", "Software\\A\\B\\C\\D", nullptr, "w", "1", created), 0);
  EXPECT_EQ(created, 0);

  // Deepest first, each only when it has no sub keys; too many levels delete nothing.
  EXPECT_EQ(deleteRegistryKeyPath("HKEY_CURRENT_USER", "Software\\A\\B\\C\\D", 6), 0);
  // Zero levels is a bad argument and gives -1, unlike too many levels, which gives 0.
  EXPECT_EQ(deleteRegistryKeyPath("HKEY_CURRENT_USER", "Software\\A\\B\\C\\D", 0), -1);
  createRegistryKeyPath("HKEY_CURRENT_USER", "Software\\A\\Sibling");
  // D, C and B go, in that order; the fourth level, A, still has a sub key, so the count stops at
  // 3.
  EXPECT_EQ(deleteRegistryKeyPath("HKEY_CURRENT_USER", "Software\\A\\B\\C\\D", 4), 3);  // A keeps Sibling
  EXPECT_TRUE(keyExists(win::HKEY_CURRENT_USER, "Software\\A"));
  EXPECT_FALSE(keyExists(win::HKEY_CURRENT_USER, "Software\\A\\B"));

  EXPECT_EQ(deleteRegistryValue("HKEY_CURRENT_USER", "Software\\Missing", "v"),
            static_cast<int>(win::ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(deleteRegistryValue("nowhere", "Software", "v"), -1);
}

TEST_F(RegistryValues, AFailedLevelUndoesTheLevelsThisCallCreated) {
  createRegistryKeyPath("HKEY_CURRENT_USER", "Software");
  // N1 and N2 can be created before N3 fails with 5, so there are two levels to take back, while
  // Software, which existed before the call, must stay.
  win::addFault("RegCreateKey", "HKCU\\Software\\N1\\N2\\N3", 5);
  EXPECT_EQ(createRegistryKeyPath("HKEY_CURRENT_USER", "Software\\N1\\N2\\N3\\N4"), 0);
  EXPECT_FALSE(keyExists(win::HKEY_CURRENT_USER, "Software\\N1"));
  EXPECT_TRUE(keyExists(win::HKEY_CURRENT_USER, "Software"));
  int created = -1;
  // The caller gets the error of a key that is not there, not the 5 of the failed creation, and
  // created goes from -1 to 0 because nothing remains.
  EXPECT_EQ(setRegistryValue("HKEY_CURRENT_USER", "Software\\N1\\N2\\N3\\N4", nullptr, "v", "1", created),
            static_cast<int>(win::ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(created, 0);
  EXPECT_FALSE(keyExists(win::HKEY_CURRENT_USER, "Software\\N1"));
}

TEST_F(RegistryValues, OverLongPathsAreRefusedNotCut) {
  // 9 + 510 = 519 characters, over the limit of 511; cut is the key that a truncating
  // implementation would touch instead.
  std::string path = "Software\\" + std::string(510, 'k');
  std::string cut = path.substr(0, 511);
  int created = 0;
  EXPECT_EQ(setRegistryValue("HKEY_CURRENT_USER", path.c_str(), nullptr, "v", "1", created), -1);
  EXPECT_EQ(createRegistryKeyPath("HKEY_CURRENT_USER", path.c_str()), 0);
  EXPECT_FALSE(keyExists(win::HKEY_CURRENT_USER, cut));
  // Exactly 511 characters is still accepted. The key must exist here, or the check after the
  // refused deletion would prove nothing.
  createRegistryKeyPath("HKEY_CURRENT_USER", cut.c_str());
  EXPECT_EQ(deleteRegistryKeyPath("HKEY_CURRENT_USER", path.c_str(), 1), 0);
  EXPECT_TRUE(keyExists(win::HKEY_CURRENT_USER, cut));
}

TEST_F(RegistryValues, WildcardCandidatesInTheirOrder) {
  putText(win::HKEY_CURRENT_USER, "Software\\Apps\\AppFirst\\Setup", "Dir", "first");
  putText(win::HKEY_CURRENT_USER, "Software\\Apps\\AppSecond\\Setup", "Dir", "second");
  putText(win::HKEY_CURRENT_USER, "Software\\Apps\\Other\\Setup", "Dir", "other");
  putText(win::HKEY_CURRENT_USER, "Software\\Apps\\AppOnly", "Dir", "only");
  putText(win::HKEY_CURRENT_USER, "Software\\Preferred", "Dir", "preferred");
  auto pattern = [](const char* p, const char* preferred = nullptr, int* result = nullptr) {
    char buffer[64] = "";
    int r = readRegistryValueByPattern("HKEY_CURRENT_USER", p, "Dir", buffer, sizeof buffer, preferred, '*',
                                       false);
    if (result) *result = r;
    return std::string(buffer);
  };
  // One wildcard after a prefix: the sub key enumerated last is tried first.
  EXPECT_EQ(pattern("Software\\Apps\\App*\\Setup"), "second");
  // AppFirst and AppSecond match too but hold Dir only in their Setup sub keys, so the search has
  // to go on past keys without the value.
  EXPECT_EQ(pattern("Software\\Apps\\App*"), "only");
  EXPECT_EQ(pattern("Software\\Apps\\*\\Setup"), "other");
  // A wildcard followed by more characters of its component.
  putText(win::HKEY_CURRENT_USER, "Software\\Apps\\AppFirst.v2", "Dir", "suffixed");
  EXPECT_EQ(pattern("Software\\Apps\\App*.v2"), "suffixed");
  EXPECT_EQ(pattern("Software\\Apps\\AppFir*"), "suffixed");
  // The preferred key wins although the pattern does not match it.
  EXPECT_EQ(pattern("Software\\Apps\\App*", "Software\\Preferred"), "preferred");
  int result = 0;
  EXPECT_EQ(pattern("Software\\None\\*", nullptr, &result), "");
  // 1 means no key was tried, both for an absent parent and for a parent without a matching sub
  // key.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(pattern("Software\\Apps\\Missing*\\x", nullptr, &result), "");
  EXPECT_EQ(result, 1);
}

TEST_F(RegistryValues, SubKeysMatchedByWholeExpressions) {
  putText(win::HKEY_LOCAL_MACHINE, "Software\\Vendor\\Prosket", "Path", "plain");
  putText(win::HKEY_LOCAL_MACHINE, "Software\\Vendor\\Prosket.2", "Path", "two");
  putText(win::HKEY_LOCAL_MACHINE, "Software\\Vendor\\Prosket.2", "Edition", "pro");
  putText(win::HKEY_LOCAL_MACHINE, "Software\\Vendor\\Prosket.3", "Path", "three");
  putText(win::HKEY_LOCAL_MACHINE, "Software\\Vendor\\Prosket.3", "Edition", "home");
  putValue(win::HKEY_LOCAL_MACHINE, "Software\\Vendor\\Binary", "Path", {1, 2}, win::REG_BINARY);
  // Without a filter the first match, Prosket.2, supplies "two". With "ho.*" its Edition "pro"
  // fails and the search moves on to Prosket.3, whose "home" fits; "h" fits neither in full.
  // Binary matches by name, but its value is not a string, hence code 1.
  struct Case {
    const char* expression;
    const char* filterName;
    const char* filter;
    int code;
    const char* value;
  } cases[] = {
      {"Prosket", nullptr, nullptr, 0, "plain"},
      {"Prosk", nullptr, nullptr, 2, ""},  // a full match, not a search
      {"Prosket\\..*", nullptr, nullptr, 0, "two"},
      {"prosket", nullptr, nullptr, 2, ""},  // case matters
      {"Prosket\\..*", "Edition", "ho.*", 0, "three"},
      {"Prosket\\..*", "Edition", "h", 2, ""},
      {"Binary", nullptr, nullptr, 1, ""},
      {"Prosket(", nullptr, nullptr, -3, ""},
      {"Prosket.*", "Edition", "[", -3, ""},
  };
  for (const Case& c : cases) {
    // A new string for each row, so the empty value expected on failure cannot be hidden by an
    // earlier result.
    ZUtils::RefString out;
    ZUtils::ErrorCode e = WinRegistryOperations::getWinRegStrMatch(
        out, "HKEY_LOCAL_MACHINE", "Software/Vendor", c.expression, "Path", c.filterName, c.filter);
    EXPECT_EQ(e.code(), c.code) << c.expression;
    EXPECT_EQ(std::string(out.text()), c.value) << c.expression;
    if (e) {
      EXPECT_STREQ(e.first()->where, "WinRegistryOperations::getWinRegStrMatch") << c.expression;
    }
  }
  ZUtils::RefString out;
  ZUtils::ErrorCode none = WinRegistryOperations::getWinRegStrMatch(
      out, "HKEY_LOCAL_MACHINE", "Software\\Vendor", "Nothing", "Path", nullptr, nullptr);
  EXPECT_STREQ(none.message(), "Matching key does not exist");
  // An unknown place name gives -2, an empty one -1.
  EXPECT_EQ(
      WinRegistryOperations::getWinRegStrMatch(out, "HKLM", "Software", "x", "Path", nullptr, nullptr).code(),
      -2);
  EXPECT_EQ(
      WinRegistryOperations::getWinRegStrMatch(out, "", "Software", "x", "Path", nullptr, nullptr).code(),
      -1);
  // For a key path that does not exist, only the presence of an error is fixed, not its code.
  EXPECT_NE(WinRegistryOperations::getWinRegStrMatch(out, "HKEY_LOCAL_MACHINE", "Software\\Absent", "x",
                                                     "Path", nullptr, nullptr)
                .code(),
            0);
}

}  // namespace
