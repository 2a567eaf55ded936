// Installations carried inside the payload: which declarations start an engine of
// their own, and where an installed one is registered.
#include <gtest/gtest.h>

#include <string>

#include "run_support.h"
#include "win/registry.h"

namespace {

using run_test::KeptLog;
using run_test::RecordingUI;

// The carried product puts one file into C:\Inner and names its InstallLogFile and UninstallCmd
// there too. Its Fullname, "Inner Part", is the last part of the Uninstall key that registeredIn
// opens, so the two texts have to change together, as do ROOT here and the C:\Inner\inner.dll path
// the test looks for.
constexpr const char* kInner =
    "<RirevEzoraInstallation><ProductDesc><Fullname>Inner Part</Fullname><MajorVersion>2</MajorVersion>"
    "<MinorVersion>1</MinorVersion></ProductDesc>"
    "<DefValues><Value Name='ROOT' DataType='value'>C:\\Inner</Value></DefValues>"
    "<Installation><Uninstall><InstallLogFile>[ROOT]\\install.log</InstallLogFile>"
    "<UninstallCmd>[ROOT]\\setup.exe</UninstallCmd></Uninstall>"
    "<GlobalSettings><UpdateCleanupLog>0</UpdateCleanupLog></GlobalSettings></Installation>"
    "<UninstallDialogs><CopyProgress/></UninstallDialogs>"
    "<FileSet Name='Main'><FN Dest='[ROOT]' Alias='inner.dll'>inner.dll</FN></FileSet></RirevEzoraInstallation>";

// The same product with no dialogs its registered uninstaller could run.
const std::string kInnerWithoutUninstallDialogs = [] {
  std::string xml = kInner;
  // This has to match the text inside kInner letter for letter. If find missed it, erase would be
  // given npos and throw std::out_of_range during static initialization, before a test could run.
  const std::string dialogs = "<UninstallDialogs><CopyProgress/></UninstallDialogs>";
  return xml.erase(xml.find(dialogs), dialogs.size());
}();

// The fields decide how far a row goes. A non-empty error ends it at initEmbeddedInstallations, a
// null install ends it once that call has succeeded, and a non-empty installError ends it at
// installEmbedded. A row with none of these goes on to the file and registry checks.
struct Declaration {
  const char* name;
  bool machineWideHost;
  std::string elements;  // the host's InstallationBinary elements
  bool carried;          // whether the payload carries "Inner"
  std::string error;     // part of the text of initEmbeddedInstallations' failure, empty for success
  const char* install;   // alias given to installEmbedded after a success, or null
  std::string installError = {};
  // At the registry checks 0 would demand that neither hive holds the key; the rows that keep it
  // end before them.
  int registeredUnder = 0;  // 1: HKLM, 2: HKCU, after installing
  // A bare pointer, so the text has to outlive the rows; both descriptions used here have static
  // storage.
  const char* inner = kInner;  // the carried installation's description
};

void PrintTo(const Declaration& row, std::ostream* out) { *out << row.name; }

// Any failure to open the key counts as not registered, not just a missing key.
bool registeredIn(win::HKEY hive) {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(hive, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Inner Part", 0,
                         win::KEY_READ, &key) != 0)
    return false;
  win::RegCloseKey(key);
  return true;
}

class EmbeddedDeclarations : public ::testing::TestWithParam<Declaration> {};

