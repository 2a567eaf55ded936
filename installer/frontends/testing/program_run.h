// What the program-run tests share: the simulated Windows set up for a program, its
// runs with their output, the demo payload, and the round trip through the registered
// uninstaller. Included once by each such test program.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/payload_test_support.h"
#include "mkpayload/payload_attach.h"
#include "mkpayload/payload_writer.h"
#include "win/registry.h"
#include "win/root.h"
#include "win/text.h"
#include "winsim_state.h"

// winsim gets this environment, including the variable that SetUp sets.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The code stays 99 when the pipe or the spawn fails, or when no exit line is printed, so a run
// that never happened does not pass for a success with 0.
struct Result {
  std::string output;  // standard output and error together
  int code = 99;       // the "exit code:" winsim printed
};

// winsim with the arguments; its output and the exit code it reports.
Result winsim(const std::vector<std::string>& args) {
  Result r;
  int fds[2];
  if (::pipe(fds) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both streams go into one pipe, so output holds them in the order they were written.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> words = {WINSIM_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  // The pointers lead into words, which must not change until the spawn is done.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, WINSIM_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // posix_spawn returns its error number directly. No child exists in that case, so there is
  // nothing to wait for.
  if (spawned != 0) {
    ::close(fds[0]);
    return r;
  }
  char chunk[4096];
  // The read ends only when no write end is open, which is why the parent's own was closed first.
  // It comes before the wait because a child with more output than the pipe holds would block, and
  // the two would wait for each other.
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) r.output.append(chunk, static_cast<size_t>(n));
  ::close(fds[0]);
  // The wait only reaps the child; its status is not used, since the simulated program's code
  // comes from the output.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The last match counts, as the program may print the same words itself. The 11 skips "exit
  // code: ", so "exit code: 3" gives 3.
  size_t at = r.output.rfind("exit code: ");
  if (at != std::string::npos) r.code = std::atoi(r.output.c_str() + at + 11);
  return r;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates missing directories and replaces an existing file. The temporary stream closes at the
// end of its statement, so the file is complete on return.
void writeHost(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The FileSet lists the four files that writePayload puts into the archive, so the two must change
// together. The log and the backup are not in that set and are named in UninstallWildcards
// instead. The full name and ROOT also appear in uninstallString's default and in the path that
// roundTrip checks.
const char* const kDescription =
    "<RirevEzoraInstallation><ProductDesc><Fullname>Console Demo</Fullname><MajorVersion>2</MajorVersion>"
    "<MinorVersion>1</MinorVersion><Website>https://example.invalid</Website></ProductDesc>"
    "<DefValues><Value Name='ROOT' DataType='value'>C:\\Program Files\\Console Demo</Value></DefValues>"
    "<Installation><Uninstall><InstallLogFile>[ROOT]\\uninstall\\install.log</InstallLogFile>"
    "<InstallBackupFile>[ROOT]\\uninstall\\backup.bin</InstallBackupFile>"
    "<UninstallCmd>[ROOT]\\uninstall\\installer.exe</UninstallCmd>"
    "<UninstallXmlFile>[ROOT]\\uninstall\\uninstall.xml</UninstallXmlFile></Uninstall></Installation>"
    "<UninstallWildcards><Del Dest='[ROOT]\\uninstall'>install.log</Del>"
    "<Del Dest='[ROOT]\\uninstall'>backup.bin</Del></UninstallWildcards>"
    "<FileSet Name='Main'><FN Dest='[ROOT]\\uninstall' Alias='uninstall.xml'>uninstall.xml</FN>"
    "<FN Dest='[ROOT]\\uninstall' Alias='installer.exe'>installer.exe</FN>"
    "<FN Dest='[ROOT]\\bin' Alias='app.exe'>app.exe</FN><FN Dest='[ROOT]'>readme.txt</FN></FileSet>"
    "<Dialogs><Welcome><Field Type='Directory' Label='Install to'>ROOT</Field></Welcome>"
    "<CopyProgress Special='AutoNext'/><RegisterApplication Special='AutoNext'/><Finish Special='Finish'/>"
    "</Dialogs>"
    "<UninstallDialogs><CopyProgress Special='AutoNext'/><UnregisterApplication Special='AutoNext'/>"
    "<InstallationCleanup Special='AutoNext'/><Finish Special='Finish'/></UninstallDialogs>"
    "</RirevEzoraInstallation>";

struct ExitRow {
  const char* name;
  std::vector<std::string> words;
  int code;
  const char* text;  // null: no output
};

// googletest builds a new fixture for each test, so each one has a root of its own with the
// program at C:\Setup\installer.exe. Runs are separate winsim processes that share this root.
class ProgramRun : public ::testing::Test {
 protected:
  // Only the pointer is kept, so the path must outlive the fixture.
  explicit ProgramRun(const char* program) : programPath_(program) {}
  void SetUp() override {
    ASSERT_TRUE(winsim::initRoot(root_.path()));
    ::setenv("ZUBRA_INSTALLER_COLOR_OUTPUT", "0", 1);
    // Every Windows has the key under which programs register their uninstallers.
    std::u16string uninstallKey = win::utf8ToUtf16("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, uninstallKey.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS,
                                   nullptr, &key, nullptr),
              0);
    win::RegCloseKey(key);
    program_ = readHost(programPath_);
    writeHost(host("C:\\Setup\\installer.exe"), program_);
  }
  // The variable belongs to the whole test process and would otherwise reach later tests.
  void TearDown() override { ::unsetenv("ZUBRA_INSTALLER_COLOR_OUTPUT"); }
  // Maps a simulated path to the host file behind it: "C:\Setup\a.txt" becomes
  // "<root>/drive_c/Setup/a.txt". The path needs a drive, a colon and a backslash, as the first
  // three characters are cut off unchecked; only the drive letter changes case.
  std::string host(const std::string& windowsPath) const {
    std::string rest = windowsPath.substr(3);
    for (char& c : rest)
      if (c == '\\') c = '/';
    return root_.path() + "/drive_" + char(std::tolower(windowsPath[0])) + "/" + rest;
  }
  Result run(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"run", root_.path()};
    all.insert(all.end(), args.begin(), args.end());
    return winsim(all);
  }
  // The payload of the demo product at C:\demo.bin.
  void writePayload(const std::string& description = kDescription,
                    const std::vector<mkpayload::Entry>& extra = {}) {
    mkpayload::PayloadContents contents;
    contents.description.push_back(payload_test::bytes("install.xml", description));
    // The same description goes in twice: as install.xml for the installation, and as an archived
    // file that gets installed for the uninstaller.
    contents.archive.push_back(payload_test::bytes("uninstall.xml", description, "uninstall.xml"));
    // The program archives itself, read from its host path, so that the uninstall command finds an
    // installer.exe in the product's directory.
    mkpayload::Entry self;
    self.alias = self.name = "installer.exe";
    self.source.kind = mkpayload::Source::File;
    self.source.path = programPath_;
    contents.archive.push_back(self);
    contents.archive.push_back(payload_test::bytes("app.exe", "MZ demo"));
    contents.archive.push_back(payload_test::bytes("readme.txt", "read me\r\n"));
    for (const mkpayload::Entry& entry : extra) contents.archive.push_back(entry);
    contents.solidStripes = 2;
    mkpayload::Layout layout;
    std::string error;
    // A failed ASSERT leaves only this function; the calling test goes on unless it checks for the
    // failure.
    ASSERT_TRUE(mkpayload::writePayload(contents, host("C:\\demo.bin"), layout, error)) << error;
  }
  // The product must be the name of the registry key. A missing key and a missing value both give
  // an empty string.
  std::string uninstallString(const std::string& product = "Console Demo") {
    win::HKEY key = nullptr;
    std::u16string path = win::utf8ToUtf16("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product);
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, win::KEY_READ, &key) != 0) return "";
    char16_t value[2048] = {};
    // The size is in bytes. Holding back two of the 4096 keeps the last character of the zeroed
    // buffer zero, so the value is terminated even if it was stored without a terminator.
    win::DWORD size = sizeof value - 2, type = 0;
    std::u16string name = u"UninstallString";
    win::LSTATUS s = win::RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<win::BYTE*>(value), &size);
    win::RegCloseKey(key);
    return s == 0 ? win::utf16ToUtf8(value) : "";
  }
  // Installs with the given program words, then uninstalls through the registered
  // command, reboots, and compares the state with the one before.
  void roundTrip(const std::vector<std::string>& install) {
    // Whatever the test itself adds, such as the payload, must be in place before this dump, or
    // the comparison at the end fails.
    const std::string before = winsim::stateDump(root_.path());
    Result installed = run(install);
    EXPECT_EQ(installed.code, 0) << installed.output;
    EXPECT_NE(installed.output.find("Automatic installation was successful!"), std::string::npos) << installed.output;
    EXPECT_TRUE(fs::exists(host("C:\\Program Files\\Console Demo\\bin\\app.exe")));
    const std::string command = uninstallString();
    // With no command there is nothing to uninstall with, so the function stops here, while the
    // EXPECT checks let it go on and report more.
    ASSERT_FALSE(command.empty());
    // This build has only the console front end: the command is run with it chosen.
    Result removed = run({"--wait-uninstaller", "--command-line", command + " -gui=0 -auto"});
    EXPECT_EQ(removed.code, 0) << removed.output;
    EXPECT_NE(removed.output.find("Automatic uninstallation was successful!"), std::string::npos) << removed.output;
    const std::string afterUninstall = winsim::stateDump(root_.path());
    // The child's program copy waits for the reboot; its log copy is gone.
    EXPECT_NE(afterUninstall.find("[pendingmoves]\nC:\\Users\\User\\AppData\\Local\\Temp\\zethuninst_"), std::string::npos)
        << afterUninstall;
    // The whole dump is searched, so a log file left anywhere in the root fails the test.
    EXPECT_EQ(afterUninstall.find(".log size="), std::string::npos) << afterUninstall;
    // The program copy in Temp is still listed as a pending move, so the state can match the first
    // dump only after the reboot has dealt with it.
    Result rebooted = winsim({"reboot", root_.path()});
    EXPECT_EQ(rebooted.output, "");
    EXPECT_EQ(winsim::stateDump(root_.path()), before);
  }

  const char* programPath_;
  win::ScopedRoot root_;
  std::string program_;
};

}  // namespace
