/*
 * Checks the folder lookup against a fresh simulated root: the paths it returns, that a plain
 * query creates nothing, and what the caller sees on failure. The table cases come first because
 * the later calls create folders in the same root.
 */
#include "win/shell_folder.h"

#include <gtest/gtest.h>

#include "win/error.h"
#include "win/fault.h"
#include "win/files.h"
#include "win/root.h"
#include "win/text.h"

namespace win {
namespace {

TEST(ShellFolder, TableGivesWindowsPathsAndCreatesOnlyWhenAsked) {
  ScopedRoot root;
  struct Case {
    int csidl;
    const char* path;
  } cases[] = {
      {CSIDL_PROGRAM_FILES, "C:\\Program Files"},
      {CSIDL_PROGRAM_FILES_COMMON, "C:\\Program Files\\Common Files"},
      {CSIDL_COMMON_PROGRAMS, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
      {CSIDL_DESKTOPDIRECTORY, "C:\\Users\\User\\Desktop"},
      {CSIDL_APPDATA, "C:\\Users\\User\\AppData\\Roaming"},
      {CSIDL_PERSONAL, "C:\\Users\\User\\Documents"},
      {CSIDL_COMMON_DOCUMENTS, "C:\\Users\\Public\\Documents"},
  };
  for (const Case& c : cases) {
    WCHAR path[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    EXPECT_EQ(utf16ToUtf8(path), c.path);
    // A query without the create flag must leave the file system as it was, so the folder is still
    // missing.
    EXPECT_EQ(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES) << c.path;
  }
  WCHAR path[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  EXPECT_NE(GetFileAttributesW(path) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_DESKTOPDIRECTORY, 1));
  EXPECT_NE(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);

  // 0x7F matches no table row.
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, 0, path), E_INVALIDARG);
  // The fault is keyed by the folder's path, so requests for other folders would still succeed.
  addFault("SHGetFolderPathW", "C:\\Program Files\\Common Files", 5);
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, path), E_ACCESSDENIED);
  // The lookup empties the buffer before it asks for faults.
  EXPECT_EQ(path[0], 0);
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_PROGRAM_FILES_COMMON, 0));
}

}  // namespace
}  // namespace win
