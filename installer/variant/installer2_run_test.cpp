// installer2 as the simulated Windows runs it: the payload always comes from "-bin",
// the usage, and the demo payload's round trip through its registered uninstaller.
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
#include "frontends/testing/program_run.h"

namespace {

class SecondProgram : public ProgramRun {
 protected:
  // Hands the base the path of the installer2 program, which the build supplies as a macro; the
  // inherited helpers then run that program.
  SecondProgram() : ProgramRun(INSTALLER2_PROGRAM) {}
};

TEST_F(SecondProgram, WithoutAPayloadOnTheCommandLine) {
  // Asking for help succeeds with 0 even without a payload, while the other two rows end with -2.
  const ExitRow rows[] = {
      {"noBin", {"-gui=0"}, -2,
       "The installer is missing the installer binary and has none specified on the command line."},
      {"help", {"-gui=0", "-help"}, 0, "Usage:\r\n    <installation_file> {<option>}"},
      {"autoNoBin", {"-auto"}, -2, "The installer is missing the installer binary"},
  };
  for (const ExitRow& row : rows) {
    // The first word is the program's own path, as in any command line; the options of the row
    // follow it.
    std::vector<std::string> words = {"C:\\Setup\\installer.exe"};
    words.insert(words.end(), row.words.begin(), row.words.end());
    Result r = run(words);
    EXPECT_EQ(r.code, row.code) << row.name << "\n" << r.output;
    EXPECT_NE(r.output.find(row.text), std::string::npos) << row.name << "\n" << r.output;
  }
}

// The second build is never packaged: a payload attached to it is not looked for.
TEST_F(SecondProgram, AnAttachedPayloadIsNotUsed) {
  writePayload();
  // attachPayload returns an error text, so an empty string means the payload was attached.
  // Without this check the -2 below could come from a broken setup.
  ASSERT_EQ(mkpayload::attachPayload(host("C:\\Setup\\installer.exe"), host("C:\\demo.bin"),
                                     host("C:\\Setup\\setup.exe"), nullptr),
            "");
  Result r = run({"C:\\Setup\\setup.exe", "-auto"});
  EXPECT_EQ(r.code, -2) << r.output;
  EXPECT_NE(r.output.find("The installer is missing the installer binary and has none specified on the command line."),
            std::string::npos)
      << r.output;
}

TEST_F(SecondProgram, InstallsTheDemoPayloadAndUninstallsWithoutATrace) {
  writePayload();
  // The same payload that was ignored when attached is accepted once "-bin" names it.
  roundTrip({"C:\\Setup\\installer.exe", "-bin=C:\\demo.bin", "-auto"});
}

TEST_F(SecondProgram, TheDebugLogNamesTheSecondBuild) {
  // The run still ends with -2 for want of a payload, so the log must have been started before
  // that error.
  Result r = run({"C:\\Setup\\installer.exe", "-gui=0", "-debug=1"});
  EXPECT_EQ(r.code, -2) << r.output;
  bool banner = false;
  // Searches all regular files under the root, so the test does not depend on where the log is put
  // or what it is called.
  for (const auto& entry : fs::recursive_directory_iterator(root_.path()))
    if (entry.is_regular_file() && readHost(entry.path()).find("from Mar 20 2020, 12:15:56") != std::string::npos)
      banner = true;
  EXPECT_TRUE(banner);
}

}  // namespace
