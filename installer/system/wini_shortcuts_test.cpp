/*
 * Drives Wini's createShortcut and removeShortcut against a simulated Windows root and checks what
 * they leave on it. A creation writes a text record into the caller's buffer; the tests hand that
 * record back to removeShortcut and compare state dumps taken before and after. The fixture joins
 * the root, a recording user interface and one machine-wide Wini, so reported lines and listed
 * errors add up over a test, and a test that needs a fresh start resets the recorder. The teardown
 * checks that COM use is balanced, after failing requests too.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/installer_ui.h"
#include "engine/path_list.h"
#include "system/files/shell_link.h"
#include "system/wini.h"
#include "win/com.h"
#include "win/dump.h"
#include "win/fault.h"
#include "win/files.h"
#include "win/root.h"
#include "win/shortcut.h"

namespace {

// createShortcut takes the kind as a plain int, so the tests can also pass 0 and 7, which match
// none of these.
constexpr int kSymlink = 1;
constexpr int kFile = 2;
constexpr int kUrl = 3;
constexpr int kUninstall = 4;

class RecordingUI : public InstallerUI {
 public:
  void refresh() override { ++refreshes; }
  void addDetailText(const char* text, int flush) override {
    lines.push_back(text ? text : "<null>");
    // Sums the flag values, so an expected total of 0 means that no call asked for a flush.
    flushes += flush;
  }
  int refreshes = 0;
  int flushes = 0;
  std::vector<std::string> lines;
};

// Copies the list in its own order, so that it can be compared directly with the lines the user
// interface received.
std::vector<std::string> errors(const Wini& wini) {
  std::vector<std::string> out;
  for (int i = 0; i < wini.errorList->count(); ++i) out.push_back(wini.errorList->get(i));
  return out;
}

class WiniShortcutsTest : public ::testing::Test {
 protected:
  // Only C:\Menu is made here. The test of failing requests relies on C:\Missing not being there.
  void SetUp() override { ASSERT_TRUE(win::CreateDirectoryW(u"C:\\Menu", nullptr)); }
  void TearDown() override {
    // Runs while wini_ still exists, so wini_ must not keep a COM object or initialisation between
    // calls.
    EXPECT_EQ(win::comInitCount(), 0);
    EXPECT_EQ(win::liveComObjects(), 0);
  }
  // Leaves the four optional texts null and always passes ui_. With the default record and size,
  // the caller gets nothing to undo the link with.
  bool create(int kind, const char* link, const char* target, char* record = nullptr, int size = 0,
              int flags = 0) {
    return wini_.createShortcut(kind, link, target, nullptr, nullptr, nullptr, nullptr, record, size, flags,
                                &ui_);
  }
  // Declared first and so destroyed last: the simulated root outlives wini_.
  win::ScopedRoot root_;
  RecordingUI ui_;
  Wini wini_{0, 0, 0, true};
};

TEST_F(WiniShortcutsTest, UndoingEachShortcutGivesBackTheStateBefore) {
  std::string before = win::dumpState(root_.path());
  char fileRecord[4096] = "untouched";
  char urlRecord[4096] = "untouched";
  ASSERT_TRUE(wini_.createShortcut(kFile, "C:\\Menu\\Prosket.lnk", "C:\\Program Files\\Prosket\\prosket.exe",
                                   "Zubra Group installer shortcut", "-d 0", "C:\\Program Files\\Prosket",
                                   "C:\\Program Files\\Prosket\\prosket.ico", fileRecord, sizeof fileRecord,
                                   kShortcutRunElevated, &ui_));
  // The address is given without a scheme; the dump below expects it to be stored with http put in
  // front.
  ASSERT_TRUE(wini_.createShortcut(kUrl, "C:\\Menu\\Help.url", "www.example.com/help", nullptr, nullptr,
                                   nullptr, nullptr, urlRecord, sizeof urlRecord, 0, &ui_));
  EXPECT_STREQ(fileRecord, "CREATE\tC:\\Menu\\Prosket.lnk");
  EXPECT_STREQ(urlRecord, "CREATE\tC:\\Menu\\Help.url");
  std::string installed = win::dumpState(root_.path());
  // The expected text runs from the section's head to the head of the next section, so a third
  // shortcut would break the match. The url entry stands first although it was made second. The
  // last field, runas, answers to kShortcutRunElevated; the link made without flags in the next
  // test has flags 0.
  EXPECT_NE(
      installed.find("[shortcuts]\n"
                     "url C:\\Menu\\Help.url url=http://www.example.com/help\n"
                     "link C:\\Menu\\Prosket.lnk target=C:\\Program Files\\Prosket\\prosket.exe args=-d 0 "
                     "dir=C:\\Program Files\\Prosket desc=Zubra Group installer shortcut "
                     "icon=C:\\Program Files\\Prosket\\prosket.ico,0 flags=0x00002000 runas\n"
                     "[firewall]"),
      std::string::npos)
      << installed;

  // The undo follows the order of creation, not the reverse. That works because neither link
  // depends on the other.
  EXPECT_TRUE(wini_.removeShortcut(fileRecord, &ui_));
  EXPECT_TRUE(wini_.removeShortcut(urlRecord, &ui_));
  EXPECT_EQ(win::dumpState(root_.path()), before);
  EXPECT_EQ(ui_.lines, (std::vector<std::string>{
                           "Create  shortcut C:\\Menu\\Prosket.lnk",
                           "Create  shortcut C:\\Menu\\Help.url",
                           "Remove  shortcut C:\\Menu\\Prosket.lnk",
                           "Remove  shortcut C:\\Menu\\Help.url",
                       }));
  // Two creations and two removals, with one refresh for each.
  EXPECT_EQ(ui_.refreshes, 4);
  EXPECT_EQ(ui_.flushes, 0);
  EXPECT_TRUE(errors(wini_).empty());
}

TEST_F(WiniShortcutsTest, FileShortcutWithoutOptionalTextsHasOnlyItsTarget) {
  char record[64];
  ASSERT_TRUE(create(kFile, "C:\\Menu\\Bare.lnk", "C:\\App\\app.exe", record, sizeof record));
  win::ShortcutRecord link;
  ASSERT_TRUE(win::readShortcut("C:\\Menu\\Bare.lnk", link));
  EXPECT_EQ(link.target, "C:\\App\\app.exe");
  // The joined text is empty only if each of the four parts is empty.
  EXPECT_EQ(link.arguments + link.workingDirectory + link.description + link.iconLocation, "");
  EXPECT_EQ(link.flags, 0u);
}

TEST_F(WiniShortcutsTest, RequestsThatCannotBeMadeGiveNoRecord) {
  char record[64] = "untouched";
  // Symbolic links and empty link paths are refused before anything is reported.
  EXPECT_FALSE(create(kSymlink, "C:\\Menu\\A.lnk", "C:\\a.exe", record, sizeof record));
  // Kind 0 is refused as silently as kSymlink, whereas the unknown kind 7 below is reported as a
  // failure.
  EXPECT_FALSE(create(0, "C:\\Menu\\A.lnk", "C:\\a.exe", record, sizeof record));
  EXPECT_FALSE(create(kFile, "", "C:\\a.exe", record, sizeof record));
  EXPECT_FALSE(create(kFile, nullptr, "C:\\a.exe", record, sizeof record));
  EXPECT_TRUE(ui_.lines.empty());
  EXPECT_EQ(ui_.refreshes, 0);

  // From here on each refusal is reported: a missing folder, an address that is none, an unknown
  // kind and a COM failure give one line each, in this order.
  EXPECT_FALSE(create(kFile, "C:\\Missing\\A.lnk", "C:\\a.exe", record, sizeof record));
  EXPECT_FALSE(create(kUrl, "C:\\Menu\\B.url", "no scheme here", record, sizeof record));
  EXPECT_FALSE(create(7, "C:\\Menu\\C.lnk", "C:\\a.exe", record, sizeof record));
  // Set just before the last request, so that the three failures above come from their own causes.
  // The teardown then checks that a failed initialisation is not undone as if it had succeeded.
  win::addFault("CoInitializeEx", "*", 5);
  EXPECT_FALSE(create(kUrl, "C:\\Menu\\D.url", "https://example.com", record, sizeof record));
  // The buffer is shared by all eight requests, so this one check shows that none of them wrote to
  // it.
  EXPECT_STREQ(record, "untouched");
  const std::vector<std::string> failed = {
      "FAILED to create  shortcut C:\\Missing\\A.lnk",
      "FAILED to create  shortcut C:\\Menu\\B.url",
      "FAILED to create  shortcut C:\\Menu\\C.lnk",
      "FAILED to create  shortcut C:\\Menu\\D.url",
  };
  EXPECT_EQ(ui_.lines, failed);
  EXPECT_EQ(errors(wini_), failed);
  EXPECT_EQ(win::dumpShortcuts(root_.path()), "");
}

// A record cut to its buffer would name another file for its undo to delete; a
// buffer too small for the record refuses the link instead.
TEST_F(WiniShortcutsTest, RecordBufferTooSmallRefusesTheLink) {
  char record[28] = "untouched";
  std::string before = win::dumpState(root_.path());
  EXPECT_FALSE(create(kFile, "C:\\Menu\\Long name.lnk", "C:\\a.exe", record, sizeof record));
  EXPECT_STREQ(record, "untouched");
  EXPECT_EQ(win::dumpState(root_.path()), before);
  EXPECT_EQ(ui_.lines, std::vector<std::string>{"FAILED to create  shortcut C:\\Menu\\Long name.lnk"});
  EXPECT_EQ(errors(wini_), ui_.lines);
  // One byte more holds it.
  char fits[29];
  EXPECT_TRUE(create(kFile, "C:\\Menu\\Long name.lnk", "C:\\a.exe", fits, sizeof fits));
  EXPECT_STREQ(fits, "CREATE\tC:\\Menu\\Long name.lnk");
  // Without a record and a user interface nothing is reported, and the link is made.
  EXPECT_TRUE(wini_.createShortcut(kFile, "C:\\Menu\\Quiet.lnk", "C:\\a.exe", nullptr, nullptr, nullptr,
                                   nullptr, nullptr, 0, 0, nullptr));
  // One line for the refused link and one for the link that fitted; the quiet one adds none.
  EXPECT_EQ(ui_.lines.size(), 2u);
}

// A link made over a file that stood there records that file, and its undo puts it
// back: a shortcut of another product, or a user's own file, survives.
TEST_F(WiniShortcutsTest, ALinkOverAnExistingFileIsUndoneToThatFile) {
  struct Case {
    const char* label;
    int kind;
    const char* link;
    const char* target;
  } cases[] = {
      {"link over another link", kFile, "C:\\Menu\\Other.lnk", "C:\\mine.exe"},
      {"internet shortcut over another", kUrl, "C:\\Menu\\Other.url", "https://example.com/mine"},
      {"link over a plain file", kFile, "C:\\Menu\\notes.lnk", "C:\\mine.exe"},
      {"link over an empty file", kFile, "C:\\Menu\\empty.lnk", "C:\\mine.exe"},
  };
  // These two links are the files that stand in the way later. They are made without a record,
  // since only what is put over them gets undone.
  ASSERT_TRUE(create(kFile, "C:\\Menu\\Other.lnk", "C:\\Other\\other.exe"));
  ASSERT_TRUE(create(kUrl, "C:\\Menu\\Other.url", "https://example.com/other"));
  // The length 6 must be given: without it the string would end at the null byte and hold only 4
  // bytes. The content checks that line ends and a null byte survive being carried in a text
  // record.
  for (const auto& [path, text] : {std::pair{u"C:\\Menu\\notes.lnk", std::string("a\r\nb\0c", 6)},
                                   std::pair{u"C:\\Menu\\empty.lnk", std::string()}}) {
    win::HANDLE h = win::CreateFileW(path, win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW, 0, nullptr);
    win::DWORD written = 0;
    win::WriteFile(h, text.data(), win::DWORD(text.size()), &written, nullptr);
    win::CloseHandle(h);
  }
  // Drops the lines of the preparation.
  ui_ = RecordingUI();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string before = win::dumpState(root_.path());
    char record[4096];
    ASSERT_TRUE(create(c.kind, c.link, c.target, record, sizeof record));
    // A search limited to position 0 tests for a prefix. What follows the second TAB stands for
    // the old file and is checked only through the undo.
    EXPECT_EQ(std::string(record).rfind(std::string("REPLACE\t") + c.link + "\t", 0), 0u) << record;
    // Without this check, a creation and an undo that both did nothing would pass the comparison
    // below.
    EXPECT_NE(win::dumpState(root_.path()), before);
    EXPECT_TRUE(wini_.removeShortcut(record, &ui_));
    EXPECT_EQ(win::dumpState(root_.path()), before);
    EXPECT_EQ(ui_.lines.back(), std::string("Restore  shortcut ") + c.link);
  }
  // A record too small for the old bytes refuses the link and leaves the file.
  char small[48];
  // REPLACE, the path and two TABs take 26 characters, so 21 and the terminating null are left for
  // the old file.
  EXPECT_FALSE(create(kFile, "C:\\Menu\\Other.lnk", "C:\\mine.exe", small, sizeof small));
  // A damaged record restores nothing.
  std::string state = win::dumpState(root_.path());
  // The first record has no third field, the second a third field too short to be the old link,
  // the last no path. They return false, unlike records of an unknown kind, which count as nothing
  // to do.
  for (const char* record :
       {"REPLACE\tC:\\Menu\\Other.lnk", "REPLACE\tC:\\Menu\\Other.lnk\t414", "REPLACE\t"})
    EXPECT_FALSE(wini_.removeShortcut(record, &ui_)) << record;
  EXPECT_EQ(win::dumpState(root_.path()), state);
  // The message comes from the last record, whose path is empty, and so ends after the blank.
  EXPECT_EQ(ui_.lines.back(), "FAILED to restore  shortcut ");
}

TEST_F(WiniShortcutsTest, UrlShortcutKeepsANonAsciiName) {
  const char* name = "C:\\Menu\\Prosket – Hilfe ä.url";
  char record[256];
  ASSERT_TRUE(create(kUrl, name, "https://example.com/hilfe", record, sizeof record));
  // The record keeps the name's UTF-8 bytes unchanged, so the undo can find the file again.
  EXPECT_EQ(std::string(record), std::string("CREATE\t") + name);
  win::ShortcutRecord url;
  ASSERT_TRUE(win::readShortcut(name, url));
  EXPECT_EQ(url.url, "https://example.com/hilfe");
  EXPECT_NE(win::dumpState(root_.path()).find("F C:\\Menu\\Prosket – Hilfe ä.url size="), std::string::npos);
  // Removal also works without a user interface.
  EXPECT_TRUE(wini_.removeShortcut(record, nullptr));
  EXPECT_EQ(win::dumpShortcuts(root_.path()), "");
}

TEST_F(WiniShortcutsTest, RemovingAGoneShortcutFailsAndIsListed) {
  char record[256];
  ASSERT_TRUE(create(kFile, "C:\\Menu\\Gone.lnk", "C:\\a.exe", record, sizeof record));
  ASSERT_TRUE(win::DeleteFileW(u"C:\\Menu\\Gone.lnk"));
  // Drops the line of the creation. The error list needs no such reset, because a successful
  // creation adds nothing to it.
  ui_.lines.clear();
  EXPECT_FALSE(wini_.removeShortcut(record, &ui_));
  EXPECT_EQ(ui_.lines, std::vector<std::string>{"FAILED to remove  shortcut C:\\Menu\\Gone.lnk"});
  EXPECT_EQ(errors(wini_), std::vector<std::string>{"FAILED to remove  shortcut C:\\Menu\\Gone.lnk"});
}

TEST_F(WiniShortcutsTest, OnlyCreateAndReplaceRecordsAreUndone) {
  ASSERT_TRUE(create(kFile, "C:\\Menu\\Keep.lnk", "C:\\a.exe"));
  ui_ = RecordingUI();
  std::string state = win::dumpState(root_.path());
  // REPLAC and CREAT are each one letter short, which shows that the whole first word has to
  // match. Such records, an empty one and a null one all succeed without touching or reporting
  // anything.
  for (const char* record : {"NONE\tC:\\Menu\\Keep.lnk", "REPLAC\tC:\\Menu\\Keep.lnk", "CREAT", ""})
    EXPECT_TRUE(wini_.removeShortcut(record, &ui_)) << record;
  EXPECT_TRUE(wini_.removeShortcut(nullptr, &ui_));
  EXPECT_EQ(win::dumpState(root_.path()), state);
  EXPECT_TRUE(ui_.lines.empty());
  EXPECT_EQ(ui_.refreshes, 0);
  // The path follows the first field and every TAB after it.
  EXPECT_TRUE(wini_.removeShortcut("CREATE\t\tC:\\Menu\\Keep.lnk", &ui_));
  EXPECT_EQ(win::dumpShortcuts(root_.path()), "");
}

// Holds the three values an uninstall shortcut is built from: the command becomes its target, the
// log file and the full name become its arguments.
constexpr const char* kDescription =
    "<RirevEzoraInstallation><ProductDesc><Fullname>Prosket 2</Fullname></ProductDesc>"
    "<Installation><Uninstall><UninstallCmd>C:\\Program Files\\Prosket\\uninstall.exe</UninstallCmd>"
    "<InstallLogFile>C:\\Program Files\\Prosket\\install.log</InstallLogFile></Uninstall></Installation>"
    "</RirevEzoraInstallation>";

TEST_F(WiniShortcutsTest, UninstallShortcutRunsTheUninstallerElevatedForTheMachine) {
  Wini user(0, 0, 0, false);
  for (Wini* wini : {&wini_, &user}) {
    // This text ends with each pass, while the description is used further down, so the
    // description must not depend on it.
    std::string text = kDescription;
    ASSERT_FALSE(wini->description.parseText(text.c_str(), static_cast<int64_t>(text.size()), -1, 0));
  }
  char record[256];
  // No target and no flags are passed. The target comes from the description, and the elevation
  // from the Wini being machine-wide.
  ASSERT_TRUE(wini_.createShortcut(kUninstall, "C:\\Menu\\Uninstall.lnk", nullptr, "Uninstall Prosket",
                                   nullptr, nullptr, nullptr, record, sizeof record, 0, &ui_));
  EXPECT_STREQ(record, "CREATE\tC:\\Menu\\Uninstall.lnk");
  ASSERT_TRUE(user.createShortcut(kUninstall, "C:\\Menu\\Mine.lnk", nullptr, nullptr, nullptr, nullptr,
                                  nullptr, record, sizeof record, 0, nullptr));
  // The links differ in elevation although both were asked for with flags 0: the one from the
  // per-user Wini has no runas. The log path and product name are quoted in the arguments because
  // both contain blanks.
  EXPECT_EQ(win::dumpShortcuts(root_.path()),
            "link C:\\Menu\\Mine.lnk target=C:\\Program Files\\Prosket\\uninstall.exe "
            "args=-uninstall=\"C:\\Program Files\\Prosket\\install.log\" -uninstallApp=\"Prosket 2\" dir= "
            "desc= icon=,0 "
            "flags=0x00000000\n"
            "link C:\\Menu\\Uninstall.lnk target=C:\\Program Files\\Prosket\\uninstall.exe "
            "args=-uninstall=\"C:\\Program Files\\Prosket\\install.log\" -uninstallApp=\"Prosket 2\" dir= "
            "desc=Uninstall Prosket icon=,0 flags=0x00002000 runas\n");
}

// The description is never parsed in this test, so there is no command to take a target from.
TEST_F(WiniShortcutsTest, UninstallShortcutNeedsTheUninstallCommand) {
  // An install description without the uninstall command cannot give one.
  char record[64] = "untouched";
  EXPECT_FALSE(create(kUninstall, "C:\\Menu\\Uninstall.lnk", nullptr, record, sizeof record));
  EXPECT_STREQ(record, "untouched");
  EXPECT_EQ(ui_.lines, std::vector<std::string>{"FAILED to create  shortcut C:\\Menu\\Uninstall.lnk"});
}

}  // namespace
