/*
 * Checks parts of Wini that need little preparation: its settings, temporary file names, opening
 * the help address, embedded installers and the integrated uninstall. The first two tests build a
 * Wini directly; the others take one from the shared fixture, with its simulated root and
 * recording log. Failures arrive in different ways, as a result value, an error code or a thrown
 * InstallerError, and each test looks for the way its method uses. Where files are involved, the
 * simulated disk is examined as well as the result.
 */
#include "system/wini.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "engine/installer_error.h"
#include "engine/payload_test_support.h"
#include "system/wini_test_support.h"
#include "win/dump.h"
#include "win/fault.h"
#include "win/files.h"
#include "win/shell_execute.h"

namespace {

using namespace wini_test;

TEST(WiniConfigFile, EmptyUntilSetAndCutToItsBuffer) {
  Wini wini(0, 0, 0, true);
  // Starts as x, so that the empty text below must have been written by the call.
  char buffer[4000] = "x";
  EXPECT_TRUE(wini.getConfigFile(buffer, sizeof buffer));
  EXPECT_STREQ("", buffer);
  std::string longPath(2000, 'p');
  wini.setConfigFile(longPath.c_str());
  EXPECT_TRUE(wini.getConfigFile(buffer, sizeof buffer));
  // The buffer has room for 4000, so the cut to 1559 characters is Wini's own limit and not the
  // caller's.
  EXPECT_EQ(longPath.substr(0, 1559), buffer);
  char small[5];
  EXPECT_TRUE(wini.getConfigFile(small, sizeof small));
  // Five bytes hold four characters and the terminating null; a cut still counts as success.
  EXPECT_STREQ("pppp", small);
  EXPECT_TRUE(wini.getConfigFile(small, 0));
  wini.setConfigFile(nullptr);
  EXPECT_TRUE(wini.getConfigFile(buffer, sizeof buffer));
  // Setting null left the earlier path in place, as its length shows.
  EXPECT_EQ(1559u, std::string(buffer).size());
}

TEST(WiniConstruction, KeepsItsSettingsAndTheMachineWideFlag) {
  // The arguments are, in order, the debug level, the gui setting, the ignore-errors setting and
  // the machine-wide flag.
  Wini machine(3, 1, 1, true);
  EXPECT_TRUE(machine.isMachineWide());
  EXPECT_EQ(machine.debugLevel, 3);
  EXPECT_EQ(machine.gui, 1);
  EXPECT_EQ(machine.ignoreErrors, 1);
  EXPECT_EQ(machine.threadManager, nullptr);
  EXPECT_FALSE(Wini(0, 0, 0, false).isMachineWide());
  EXPECT_FALSE(machine.isUninstallMode());
  EXPECT_EQ(machine.getErrorList()->count(), 0);
}

class WiniSimple : public WiniTest {};

std::string lowered(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, which a plain char can hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Each name is taken by creating its file exclusively: another program's files of the
// same form (any case) are never handed out, and the names differ.
TEST_F(WiniSimple, TemporaryNamesAreCreatedAndNeverAnotherProgramsFile) {
  char probe[1560];
  ASSERT_EQ(wini.getTempFileName(probe, sizeof probe), 0);
  // The probe reveals the folder in use. Adding 1 keeps the trailing backslash, so names can be
  // appended directly.
  const std::string folder = std::string(probe).substr(0, std::string(probe).rfind('\\') + 1);
  std::set<std::string> planted;
  for (int n = 1; n <= 0xFFFF; n += 1) {
    char name[32];
    // The case alternates with the number: 10 gives ZEIA.tmp and 11 gives zeiB.TMP.
    std::snprintf(name, sizeof name, n % 2 ? "zei%X.TMP" : "ZEI%X.tmp", n);
    // Numbers 1 to 64 and the 675 multiples of 97 up to 65535 are planted, 739 at most.
    if (n > 64 && n % 97 != 0) continue;  // the low numbers all, then a sample
    std::u16string wide = win::utf8ToUtf16(folder + name);
    win::HANDLE h = win::CreateFileW(wide.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW,
                                     win::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == win::INVALID_HANDLE_VALUE) continue;  // the probe's own name
    win::CloseHandle(h);
    planted.insert(lowered(folder + name));
  }
  char first[1560], second[1560];
  ASSERT_EQ(wini.getTempFileName(first, sizeof first), 0);
  ASSERT_EQ(wini.getTempFileName(second, sizeof second), 0);
  EXPECT_STRNE(first, second);
  for (const char* name : {probe, first, second}) {
    // 36 is the length of this prefix, 33 for the folder and 3 for zei.
    EXPECT_EQ(std::strncmp(name, "C:\\Users\\User\\AppData\\Local\\Temp\\zei", 36), 0) << name;
    EXPECT_EQ(planted.count(lowered(name)), 0u) << name;
    std::u16string wide = win::utf8ToUtf16(name);
    // The file must already exist when the name is returned; that is what keeps the name reserved.
    EXPECT_NE(win::GetFileAttributesW(wide.c_str()), win::INVALID_FILE_ATTRIBUTES) << name;
  }
  char cut[10];
  // Nine characters and the terminating null fit. The call still reports success, although the cut
  // name is no longer that of the file.
  ASSERT_EQ(wini.getTempFileName(cut, sizeof cut), 0);
  EXPECT_STREQ(cut, "C:\\Users\\");
}

TEST_F(WiniSimple, HelpAddressOpensThroughTheShell) {
  // Must come before describe, which supplies the address; until then the call fails with a
  // warning.
  EXPECT_FALSE(wini.openHelpURL());
  EXPECT_EQ(console.lines,
            std::vector<std::string>{"WARNING: No help url is specified in the installation!"});
  describe(productXml("<InstallHelpURL>https://zubra.example/help</InstallHelpURL>"));
  EXPECT_TRUE(wini.openHelpURL());
  EXPECT_EQ(win::dumpShellExecutes(root.path()), "42\topen\thttps://zubra.example/help\t\t\t1\n");
  // A failing shell is reported by the result only.
  win::addFault("ShellExecute", "*zubra*", 5);
  EXPECT_FALSE(wini.openHelpURL());
  // Still only the warning from the first call.
  EXPECT_EQ(console.lines.size(), 1u);
}

TEST_F(WiniSimple, EmbeddedInstallerIsKeptOnlyWhenItsInitialisationSucceeds) {
  InstallationRecord record;
  std::strcpy(record.header.alias, "Redist");
  // The host's payload file is missing: the new object is not kept (and deleted).
  ZUtils::ErrorCode result;
  wini.createEmbeddedInstaller(result, record, false);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(wini.embeddedInstallers.count(), 0);

  // A host payload whose installations block holds a nested payload with a product.
  mkpayload::PayloadContents nested;
  nested.description.push_back(payload_test::bytes(
      "install.xml", "<RirevEzoraInstallation><ProductDesc><Fullname>Redist</Fullname></ProductDesc><DefValues/>"
                     "</RirevEzoraInstallation>"));
  mkpayload::Layout layout;
  std::string error;
  ASSERT_TRUE(mkpayload::writePayload(nested, root.path() + "/nested.bin", layout, error)) << error;
  mkpayload::PayloadContents setup;
  setup.description.push_back(payload_test::bytes("install.xml", "<RirevEzoraInstallation/>"));
  // The alias given here is the one extractInstallationFile and findEmbeddedInstaller look for
  // below.
  setup.embedded.push_back({"Redist", root.path() + "/nested.bin"});
  // This path on the host is C:\setup.exe in the simulated Windows. The layout is filled anew, so
  // the offset used below belongs to the setup file and not to the nested payload.
  ASSERT_TRUE(mkpayload::writePayload(setup, root.path() + "/drive_c/setup.exe", layout, error)) << error;
  std::strcpy(wini.installerFile, "C:\\setup.exe");
  ASSERT_TRUE(wini.payload
                  .init("C:\\setup.exe", static_cast<int64_t>(layout.payloadOffset),
                        DecompressManager::LoadDescription | DecompressManager::LoadInstallations)
                  .ok());
  int64_t size = 0;
  const uint8_t* data = nullptr;
  // Fills the record from the payload, in place of the one above that had only its alias set.
  ASSERT_TRUE(wini.payload.extractInstallationFile("Redist", size, data, record).ok());
  wini.createEmbeddedInstaller(result, record, false);
  ASSERT_TRUE(result.ok()) << result.message();
  ASSERT_EQ(wini.embeddedInstallers.count(), 1);
  auto* embedded = dynamic_cast<Wini*>(wini.embeddedInstallers[0]);
  ASSERT_NE(embedded, nullptr);
  // The host is machine-wide, but the embedded installer does not take that over here.
  EXPECT_FALSE(embedded->isMachineWide());
  EXPECT_EQ(embedded->name, "Redist");
  EXPECT_EQ(embedded->logSink, &console);
  // The result is an index into embeddedInstallers, with -1 for an unknown name.
  EXPECT_EQ(wini.findEmbeddedInstaller("Redist"), 0);
  EXPECT_EQ(wini.findEmbeddedInstaller("Other"), -1);
}

TEST_F(WiniSimple, IntegratedUninstallNeedsALogAndRemovesItsCopy) {
  // A missing name gives -1; the cases below throw instead.
  EXPECT_EQ(wini.runIntegratedUninstall(&ui, nullptr, nullptr, true), -1);
  // Neither registered nor given a log: the engine's error.
  try {
    wini.runIntegratedUninstall(&ui, "Gone", nullptr, false);
    FAIL() << "no error";
  } catch (const InstallerError& e) {
    EXPECT_STREQ(e.getMessage(), "ERROR: Obtaining actionlog filename for \"Gone\"");
  }
  try {
    wini.runIntegratedUninstall(&ui, "Gone", "C:\\missing.log", false);
    FAIL() << "no error";
  } catch (const InstallerError& e) {
    EXPECT_STREQ(e.getMessage(), "ERROR: Unable to copy temporary log file for uninstallation of Gone");
  }
  std::u16string log = u"C:\\old.log";
  win::HANDLE f = win::CreateFileW(log.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                   win::FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, win::INVALID_HANDLE_VALUE);
  win::CloseHandle(f);
  // Taken after the empty log was written, so the comparison at the end shows both that the log is
  // still there and that no copy is left.
  std::string before = win::dumpState(root.path());
  // A log that names no description cannot be replayed, and the temporary copy of
  // the log is gone again.
  try {
    wini.runIntegratedUninstall(&ui, "Old", "C:\\old.log", true);
    FAIL() << "no error";
  } catch (const InstallerError& e) {
    EXPECT_STREQ(e.getMessage(), "ERROR: Unable to obtain installation file from action log");
  }
  EXPECT_EQ(win::dumpState(root.path()), before);
}

}  // namespace
