// Links in the simulated world: wherever one stands (a drive or share folder, the
// drive map's folder, a component inside a drive, a state file's place), what the
// layer does through it either stays inside the root or fails with
// ERROR_ACCESS_DENIED, and nothing outside the root changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "win/broadcast.h"
#include "win/crt.h"
#include "win/dump.h"
#include "win/error.h"
#include "win/event.h"
#include "win/files.h"
#include "win/find.h"
#include "win/firewall.h"
#include "win/path_map.h"
#include "win/registry.h"
#include "win/root.h"
#include "win/text.h"
#include "win/timeout_scale.h"

namespace win {
namespace {

namespace fs = std::filesystem;

std::u16string W(const std::string& s) {
  return utf8ToUtf16(s);
}

void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every entry below a folder with its content (links as their targets), so that two
// pictures differ when anything there was made, changed or removed.
std::map<std::string, std::string> picture(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), dir, ec).string();
    if (it->is_symlink(ec)) {
      out[rel] = "-> " + fs::read_symlink(it->path(), ec).string();
    } else if (it->is_regular_file(ec)) {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      out[rel] = s.str();
    } else {
      out[rel] = "<dir>";
    }
  }
  return out;
}

// A test root and a folder beside it that stands for the rest of the host.
class RootLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    outside = root.path() + "-outside";
    fs::create_directories(outside);
    put(outside + "/x.txt", "outside");
    put(outside + "/share/x.txt", "outside share");
    put(outside + "/ddir/x.txt", "outside drive");
    put(root.path() + "/drive_c/src.txt", "source");
    before = picture(outside);
  }
  void TearDown() override {
    EXPECT_EQ(picture(outside), before) << "something outside the root changed";
    std::error_code ec;
    fs::remove_all(outside, ec);
  }
  void link(const std::string& target, const std::string& rel) {
    fs::create_directories(fs::path(root.path() + "/" + rel).parent_path());
    fs::create_symlink(target, root.path() + "/" + rel);
  }

  ScopedRoot root;
  std::string outside;
  std::map<std::string, std::string> before;
};

struct Operation {
  const char* name;
  // Works on the path and answers the Win32 error it ended with (0 for success).
  std::function<DWORD(const std::string& path)> run;
};

DWORD lastErrorUnless(bool ok) {
  return ok ? 0 : GetLastError();
}

