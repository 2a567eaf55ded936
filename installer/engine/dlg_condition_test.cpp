/*
 * Tests the dialog conditions and the colour parser without a real system. Machine answers the
 * engine's questions from two sets of strings, and DetailsUI records the detail lines and counts
 * how often they are cleared. Each test changes the sets between calls and compares the result and
 * the recorded lines.
 */
#include "engine/dlg_condition.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "engine/installer_ui.h"

namespace {

class Machine : public Installer {
 public:
  bool isAppRunning(const char* moduleName, const char* directory) override {
    // The key joins both arguments, with "-" for a null directory, so a wrong directory makes the
    // lookup fail.
    return running.count(std::string(moduleName) + "|" + (directory ? directory : "-")) > 0;
  }
  bool isApplicationRegistered(const char* appName, int flags) override {
    return registered.count(std::string(appName) + "|" + std::to_string(flags)) > 0;
  }
  std::set<std::string> running, registered;
};

class DetailsUI : public InstallerUI {
 public:
  void clearDetails() override { lines.clear(), ++clears; }
  void addDetailText(const char* text, int flush) override {
    // A "!" marks a line sent with the flush flag, and "<null>" a null text.
    lines.push_back((text ? text : "<null>") + std::string(flush ? "!" : ""));
  }
  std::vector<std::string> lines;
  int clears = 0;
};

TEST(RunningAppsCondition, HoldsWhenNothingRunsAndListsOnlyChanges) {
  Machine machine;
  DetailsUI ui;
  RunningAppsCondition condition;
  condition.add("prosket.exe", nullptr);
  condition.add("helper.exe", "C:\\Tools");
  machine.running = {"prosket.exe|-", "helper.exe|C:\\Tools"};
  EXPECT_FALSE(condition.check(&machine, &ui));
  EXPECT_EQ(ui.lines, (std::vector<std::string>{"prosket.exe", "helper.exe", "<null>!"}));
  EXPECT_FALSE(condition.check(&machine, &ui));  // the same set: the list is not rewritten
  EXPECT_EQ(ui.clears, 1);
  // One program stops while the other still runs: the condition keeps holding the user, but the
  // list is rewritten without the stopped one.
  machine.running = {"helper.exe|C:\\Tools"};
  EXPECT_FALSE(condition.check(&machine, &ui));
  EXPECT_EQ(ui.lines, (std::vector<std::string>{"helper.exe", "<null>!"}));
  machine.running.clear();
  EXPECT_TRUE(condition.check(&machine, &ui));
  // The last rewrite leaves only the closing null line.
  EXPECT_EQ(ui.lines, (std::vector<std::string>{"<null>!"}));
  EXPECT_TRUE(condition.check(nullptr, &ui));
  EXPECT_TRUE(condition.check(&machine, nullptr));
}

TEST(ExternalInstallationCondition, HoldsWhenNoneIsRegistered) {
  Machine machine;
  DetailsUI ui;
  ExternalInstallationCondition condition;
  condition.add("Old Viewer", 3);
  EXPECT_TRUE(condition.check(&machine, &ui));
  machine.registered = {"Old Viewer|3"};
  EXPECT_FALSE(condition.check(&machine, &ui));
  condition.report(&ui, "Uninstalling \"Old Viewer\" ...");
  // Neither call may add a line, which the comparison below confirms.
  condition.report(nullptr, "x");
  condition.report(&ui, nullptr);
  EXPECT_EQ(ui.lines, (std::vector<std::string>{"Uninstalling \"Old Viewer\" ...!"}));
}

TEST(ColourValue, HexadecimalWithOpacity) {
  // The expected value has the opacity in the top byte, then blue, green and red: "112233" at
  // "50%" gives 0x7F332211, as half of 255 is cut to 127. Without "%" the opacity is hexadecimal,
  // so "80" gives 0x80. Missing, unreadable or too large opacities give 0xFF.
  struct Case {
    const char* colour;
    const char* opacity;
    uint32_t expected;
  } cases[] = {
      {"FF8000", nullptr, 0xFF0080FF}, {"112233", "", 0xFF332211},   {"112233", "50%", 0x7F332211},
      {"112233", "150%", 0xFF332211},  {"112233", "x%", 0xFF332211}, {"112233", "80", 0x80332211},
      {"112233", "1FF", 0xFF332211},   {"FFFFFF", "0", 0x00FFFFFF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parseColourValue(c.colour, c.opacity), c.expected)
        << c.colour << " " << (c.opacity ? c.opacity : "-");
}

}  // namespace
