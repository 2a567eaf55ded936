/*
 * Checks how an installer applies the command line overrides of its description. A helper wraps an
 * XML fragment in a whole description, parses the arguments, runs the overrides once and hands
 * back the result, the recorded notices, the forced exit result and the log lines. The tests
 * compare these records for the argument filter, for the print and verify actions and for faulty
 * elements. One last case skips the helper and calls an installer that has had no setup.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/installer.h"
#include "engine/installer_ui.h"

namespace {

using engine_test::RecordingConsole;

class NoticeUI : public InstallerUI {
 public:
  // A null pointer is recorded as "<null>", because a std::string can't be built from null and the
  // tests must tell a missing title from an empty one.
  void showNotice(const char* message, const char* title, int kind, int flags) override {
    notices.push_back({message ? message : "<null>", title ? title : "<null>", kind, flags});
  }
  void setForcedResult(int result) override {
    forced = result;
    ++forcedCount;
  }
  struct Notice {
    std::string message, title;
    int kind, flags;
  };
  std::vector<Notice> notices;
  int forced = 0;
  // The count separates a forced result of 0 from no call at all, since forced starts at 0 as
  // well.
  int forcedCount = 0;
};

// Holds copies, so the records outlive the installer and the console, which are local to
// runOverrides.
struct OverrideRun {
  ZUtils::ErrorCode result;
  NoticeUI ui;
  std::vector<std::string> log;
};

// Runs the overrides of a description over a command line.
OverrideRun runOverrides(const std::string& overrides, std::vector<const char*> arguments,
                         bool withOverrides = true) {
  OverrideRun run;
  Installer installer;
  RecordingConsole log;
  installer.setLogger(&log, 0);
  EXPECT_TRUE(installer.variables.init("HostInstallation", &installer, &log).ok());
  // The variable must exist before the run, because titles and messages refer to it as [PRODUCT]
  // and are expected to come out as "Prosket".
  installer.variables.setVariable("PRODUCT", "Prosket");
  // Without overrides the element is left out altogether, which is a different case from an
  // element that is present but empty.
  std::string xml = "<RirevEzoraInstallation><ProductDesc/>" +
                    (withOverrides ? "<CommandLineOverrides>" + overrides + "</CommandLineOverrides>" : "") +
                    "</RirevEzoraInstallation>";
  EXPECT_TRUE(installer.description.parseText(xml.c_str(), static_cast<int64_t>(xml.size()), -1, 127).ok())
      << xml;
  ZE::Table<ZUtils::RefString> words;
  for (const char* w : arguments) words.append(ZUtils::RefString(w));
  ParamList commandLine;
  EXPECT_EQ(commandLine.parse(words), 0);
  installer.setCommandLine(&commandLine);
  run.result = installer.executeCommandLineOverrides(&run.ui);
  run.log = log.lines;
  return run;
}

const char* kConfigFilter = "<Filter><Arg>config</Arg></Filter>";

TEST(CommandLineOverrides, FilterReportsUnrecognisedArguments) {
  // Of the four arguments, config is accepted and bin is ignored, so foo and Config remain and are
  // listed in command line order.
  OverrideRun run = runOverrides(kConfigFilter, {"-config=a", "-bin=b", "-foo=1", "-Config=c"});
  EXPECT_EQ(run.result.code(), 1);
  EXPECT_STREQ(run.result.message(), "");
  ASSERT_EQ(run.ui.notices.size(), 1u);
  // The accepted-name test is exact: -Config is not config. bin never counts.
  EXPECT_EQ(run.ui.notices[0].message, "Unrecognized command line arguments: \n  foo, Config");
  EXPECT_EQ(run.ui.notices[0].title, "<null>");
  EXPECT_EQ(run.ui.notices[0].kind, 2);
  // The filter forces -2 although the returned code is 1, so the two values are checked
  // separately.
  EXPECT_EQ(run.ui.forced, -2);

  // List="0" keeps the rejected names out of the notice, so the body stands alone. The empty Arg
  // is only logged as a warning, and the title has its variable expanded.
  run = runOverrides(
      "<Filter List=\"0\"><Arg>config</Arg><Arg></Arg><Title>[PRODUCT]</Title><Body>Unknown "
      "options</Body></Filter>",
      {"-foo=1"});
  ASSERT_EQ(run.ui.notices.size(), 1u);
  EXPECT_EQ(run.ui.notices[0].message, "Unknown options");
  EXPECT_EQ(run.ui.notices[0].title, "Prosket");
  EXPECT_EQ(run.log, std::vector<std::string>{"WARNING: Empty argument filter passed."});

  // Everything accepted: no filter, a filter whose condition fails, or only known names.
  for (const char* overrides : {"", "<Filter Condition=\"0\"><Arg>x</Arg></Filter>", kConfigFilter}) {
    run = runOverrides(overrides, {"-config=a", "-bin=1"});
    EXPECT_TRUE(run.result.ok()) << overrides;
  }
  // A description with no overrides element accepts everything and shows nothing.
  run = runOverrides("", {"-anything"}, false);
  EXPECT_TRUE(run.result.ok());
  EXPECT_TRUE(run.ui.notices.empty());
}

TEST(CommandLineOverrides, ArgumentsPrintAndVerify) {
  // "Help" matches -help, so an Argument name ignores case, unlike the filter's names. An ExitCode
  // ends the run with code 1 and forces that exit code, even when it is 0.
  const char* help = "<Argument Name=\"Help\" Action=\"print\" ExitCode=\"0\">Usage of [PRODUCT]</Argument>";
  OverrideRun run = runOverrides(help, {"-help"});
  EXPECT_EQ(run.result.code(), 1);
  ASSERT_EQ(run.ui.notices.size(), 1u);
  EXPECT_EQ(run.ui.notices[0].message, "Usage of Prosket");
  EXPECT_EQ(run.ui.notices[0].kind, 0);
  EXPECT_EQ(run.ui.forcedCount, 1);
  EXPECT_EQ(run.ui.forced, 0);

  // Without an ExitCode the message is still shown, but the result is ok and nothing is forced.
  run = runOverrides("<Argument Name=\"Help\" Action=\"print\">Usage</Argument>", {"-help"});
  EXPECT_TRUE(run.result.ok());
  EXPECT_EQ(run.ui.notices.size(), 1u);
  EXPECT_EQ(run.ui.forcedCount, 0);

  // The cases below show that names and values ignore case and that one match in a list such as
  // "maybe;No" is enough. An empty value fails, while an absent argument passes because Details
  // doesn't say "required".
  const char* quiet =
      "<Argument Name=\"quiet\" ShortName=\"q\" Action=\"verify\" Values=\"yes;no\" ExitCode=\"3\" "
      "Details=\"untitled\">"
      "<Title>Bad value</Title><Body>-q takes yes or no</Body></Argument>";
  struct Case {
    std::vector<const char*> arguments;
    bool ends;
  } cases[] = {
      {{"-Q=YES"}, false}, {{"-quiet=maybe;No"}, false}, {{"-q=maybe"}, true}, {{"-q="}, true}, {{}, false},
  };
  for (const Case& c : cases) {
    run = runOverrides(quiet, c.arguments);
    SCOPED_TRACE(c.arguments.empty() ? "none" : c.arguments[0]);
    EXPECT_EQ(run.result.code(), c.ends ? 1 : 0);
    if (!c.ends) continue;
    ASSERT_EQ(run.ui.notices.size(), 1u);
    EXPECT_EQ(run.ui.notices[0].message, "-q takes yes or no");
    EXPECT_EQ(run.ui.notices[0].title, "Bad value");
    EXPECT_EQ(run.ui.notices[0].kind, 2);
    EXPECT_EQ(run.ui.notices[0].flags, 1);
    EXPECT_EQ(run.ui.forced, 3);
  }

  // Required: a missing argument shows the message as an error; without an exit code the run goes on.
  run = runOverrides(
      "<Argument Name=\"licence\" Action=\"verify\" Values=\"ok\" Details=\"required\">Accept it</Argument>",
      {});
  EXPECT_TRUE(run.result.ok());
  ASSERT_EQ(run.ui.notices.size(), 1u);
  EXPECT_EQ(run.ui.notices[0].kind, 2);
  EXPECT_EQ(run.ui.notices[0].title, "<null>");
}

TEST(CommandLineOverrides, ArgumentNamesJoinTheFilterAndProblemsAreLogged) {
  // An Argument's names are accepted once a filter made the set.
  OverrideRun run =
      runOverrides(std::string(kConfigFilter) +
                       "<Argument Name=\"log\" ShortName=\"l\" Action=\"print\">x</Argument><Static/>",
                   {"-l=1", "-log=2", "-config"});
  EXPECT_TRUE(run.result.ok());

  // Each element tests one path: a has no message, b has no Values, c has an unknown action, d is
  // switched off by its condition, the fifth has no name and the last is an unknown tag. Only a,
  // b, c and Other leave a log line, in element order, and none of them ends the run.
  run = runOverrides(
      "<Argument Name=\"a\" Action=\"print\"></Argument>"
      "<Argument Name=\"b\" Action=\"verify\">v</Argument>"
      "<Argument Name=\"c\" Action=\"shout\">s</Argument>"
      "<Argument Name=\"d\" Action=\"print\" Condition=\"0\">never</Argument>"
      "<Argument Action=\"print\">no name</Argument>"
      "<Other/>",
      {"-a", "-b=1", "-c", "-d"});
  EXPECT_TRUE(run.result.ok());
  EXPECT_TRUE(run.ui.notices.empty());
  EXPECT_EQ(run.log, (std::vector<std::string>{
                         "WARNING: Empty message for command line override with name: a",
                         "WARNING: Argument verification is missing Values attribute!",
                         "WARNING: Unknown action was passed to a command line override: shout (arg: c)",
                         "WARNING: Unrecognized tag in <CommandLineOverrides>: Other",
                     }));
}

TEST(CommandLineOverrides, IncompleteInitialisation) {
  // With no description, command line or variables set, the call must fail with -1 before it shows
  // any notice.
  Installer installer;
  NoticeUI ui;
  ZUtils::ErrorCode e = installer.executeCommandLineOverrides(&ui);
  EXPECT_EQ(e.code(), -1);
  EXPECT_STREQ(e.message(), "Incomplete initialization for command line overrides.");
  EXPECT_STREQ(e.first()->where, "Installer::executeCommandLineOverrides");
  EXPECT_TRUE(ui.notices.empty());
}

}  // namespace