const std::vector<Operation>& operations() {
  static const std::vector<Operation> all = {
      {"CreateFileW",
       [](const std::string& p) {
         HANDLE h = CreateFileW(W(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
         if (h == INVALID_HANDLE_VALUE) return GetLastError();
         DWORD written = 0;
         WriteFile(h, "inside", 6, &written, nullptr);
         CloseHandle(h);
         return DWORD(0);
       }},
      {"_wfsopen",
       [](const std::string& p) {
         FILE* f = _wfsopen(W(p).c_str(), u"w", _SH_DENYNO);
         if (!f) return errno == EACCES ? ERROR_ACCESS_DENIED : DWORD(ERROR_PATH_NOT_FOUND);
         std::fputs("inside", f);
         std::fclose(f);
         return DWORD(0);
       }},
      {"CopyFileW",
       [](const std::string& p) { return lastErrorUnless(CopyFileW(u"C:\\src.txt", W(p).c_str(), 0)); }},
      {"MoveFileExW",
       [](const std::string& p) {
         DWORD e = lastErrorUnless(MoveFileExW(u"C:\\src.txt", W(p).c_str(), MOVEFILE_REPLACE_EXISTING));
         if (!e) CopyFileW(W(p).c_str(), u"C:\\src.txt", 0);
         return e;
       }},
      {"SetFileAttributesW",
       [](const std::string& p) {
         return lastErrorUnless(SetFileAttributesW(W(p).c_str(), FILE_ATTRIBUTE_HIDDEN));
       }},
      {"FindFirstFileW",
       [](const std::string& p) {
         WIN32_FIND_DATAW data;
         HANDLE h = FindFirstFileW(W(p + "\\*").c_str(), &data);
         if (h == INVALID_HANDLE_VALUE) return GetLastError();
         FindClose(h);
         return DWORD(0);
       }},
      {"DeleteFileW", [](const std::string& p) { return lastErrorUnless(DeleteFileW(W(p).c_str())); }},
      {"CreateDirectoryW",
       [](const std::string& p) { return lastErrorUnless(CreateDirectoryW(W(p).c_str(), nullptr)); }},
  };
  return all;
}

TEST_F(RootLinks, LinksOutOfTheRootRefuseEveryOperation) {
  struct Placement {
    const char* label;
    std::function<void()> make;
    const char* path;
  } placements[] = {
      {"drive folder", [&] { link(outside, "drive_d"); }, "D:\\x.txt"},
      {"share folder", [&] { link(outside, "unc/srv"); }, "\\\\srv\\share\\x.txt"},
      {"drive-map folder",
       [&] {
         link(outside, "sub");
         put(root.path() + "/" + kDriveMapFile, "D=sub/ddir\n");
       },
       "D:\\x.txt"},
      {"inner component", [&] { link(outside, "drive_c/in"); }, "C:\\in\\x.txt"},
      {"dangling last component", [&] { link(outside + "/new.txt", "drive_c/dangling"); }, "C:\\dangling"},
      {"dangling inner component", [&] { link(outside + "/none", "drive_c/gone"); }, "C:\\gone\\x.txt"},
      {"dangling inside the root", [&] { link(root.path() + "/drive_c/later.txt", "drive_c/soon"); },
       "C:\\soon"},
      {"chain that leaves",
       [&] {
         link(root.path() + "/drive_c/hop2", "drive_c/hop1");
         link(outside, "drive_c/hop2");
       },
       "C:\\hop1\\x.txt"},
  };
  for (const Placement& placement : placements) {
    SCOPED_TRACE(placement.label);
    fs::remove_all(root.path() + "/sub");
    fs::remove(root.path() + "/" + kDriveMapFile);
    for (const char* rel : {"drive_d", "unc/srv", "drive_c/in", "drive_c/dangling", "drive_c/gone",
                            "drive_c/soon", "drive_c/hop1", "drive_c/hop2"})
      fs::remove(root.path() + "/" + rel);
    placement.make();
    EXPECT_EQ(mapPath(placement.path).error, ERROR_ACCESS_DENIED);
    for (const Operation& op : operations())
      EXPECT_EQ(op.run(placement.path), ERROR_ACCESS_DENIED) << op.name;
    EXPECT_FALSE(fs::exists(root.path() + "/drive_c/later.txt"));
  }
}

TEST_F(RootLinks, LinksThatStayInsideStillWork) {
  put(root.path() + "/drive_c/real/x.txt", "real");
  fs::create_directories(root.path() + "/unc/host/share");
  fs::create_directories(root.path() + "/disks/d");
  link(root.path() + "/drive_c/real", "drive_c/alias");
  link("real/x.txt", "drive_c/file.txt");  // relative, to a file
  link(root.path() + "/unc/host", "unc/srv");
  link(root.path() + "/disks", "sub");
  put(root.path() + "/" + kDriveMapFile, "D=sub/d\n");
  for (const char* path : {"C:\\alias\\x.txt", "C:\\file.txt", "\\\\srv\\share\\x.txt", "D:\\x.txt"}) {
    SCOPED_TRACE(path);
    put(root.path() + "/drive_c/real/x.txt", "real");
    MappedPath m = mapPath(path);
    ASSERT_EQ(m.error, 0u);
    for (const Operation& op : operations())
      if (std::string(op.name) != "FindFirstFileW") {
        EXPECT_EQ(op.run(path), 0u) << op.name;
      }
    std::string folder = std::string(path).substr(0, std::string(path).rfind('\\'));
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(W(folder + "\\*").c_str(), &data);
    EXPECT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    // What went through a link landed inside the root: the folder made last.
    MappedPath again = mapPath(path);
    EXPECT_EQ(again.resolved.rfind(root.path() + "/", 0), 0u) << again.resolved;
    EXPECT_TRUE(fs::is_directory(again.resolved));
    fs::remove(again.resolved);
  }
  // Deleting a link removed the link itself, not what it named.
  EXPECT_FALSE(fs::is_symlink(root.path() + "/drive_c/file.txt"));
  EXPECT_TRUE(fs::exists(root.path() + "/drive_c/real/x.txt"));
}

TEST_F(RootLinks, StateFilesAreNeverFollowed) {
  // Links where the layer keeps its state: the next write replaces the link with the
  // layer's own file (or fails); what the link named stays as it was.
  for (const char* name : {"registry_hklm.txt.new", "registry_hkcu.txt", "firewall.txt", "firewall.txt.new",
                           "attributes.txt", "broadcasts.txt", "registry.lock", "timeout_scale.txt"})
    link(outside + "/x.txt", name);
  link(outside, "events");
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            0);
  const char16_t data[] = u"v";
  RegSetValueExW(key, u"n", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof data);
  RegCloseKey(key);
  RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegCloseKey(key);
  setFirewallServiceRunning(true);
  SetFileAttributesW(u"C:\\src.txt", FILE_ATTRIBUTE_HIDDEN);
  SendMessageTimeoutW(HWND_BROADCAST, 0x1A, 0, reinterpret_cast<LPARAM>(u"Environment"), 2, 1000, nullptr);
  setTimeoutScale(0.5);
  EXPECT_EQ(CreateEventW(nullptr, 1, 0, u"Global\\Named"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Reading does not follow them either.
  std::string dump = dumpState(root.path());
  EXPECT_EQ(dump.find("outside"), std::string::npos) << dump;
}

// A link in a drive that leads back to the root itself stays inside the root, but
// what lies there is the world's own state (hives, drive map), not any drive's.
TEST_F(RootLinks, ALinkToTheRootReachesNoStateFile) {
  const std::string driveMap = root.path() + "/" + kDriveMapFile;
  put(driveMap, "d=drive_c/d\n");
  fs::create_directories(root.path() + "/drive_c/d");
  link("..", "drive_c/up");
  link("../unc", "drive_c/shares");
  const std::map<std::string, std::string> state = {{kDriveMapFile, "d=drive_c/d\n"}};
  for (const char* path : {"C:\\up\\drives.txt", "C:\\up\\new.txt", "C:\\shares\\x.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(mapPath(path).error, ERROR_ACCESS_DENIED);
    for (const Operation& op : operations()) EXPECT_EQ(op.run(path), ERROR_ACCESS_DENIED) << op.name;
  }
  std::ifstream in(driveMap);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "d=drive_c/d\n");
  EXPECT_FALSE(fs::exists(root.path() + "/new.txt"));
  // Through the root to a drive's folder is still a drive.
  EXPECT_EQ(mapPath("C:\\up\\drive_c\\src.txt").error, 0u);
  EXPECT_EQ(mapPath("D:\\").error, 0u);
}

// A folder swapped for a link out of the root (and back) while the layer works below
// it: each call either stays inside or fails, and nothing appears outside.
TEST_F(RootLinks, AFolderSwappedForALinkDuringEachCallLeadsNowhereOutside) {
  const std::string inside = root.path() + "/drive_c/race", alias = root.path() + "/drive_c/race_alt";
  fs::create_directories(inside);
  fs::create_directories(outside + "/race");
  fs::create_directory_symlink(outside + "/race", alias);
  before = picture(outside);
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      renameat2(AT_FDCWD, inside.c_str(), AT_FDCWD, alias.c_str(), RENAME_EXCHANGE);
      ++swaps;
      // A pause as long as a call: unpaced, the swaps flood the folder index's
      // change queue and every call spends its time reading it.
      usleep(20);
    }
  });
  int succeeded = 0;
  const int rounds = 1000;
  for (int i = 0; i < rounds; ++i) {
    const std::string n = std::to_string(i);
    HANDLE h = CreateFileW(W("C:\\race\\cf" + n + ".txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ++succeeded;
      CloseHandle(h);
    }
    if (FILE* f = _wfsopen(W("C:\\race\\fs" + n + ".txt").c_str(), u"w", _SH_DENYNO)) fclose(f);
    CopyFileW(u"C:\\src.txt", W("C:\\race\\cp" + n + ".txt").c_str(), 0);
    CreateDirectoryW(W("C:\\race\\dir" + n).c_str(), nullptr);
    MoveFileExW(W("C:\\race\\cp" + n + ".txt").c_str(), W("C:\\race\\mv" + n + ".txt").c_str(), 0);
    DeleteFileW(W("C:\\race\\fs" + n + ".txt").c_str());
    RemoveDirectoryW(W("C:\\race\\dir" + n).c_str());
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(succeeded, 0) << "the calls that met the real folder still worked";
  // TearDown checks that nothing outside the root changed.
}

}  // namespace
}  // namespace win