// Starts the host step by step rather than through run_test::startInstaller, so that the ErrorCode
// of initEmbeddedInstallations itself can be examined.
TEST_P(EmbeddedDeclarations, Outcome) {
  const Declaration& row = GetParam();
  win::ScopedRoot root;
  ASSERT_TRUE(winsim::initRoot(root.path()));
  std::vector<mkpayload::Embedded> embedded;
  if (row.carried) {
    mkpayload::PayloadContents contents;
    contents.description.push_back(payload_test::bytes("install.xml", row.inner));
    contents.archive.push_back(payload_test::bytes("inner.dll", "inner"));
    mkpayload::Layout layout;
    std::string error;
    ASSERT_TRUE(mkpayload::writePayload(contents, root.path() + "/inner.bin", layout, error)) << error;
    // The alias "Inner" given here is what an InstallationBinary element has to name;
    // AliasNotCarried asks for "Other" and fails for that reason.
    embedded.push_back({"Inner", root.path() + "/inner.bin"});
  }
  // The layout in the block above belongs to inner.bin. The host needs the payload offset of its
  // own setup, which writeSetup puts into this one.
  mkpayload::Layout layout;
  run_test::writeSetup(root, std::string(run_test::kHead) + "</FileSet>" + row.elements + "</RirevEzoraInstallation>",
                       {}, layout, embedded);
  KeptLog log;
  RecordingUI ui;
  Wini wini(0, 0, 0, row.machineWideHost);
  wini.setLogger(&log, 3);
  ASSERT_TRUE(wini.variables.init("HostInstallation", &wini, &log).ok());
  ZUtils::ErrorCode result;
  wini.init(result, "C:\\setup.exe", layout.payloadOffset, Installer::kMakeBackups | Installer::kLoadArchive);
  ASSERT_FALSE(result) << result.message();
  ASSERT_FALSE(wini.initDecompression());
  ZUtils::ErrorCode e = wini.initEmbeddedInstallations();
  if (!row.error.empty()) {
    ASSERT_TRUE(e);
    EXPECT_NE(std::string(ZUtils::ErrorCode::getText(e).text()).find(row.error), std::string::npos)
        << ZUtils::ErrorCode::getText(e).text();
    // The failure must also come before the inner engine reports that it is ready.
    EXPECT_FALSE(log.has("Inner: End initializing embedded installer"));
    return;
  }
  ASSERT_FALSE(e) << ZUtils::ErrorCode::getText(e).text();
  if (!row.install) return;
  // Reached by rows whose declarations were accepted; the host itself is initialized before it is
  // asked to install the inner product.
  ASSERT_EQ(wini.initialize(&ui), 0);
  ZUtils::ErrorCode installed = wini.installEmbedded(row.install, &ui);
  // These rows pass initEmbeddedInstallations and fail here: an alias that was never declared and
  // an inner product without uninstall dialogs are noticed at installation, not at start.
  if (!row.installError.empty()) {
    ASSERT_TRUE(installed);
    EXPECT_NE(std::string(ZUtils::ErrorCode::getText(installed).text()).find(row.installError), std::string::npos)
        << ZUtils::ErrorCode::getText(installed).text();
    EXPECT_FALSE(ZUtils::fileExists("C:\\Inner\\inner.dll"));  // refused before any change
    return;
  }
  ASSERT_FALSE(installed) << ZUtils::ErrorCode::getText(installed).text() << ::testing::PrintToString(log.lines);
  EXPECT_TRUE(ZUtils::fileExists("C:\\Inner\\inner.dll"));
  // Both hives are compared, so a key in the wrong hive fails the row as surely as a missing one.
  // With registeredUnder 2, HKLM must lack the key and HKCU must hold it.
  EXPECT_EQ(registeredIn(win::HKEY_LOCAL_MACHINE), row.registeredUnder == 1);
  EXPECT_EQ(registeredIn(win::HKEY_CURRENT_USER), row.registeredUnder == 2);
  wini.closeLogs();
}

const char* const kPrivileges =
    "An embedded installation could not be with elevated privileges if the host installer is without privileges";

// The elevation rows cover the attribute against the host's flag: '1' fails in a user host and
// gives HKLM in a machine-wide one, '0' gives HKCU even there, and no attribute gives HKCU or HKLM
// as the host does. Row names become test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Declarations, EmbeddedDeclarations,
    ::testing::Values(
        Declaration{"NoneDeclaredNoneCarried", false, "", false, "", nullptr},
        Declaration{"ElevatedInAUserHostFails", false,
                    "<InstallationBinary Alias='Inner' WithElevatedPrivileges='1'>i.exe</InstallationBinary>", true,
                    kPrivileges, nullptr},
        Declaration{"ElevatedInAMachineHost", true,
                    "<InstallationBinary Alias='Inner' WithElevatedPrivileges='1'>i.exe</InstallationBinary>", true,
                    "", "Inner", "", 1},
        // A condition that does not hold makes it per-user even in a machine-wide host.
        Declaration{"NotElevatedInAMachineHost", true,
                    "<InstallationBinary Alias='Inner' WithElevatedPrivileges='0'>i.exe</InstallationBinary>", true,
                    "", "Inner", "", 2},
        // Without the attribute it takes the host's flag.
        Declaration{"FollowsAUserHost", false, "<InstallationBinary Alias='Inner'>i.exe</InstallationBinary>", true,
                    "", "Inner", "", 2},
        Declaration{"FollowsAMachineHost", true, "<InstallationBinary Alias='Inner'>i.exe</InstallationBinary>", true,
                    "", "Inner", "", 1},
        Declaration{"AliasNotCarried", true, "<InstallationBinary Alias='Other'>i.exe</InstallationBinary>", true,
                    "Embedded installation with alias \"Other\" does not exist in the provided binary image file",
                    nullptr},
        Declaration{"NoFileName", true, "<InstallationBinary Alias='Inner'></InstallationBinary>", true,
                    "A tag \"InstallationBinary\" has unspecified file name of the installation binary", nullptr},
        Declaration{"NoAlias", true, "<InstallationBinary Alias=''>i.exe</InstallationBinary>", true,
                    "A tag \"InstallationBinary\" has unspecified alias of installation", nullptr},
        Declaration{"InstallingAnAliasNeverDeclared", true,
                    "<InstallationBinary Alias='Inner'>i.exe</InstallationBinary>", true, "", "Nope",
                    "Could not find embedded installer with alias \"Nope\""},
        Declaration{"WithoutUninstallDialogsRefused", true, "<InstallationBinary Alias='Inner'>i.exe</InstallationBinary>",
                    true, "", "Inner", "registers an uninstaller but has no UninstallDialogs", 0,
                    kInnerWithoutUninstallDialogs.c_str()}),
    [](const ::testing::TestParamInfo<Declaration>& info) { return std::string(info.param.name); });

}  // namespace
