// Programs of an installation tag started for real: RunProgram and RunProgramEx
// through the engine's program runner and Wini's process start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "system/wini.h"
#include "system/wini_test_support.h"
#include "win/path_map.h"

namespace {

using namespace wini_test;

class RunFiles : public WiniTest {};

TEST_F(RunFiles, ProgramsReceiveTheirArgumentsEnvironmentAndPipes) {
  // Prints one argument per line, so the output shows how the command line was split, then the
  // variable passed through the environment.
  writeScript("C:\\Tools\\report.cmd",
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo \"mode=$MODE\"\n");
  writeScript("C:\\Tools\\fail.cmd", "exit 3\n");
  ASSERT_TRUE(wini.variables.init("HostInstallation", &wini, &console).ok());
  // [TOOLS] is used in the file name and in an argument, and the output and log show it replaced
  // in both.
  wini.variables.setVariable("TOOLS", "C:\\Tools");
  describe(
      "<RirevEzoraInstallation><AdditionalInstall>"
      "<RunProgramEx Arguments='first' Wait='1' ResultVariable='EX'>"
      "<FileName>[TOOLS]/report.cmd</FileName><Argument>second arg</Argument><Argument>[TOOLS]</Argument>"
      "<Environment Name='MODE'>quiet</Environment><Pipe Type='stdout'>C:\\Out\\report.txt</Pipe>"
      "</RunProgramEx>"
      "<RunProgram Wait='1' ResultVariable='FAIL'>C:\\Tools\\fail.cmd</RunProgram>"
      "<RunProgram Wait='1' ResultVariable='GONE' Details='LessDebug'>C:\\Tools\\gone.cmd</RunProgram>"
      "</AdditionalInstall></RirevEzoraInstallation>");
  std::filesystem::create_directories(hostPath("C:\\Out"));
  // The result is 0 although two of the three programs fail; their outcome is seen only in the
  // result variables and the log.
  EXPECT_EQ(wini.runFiles(&ui, "AdditionalInstall"), 0);
  // The arguments are joined to the command line with single spaces.
  EXPECT_EQ(readWindows("C:\\Out\\report.txt"), "first\nsecond\narg\nC:\\Tools\nmode=quiet\n");
  char value[16];
  wini.variables.getVariable("EX", value, sizeof value);
  EXPECT_STREQ(value, "0");
  wini.variables.getVariable("FAIL", value, sizeof value);
  EXPECT_STREQ(value, "3");
  wini.variables.getVariable("GONE", value, sizeof value);
  // The program does not exist, so there is no exit code to expect. The test only requires that
  // the value is not the one for success.
  EXPECT_STRNE(value, "0");
  int started = 0, failed = 0;
  for (const std::string& line : console.lines) {
    // The forward slash of the FileName tag appears here as a backslash.
    started += line == "RunProgramEx was started: (0) \"C:\\Tools\\report.cmd first second arg C:\\Tools\"";
    failed += line.rfind("ERROR: RunProgram was NOT started: (", 0) == 0;
  }
  EXPECT_EQ(started, 1);
  // fail.cmd did run, but its exit code 3 is logged with the same "NOT started" text as the
  // missing gone.cmd.
  EXPECT_EQ(failed, 2);
}

}  // namespace
