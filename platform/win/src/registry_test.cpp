/*
 * Runs the registry calls against a throwaway root and checks the error codes, sizes, ordering and
 * stored state they give back. The registry tests each build a ScopedRoot first, so that the keys
 * they make land in a fresh directory that disappears with the object. Small helpers convert UTF-8
 * to the wide strings the API takes and back, and a key they hand out must be closed by the
 * caller. Two tests also look at the dump of the root, which shows what was stored rather than
 * what a handle reports. The last test needs only an environment variable.
 */
#include "win/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "win/dump.h"
#include "win/error.h"
#include "win/fault.h"
#include "win/root.h"
#include "win/text.h"

namespace win {
namespace {

std::u16string W(const std::string& s) {
  return utf8ToUtf16(s);
}

// Uses EXPECT rather than ASSERT because the gtest ASSERT macros return without a value and so
// cannot stand in a function that returns a key. After a failed call the test carries on with
// whatever the key then holds.
HKEY create(HKEY base, const std::string& path, DWORD* disposition = nullptr, REGSAM sam = KEY_ALL_ACCESS) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(base, W(path).c_str(), 0, nullptr, 0, sam, nullptr, &key, disposition),
            ERROR_SUCCESS);
  return key;
}

void setText(HKEY key, const std::string& name, const std::string& text, DWORD type = REG_SZ) {
  std::u16string w = W(text);
  // The size is in bytes and counts the terminator: "0123456789" is 11 units, so 22 bytes.
  ASSERT_EQ(RegSetValueExW(key, W(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(w.c_str()),
                           static_cast<DWORD>((w.size() + 1) * 2)),
            ERROR_SUCCESS);
}

std::string getText(HKEY key, const std::string& name) {
  char16_t buffer[256] = {};
  // The size goes in as bytes, 512 here. A value that does not fit fails the query and reads as
  // "<missing>", just like an absent one.
  DWORD size = sizeof buffer, type = 0;
  if (RegQueryValueExW(key, W(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != 0)
    return "<missing>";
  return utf16ToUtf8(buffer);
}

std::vector<std::string> subKeys(HKEY key) {
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    // The size is in characters and is overwritten by the call with the length of the name, so it
    // has to be set again for each index.
    DWORD size = 256;
    LSTATUS e = RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(e, ERROR_SUCCESS);
    names.push_back(utf16ToUtf8(name));
  }
  return names;
}

TEST(Registry, CreateReportsNewThenExistingAndOpenIgnoresCase) {
  ScopedRoot root;
  DWORD disposition = 0;
  HKEY key = create(HKEY_CURRENT_USER, "Software\\Maker\\Product", &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // Same path in other letter case, so this must find the key made above instead of making a
  // second one.
  key = create(HKEY_CURRENT_USER, "SOFTWARE\\maker\\PRODUCT", &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  setText(key, "Path", "C:\\Prog");
  RegCloseKey(key);

  HKEY opened = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\MAKER\\product", 0, KEY_READ, &opened),
            ERROR_SUCCESS);
  EXPECT_EQ(getText(opened, "PATH"), "C:\\Prog");
  RegCloseKey(opened);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Other", 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND);
  // The case of creation is kept.
  EXPECT_NE(dumpState(root.path()).find("HKCU\\Software\\Maker\\Product\tPath\ttype=1\t\"C:\\Prog\""),
            std::string::npos);
}

TEST(Registry, SubKeysEnumerateInNameOrderValuesInWriteOrder) {
  ScopedRoot root;
  HKEY key = create(HKEY_LOCAL_MACHINE, "Software\\Order");
  // Created out of order on purpose. The expected order ignores case: a plain comparison of
  // character codes would put "Delta" before "beta".
  for (const char* name : {"beta", "Alpha", "gamma", "Delta"}) RegCloseKey(create(key, name));
  EXPECT_EQ(subKeys(key), (std::vector<std::string>{"Alpha", "beta", "Delta", "gamma"}));
  setText(key, "z", "1");
  setText(key, "a", "2");
  setText(key, "Z", "3");  // same value, rewritten in place
  std::vector<std::string> values;
  for (DWORD i = 0;; ++i) {
    char16_t name[64];
    DWORD size = 64;
    if (RegEnumValueW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    values.push_back(utf16ToUtf8(name));
  }
  // Writing "Z" changed the data of "z" but neither its spelling nor its place, so two values
  // remain.
  EXPECT_EQ(values, (std::vector<std::string>{"z", "a"}));
  EXPECT_EQ(getText(key, "z"), "3");
  RegCloseKey(key);
}

TEST(Registry, DeletingAKeyWithSubKeysIsRefused) {
  ScopedRoot root;
  // Creating the leaf also creates "Tree" above it, which gives the refused delete below its
  // subkey.
  RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Tree\\Leaf"));
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Tree"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Tree\\leaf"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Tree"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Tree"), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, ShortBufferGivesMoreDataAndTheNeededSize) {
  ScopedRoot root;
  HKEY key = create(HKEY_CURRENT_USER, "Environment");
  setText(key, "Long", "0123456789");
  // Four bytes hold two characters, too few for the 22 bytes stored. The call must still report
  // the full size, so that a caller can allocate and ask again.
  DWORD size = 4, type = 0;
  BYTE small[4];
  EXPECT_EQ(RegQueryValueExW(key, u"Long", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(ERROR_MORE_DATA, 234u);
  EXPECT_EQ(size, 22u);
  size = 0;
  // A null buffer asks for the size and type only, and that counts as success, not as
  // ERROR_MORE_DATA.
  EXPECT_EQ(RegQueryValueExW(key, u"Long", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 22u);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(RegQueryValueExW(key, u"Absent", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  char16_t name[2];
  // Room for two characters, while "Long" needs five with its terminator.
  DWORD nameSize = 2;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  RegCloseKey(key);
}

TEST(Registry, The32BitViewOfTheMachineHiveIsSeparate) {
  ScopedRoot root;
  HKEY key = create(HKEY_LOCAL_MACHINE, "Software\\Maker", nullptr, KEY_ALL_ACCESS | KEY_WOW64_32KEY);
  setText(key, "View", "32");
  RegCloseKey(key);
  HKEY opened = nullptr;
  // The key was made in the 32-bit view, so neither the default view nor the explicit 64-bit one
  // may show it.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Maker", 0, KEY_READ, &opened),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Maker", 0, KEY_READ | KEY_WOW64_64KEY, &opened),
            ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Maker", 0, KEY_READ | KEY_WOW64_32KEY, &opened),
            ERROR_SUCCESS);
  EXPECT_EQ(getText(opened, "View"), "32");
  RegCloseKey(opened);
  EXPECT_NE(dumpRegistry(root.path()).find("HKLM32\\Software\\Maker\tView"), std::string::npos);
}

TEST(Registry, RightsOfTheHandleAndDeletedKeysAreChecked) {
  ScopedRoot root;
  HKEY writer = create(HKEY_CURRENT_USER, "Software\\Rights");
  HKEY reader = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Rights", 0, KEY_READ, &reader), ERROR_SUCCESS);
  // What counts is the access the handle was opened with: the same write succeeds through the
  // other handle to this key.
  EXPECT_EQ(RegSetValueExW(reader, u"x", 0, REG_NONE, nullptr, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValueExW(writer, u"x", 0, REG_NONE, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(writer, u"X"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(writer, u"X"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Rights"), ERROR_SUCCESS);
  // The handle is still open but its key is gone, which gives an error of its own rather than
  // ERROR_FILE_NOT_FOUND. Both handles still have to be closed.
  EXPECT_EQ(RegSetValueExW(writer, u"x", 0, REG_NONE, nullptr, 0), ERROR_KEY_DELETED);
  RegCloseKey(reader);
  RegCloseKey(writer);
}

TEST(Registry, InjectedFaultFailsTheMatchingCallOnly) {
  ScopedRoot root;
  RegCloseKey(create(HKEY_LOCAL_MACHINE, "Software\\Locked"));
  RegCloseKey(create(HKEY_LOCAL_MACHINE, "Software\\Open"));
  // The pattern is in lower case and ends in a star, yet must match "Software\\Locked";
  // "Software\\Open" falls outside it and opens normally.
  addFault("RegOpenKey", "HKLM\\software\\locked*", ERROR_ACCESS_DENIED);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Locked", 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Open", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

// A child process writes under the lock; the parent sees every value afterwards.
TEST(Registry, ParentAndChildShareTheHives) {
  ScopedRoot root;
  RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Shared"));
  pid_t child = fork();
  if (child == 0) {
    HKEY key = nullptr;
    // The first error ends the loop below and becomes the exit status, which the parent expects to
    // be 0.
    int bad = RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, KEY_ALL_ACCESS, &key);
    for (int i = 0; i < 20 && !bad; ++i) {
      std::u16string name = W("child" + std::to_string(i));
      bad = RegSetValueExW(key, name.c_str(), 0, REG_NONE, nullptr, 0);
    }
    // _exit skips destructors and exit handlers. A normal return would run the child's copy of
    // ScopedRoot and delete the directory the parent is still using.
    _exit(bad);
  }
  HKEY key = create(HKEY_CURRENT_USER, "Software\\Shared");
  for (int i = 0; i < 20; ++i) setText(key, "parent" + std::to_string(i), "p");
  int status = 0;
  // The child must have finished before the values are counted, or some of its writes could be
  // missing.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  DWORD count = 0;
  for (;; ++count) {
    char16_t name[64];
    DWORD size = 64;
    if (RegEnumValueW(key, count, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
  }
  // 20 "child" names plus 20 "parent" names, with none in common. A smaller count means one
  // process overwrote the other's changes.
  EXPECT_EQ(count, 40u);
  RegCloseKey(key);
}

TEST(Registry, ExpandEnvironmentStringsReplacesKnownNamesOnly) {
  setenv("WINSIM_EXPAND_TEST", "C:\\Here", 1);
  char16_t out[128];
  // The lower-case name must find the upper-case variable, while the unknown name and the lone
  // percent sign stay as written.
  DWORD need = ExpandEnvironmentStringsW(u"%winsim_expand_test%\\bin;%NO_SUCH_VAR%;100%", out, 128);
  EXPECT_EQ(utf16ToUtf8(out), "C:\\Here\\bin;%NO_SUCH_VAR%;100%");
  EXPECT_EQ(need, utf16ToUtf8(out).size() + 1);
  // With no buffer the call returns the size needed: seven characters of "C:\\Here" plus the
  // terminator.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%winsim_expand_test%", nullptr, 0), 8u);
  unsetenv("WINSIM_EXPAND_TEST");
}

}  // namespace
}  // namespace win
