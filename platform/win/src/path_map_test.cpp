#include "win/path_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

#include "win/attributes.h"
#include "win/error.h"
#include "win/fault.h"
#include "win/files.h"
#include "win/root.h"
#include "win/text.h"

namespace win {
namespace {

namespace fs = std::filesystem;

void writeHost(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(FullWindowsPath, NormalisesLikeWindows) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\A\\b.txt", "C:\\A\\b.txt"},
      {"c:/a/B.TXT", "C:\\a\\B.TXT"},
      {"C:\\a\\..\\..\\..\\b", "C:\\b"},
      {"C:\\a\\.\\b\\", "C:\\a\\b"},
      {"C:\\a.\\b  ", "C:\\a\\b"},
      {"C:", "C:\\"},
      {"\\\\srv\\Share\\x\\..\\..", "\\\\srv\\Share"},
      {"\\\\?\\C:\\x", "C:\\x"},
      {"rel\\f", "C:\\rel\\f"},
      {"\\top", "C:\\top"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(fullWindowsPath(c.in, out), 0u) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::string out;
  EXPECT_EQ(fullWindowsPath("C:\\a<b", out), ERROR_INVALID_NAME);
  EXPECT_EQ(fullWindowsPath("C:\\a*", out), ERROR_INVALID_NAME);
  EXPECT_EQ(fullWindowsPath("\\\\srv", out), ERROR_BAD_PATHNAME);
  EXPECT_EQ(fullWindowsPath("C:\\" + std::string(257, 'x'), out), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(fullWindowsPath("C:\\" + std::string(256, 'x'), out), 0u);
}

TEST(MapPath, SameFileReachedIgnoringCase) {
  ScopedRoot root;
  writeHost(root.path() + "/drive_c/A/b.txt", "x");
  MappedPath a = mapPath("C:\\A\\b.txt");
  MappedPath b = mapPath("c:/a/B.TXT");
  ASSERT_EQ(a.error, 0u);
  ASSERT_EQ(b.error, 0u);
  EXPECT_TRUE(a.exists);
  EXPECT_TRUE(b.exists);
  EXPECT_EQ(a.host, b.host);
  EXPECT_EQ(b.host, root.path() + "/drive_c/A/b.txt");
  // A new name keeps the case it is given, under the existing folder's own case.
  MappedPath c = mapPath("C:\\a\\New.TXT");
  EXPECT_FALSE(c.exists);
  EXPECT_TRUE(c.parentExists);
  EXPECT_EQ(c.host, root.path() + "/drive_c/A/New.TXT");
}

// Names in another case are found from what the layer knows of a folder; whatever
// changes the host folder behind its back is seen at the next lookup.
TEST(MapPath, ChangesBehindTheLayersBackAreSeen) {
  ScopedRoot root;
  const std::string dir = root.path() + "/drive_c/Dir";
  writeHost(dir + "/first.txt", "1");
  EXPECT_FALSE(mapPath("C:\\Dir\\late.txt").exists);  // the folder is now known
  auto hostOf = [](const char* path) {
    MappedPath m = mapPath(path);
    return m.exists ? m.host : std::string("<none>");
  };
  writeHost(dir + "/Late.TXT", "2");
  EXPECT_EQ(hostOf("C:\\dir\\LATE.txt"), dir + "/Late.TXT");
  // Of two names that differ only in case, the lowest in byte order.
  writeHost(dir + "/late.txt", "3");
  EXPECT_EQ(hostOf("C:\\Dir\\LATE.TXT"), dir + "/Late.TXT");
  fs::remove(dir + "/Late.TXT");
  EXPECT_EQ(hostOf("C:\\Dir\\LATE.TXT"), dir + "/late.txt");
  fs::rename(dir + "/late.txt", dir + "/moved.txt");
  EXPECT_EQ(hostOf("C:\\Dir\\LATE.TXT"), "<none>");
  EXPECT_EQ(hostOf("C:\\Dir\\MOVED.txt"), dir + "/moved.txt");
  // Another folder in the old one's place is read afresh.
  fs::rename(dir, root.path() + "/drive_c/Old");
  writeHost(dir + "/other.txt", "4");
  EXPECT_EQ(hostOf("C:\\DIR\\FIRST.txt"), "<none>");
  EXPECT_EQ(hostOf("C:\\DIR\\OTHER.txt"), dir + "/other.txt");
  EXPECT_EQ(hostOf("C:\\OLD\\FIRST.txt"), root.path() + "/drive_c/Old/first.txt");
  // A forked child keeps an index of its own, and its changes reach the parent's.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = !mapPath("C:\\Dir\\CHILD.txt").exists;
    writeHost(dir + "/Child.txt", "5");
    ok = ok && mapPath("C:\\dir\\child.TXT").host == dir + "/Child.txt";
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(hostOf("C:\\DIR\\child.txt"), dir + "/Child.txt");
}

// Folders the layer walked before are walked again from what it knows of them: a
// folder above replaced, a folder turned into a link out of the root, and the drive
// map, the fault list and the attributes rewritten, all behind its back, are seen.
TEST(MapPath, KnownFoldersAndStateFilesChangedBehindTheLayersBack) {
  ScopedRoot root;
  const std::string c = root.path() + "/drive_c";
  writeHost(c + "/A/B/f.txt", "1");
  ASSERT_TRUE(mapPath("C:\\a\\b\\F.TXT").exists);
  ASSERT_FALSE(mapPath("C:\\A\\B\\missing.txt").exists);
  // A new folder in place of the one above, with other contents.
  fs::rename(c + "/A", c + "/Gone");
  writeHost(c + "/A/B/g.txt", "2");
  EXPECT_FALSE(mapPath("C:\\A\\B\\f.txt").exists);
  EXPECT_EQ(mapPath("C:\\a\\B\\G.txt").host, c + "/A/B/g.txt");
  // A known folder replaced by a link that leaves the root.
  ScopedRoot outside;  // (another root: the environment now names it)
  const std::string elsewhere = outside.path();
  setenv("PROSKET_WIN_ROOT", root.path().c_str(), 1);
  fs::remove_all(c + "/A/B");
  fs::create_directory_symlink(elsewhere, c + "/A/B");
  EXPECT_EQ(mapPath("C:\\A\\B\\g.txt").error, ERROR_ACCESS_DENIED);
  fs::remove(c + "/A/B");
  fs::create_directory(c + "/A/B");
  EXPECT_EQ(mapPath("C:\\A\\B\\g.txt").error, 0u);
  writeHost(c + "/A/B/g.txt", "2");
  EXPECT_TRUE(mapPath("C:\\A\\B\\G.TXT").exists);
  // The drive map, rewritten by another program.
  writeHost(root.path() + "/elsewhere/d.txt", "3");
  EXPECT_FALSE(mapPath("D:\\d.txt").exists);
  writeHost(root.path() + "/" + kDriveMapFile, "D=elsewhere\n");
  EXPECT_EQ(mapPath("D:\\d.txt").host, root.path() + "/elsewhere/d.txt");
  writeHost(root.path() + "/" + kDriveMapFile, "");
  EXPECT_FALSE(mapPath("D:\\d.txt").exists);
  // A fault added by another process reaches this one's next call.
  EXPECT_EQ(injectedFault("CreateFileW", "C:\\x.txt"), 0u);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    addFault("CreateFileW", "C:\\x.txt", ERROR_DISK_FULL);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(injectedFault("CreateFileW", "C:\\x.txt"), DWORD(ERROR_DISK_FULL));
  writeHost(root.path() + "/" + kFaultsFile, "");
  EXPECT_EQ(injectedFault("CreateFileW", "C:\\x.txt"), 0u);
  // Attributes written straight into their file.
  const std::string file = c + "/A/B/g.txt";
  DWORD before = hostAttributes(file);
  ASSERT_NE(before, INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(before & FILE_ATTRIBUTE_HIDDEN);
  writeHost(root.path() + "/" + kAttributesFile, "drive_c/A/B/g.txt\t00000002\n");
  EXPECT_TRUE(hostAttributes(file) & FILE_ATTRIBUTE_HIDDEN);
}

// Files made, renamed and deleted through the layer in one folder are found in any case.
TEST(MapPath, ManyNamesMadeInOneFolder) {
  ScopedRoot root;
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Many", nullptr));
  for (int i = 0; i < 300; ++i) {
    std::u16string name = utf8ToUtf16("C:\\Many\\File" + std::to_string(i) + ".txt");
    ASSERT_FALSE(mapPath("c:\\many\\FILE" + std::to_string(i) + ".TXT").exists) << i;
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << i;
    CloseHandle(h);
    EXPECT_EQ(mapPath("c:\\many\\FILE" + std::to_string(i) + ".TXT").host,
              root.path() + "/drive_c/Many/File" + std::to_string(i) + ".txt");
  }
  ASSERT_TRUE(MoveFileW(u"C:\\Many\\file7.TXT", u"C:\\Many\\Seven.txt"));
  ASSERT_TRUE(DeleteFileW(u"C:\\MANY\\file8.txt"));
  EXPECT_FALSE(mapPath("C:\\Many\\FILE7.txt").exists);
  EXPECT_FALSE(mapPath("C:\\Many\\FILE8.txt").exists);
  EXPECT_EQ(mapPath("C:\\Many\\SEVEN.TXT").host, root.path() + "/drive_c/Many/Seven.txt");
  // Created with the exact case of an existing name in another case, it is the same file.
  HANDLE h = CreateFileW(u"C:\\MANY\\FILE9.TXT", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
}

TEST(MapPath, NothingOutsideTheRootIsReachable) {
  ScopedRoot root;
  std::string outside = root.path() + "-outside";
  writeHost(outside + "/secret.txt", "s");
  // ".." never climbs above the drive root.
  MappedPath up = mapPath("C:\\..\\..\\..\\" + fs::path(outside).filename().string() + "\\secret.txt");
  EXPECT_FALSE(up.exists);
  EXPECT_EQ(up.host.rfind(root.path() + "/drive_c/", 0), 0u);
  // A drive map that points out of the root maps nothing.
  for (const char* map : {"D=../", "D=/tmp", "D=drive_c/../.."}) {
    std::ofstream(root.path() + "/" + kDriveMapFile) << map << "\n";
    EXPECT_EQ(mapPath("D:\\secret.txt").error, ERROR_PATH_NOT_FOUND) << map;
  }
  // A link that leads out of the root is refused.
  fs::create_directory_symlink(outside, root.path() + "/drive_c/out");
  EXPECT_EQ(mapPath("C:\\out\\secret.txt").error, ERROR_ACCESS_DENIED);
  std::error_code ec;
  fs::remove_all(outside, ec);
}

TEST(MapPath, DrivesSharesAndTheDriveMap) {
  ScopedRoot root;
  EXPECT_EQ(mapPath("Q:\\x").error, ERROR_PATH_NOT_FOUND);  // no such drive
  fs::create_directories(root.path() + "/drive_c/mnt/dee");
  std::ofstream(root.path() + "/" + kDriveMapFile) << "d=drive_c/mnt/dee\n";
  MappedPath d = mapPath("D:\\file");
  EXPECT_EQ(d.error, 0u);
  EXPECT_EQ(d.host, root.path() + "/drive_c/mnt/dee/file");
  EXPECT_EQ(mapPath("\\\\server\\share\\x").error, ERROR_BAD_NETPATH);
  fs::create_directories(root.path() + "/unc/Server/Share");
  MappedPath u = mapPath("\\\\SERVER\\share\\x");
  EXPECT_EQ(u.error, 0u);
  EXPECT_EQ(u.host, root.path() + "/unc/Server/Share/x");
  EXPECT_EQ(windowsPathOfHost(u.host), "\\\\Server\\Share\\x");
  EXPECT_EQ(windowsPathOfHost(root.path() + "/drive_c/A/b"), "C:\\A\\b");
}

TEST(MapPath, TheSystemDriveAlwaysExists) {
  ScopedRoot root;
  fs::remove_all(root.path() + "/drive_c");
  MappedPath m = mapPath("C:\\x");
  EXPECT_EQ(m.error, 0u);
  EXPECT_TRUE(fs::is_directory(root.path() + "/drive_c"));
}

TEST(CurrentDirectory, RelativePathsStartThere) {
  ScopedRoot root;
  fs::create_directories(root.path() + "/drive_c/Work");
  std::string previous = currentDirectory();
  ASSERT_TRUE(setCurrentDirectory("c:\\work"));
  EXPECT_EQ(currentDirectory(), "C:\\work");  // kept as given, as Windows does
  std::string out;
  EXPECT_EQ(fullWindowsPath("sub\\f.txt", out), 0u);
  EXPECT_EQ(out, "C:\\work\\sub\\f.txt");
  EXPECT_FALSE(setCurrentDirectory("C:\\missing"));
  ASSERT_TRUE(setCurrentDirectory(previous));
}

}  // namespace
}  // namespace win
