// The installer's own file operations through links in the simulated world: a link
// that leads out of the root, or nowhere, makes them fail and leaves the rest of the
// host as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "system/files/file_utils.h"
#include "system/wini.h"
#include "system/zutils/ini_file.h"
#include "win/files.h"
#include "win/root.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;

// Maps each path below dir to its content, or to "<dir>", so that two pictures are equal only if
// no entry was added, removed or changed. A directory that cannot be read gives an empty map, not
// an exception.
std::map<std::string, std::string> picture(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // The iterator does not follow directory links by default, so the walk stays within dir.
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    out[fs::relative(it->path(), dir, ec).string()] = it->is_directory(ec) ? "<dir>" : s.str();
  }
  return out;
}

TEST(WiniLinks, OperationsThroughALinkOutOfTheRootChangeNothingOutside) {
  win::ScopedRoot root;
  // Beside the root, not in it, so the test has to remove it itself at the end.
  std::string outside = root.path() + "-outside";
  fs::create_directories(outside + "/ddir");
  fs::create_directories(outside + "/share");
  std::ofstream(outside + "/x.ini") << "[S]\nk=v\n";
  std::ofstream(root.path() + "/drive_c/src.txt") << "source";
  // The target does not exist. A write that followed the link would create "new" outside, and the
  // picture would show it.
  fs::create_symlink(outside + "/new", root.path() + "/drive_c/dangling");
  fs::create_symlink(outside + "/x.ini", root.path() + "/drive_c/linked.ini");
  fs::create_directories(root.path() + "/unc");
  // Makes \\srv\share lead to the share directory outside.
  fs::create_directory_symlink(outside, root.path() + "/unc/srv");
  fs::create_directory_symlink(outside, root.path() + "/sub");
  // Maps drive D: to sub/ddir. As sub is itself a link, D:\x.txt would end up in ddir outside the
  // root.
  std::ofstream(root.path() + "/drives.txt") << "D=sub/ddir\n";
  // Taken after the setup is complete, as the reference for every case.
  auto before = picture(outside);

  Wini wini{0, 0, 0, true};
  char record[4096];
  struct Case {
    const char* label;
    // True means the operation succeeded. The calls report success differently (a bool, a non-null
    // file, 0 or non-zero), and each lambda translates its own.
    std::function<bool()> run;
  } cases[] = {
      {"shortcut at a dangling link",
       [&] {
         return wini.createShortcut(2, "C:\\dangling", "C:\\a.exe", nullptr, nullptr, nullptr, nullptr,
                                    record, sizeof record, 0, nullptr);
       }},
      {"shortcut on a share through a link",
       [&] {
         return wini.createShortcut(3, "\\\\srv\\share\\x.url", "https://example.com", nullptr, nullptr,
                                    nullptr, nullptr, record, sizeof record, 0, nullptr);
       }},
      {"INI entry through a dangling link",
       [&] {
         return wini.modifyIniFile("C:\\dangling", "S", "k", "v", 1, record, sizeof record, nullptr, false,
                                   nullptr);
       }},
      {"INI entry in a file outside",
       [&] {
         return wini.modifyIniFile("C:\\linked.ini", "S", "k", "changed", 1, record, sizeof record, nullptr,
                                   false, nullptr);
       }},
      {"openFile on a mapped drive",
       [&] {
         FILE* f = openFile("D:\\x.txt", "w");
         if (f) std::fclose(f);
         return f != nullptr;
       }},
      {"CopyFileW onto a dangling link",
       [&] { return win::CopyFileW(u"C:\\src.txt", u"C:\\dangling", 0) != 0; }},
      {"createDirectoryPath on a mapped drive", [&] { return createDirectoryPath("D:\\a\\b\\") == 0; }},
      {"createDirectoryPath on a share", [&] { return createDirectoryPath("\\\\srv\\share\\a\\") == 0; }},
      {"writeIniValue through a link",
       [&] { return writeIniValue("C:\\linked.ini", "S", "k", "w", nullptr) != 0; }},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.run()) << c.label;
    // Compared after each case, so that a change is reported under the label of the operation that
    // made it.
    EXPECT_EQ(picture(outside), before) << c.label;
  }
  fs::remove_all(outside);
}

}  // namespace
