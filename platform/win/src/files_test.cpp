/*
 * Runs the Win32 file calls against a temporary root and compares the results, the last error and
 * the files on the host. Each Files test makes its own ScopedRoot first, so drive C starts afresh.
 * Host paths under root.path() are used to set up links and to check results without going through
 * the calls being tested. The last two tests cover error texts and the text conversion that path
 * handling relies on.
 */
#include "win/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "win/error.h"
#include "win/file_guard.h"
#include "win/path_map.h"
#include "win/root.h"
#include "win/shell_file_op.h"
#include "win/text.h"

namespace win {
namespace {

namespace fs = std::filesystem;

std::u16string W(const std::string& s) {
  return utf8ToUtf16(s);
}

// Reads the host file directly, so a check on content does not depend on ReadFile.
std::string hostText(const std::string& windowsPath) {
  std::ifstream in(mapPath(windowsPath).host, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives false for a refused open as well as for a failed or short write. After a refused open
// nothing else runs, so the caller can still test GetLastError.
bool writeFile(const std::string& path, const std::string& text, DWORD disposition = CREATE_ALWAYS) {
  HANDLE h =
      CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok =
      WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  CloseHandle(h);
  return ok;
}

TEST(Files, CreateReadSeekAndDispositions) {
  ScopedRoot root;
  ASSERT_TRUE(writeFile("C:\\f.bin", "0123456789"));
  // The name differs only in case, so CREATE_NEW must find the file already there.
  EXPECT_FALSE(writeFile("C:\\F.BIN", "x", CREATE_NEW));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  HANDLE h =
      CreateFileW(W("c:\\F.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int64_t size = 0, pos = 0;
  EXPECT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size, 10);
  // Three bytes before the end of ten is position 7, so the read below asks for 8 bytes and gets
  // the last 3, "789".
  EXPECT_TRUE(SetFilePointerEx(h, -3, &pos, FILE_END));
  EXPECT_EQ(pos, 7);
  char buf[8] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(h, buf, 8, &read, nullptr));
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(std::string(buf, 3), "789");
  // A target before the start is refused.
  EXPECT_FALSE(SetFilePointerEx(h, -1, nullptr, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_FALSE(WriteFile(h, "x", 1, nullptr, nullptr));  // opened for reading only
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(ReadFile(h, buf, 1, &read, nullptr));  // a closed handle is refused, not touched
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  EXPECT_EQ(CreateFileW(W("C:\\nofile").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CreateFileW(W("C:\\nodir\\f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // The open succeeds and still leaves an error code: OPEN_ALWAYS uses it to tell that the file
  // was already there.
  h = CreateFileW(W("C:\\f.bin").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);  // opened an existing file
  CloseHandle(h);
}

TEST(Files, RenameNeverReplaces) {
  ScopedRoot root;
  ASSERT_TRUE(writeFile("C:\\a.txt", "a"));
  ASSERT_TRUE(writeFile("C:\\b.txt", "b"));
  // B.TXT finds the existing b.txt, and without the replace flag both files must stay as they
  // were.
  EXPECT_FALSE(MoveFileW(W("C:\\a.txt").c_str(), W("C:\\B.TXT").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(hostText("C:\\b.txt"), "b");
  EXPECT_TRUE(MoveFileExW(W("C:\\a.txt").c_str(), W("C:\\b.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(hostText("C:\\b.txt"), "a");
  // Changing only the case renames the file itself.
  EXPECT_TRUE(MoveFileW(W("C:\\b.txt").c_str(), W("C:\\B.txt").c_str()));
  // Checked on the host because a lookup through the layer ignores case and would accept either
  // spelling.
  EXPECT_TRUE(fs::exists(root.path() + "/drive_c/B.txt"));
  EXPECT_FALSE(fs::exists(root.path() + "/drive_c/b.txt"));
}

TEST(Files, MovesDelayedUntilARebootAreKeptInOrderAndCarriedOut) {
  ScopedRoot root;
  ASSERT_TRUE(writeFile("C:\\old.dll", "old"));
  ASSERT_TRUE(writeFile("C:\\new.dll", "new"));
  ASSERT_TRUE(writeFile("C:\\gone.txt", "gone"));
  ASSERT_TRUE(CreateDirectoryW(W("C:\\empty").c_str(), nullptr));
  // The target exists at this point, and the request is still accepted, because replacing is only
  // tried when the list is carried out.
  EXPECT_TRUE(MoveFileExW(W("C:\\new.dll").c_str(), W("C:\\old.dll").c_str(),
                          MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
  EXPECT_TRUE(MoveFileExW(W("C:\\gone.txt").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_TRUE(MoveFileExW(W("C:\\empty").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  // A missing source is refused when the move is requested, so it adds no line to the list.
  EXPECT_FALSE(MoveFileExW(W("C:\\none").c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A delayed move may not ask for a copy, and this is refused before the paths are looked at.
  EXPECT_FALSE(MoveFileExW(W("C:\\gone.txt").c_str(), W("D:\\x").c_str(),
                           MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Nothing moves before the reboot.
  EXPECT_EQ(hostText("C:\\old.dll"), "old");
  EXPECT_TRUE(fs::exists(root.path() + "/drive_c/gone.txt"));
  std::ifstream list(root.path() + "/" + kPendingMovesFile);
  std::stringstream text;
  text << list.rdbuf();
  // The lines keep the order of the calls. The flags are 5 for delay plus replace and 4 for delay
  // alone, and an empty second field means delete.
  EXPECT_EQ(text.str(), "C:\\new.dll\tC:\\old.dll\t5\nC:\\gone.txt\t\t4\nC:\\empty\t\t4\n");
  EXPECT_EQ(carryOutPendingMoves(), 0);
  EXPECT_EQ(hostText("C:\\old.dll"), "new");
  EXPECT_FALSE(fs::exists(root.path() + "/drive_c/new.dll"));
  EXPECT_FALSE(fs::exists(root.path() + "/drive_c/gone.txt"));
  EXPECT_FALSE(fs::exists(root.path() + "/drive_c/empty"));
  // The list is used up by the run, so the second call below finds nothing to do.
  EXPECT_FALSE(fs::exists(root.path() + "/" + kPendingMovesFile));
  EXPECT_EQ(carryOutPendingMoves(), 0);  // an empty list
}

TEST(Files, AttributesAreKeptAndEnforced) {
  ScopedRoot root;
  ASSERT_TRUE(CreateDirectoryW(W("C:\\Dir").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(W("c:\\dir").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(W("C:\\x\\y").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  ASSERT_TRUE(writeFile("C:\\Dir\\r.txt", "r"));
  EXPECT_EQ(GetFileAttributesW(W("C:\\dir").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  // No attributes have been set on this file yet, so it shows the plain archive attribute.
  EXPECT_EQ(GetFileAttributesW(W("C:\\dir\\R.TXT").c_str()), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW(W("C:\\dir\\none").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The folder is missing here, not just the file, which changes the error from file not found to
  // path not found.
  EXPECT_EQ(GetFileAttributesW(W("C:\\none\\none").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  ASSERT_TRUE(
      SetFileAttributesW(W("C:\\Dir\\r.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesW(W("C:\\Dir\\r.txt").c_str()), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  // CREATE_ALWAYS would empty the file, so the read-only attribute has to stop it at the open.
  EXPECT_FALSE(writeFile("C:\\Dir\\r.txt", "w"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(W("C:\\Dir\\r.txt").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Attributes follow a rename of the folder that holds the file.
  ASSERT_TRUE(MoveFileW(W("C:\\Dir").c_str(), W("C:\\Moved").c_str()));
  EXPECT_EQ(GetFileAttributesW(W("C:\\Moved\\r.txt").c_str()),
            FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  // Clears read-only, without which the delete further down would be refused.
  ASSERT_TRUE(SetFileAttributesW(W("C:\\Moved\\r.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(W("C:\\Moved\\r.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
  // The folder still holds r.txt. Once that is deleted the same call works, in another case.
  EXPECT_FALSE(RemoveDirectoryW(W("C:\\Moved").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_TRUE(DeleteFileW(W("C:\\Moved\\r.txt").c_str()));
  EXPECT_TRUE(RemoveDirectoryW(W("C:\\moved").c_str()));
}

TEST(Files, LinksAreReparsePoints) {
  ScopedRoot root;
  ASSERT_TRUE(CreateDirectoryW(W("C:\\T").c_str(), nullptr));
  // The link is made directly on the host. The layer must report both the link and the folder it
  // leads to.
  fs::create_directory_symlink(root.path() + "/drive_c/T", root.path() + "/drive_c/L");
  EXPECT_EQ(GetFileAttributesW(W("C:\\L").c_str()), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST(Files, OpenReparsePointNeverWritesThroughALink) {
  ScopedRoot root;
  ASSERT_TRUE(writeFile("C:\\target.txt", "kept"));
  fs::create_symlink(root.path() + "/drive_c/target.txt", root.path() + "/drive_c/link.txt");
  // CREATE_ALWAYS would empty target.txt if the link were followed, so the content check below
  // shows that the call stopped before the open.
  HANDLE h = CreateFileW(W("C:\\link.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(hostText("C:\\target.txt"), "kept");
  // The same flag on a name that is not a link changes nothing, and the file is created.
  h = CreateFileW(W("C:\\plain.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST(Files, FreeSpaceWithPerDriveOverride) {
  ScopedRoot root;
  uint64_t avail = 0, total = 0, free = 0;
  ASSERT_TRUE(GetDiskFreeSpaceExW(W("C:\\").c_str(), &avail, &total, &free));
  EXPECT_GT(total, 0u);
  // Sets the free space for the whole drive, so asking about C:\Users below gives the same figure
  // as the drive itself would.
  std::ofstream(root.path() + "/" + kFreeSpaceFile) << "c=12345\n";
  ASSERT_TRUE(GetDiskFreeSpaceExW(W("c:\\Users").c_str(), &avail, &total, &free));
  EXPECT_EQ(avail, 12345u);
  EXPECT_EQ(free, 12345u);
  EXPECT_FALSE(GetDiskFreeSpaceExW(W("C:\\missing").c_str(), &avail, &total, &free));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Files, TemporaryFolderAndNames) {
  ScopedRoot root;
  WCHAR buf[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, buf);
  EXPECT_EQ(utf16ToUtf8(std::u16string_view(buf, n)), std::string(kTempFolder) + "\\");
  // A buffer of 3 cannot hold the path, so the result is the size needed and is larger than the
  // buffer.
  EXPECT_GT(GetTempPathW(3, buf), 3u);  // too small: the size needed
  WCHAR name[MAX_PATH];
  // With 0 as the number a file is really created. The prefix is cut to three letters, which the
  // checks below see as "\zei".
  unsigned a = GetTempFileNameW(buf, u"zeinstall", 0, name);
  ASSERT_NE(a, 0u);
  std::string first = utf16ToUtf8(name);
  EXPECT_EQ(first.rfind(std::string(kTempFolder) + "\\zei", 0), 0u);
  EXPECT_EQ(first.substr(first.size() - 4), ".TMP");
  EXPECT_TRUE(mapPath(first).exists);
  // The first file still exists and the counter has moved on, so the second name must differ.
  unsigned b = GetTempFileNameW(buf, u"zeinstall", 0, name);
  EXPECT_NE(a, b);
  EXPECT_EQ(GetTempFileNameW(buf, u"ab", 0x1F, name), 0x1Fu);
  EXPECT_EQ(utf16ToUtf8(name), std::string(kTempFolder) + "\\ab1F.TMP");
  EXPECT_FALSE(mapPath(utf16ToUtf8(name)).exists);  // a given number creates nothing
  // The folder must exist even though a number from the caller would create nothing in it.
  EXPECT_EQ(GetTempFileNameW(u"C:\\missing", u"x", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

TEST(Files, ShellDeleteRemovesTreesNotLinkTargets) {
  ScopedRoot root;
  fs::create_directories(root.path() + "/drive_c/keep");
  std::ofstream(root.path() + "/drive_c/keep/k.txt") << "k";
  fs::create_directories(root.path() + "/drive_c/tree/sub");
  std::ofstream(root.path() + "/drive_c/tree/sub/f.txt") << "f";
  // A link inside the tree points to a folder outside it. Deleting the tree must remove the link
  // and leave keep\k.txt alone.
  fs::create_directory_symlink(root.path() + "/drive_c/keep", root.path() + "/drive_c/tree/link");
  // pFrom is a list of names closed by an empty one, so the text needs a second null after the one
  // that c_str supplies.
  std::u16string from = W("C:\\TREE") + u'\0';
  SHFILEOPSTRUCTW op;
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  EXPECT_EQ(SHFileOperationW(&op), 0);
  EXPECT_FALSE(fs::exists(root.path() + "/drive_c/tree"));
  EXPECT_TRUE(fs::exists(root.path() + "/drive_c/keep/k.txt"));
  // The tree is already gone, so deleting it again must report an error.
  EXPECT_NE(SHFileOperationW(&op), 0);
}

// Refuses every kind of change to a host path ending in "locked.exe". The size test comes first
// because subtracting 10 from a shorter length would wrap around.
DWORD refuseLocked(const std::string& host, FileChange) {
  return host.size() >= 10 && host.compare(host.size() - 10, 10, "locked.exe") == 0 ? ERROR_SHARING_VIOLATION
                                                                                    : 0;
}

TEST(Files, GuardsRefuseChanges) {
  ScopedRoot root;
  ASSERT_TRUE(writeFile("C:\\locked.exe", "MZ"));
  addFileGuard(refuseLocked);
  // The guard compares lower-case text, so this also shows that it is given the name as spelled on
  // the host, not as written in the call.
  EXPECT_FALSE(writeFile("C:\\LOCKED.EXE", "x"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(DeleteFileW(u"C:\\locked.exe"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // A rename takes the file's name away, so it is put to the guard like a write or a delete.
  EXPECT_FALSE(MoveFileW(u"C:\\locked.exe", u"C:\\other.exe"));
  HANDLE h =
      CreateFileW(u"C:\\locked.exe", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);  // reading stays allowed
  CloseHandle(h);
  // The guard list belongs to the process, not to the ScopedRoot. Left in place, the guard would
  // also act in later tests.
  removeFileGuard(refuseLocked);
  EXPECT_TRUE(DeleteFileW(u"C:\\locked.exe"));
}

TEST(Errors, NumbersAndTexts) {
  EXPECT_STREQ(systemMessage(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.\r\n");
  EXPECT_STREQ(systemMessage(ERROR_ALREADY_EXISTS),
               "Cannot create a file when that file already exists.\r\n");
  // An unknown number gives a null pointer rather than a general text.
  EXPECT_EQ(systemMessage(0xDEAD), nullptr);
  WCHAR buf[128];
  DWORD n = FormatSystemMessageW(ERROR_ACCESS_DENIED, 1033, buf, 128);
  EXPECT_EQ(utf16ToUtf8(std::u16string_view(buf, n)), "Access is denied.\r\n");
  // Unlike GetTempPathW, a buffer that is too small gives 0 and an error, not the size needed.
  EXPECT_EQ(FormatSystemMessageW(ERROR_ACCESS_DENIED, 1033, buf, 5), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(FormatSystemMessageW(0xDEAD, 0, buf, 128), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  EXPECT_EQ(win32FromErrno(ENOTEMPTY), ERROR_DIR_NOT_EMPTY);
}

TEST(Text, Utf16RoundTripKeepsInvalidBytes) {
  // Holds a one-byte, a two-byte and a four-byte character, then 0xFF, which UTF-8 never uses, and
  // a lead byte with nothing after it. The last two must survive the way to UTF-16 and back.
  std::string text = "a\xC3\xA9\xF0\x9F\x98\x80\xFF\xC3";
  std::u16string wide = utf8ToUtf16(text);
  EXPECT_EQ(wide[1], 0xE9);
  EXPECT_EQ(utf16ToUtf8(wide), text);
}

}  // namespace
}  // namespace win
