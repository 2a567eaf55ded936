// The system layer and the library in both builds: every row runs once per dialect
// and holds the answer of each.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "system/wini_test_support.h"
#include "system/zutils/dialect.h"
#include "system/zutils/error_code.h"
#include "win/dump.h"
#include "win/files.h"

namespace {

using wini_test::kProduct;
using wini_test::kUninstall;
using ZUtils::Dialect;
using ZUtils::ErrorCode;

// Index 0 is the main build and 1 the second; the expected arrays below follow this order.
constexpr Dialect kBoth[] = {Dialect::kMain, Dialect::kSecond};
const char* nameOf(Dialect d) { return d == Dialect::kMain ? "main" : "second"; }

constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// A per-user Wini as a main-build installer without machine-wide rights has it; the
// second build has no per-user mode, whatever it is given.
class SystemLayer : public ::testing::Test {
 protected:
  void SetUp() override { win::ensureRoot(); }
  // Gives a Wini that already holds the parsed product description. It logs to console_, a fixture
  // member, so it must not outlive the test.
  std::unique_ptr<Wini> make(Dialect d) {
    // The false asks for a per-user installer. Both builds get the same value, so any difference
    // in the answers comes from the dialect alone.
    auto w = std::make_unique<Wini>(0, 0, 0, false);
    w->setDialect(d);
    w->setLogger(&console_, 0);
    std::string xml = wini_test::productXml(kProduct, kUninstall);
    // EXPECT is used because this function returns a value, where ASSERT does not compile. After a
    // parse failure the test goes on with an incomplete description.
    EXPECT_TRUE(w->description.parseText(xml.c_str(), static_cast<int64_t>(xml.size()), -1, 127).ok());
    return w;
  }
  win::ScopedRoot root_;
  wini_test::RecordingConsole console_;
};

TEST_F(SystemLayer, AnApplicationRegisteredOnlyForTheUser) {
  const std::string key = std::string(kUninstallKey) + "\\Other App";
  // The machine's uninstall list exists but is empty. The second build therefore finds no
  // application there, instead of failing on a missing key.
  wini_test::createKey(win::HKEY_LOCAL_MACHINE, kUninstallKey);
  wini_test::setValue(win::HKEY_CURRENT_USER, key.c_str(), "UninstallString",
                      "\"C:\\Other\\uninstall.exe\" -uninstall=\"C:\\Other\\install.log\" -uninstallApp=\"Other App\"");
  wini_test::setValue(win::HKEY_CURRENT_USER, key.c_str(), "Publisher", "Zubra Software Ltd");
  struct Expected {
    bool registered;
    int found;
    int counted;
  };
  // The main build's per-user installer sees it; the second build looks under the
  // machine only, except for the uninstall command.
  const Expected expected[] = {{true, 1, 1}, {false, 0, 0}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(nameOf(kBoth[i]));
    auto w = make(kBoth[i]);
    EXPECT_EQ(w->isApplicationRegistered("Other App", 0), expected[i].registered);
    ZE::Table<ZUtils::RefString> names(4);
    EXPECT_EQ(w->findRegisteredApplications(&names, nullptr, "Zubra Software Ltd", 0), expected[i].found);
    EXPECT_EQ(w->countMakerApplications(), expected[i].counted);
    char log[512] = "";
    // Both builds find the command under the user's key. The log path is taken out of the quoted
    // -uninstall argument and returned without its quotes.
    EXPECT_TRUE(w->getUninstallLogFromCommand("Other App", log, sizeof log));
    EXPECT_STREQ(log, "C:\\Other\\install.log");
  }
  // Removing it: the second build fails and leaves the key, the main build removes it.
  EXPECT_FALSE(make(Dialect::kSecond)->unregisterApplication("Other App"));
  // The second build has to go first: its failed attempt must leave the key for the main build to
  // remove. In the opposite order there would be nothing left to show that it was spared.
  EXPECT_TRUE(wini_test::getValue(win::HKEY_CURRENT_USER, key.c_str(), "Publisher").exists);
  EXPECT_TRUE(make(Dialect::kMain)->unregisterApplication("Other App"));
  EXPECT_FALSE(wini_test::getValue(win::HKEY_CURRENT_USER, key.c_str(), "Publisher").exists);
}

TEST_F(SystemLayer, TheUninstallShortcutAsksForElevation) {
  ASSERT_TRUE(win::CreateDirectoryW(u"C:\\Menu", nullptr));
  // In the second build the link carries an extra flag and the runas mark; in the main build the
  // flags stay zero.
  const char* const expected[] = {"flags=0x00000000", "flags=0x00002000 runas"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(nameOf(kBoth[i]));
    auto w = make(kBoth[i]);
    // Each build writes a link of its own name, so both can live in one root and the second pass
    // cannot read the first one's record.
    const std::string link = std::string("C:\\Menu\\Uninstall ") + nameOf(kBoth[i]) + ".lnk";
    char record[1024] = "";
    ASSERT_TRUE(w->createShortcut(4, link.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, record, sizeof record,
                                  0, nullptr));
    const std::string state = win::dumpState(root_.path());
    // The space after the path makes the match end at the full link name. The line is then cut at
    // the next newline, so that flags of another link cannot satisfy the check.
    const size_t at = state.find("link " + link + " ");
    ASSERT_NE(at, std::string::npos) << state;
    const std::string line = state.substr(at, state.find('\n', at) - at);
    EXPECT_NE(line.find(expected[i]), std::string::npos) << line;
  }
}

TEST_F(SystemLayer, ErrorChainsAsText) {
  ErrorCode one = ErrorCode::failure("Wini::registerApplication", -1, "Empty uninstall command line");
  ErrorCode bare = ErrorCode::failure(nullptr, 3, "only the message");
  ErrorCode silent = ErrorCode::failure("Where", 4, "%s", "");
  // Wrapping puts the new error in front: the text starts with the outermost place and continues
  // to the cause after " | ".
  ErrorCode two = ErrorCode::wrapped(one, "Installer::installEmbedded", -1, "Could not register application \"x\"");
  struct Row {
    const char* name;
    const ErrorCode* chain;
    const char* main;
    const char* second;
  } rows[] = {
      {"none", nullptr, "No error", "No error"},
      {"one", &one, "[Wini::registerApplication] -1: Empty uninstall command line",
       "[Wini::registerApplication] Empty uninstall command line"},
      {"noWhere", &bare, "3: only the message", "only the message"},
      {"noMessage", &silent, "[Where] 4", "[Where] "},
      {"two", &two,
       "[Installer::installEmbedded] -1: Could not register application \"x\" | [Wini::registerApplication] -1: "
       "Empty uninstall command line",
       "[Installer::installEmbedded] Could not register application \"x\" | [Wini::registerApplication] Empty "
       "uninstall command line"},
  };
  // A default ErrorCode is the empty chain. Rows with a null chain use it, and both builds give
  // "No error" for it.
  const ErrorCode empty;
  for (const Row& row : rows) {
    const ErrorCode& chain = row.chain ? *row.chain : empty;
    // The dialect is passed explicitly here, so the process-wide setting plays no part. The main
    // build writes the code before the message; the second leaves codes out.
    EXPECT_STREQ(ErrorCode::getText(chain, Dialect::kMain).text(), row.main) << row.name;
    EXPECT_STREQ(ErrorCode::getText(chain, Dialect::kSecond).text(), row.second) << row.name;
  }
}

TEST_F(SystemLayer, ErrorChainsIntoAFixedBuffer) {
  ErrorCode one = ErrorCode::failure("Wini::registerApplication", -1, "Empty uninstall command line");
  const ErrorCode empty;
  // The capacity counts the terminating zero, so 20 leaves room for 19 characters. With 36 the
  // second build writes the 28 characters of the place and 7 of the message. The main build treats
  // code and message as one piece, which does not fit and is dropped whole. "No error" is cut in
  // both.
  struct Row {
    const char* name;
    const ErrorCode* chain;
    int capacity;
    const char* main;
    const char* second;
  } rows[] = {
      {"one", &one, 1, "", ""},
      {"emptyNine", &empty, 9, "No error", "No error"},
      {"emptyFive", &empty, 5, "No e", "No e"},
      // The main build drops the piece that does not fit; the second cuts inside it.
      {"cutInWhere", &one, 20, "", "[Wini::registerAppl"},
      {"cutInMessage", &one, 36, "[Wini::registerApplication] ", "[Wini::registerApplication] Empty u"},
      {"whole", &one, 100, "[Wini::registerApplication] -1: Empty uninstall command line",
       "[Wini::registerApplication] Empty uninstall command line"},
  };
  for (const Row& row : rows) {
    char main[128], second[128];
    // The filler makes a write beyond the capacity visible. The buffers hold 128 bytes and the
    // largest capacity is 100, so the byte at that index is still inside them.
    std::memset(main, 'x', sizeof main);
    std::memset(second, 'x', sizeof second);
    ErrorCode::toBuffer(*row.chain, main, row.capacity, Dialect::kMain);
    ErrorCode::toBuffer(*row.chain, second, row.capacity, Dialect::kSecond);
    EXPECT_STREQ(main, row.main) << row.name;
    EXPECT_STREQ(second, row.second) << row.name;
    // Nothing is written past the capacity.
    EXPECT_EQ(main[row.capacity], 'x') << row.name;
    EXPECT_EQ(second[row.capacity], 'x') << row.name;
  }
  // A capacity of 0 leaves the buffer alone in both.
  char untouched[4] = "abc";
  // With no room even for a terminating zero, nothing may be written, so the old text has to
  // survive.
  ErrorCode::toBuffer(one, untouched, 0, Dialect::kSecond);
  EXPECT_STREQ(untouched, "abc");
}

// The process's own dialect is what the short forms use.
TEST_F(SystemLayer, TheLibraryTakesTheProcesssDialect) {
  ErrorCode one = ErrorCode::failure("W", -1, "m");
  // The expectations that follow depend on the process starting in the main dialect. A test that
  // changed it without putting it back would be noticed here.
  ASSERT_EQ(ZUtils::libraryDialect(), Dialect::kMain);
  EXPECT_STREQ(ErrorCode::getText(one).text(), "[W] -1: m");
  ZUtils::setLibraryDialect(Dialect::kSecond);
  EXPECT_STREQ(ErrorCode::getText(one).text(), "[W] m");
  // The setting is shared by the whole process, so it is put back for later tests. The checks in
  // between use EXPECT, so a mismatch still reaches this line.
  ZUtils::setLibraryDialect(Dialect::kMain);
}

}  // namespace
