// Names from the description or the payload never lead a change out of the install
// folder: a file name that climbs, a shortcut name that climbs, an uninstall wildcard
// that climbs, and a link planted where a payload file goes are all refused as unsafe.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine/payload_test_support.h"
#include "run_support.h"
#include "win/path_map.h"

namespace {

using run_test::KeptLog;
using run_test::putFile;
using run_test::RecordingUI;

constexpr const char* kInstallFolder = "C:\\Program Files\\RoundTrip";

struct Escape {
  const char* name;
  std::string files;
  std::string actions;
  std::string wildcards;  // further uninstall wildcards
  std::function<void()> before;
  bool atUninstall;  // refused by the uninstallation rather than by the run
};

void PrintTo(const Escape& row, std::ostream* out) { *out << row.name; }

// The state lines, gained or lost, that name something outside the install folder.
std::vector<std::string> outside(const std::string& before, const std::string& after) {
  std::vector<std::string> out;
  for (const auto& change : {run_test::added(before, after), run_test::added(after, before)})
    for (const std::string& line : change)
      if (line.find(kInstallFolder) == std::string::npos) out.push_back(line);
  return out;
}

class Confinement : public ::testing::TestWithParam<Escape> {};

TEST_P(Confinement, AnEscapeIsRefusedAndNothingOutsideChanges) {
  const Escape& row = GetParam();
  win::ScopedRoot root;
  ASSERT_TRUE(winsim::initRoot(root.path()));
  std::string xml = std::string(run_test::kHead) + row.files + "</FileSet>" + row.actions +
                    "</RirevEzoraInstallation>";
  xml.insert(xml.find("</UninstallWildcards>"), row.wildcards);
  xml.replace(xml.find("<Installation>"), 14,
              "<Installation><GlobalSettings><UpdateCleanupLog>0</UpdateCleanupLog></GlobalSettings>");
  mkpayload::Layout layout;
  run_test::writeSetup(root, xml, {payload_test::bytes("app.exe", "MZ new")}, layout);
  putFile("C:\\Program Files\\victim.txt", "keep me");
  putFile("C:\\Shared\\target.txt", "keep me too");
  if (row.before) row.before();
  const std::string before = winsim::stateDump(root.path());

  KeptLog log;
  RecordingUI ui;
  {
    Wini wini(0, 0, 0, true);
    ASSERT_EQ(run_test::startInstaller(wini, log, layout, &ui), 0) << ::testing::PrintToString(log.lines);
    EXPECT_EQ(wini.runInstallation(&ui), row.atUninstall ? 0 : -1) << ::testing::PrintToString(log.lines);
    wini.closeLogs();
  }
  if (row.atUninstall) {
    EXPECT_EQ(run_test::uninstall("C:\\Program Files\\RoundTrip\\uninstall\\install.log", log, &ui), -1);
  }
  EXPECT_TRUE(log.has("ERROR: Unsafe path")) << ::testing::PrintToString(log.lines);
  EXPECT_EQ(outside(before, winsim::stateDump(root.path())), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, Confinement,
    ::testing::Values(
        Escape{"FileNameClimbs", "<FN Dest='[ROOT]' Alias='app.exe'>a/..</FN>", "", "", nullptr, false},
        Escape{"ShortcutNameClimbs", "",
               "<Shortcuts><Add Type='File' Dest='[ROOT]' Target='[ROOT]\\app.exe'>..\\x.lnk</Add></Shortcuts>", "",
               nullptr, false},
        Escape{"WildcardClimbs", "", "", "<Del Dest='[ROOT]'>..\\*</Del>", nullptr, true},
        Escape{"LinkPlantedAtTheDestination", "<FN Dest='[ROOT]' Alias='app.exe'>app.exe</FN>", "", "",
               [] {
                 ZUtils::createPath("C:\\Program Files\\RoundTrip\\");
                 std::filesystem::create_symlink(win::mapPath("C:\\Shared\\target.txt").host,
                                                 win::mapPath("C:\\Program Files\\RoundTrip\\app.exe").host);
               },
               false}),
    [](const ::testing::TestParamInfo<Escape>& info) { return std::string(info.param.name); });

}  // namespace
