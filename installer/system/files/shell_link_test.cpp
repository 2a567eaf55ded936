/*
 * Creates links through createShellLink and reads them back with win::readShortcut to compare the
 * stored fields. Other tests provoke refusals and COM faults and check that no link file is left
 * behind. The fixture supplies the C:\Menu folder and checks after each test that COM use is
 * balanced.
 */
#include "system/files/shell_link.h"

#include <gtest/gtest.h>

#include <string>

#include "win/com.h"
#include "win/fault.h"
#include "win/files.h"
#include "win/root.h"
#include "win/shortcut.h"
#include "win/text.h"

namespace {

class ShellLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(win::CreateDirectoryW(u"C:\\Menu", nullptr)); }
  // Runs after failed links too, so an early return that skips a Release or CoUninitialize fails
  // the test.
  void TearDown() override {
    EXPECT_EQ(win::comInitCount(), 0);
    EXPECT_EQ(win::liveComObjects(), 0);
  }
  win::ScopedRoot root_;
};

TEST_F(ShellLinkTest, WritesWhatIsGivenAndOnlyThat) {
  ASSERT_TRUE(
      createShellLink("C:\\Menu\\Bare.lnk", "C:\\App\\app.exe", nullptr, nullptr, nullptr, nullptr, 0));
  win::ShortcutRecord bare;
  ASSERT_TRUE(win::readShortcut("C:\\Menu\\Bare.lnk", bare));
  EXPECT_TRUE(bare.isLink);
  EXPECT_EQ(bare.target, "C:\\App\\app.exe");
  // Joining the four texts lets one comparison show that all of them are empty.
  EXPECT_EQ(bare.arguments + bare.workingDirectory + bare.description + bare.iconLocation, "");
  EXPECT_EQ(bare.flags, 0u);

  ASSERT_TRUE(createShellLink("C:\\Menu\\Full.lnk", "C:\\App\\app.exe", "Zubra Group installer shortcut",
                              "-scene \"a b.zescene\"", "C:\\App", "C:\\App\\app.ico", kShortcutRunElevated));
  win::ShortcutRecord full;
  ASSERT_TRUE(win::readShortcut("C:\\Menu\\Full.lnk", full));
  EXPECT_EQ(full.description, "Zubra Group installer shortcut");
  EXPECT_EQ(full.arguments, "-scene \"a b.zescene\"");
  EXPECT_EQ(full.workingDirectory, "C:\\App");
  EXPECT_EQ(full.iconLocation, "C:\\App\\app.ico");
  EXPECT_EQ(full.iconIndex, 0);
  EXPECT_EQ(full.flags, win::SLDF_RUNAS_USER);
}

TEST_F(ShellLinkTest, RefusesBadRequestsAndLeavesNoFile) {
  // 8 + 520 + 4 gives 532 characters, more than the 519 that fit.
  std::string longName = "C:\\Menu\\" + std::string(520, 'x') + ".lnk";
  struct Case {
    const char* why;
    const char* link;
    const char* target;
  } cases[] = {
      {"no link path", nullptr, "C:\\a.exe"},
      {"empty link path", "", "C:\\a.exe"},
      {"no target", "C:\\Menu\\A.lnk", nullptr},
      {"empty target", "C:\\Menu\\A.lnk", ""},
      {"missing folder", "C:\\Missing\\A.lnk", "C:\\a.exe"},
      {"path the shell cannot take", longName.c_str(), "C:\\a.exe"},
  };
  // The missing folder gets as far as saving; the other rows are refused before COM is started.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(createShellLink(c.link, c.target, "d", "a", "w", "i", 0));
  }
  // Rows with a valid link path but no target must not have created the file.
  EXPECT_EQ(win::GetFileAttributesW(u"C:\\Menu\\A.lnk"), win::INVALID_FILE_ATTRIBUTES);
}

TEST_F(ShellLinkTest, ComFailuresGiveFalse) {
  // A thread already in the multi-threaded apartment cannot take the link's apartment.
  ASSERT_EQ(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED), win::S_OK);
  EXPECT_FALSE(createShellLink("C:\\Menu\\A.lnk", "C:\\a.exe", nullptr, nullptr, nullptr, nullptr, 0));
  // Balances the test's own CoInitializeEx, as TearDown expects a count of 0.
  win::CoUninitialize();

  // With COM running, the creation of the link object is now made to fail, which must still close
  // COM.
  win::addFault("CoCreateInstance", "ShellLink", 0x80040154u);
  EXPECT_FALSE(createShellLink("C:\\Menu\\A.lnk", "C:\\a.exe", nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(win::GetFileAttributesW(u"C:\\Menu\\A.lnk"), win::INVALID_FILE_ATTRIBUTES);
}

TEST_F(ShellLinkTest, ElevationFlagFailureStillSavesTheLink) {
  // Just the setting of the flag fails, so the link must exist with flags 0 and the call must
  // report success.
  win::addFault("IShellLinkDataList::SetFlags", "*", 5);
  ASSERT_TRUE(createShellLink("C:\\Menu\\A.lnk", "C:\\a.exe", nullptr, nullptr, nullptr, nullptr, 1));
  win::ShortcutRecord record;
  ASSERT_TRUE(win::readShortcut("C:\\Menu\\A.lnk", record));
  EXPECT_EQ(record.flags, 0u);
}

}  // namespace
