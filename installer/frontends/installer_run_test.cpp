// The installer program as the simulated Windows runs it: every exit code of the
// entry, and an installation from a payload followed by the uninstallation through
// the registered uninstall command, a reboot and a state equal to the one before.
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
#include "win/fault.h"
#include "win/registry.h"
#include "win/root.h"
#include "win/text.h"
#include "win/token.h"
#include "winsim_state.h"
#include "frontends/testing/program_run.h"

namespace {

class InstallerProgram : public ProgramRun {
 protected:
  InstallerProgram() : ProgramRun(INSTALLER_PROGRAM) {}
};

TEST_F(InstallerProgram, InstallsFromANamedPayloadAndUninstallsWithoutATrace) {
  writePayload();
  roundTrip({"C:\\Setup\\installer.exe", "-bin=C:\\demo.bin", "-auto"});
}

// A child installer the installation runs takes temporary files of its own: the
// parent's action log and backup stay whole, and the parent's uninstallation gives
// back the shared file it replaced.
TEST_F(InstallerProgram, AChildInstallerLeavesTheParentsLogAndBackupWhole) {
  std::string child = kDescription;
  for (size_t at; (at = child.find("Console Demo")) != std::string::npos;) child.replace(at, 12, "Child Demo");
  writePayload(child);
  ASSERT_EQ(mkpayload::attachPayload(host("C:\\Setup\\installer.exe"), host("C:\\demo.bin"),
                                     host("C:\\Setup\\child.exe"), nullptr),
            "");
  std::string parent = kDescription;
  parent.insert(parent.rfind("</RirevEzoraInstallation>"),
                "<FileSet Name='Vendor'><FN Dest='C:\\ProgramData\\SharedVendor' Alias='vendor.dat' "
                "BackupExisting='1'>vendor.dat</FN></FileSet><AdditionalInstall><RunProgram Arguments='-auto' "
                "Wait='1'>C:\\Setup\\child.exe</RunProgram></AdditionalInstall>");
  writePayload(parent, {payload_test::bytes("vendor.dat", "product vendor data")});
  writeHost(host("C:\\ProgramData\\SharedVendor\\vendor.dat"), "their vendor data");
  Result installed = run({"C:\\Setup\\installer.exe", "-bin=C:\\demo.bin", "-auto"});
  ASSERT_EQ(installed.code, 0) << installed.output;
  EXPECT_EQ(readHost(host("C:\\ProgramData\\SharedVendor\\vendor.dat")), "product vendor data");
  EXPECT_FALSE(uninstallString("Child Demo").empty());
  for (const char* file : {"install.log", "backup.bin"})
    EXPECT_GT(fs::file_size(host(std::string("C:\\Program Files\\Console Demo\\uninstall\\") + file)), 0u)
        << file;
  Result removed = run({"--wait-uninstaller", "--command-line", uninstallString() + " -gui=0 -auto"});
  EXPECT_EQ(removed.code, 0) << removed.output;
  EXPECT_EQ(readHost(host("C:\\ProgramData\\SharedVendor\\vendor.dat")), "their vendor data");
}

TEST_F(InstallerProgram, AnAttachedSetupProgramInstallsAndIsChecked) {
  writePayload();
  std::string error =
      mkpayload::attachPayload(host("C:\\Setup\\installer.exe"), host("C:\\demo.bin"), host("C:\\Setup\\setup.exe"),
                               nullptr);
  ASSERT_EQ(error, "");
  fs::remove(host("C:\\demo.bin"));
  // One byte of the attached payload changed (the sum covers it from byte 5000 on):
  // the checksum refuses the program. A byte of the program itself could instead stop
  // the system from loading it.
  std::string bytes = readHost(host("C:\\Setup\\setup.exe"));
  bytes[fs::file_size(host("C:\\Setup\\installer.exe")) + 64] ^= 0x5a;
  writeHost(host("C:\\Setup\\broken.exe"), bytes);
  Result broken = run({"C:\\Setup\\broken.exe", "-auto"});
  EXPECT_EQ(broken.code, -3);
  EXPECT_NE(broken.output.find("The checksum of the installation does not match. This could indicate a broken "
                               "download."),
            std::string::npos);
  fs::remove(host("C:\\Setup\\broken.exe"));
  roundTrip({"C:\\Setup\\setup.exe", "-auto"});
}

// A failed installation is reverted by the dialog after it, and the run still ends as
// failed: the revert and the Finish dialog succeeding do not make it a success.
TEST_F(InstallerProgram, AFailedInstallationStaysFailedThroughItsRevert) {
  std::string description = kDescription;
  const std::string dialogs = "<CopyProgress Special='AutoNext'/><RegisterApplication Special='AutoNext'/>";
  description.replace(description.find(dialogs), dialogs.size(),
                      "<CopyProgress Special='AutoNext'/>"
                      "<RevertInstallation Special='AutoNext' Condition='[FAILED] == 1'/>"
                      "<RegisterApplication Special='AutoNext' Condition='[FAILED] != 1'/>");
  description.replace(description.find("<Dialogs>"), 9,
                      "<InstallerControlVariables><InstallError>FAILED</InstallError></InstallerControlVariables>"
                      "<Dialogs>");
  description.replace(description.find("</DefValues>"), 12, "<Value Name='FAILED' DataType='value'>0</Value></DefValues>");
  // The machine-wide cleanup log is the engine's own business, not this run's.
  description.replace(description.find("<Installation>"), 14,
                      "<Installation><GlobalSettings><UpdateCleanupLog>0</UpdateCleanupLog></GlobalSettings>");
  writePayload(description);
  const std::string before = winsim::stateDump(root_.path());
  struct Row {
    const char* name;
    const char* fault;
  } rows[] = {
      {"fullDisk", "WriteFile\t*\\Console Demo\\readme.txt\t112\n"},
      {"refusedFolder", "CreateFileW\tC:\\Program Files\\Console Demo\\bin\\*\t5\n"},
  };
  for (const Row& row : rows) {
    writeHost(root_.path() + "/" + win::kFaultsFile, row.fault);
    Result r = run({"C:\\Setup\\installer.exe", "-bin=C:\\demo.bin", "-auto"});
    fs::remove(root_.path() + "/" + win::kFaultsFile);
    EXPECT_EQ(r.code, -1) << row.name << "\n" << r.output;
    EXPECT_NE(r.output.find("The automatic installer has encountered an ERROR!\n"), std::string::npos)
        << row.name << "\n" << r.output;
    EXPECT_NE(r.output.find("There were errors during the installation."), std::string::npos) << row.name;
    EXPECT_EQ(r.output.find("was successful!"), std::string::npos) << row.name << "\n" << r.output;
    EXPECT_EQ(winsim::stateDump(root_.path()), before) << row.name;
  }
  // Without a fault the same description installs and says so.
  Result r = run({"C:\\Setup\\installer.exe", "-bin=C:\\demo.bin", "-auto"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("Automatic installation was successful!"), std::string::npos) << r.output;
  EXPECT_FALSE(uninstallString().empty());
}

// A program that cannot learn its own file name finds neither its payload nor a copy
// of itself to leave behind for the uninstallation.
TEST_F(InstallerProgram, ExitCodesWithoutTheProgramsFileName) {
  writePayload();
  ASSERT_EQ(mkpayload::attachPayload(host("C:\\Setup\\installer.exe"), host("C:\\demo.bin"),
                                     host("C:\\Setup\\setup.exe"), nullptr),
            "");
  writeHost(host("C:\\logs\\install.log"), "C:\\nothing.xml\r\n");
  writeHost(root_.path() + "/" + win::kFaultsFile, "GetModuleFileNameW\t*\t5\n");
  const ExitRow rows[] = {
      {"embeddedPayload", {"C:\\Setup\\setup.exe", "-auto"}, -1,
       "Fatal installer error - obtaining installation file name."},
      {"uninstallParent", {"C:\\Setup\\installer.exe", "-gui=0", "-log=C:\\logs\\install.log", "-uninstallApp=X"},
       -3, "Unable to obtain module file name!"},
  };
  for (const ExitRow& row : rows) {
    Result r = run(row.words);
    EXPECT_EQ(r.code, row.code) << row.name << "\n" << r.output;
    EXPECT_NE(r.output.find(row.text), std::string::npos) << row.name << "\n" << r.output;
  }
  // A named payload needs no name of the program.
  Result named = run({"C:\\Setup\\installer.exe", "-bin=C:\\demo.bin", "-auto"});
  EXPECT_EQ(named.code, 0) << named.output;
  fs::remove(root_.path() + "/" + win::kFaultsFile);
}

TEST_F(InstallerProgram, AttachedOverridesApplyToTheRealCommandLine) {
  writePayload();
  std::string error;
  auto block = mkpayload::buildOverrideBlock(mkpayload::parseOverrides("auto => quiet=0\n", error), error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(mkpayload::attachPayload(host("C:\\Setup\\installer.exe"), host("C:\\demo.bin"),
                                     host("C:\\Setup\\setup.exe"), &block),
            "");
  Result r = run({"C:\\Setup\\setup.exe", "-auto"});
  EXPECT_EQ(r.code, 0) << r.output;
  // quiet=0 shows the banner that -auto alone keeps quiet.
  EXPECT_NE(r.output.find("* Zubra Group installer       *"), std::string::npos) << r.output;
}

// A copy of the program whose override region holds the given block.
std::string withOverrides(std::string program, const std::vector<unsigned char>& block) {
  size_t at = program.find("_INSTALL_STATIC_CMD_OVERRIDE_");
  EXPECT_NE(at, std::string::npos);
  std::fill(program.begin() + static_cast<long>(at), program.begin() + static_cast<long>(at) + 4096, '\0');
  std::copy(block.begin(), block.end(), program.begin() + static_cast<long>(at));
  return program;
}

TEST_F(InstallerProgram, EveryExitCodeOfTheEntry) {
  const char* display = std::getenv("DISPLAY");
  const std::string savedDisplay = display ? display : "";
  ::unsetenv("DISPLAY");
  writeHost(host("C:\\logs\\install.log"), "C:\\nothing.xml\r\n");
  const ExitRow rows[] = {
      {"testRun", {"-gui=0", "-testRun"}, 0, nullptr},
      {"unsplittable", {"setup.bin"}, -1, "ERROR: Command line couldn't be parsed. Exiting!"},
      {"badDebug", {"-debug=x", "-gui=0"}, 0, "Invalid value set to argument -debug parameter"},
      {"help", {"-gui=0", "-help"}, 0, "Usage:\r\n    <installation_file> {<option>}"},
      {"badArgument", {"-auto", "-backup"}, 2, "Invalid value set to parameter 2 (backup)"},
      {"noPayload", {"-gui=0"}, -2,
       "The installer is missing the installer binary and has none specified on the command line."},
      // The window front end needs a display; without one the toolkit refuses to start.
      {"window", {}, -1, "Unable to initialize GTK+, is DISPLAY set properly?"},
      {"autoWinsOverGui", {"-auto", "-gui=1"}, -2, "The installer is missing the installer binary"},
      {"badPayload", {"-auto", "-bin=C:\\Setup\\installer.exe"}, -1, "Failed to initialize decompression."},
      {"noUninstallApp", {"-gui=0", "-uninstall=C:\\logs\\install.log"}, -1,
       "Action log and uninstall app name are required, but were not specified."},
      {"noActionLog", {"-gui=0", "-log=C:\\logs\\missing.log", "-uninstallApp=X"}, -2,
       "Unable to copy uninstaller log file (C:\\logs\\missing.log -> "},
  };
  for (const ExitRow& row : rows) {
    std::vector<std::string> words = {"C:\\Setup\\installer.exe"};
    words.insert(words.end(), row.words.begin(), row.words.end());
    Result r = run(words);
    EXPECT_EQ(r.code, row.code) << row.name << "\n" << r.output;
    if (row.text) {
      EXPECT_NE(r.output.find(row.text), std::string::npos) << row.name << "\n" << r.output;
    } else {
      EXPECT_EQ(r.output, "exit code: 0\n") << row.name;
    }
  }
  if (!savedDisplay.empty()) ::setenv("DISPLAY", savedDisplay.c_str(), 1);
}

TEST_F(InstallerProgram, ExitCodesOfTheOverrideBlockRightsAndTheChild) {
  // An override block that cannot be read, and an implication with a bad value.
  writeHost(host("C:\\Setup\\zero.exe"), withOverrides(program_, {'I', 'C', 'O', '1', 0, 0, 0, 0}));
  Result zero = run({"C:\\Setup\\zero.exe", "-gui=0"});
  EXPECT_EQ(zero.code, -1);
  EXPECT_NE(zero.output.find("Error reading command line overrides\r\nInvalid number of overrides read: 0"),
            std::string::npos)
      << zero.output;
  std::string error;
  auto block = mkpayload::buildOverrideBlock(mkpayload::parseOverrides("=> gui=x\n", error), error);
  writeHost(host("C:\\Setup\\badvalue.exe"), withOverrides(program_, block));
  Result bad = run({"C:\\Setup\\badvalue.exe", "-gui=0"});
  EXPECT_EQ(bad.code, -2);
  EXPECT_NE(bad.output.find("Invalid value set to parameter gui from override (value: x)"), std::string::npos);

  // Outside the Administrators group.
  writeHost(root_.path() + "/" + win::kTokenGroupsFile, "S-1-5-32-544\t0\n");
  Result user = run({"C:\\Setup\\installer.exe", "-gui=0"});
  EXPECT_EQ(user.code, -1);
  EXPECT_NE(user.output.find("This program requires administrator access.\nPlease restart with elevated rights."),
            std::string::npos);
  Result child = run({"C:\\Setup\\installer.exe", "-gui=0", "-child", "-log=C:\\l.log", "-uninstallApp=X"});
  EXPECT_NE(child.output.find("Could not start with administrator access.\n Please restart with elevated rights."),
            std::string::npos);
  fs::remove(root_.path() + "/" + win::kTokenGroupsFile);

  // The uninstallation child cannot be started.
  writeHost(host("C:\\logs\\install.log"), "C:\\nothing.xml\r\n");
  writeHost(root_.path() + "/" + win::kFaultsFile, "CreateProcessW\t*zethuninst_*\t5\n");
  Result unstarted = run({"C:\\Setup\\installer.exe", "-gui=0", "-log=C:\\logs\\install.log", "-uninstallApp=X"});
  EXPECT_EQ(unstarted.code, -5);
  EXPECT_NE(unstarted.output.find("Unable to create uninstall process! ("), std::string::npos) << unstarted.output;
  fs::remove(root_.path() + "/" + win::kFaultsFile);
}

}  // namespace
