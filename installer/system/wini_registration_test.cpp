/*
 * Checks how Wini keeps uninstall entries in the registry: writing and removing one, reading back
 * its command and log path, searching by publisher, and running the uninstaller an entry names.
 * Registration tests parse product XML into a description and then call registerApplication. Tests
 * of lookup, search and running plant their entries with registerEntry instead, so they do not
 * depend on registration. For the running tests a shell script stands at the uninstaller's path
 * and writes its arguments to a file, which the test reads back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "system/wini.h"
#include "system/wini_test_support.h"
#include "win/dump.h"
#include "win/error.h"
#include "win/fault.h"
#include "win/path_map.h"
#include "win/sync.h"
#include "win/timeout_scale.h"

namespace {

using namespace wini_test;

// Hides wini_test::kUninstall, which the using directive also makes visible. The unqualified name
// is the registry path, the qualified one is XML for productXml. Passing the wrong one to
// productXml would still compile.
constexpr const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The key is named after the application's full name, so this must agree with the Fullname in the
// XML.
const std::string kEntry = std::string(kUninstall) + "\\Prosket 2";

class WiniRegistration : public WiniTest {
 protected:
  void SetUp() override {
    WiniTest::SetUp();
    // Registration opens this key in the machine hive and fails if it cannot. The user's hive gets
    // none, which the per-user test relies on.
    createKey(win::HKEY_LOCAL_MACHINE, kUninstall);
  }
  // Writes an entry directly, with just the two values that lookups and searches read. Both are
  // REG_SZ because entries with another type are passed over. A view of KEY_WOW64_32KEY puts the
  // entry where only 32-bit queries find it.
  void registerEntry(win::HKEY root, const char* name, const char* publisher,
                     const std::string& uninstallString, win::REGSAM view = 0) {
    std::string key = std::string(kUninstall) + "\\" + name;
    setValue(root, key.c_str(), "Publisher", publisher, win::REG_SZ, view);
    setValue(root, key.c_str(), "UninstallString", uninstallString, win::REG_SZ, view);
  }
};

TEST_F(WiniRegistration, RegisterWritesTheEntryAndUnregisterRemovesIt) {
  describe(productXml(kProduct, wini_test::kUninstall));
  // Taken after the description is parsed and before registering, so the later comparison shows
  // that unregistering leaves neither values nor the key behind.
  std::string before = win::dumpState(root.path());
  ZUtils::ErrorCode e = wini.registerApplication();
  ASSERT_TRUE(e.ok()) << e.message();
  // Quoted because the path has blanks. The same text serves as the icon and as the head of the
  // uninstall command.
  const std::string command = "\"C:\\Program Files\\Prosket\\uninstall.exe\"";
  struct Expected {
    const char* name;
    std::string text;
  } const expected[] = {
      {"DisplayIcon", command},
      {"DisplayName", "Prosket 2"},
      {"DisplayVersion", "2.1.7"},
      {"HelpLink", "https://zubra.example"},
      {"Publisher", "Zubra Software Ltd"},
      {"UninstallString",
       command + " -uninstall=\"C:\\Program Files\\Prosket\\install.log\" -uninstallApp=\"Prosket 2\""},
  };
  for (const Expected& v : expected) {
    RegValue value = getValue(win::HKEY_LOCAL_MACHINE, kEntry.c_str(), v.name);
    EXPECT_TRUE(value.exists) << v.name;
    EXPECT_EQ(value.text, v.text) << v.name;
    EXPECT_EQ(value.type, win::REG_SZ) << v.name;
  }
  // A null name means the application of the loaded description, here "Prosket 2".
  EXPECT_TRUE(wini.isApplicationRegistered(nullptr, 0));
  EXPECT_EQ(wini.countMakerApplications(), 1);
  char log[1560];
  // The path is the quoted text after -uninstall=. The -uninstallApp= switch in the same command
  // must not be mistaken for it.
  ASSERT_TRUE(wini.getUninstallLogFromCommand("Prosket 2", log, sizeof log));
  EXPECT_STREQ(log, "C:\\Program Files\\Prosket\\install.log");

  EXPECT_TRUE(wini.unregisterApplication("Prosket 2"));
  EXPECT_EQ(win::dumpState(root.path()), before);
  EXPECT_FALSE(wini.isApplicationRegistered(nullptr, 0));
  // The entry is already gone, so a repeated removal reports failure instead of passing silently.
  EXPECT_FALSE(wini.unregisterApplication("Prosket 2"));
  EXPECT_FALSE(wini.unregisterApplication(nullptr));
}

TEST_F(WiniRegistration, WithoutAWebSiteThereIsNoHelpLink) {
  // With only major 2 and minor 1 the version is "2.1": a missing third part adds no dot and no
  // zero.
  describe(
      productXml("<Fullname>Prosket 2</Fullname><MajorVersion>2</MajorVersion><MinorVersion>1</MinorVersion>",
                 wini_test::kUninstall));
  ASSERT_TRUE(wini.registerApplication().ok());
  EXPECT_FALSE(getValue(win::HKEY_LOCAL_MACHINE, kEntry.c_str(), "HelpLink").exists);
  EXPECT_EQ(getValue(win::HKEY_LOCAL_MACHINE, kEntry.c_str(), "DisplayVersion").text, "2.1");
}

TEST_F(WiniRegistration, PerUserEntryGoesUnderTheUsersHiveEvenWithoutAnUninstallKey) {
  // The false makes this Wini per-user, so it registers in HKEY_CURRENT_USER. It needs its own
  // logger and description, since the fixture's apply to wini alone.
  Wini user(0, 0, 0, false);
  user.setLogger(&console, 0);
  std::string xml = productXml(kProduct, wini_test::kUninstall);
  ASSERT_TRUE(user.description.parseText(xml.c_str(), static_cast<int64_t>(xml.size()), -1, 127).ok());
  // No Uninstall key exists in the user's hive yet, so registering has to create the parent as
  // well as the entry.
  ASSERT_TRUE(user.registerApplication().ok());
  EXPECT_TRUE(getValue(win::HKEY_CURRENT_USER, kEntry.c_str(), "DisplayName").exists);
  EXPECT_FALSE(getValue(win::HKEY_LOCAL_MACHINE, kEntry.c_str(), "DisplayName").exists);
}

TEST_F(WiniRegistration, MissingDescriptionTextsAreReported) {
  // The first three cases share one error message and only the log line tells them apart. A null
  // log skips the log check; it does not claim that nothing was logged. An empty UninstallCmd tag
  // is a different error from a missing one.
  struct Case {
    const char* label;
    std::string xml;
    const char* log;
    const char* message;
  } cases[] = {
      {"no command", productXml(kProduct, "<InstallLogFile>x</InstallLogFile>"),
       "ERROR: Could not obtain uninstall cmd! (check <UninstallCmd> tag)",
       "Could not obtain uninstall command line"},
      {"no log file", productXml(kProduct, "<UninstallCmd>u.exe</UninstallCmd>"),
       "ERROR: Could not obtain insatll log file location! (check <InstallLogFile> tag)",
       "Could not obtain uninstall command line"},
      {"no name", productXml("<MajorVersion>1</MajorVersion>", wini_test::kUninstall),
       "ERROR: Could not obtain application name!", "Could not obtain uninstall command line"},
      {"no version", productXml("<Fullname>P</Fullname>", wini_test::kUninstall), nullptr,
       "Could not obtain full application version (missing information?)"},
      {"empty command",
       productXml(kProduct, "<UninstallCmd></UninstallCmd><InstallLogFile>x</InstallLogFile>"), nullptr,
       "Empty uninstall command line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new Wini and console per case keep earlier descriptions and log lines out, so the log can
    // be compared as exactly one line.
    Wini w(0, 0, 0, true);
    RecordingConsole sink;
    w.setLogger(&sink, 0);
    ASSERT_TRUE(w.description.parseText(c.xml.c_str(), static_cast<int64_t>(c.xml.size()), -1, 127).ok());
    ZUtils::ErrorCode e = w.registerApplication();
    ASSERT_FALSE(e.ok());
    EXPECT_STREQ(e.first()->where, "Wini::registerApplication");
    EXPECT_STREQ(e.message(), c.message);
    // Missing texts give -1, whereas registry failures carry the Windows error code, such as 5 for
    // access denied.
    EXPECT_EQ(e.code(), -1);
    if (c.log) {
      EXPECT_EQ(sink.lines, std::vector<std::string>{c.log});
    }
  }
}

TEST_F(WiniRegistration, AccessDeniedKeysAndValuesGiveTheirMessages) {
  describe(productXml(kProduct, wini_test::kUninstall));
  {
    // Each block works in its own root. The key from SetUp lies in the fixture's root, so it has
    // to be created again here.
    win::ScopedRoot fresh;
    win::ensureRoot();
    createKey(win::HKEY_LOCAL_MACHINE, kUninstall);
    win::addFault("RegOpenKey", "HKLM\\*\\Uninstall", win::ERROR_ACCESS_DENIED);
    ZUtils::ErrorCode e = wini.registerApplication();
    EXPECT_EQ(e.code(), 5);
    EXPECT_STREQ(e.message(), "Failed to open registry key for uninstall: (5) Access is denied.");
  }
  {
    win::ScopedRoot fresh;
    win::ensureRoot();
    createKey(win::HKEY_LOCAL_MACHINE, kUninstall);
    // The parent key still opens, so the failure comes one step later and the message can name the
    // application.
    win::addFault("RegCreateKey", "HKLM\\*\\Uninstall\\Prosket 2", win::ERROR_ACCESS_DENIED);
    ZUtils::ErrorCode e = wini.registerApplication();
    EXPECT_EQ(e.code(), 5);
    EXPECT_STREQ(e.message(), "Failed to create uninstall registry key (Prosket 2): (5) Access is denied.");
  }
  {
    win::ScopedRoot fresh;
    win::ensureRoot();
    createKey(win::HKEY_LOCAL_MACHINE, kUninstall);
    // The pattern catches DisplayIcon, DisplayName and DisplayVersion but leaves HelpLink,
    // Publisher and UninstallString writable.
    win::addFault("RegSetValue", "*\\Prosket 2\\Display*", win::ERROR_ACCESS_DENIED);
    ZUtils::ErrorCode e = wini.registerApplication();
    // One record per failed value, the last first; the other values are written.
    ASSERT_FALSE(e.ok());
    std::vector<std::string> messages;
    // Each record's cause is the failure before it. Values fail in the order icon, name, version,
    // so the walk meets the version first.
    for (const auto* r = e.first(); r; r = r->cause) messages.push_back(r->message);
    const char* denied = ": (5) Access is denied.";
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  std::string("Failed to create uninstall registry value (DisplayVersion)") + denied,
                  std::string("Failed to create uninstall registry value (DisplayName)") + denied,
                  std::string("Failed to create uninstall registry value (DisplayIcon)") + denied}));
    EXPECT_TRUE(getValue(win::HKEY_LOCAL_MACHINE, kEntry.c_str(), "Publisher").exists);
    EXPECT_FALSE(getValue(win::HKEY_LOCAL_MACHINE, kEntry.c_str(), "DisplayName").exists);
  }
}

TEST_F(WiniRegistration, UninstallStringLookups) {
  registerEntry(win::HKEY_LOCAL_MACHINE, "Machine", "P", "\"m.exe\" -uninstall=\"C:\\m.log\" -x");
  // The closing quote is left out on purpose: the log path then runs to the end of the string.
  registerEntry(win::HKEY_CURRENT_USER, "UserOnly", "P", "u.exe -uninstall=\"C:\\u.log");
  registerEntry(win::HKEY_LOCAL_MACHINE, "NoSwitch", "P", "n.exe /S");
  // This command has 2119 characters and is not found, although the caller's buffer holds 4096.
  // "Fits", with 2047 characters plus the terminator, is found, so the limit lies inside the
  // lookup.
  registerEntry(win::HKEY_LOCAL_MACHINE, "Long", "P", "x.exe -uninstall=\"" + std::string(2100, 'l') + "\"");
  registerEntry(win::HKEY_LOCAL_MACHINE, "Fits", "P", std::string(2047, 'f'));
  registerEntry(win::HKEY_LOCAL_MACHINE, "Only32", "P", "w.exe -uninstall=\"C:\\w.log\"",
                win::KEY_WOW64_32KEY);
  // The text is well formed, but its type is REG_EXPAND_SZ and the lookup accepts only REG_SZ.
  setValue(win::HKEY_LOCAL_MACHINE, (std::string(kUninstall) + "\\Typed").c_str(), "UninstallString",
           "t.exe -uninstall=\"C:\\t.log\"", win::REG_EXPAND_SZ);
  struct Case {
    const char* name;
    // 1 queries the 32-bit view, 0 the default one.
    int flags;
    bool found;
    const char* log;  // null: no log path
  } cases[] = {
      {"Machine", 0, true, "C:\\m.log"},  {"machine", 0, true, "C:\\m.log"},
      {"UserOnly", 0, true, "C:\\u.log"}, {"NoSwitch", 0, true, nullptr},
      {"Long", 0, false, nullptr},        {"Fits", 0, true, nullptr},
      {"Only32", 0, false, nullptr},      {"Only32", 1, true, nullptr},
      {"Typed", 0, false, nullptr},       {"Missing", 0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[4096];
    EXPECT_EQ(wini.getUninstallString(c.name, buffer, sizeof buffer, c.flags), c.found);
    char log[1560] = "untouched";
    // This call takes no flags and looks in the default view. That is why "Only32" with flag 1 has
    // an uninstall string but no log path.
    EXPECT_EQ(wini.getUninstallLogFromCommand(c.name, log, sizeof log), c.log != nullptr);
    if (c.log) {
      EXPECT_STREQ(log, c.log);
    }
  }
  // The machine-wide query does not look at the user's hive.
  EXPECT_TRUE(wini.isApplicationRegistered("Machine", 0));
  EXPECT_FALSE(wini.isApplicationRegistered("UserOnly", 0));
  EXPECT_FALSE(wini.isApplicationRegistered("Only32", 0));
  EXPECT_TRUE(wini.isApplicationRegistered("Only32", 1));
  EXPECT_FALSE(wini.isApplicationRegistered(nullptr, 0));  // no description
  // "C:\m.log" has 8 characters and needs 9 bytes. The result is cut to 7 plus the terminator and
  // the call still returns true.
  char small[8];
  ASSERT_TRUE(wini.getUninstallLogFromCommand("Machine", small, sizeof small));
  EXPECT_STREQ(small, "C:\\m.lo");
  EXPECT_FALSE(wini.getUninstallLogFromCommand(nullptr, small, sizeof small));
}

TEST_F(WiniRegistration, SearchByPublisherAndNameFilter) {
  registerEntry(win::HKEY_LOCAL_MACHINE, "Prosket 1", "Zubra Software Ltd", "a");
  registerEntry(win::HKEY_LOCAL_MACHINE, "Prosket 2", "Zubra Software Ltd", "b");
  registerEntry(win::HKEY_LOCAL_MACHINE, "prosket lite", "Zubra Software Ltd", "c");
  // Differs from the searched publisher only in case and must not match, although key names
  // themselves are found in either case.
  registerEntry(win::HKEY_LOCAL_MACHINE, "Prosket Other", "zubra software ltd", "d");
  registerEntry(win::HKEY_LOCAL_MACHINE, "Viewer", "Zubra Software Ltd", "e");
  registerEntry(win::HKEY_LOCAL_MACHINE, "Old", "Zubra Software Ltd", "f", win::KEY_WOW64_32KEY);
  setValue(win::HKEY_LOCAL_MACHINE, (std::string(kUninstall) + "\\Binary").c_str(), "Publisher",
           "Zubra Software Ltd", win::REG_EXPAND_SZ);
  struct Case {
    // Null and empty both mean no filter. Otherwise the match respects case: "Prosket" misses
    // "prosket lite".
    const char* filter;
    int flags;
    std::vector<std::string> names;
  } cases[] = {
      {nullptr, 0, {"Prosket 1", "Prosket 2", "prosket lite", "Viewer"}},
      {"", 0, {"Prosket 1", "Prosket 2", "prosket lite", "Viewer"}},
      {"Prosket", 0, {"Prosket 1", "Prosket 2"}},
      {"prosket", 0, {"prosket lite"}},
      {"Nothing", 0, {}},
      {nullptr, 1, {"Old"}},
  };
  for (const Case& c : cases) {
    ZE::Table<ZUtils::RefString> found(100);
    EXPECT_EQ(wini.findRegisteredApplications(&found, c.filter, "Zubra Software Ltd", c.flags),
              static_cast<int>(c.names.size()));
    std::vector<std::string> names;
    for (const ZUtils::RefString& n : found) names.push_back(n.text());
    // The search promises no order. The expected names are sorted too, because byte order puts
    // "Viewer" before "prosket lite".
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = c.names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << (c.filter ? c.filter : "<null>");
  }
  EXPECT_EQ(wini.findRegisteredApplications(nullptr, nullptr, nullptr, 0), 0);
  // Without a table the matches are only counted.
  EXPECT_EQ(wini.findRegisteredApplications(nullptr, "Prosket", "Zubra Software Ltd", 0), 2);
  // The same four as the unfiltered search, though no description is loaded here.
  EXPECT_EQ(wini.countMakerApplications(), 4);
  Wini user(0, 0, 0, false);
  // The entries are all in the machine hive, which a per-user Wini does not count.
  EXPECT_EQ(user.countMakerApplications(), 0);
}

TEST_F(WiniRegistration, EntryWithSubKeysIsNotUnregistered) {
  registerEntry(win::HKEY_LOCAL_MACHINE, "Parent", "P", "x");
  createKey(win::HKEY_LOCAL_MACHINE, (std::string(kUninstall) + "\\Parent\\Child").c_str());
  // Removal does not descend into subkeys, so the call fails and the entry stays registered.
  EXPECT_FALSE(wini.unregisterApplication("Parent"));
  EXPECT_TRUE(wini.isApplicationRegistered("Parent", 0));
}

TEST_F(WiniRegistration, PreviousUninstallerWithoutAnEntryIsAnError) {
  EXPECT_FALSE(wini.runPreviousUninstaller("Nothing", 2, nullptr, nullptr));
  EXPECT_EQ(console.lines,
            std::vector<std::string>{
                "ERROR: Could not obtain uninstall string for uninstalling application: \"Nothing\""});
  EXPECT_FALSE(wini.runPreviousUninstaller(nullptr, 2, nullptr, nullptr));
}

// A simulated uninstaller: records its arguments, then runs the given shell lines.
void installUninstaller(const std::string& windowsPath, const std::string& body) {
  win::MappedPath program = win::mapPath(windowsPath);
  std::filesystem::create_directories(std::filesystem::path(program.host).parent_path());
  // Each argument goes on its own line, which shows where the command line was split. The
  // temporary stream closes at the end of this statement, so the script is complete before it is
  // made executable.
  std::ofstream(program.host) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << win::mapPath("C:\\args.txt").host
                              << "'\n"
                              << body;
  std::filesystem::permissions(program.host, std::filesystem::perms::owner_all);
}

// Gives an empty string while the file does not exist, which the polling loop below relies on.
std::string recordedArguments() {
  std::ifstream in(win::mapPath("C:\\args.txt").host);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A shell line for the script body that has the test child program set the named event from
// another process.
std::string signal(const char* event) {
  return std::string("'") + WINLAYER_TEST_CHILD + "' set " + event + "\n";
}

TEST_F(WiniRegistration, PreviousUninstallerIsWaitedForThroughItsEvents) {
  // Shrinks the 60 s wait to about 60 ms, so the case that never signals ends quickly.
  win::setTimeoutScale(0.001);
  struct Case {
    const char* label;
    std::string uninstallString;
    std::string body;
    bool started;
    const char* arguments;  // as the uninstaller saw them; null: it did not run
  } cases[] = {
      {"signals start and end", "\"C:\\Program Files\\Old\\uninst.exe\" -uninstall=\"C:\\old.log\"",
       signal("ZethUninstallerStart") + signal("ZethUninstallerEnd"), true,
       "-uninstall=C:\\old.log\n-gui=0\n"},
      {"never signals", "\"C:\\Program Files\\Old\\uninst.exe\"", "", true, "-gui=0\n"},
      {"unquoted program path with blanks", "C:\\Program Files\\Old\\uninst.exe /S",
       signal("ZethUninstallerStart") + signal("ZethUninstallerEnd"), true, "/S\n-gui=0\n"},
      {"missing program", "\"C:\\Nowhere\\gone.exe\" /S", "", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Otherwise the polling below could accept the arguments of the previous case.
    std::filesystem::remove(win::mapPath("C:\\args.txt").host);
    installUninstaller("C:\\Program Files\\Old\\uninst.exe", c.body);
    registerEntry(win::HKEY_LOCAL_MACHINE, "Old", "P", c.uninstallString);
    auto begin = std::chrono::steady_clock::now();
    // In mode 0 the result says whether the program started, even if it never signals. "-gui=0" is
    // appended and the caller's extra arguments are dropped.
    EXPECT_EQ(wini.runPreviousUninstaller("Old", 0, &ui, "ignored"), c.started);
    // Waiting for the events takes (scaled) time; without them the 60 s wait runs out.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    if (c.arguments) {
      // The call can return before the script has written its file, as when no event comes, so the
      // test polls for it.
      for (int i = 0; i < 200 && recordedArguments().empty(); ++i) win::Sleep(10);
      EXPECT_EQ(recordedArguments(), c.arguments);
    }
  }
}

TEST_F(WiniRegistration, PreviousUninstallerThroughRunProgramKeepsItsArguments) {
  installUninstaller("C:\\Program Files\\Old\\uninst.exe", "exit 0\n");
  registerEntry(
      win::HKEY_LOCAL_MACHINE, "Old", "P",
      "\"C:\\Program Files\\Old\\uninst.exe\" -uninstall=\"C:\\a b\\old.log\" -uninstallApp=\"Old\"");
  EXPECT_TRUE(wini.runPreviousUninstaller("Old", 2, &ui, "-silent=1"));
  // Read at once, since mode 2 waits for the program to exit. The quoted path with a blank stays
  // one argument, and the extra argument replaces "-gui=0".
  EXPECT_EQ(recordedArguments(), "-uninstall=C:\\a b\\old.log\n-uninstallApp=Old\n-silent=1\n");
  installUninstaller("C:\\Program Files\\Old\\uninst.exe", "exit 3\n");
  // In mode 2 a nonzero exit code counts as failure, even though the program ran.
  EXPECT_FALSE(wini.runPreviousUninstaller("Old", 2, &ui, nullptr));
}

}  // namespace
