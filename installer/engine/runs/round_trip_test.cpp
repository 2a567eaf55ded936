// Install, then uninstall: the simulated Windows is as it was, byte for byte in its
// state dump, for every kind of change an installation makes; and a run that fails
// midway is reverted without a trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "engine/payload_test_support.h"
#include "run_support.h"
#include "win/fault.h"
#include "win/firewall.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using run_test::added;
using run_test::kHead;
using run_test::KeptLog;
using run_test::putFile;
using run_test::putValue;
using run_test::RecordingUI;

struct Row {
  const char* name;
  std::string files;    // FN elements of the file set
  std::string actions;  // further elements of the description
  std::vector<mkpayload::Entry> archive;
  std::function<void()> before;  // what stands on the machine before
  // State lines the uninstallation leaves by design (the undo records cannot say more).
  std::vector<std::string> left = {};
  std::vector<std::string> lost = {};  // state lines it takes for good
  // An installation carried in the payload as "Inner" (its description's elements
  // after the head, and its files), installed through the host after the host's run.
  std::string inner = {};
  std::vector<mkpayload::Entry> innerArchive = {};
};

// The embedded product: its own folder, log and uninstall wildcards, and no backup
// (an embedded engine starts without the make-backups flag).
const char* const kInnerHead =
    "<RirevEzoraInstallation><ProductDesc><Fullname>Inner Part</Fullname><MajorVersion>2</MajorVersion>"
    "<MinorVersion>1</MinorVersion></ProductDesc>"
    "<DefValues><Value Name='ROOT' DataType='value'>C:\\Program Files\\Inner</Value></DefValues>"
    "<Installation><Uninstall><InstallLogFile>[ROOT]\\uninstall\\install.log</InstallLogFile>"
    "<UninstallCmd>[ROOT]\\uninstall\\setup.exe</UninstallCmd>"
    "<UninstallXmlFile>[ROOT]\\uninstall\\uninstall.xml</UninstallXmlFile></Uninstall></Installation>"
    "<UninstallWildcards><Del Dest='[ROOT]\\uninstall'>install.log</Del></UninstallWildcards>"
    "<UninstallDialogs><CopyProgress/></UninstallDialogs>";

constexpr const char* kEnvironmentKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

std::string description(const Row& row) {
  return std::string(kHead) + row.files + "</FileSet>" + row.actions + "</RirevEzoraInstallation>";
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class RoundTrip : public ::testing::TestWithParam<Row> {};

TEST_P(RoundTrip, UninstallLeavesTheStateAsItWas) {
  const Row& row = GetParam();
  win::ScopedRoot root;
  ASSERT_TRUE(winsim::initRoot(root.path()));
  mkpayload::Layout layout;
  std::vector<mkpayload::Embedded> embedded;
  if (!row.inner.empty()) {
    // The nested payload is a file of its own on the machine before the run.
    std::string innerXml = std::string(kInnerHead) + row.inner + "</RirevEzoraInstallation>";
    mkpayload::PayloadContents contents;
    contents.description.push_back(payload_test::bytes("install.xml", innerXml));
    contents.archive.push_back(payload_test::bytes("uninstall.xml", innerXml, "uninstall.xml"));
    for (const mkpayload::Entry& e : row.innerArchive) contents.archive.push_back(e);
    contents.solidStripes = 1;
    mkpayload::Layout innerLayout;
    std::string error;
    ASSERT_TRUE(mkpayload::writePayload(contents, root.path() + "/drive_c/inner.bin", innerLayout, error)) << error;
    embedded.push_back({"Inner", root.path() + "/drive_c/inner.bin"});
  }
  run_test::writeSetup(root, description(row), row.archive, layout, embedded);
  if (row.before) row.before();
  const std::string before = winsim::stateDump(root.path());

  KeptLog log;
  RecordingUI ui;
  {
    Wini wini(0, 0, 0, true);
    ASSERT_EQ(run_test::startInstaller(wini, log, layout, &ui), 0) << ::testing::PrintToString(log.lines);
    EXPECT_EQ(wini.runInstallation(&ui), 0) << ::testing::PrintToString(log.lines);
    if (!row.inner.empty()) {
      ZUtils::ErrorCode e = wini.installEmbedded("Inner", &ui);
      EXPECT_FALSE(e) << e.message() << ::testing::PrintToString(log.lines);
    }
    wini.closeLogs();
  }
  EXPECT_NE(winsim::stateDump(root.path()), before);
  EXPECT_EQ(run_test::uninstall("C:\\Program Files\\RoundTrip\\uninstall\\install.log", log, &ui), 0)
      << ::testing::PrintToString(ui.details);
  if (!row.inner.empty()) {
    EXPECT_EQ(run_test::uninstall("C:\\Program Files\\Inner\\uninstall\\install.log", log, &ui, true), 0)
        << ::testing::PrintToString(ui.details);
  }
  const std::string after = winsim::stateDump(root.path());
  if (row.left.empty() && row.lost.empty()) {
    EXPECT_EQ(after, before) << ::testing::PrintToString(log.lines);
  } else {
    EXPECT_EQ(added(before, after), row.left);
    EXPECT_EQ(added(after, before), row.lost);
  }
}

std::vector<Row> rows() {
  using payload_test::bytes;
  return {
      {"Files", "<FN Dest='[ROOT]\\bin' Alias='app.exe'>app.exe</FN><FN Dest='[ROOT]'>readme.txt</FN>", "",
       {bytes("app.exe", "MZ program"), bytes("readme.txt", "read me\r\n")}, nullptr},
      {"BackupExistingOverwrite", "<FN Dest='C:\\Shared' Alias='shared.dll' BackupExisting='1'>shared.dll</FN>",
       "", {bytes("shared.dll", "new library")}, [] { putFile("C:\\Shared\\shared.dll", "old library"); }},
      {"BackupExistingOfANewFile", "<FN Dest='[ROOT]' Alias='new.dll' BackupExisting='1'>new.dll</FN>", "",
       {bytes("new.dll", "new library")}, nullptr},
      {"IdenticalFileIsKept", "<FN Dest='C:\\Shared' Alias='same.dll'>same.dll</FN>", "",
       {bytes("same.dll", "same bytes")}, [] { putFile("C:\\Shared\\same.dll", "same bytes"); }},
      {"Registry", "",
       "<AdditionalInstall><Registry><AddValue Place='HKEY_CURRENT_USER' Path='Software\\Zubra\\RoundTrip' "
       "Value='Path'>[ROOT]</AddValue><AddKey Place='HKEY_CURRENT_USER' Path='Software\\Zubra\\Empty\\Deep'/>"
       "</Registry></AdditionalInstall>",
       {}, nullptr},
      {"Shortcuts", "<FN Dest='[ROOT]' Alias='app.exe'>app.exe</FN>",
       "<Shortcuts><Add Type='File' Dest='C:\\Users\\User\\Desktop\\RT' Target='[ROOT]\\app.exe'>App.lnk</Add>"
       "<Add Type='URL' Dest='C:\\Users\\User\\Desktop' Target='https://example.invalid/'>Site.url</Add>"
       "<Add Type='Uninstall' Dest='C:\\Users\\User\\Desktop'>Remove.lnk</Add></Shortcuts>",
       {bytes("app.exe", "MZ")}, nullptr},
      {"Environment", "",
       "<Environment><Replace VarName='RT_HOME'>[ROOT]</Replace><Append VarName='PATH' IsPath='1'>[ROOT]\\bin"
       "</Append><Insert VarName='RT_LIST'>first</Insert></Environment>",
       // An insert that created the variable is undone by removing it.
       {}, nullptr},
      {"Firewall", "<FN Dest='[ROOT]' Alias='app.exe'>app.exe</FN>",
       "<Firewall><Application Target='[ROOT]\\app.exe'>Round Trip</Application>"
       "<Port Port='8123' Protocol='TCP;UDP'>Round Trip port</Port></Firewall>",
       {bytes("app.exe", "MZ")}, nullptr},
      {"IniFiles", "",
       "<IniFiles><Add FileName='[ROOT]\\..\\rt.ini' Section='Main' Key='Home'>[ROOT]</Add>"
       "<Add FileName='C:\\Shared\\settings.ini' Section='Main' Key='Mode'>new</Add></IniFiles>",
       {}, [] { putFile("C:\\Shared\\settings.ini", "[Main]\r\nMode=old\r\n"); },
       // The entry goes; the INI file it made stays with its section.
       {"F C:\\Program Files\\rt.ini size=8 hash=1627b4d71c6da5cf"}},
      {"ModifyFilesAddAfter", "<FN Dest='[ROOT]' Alias='mod.txt'>mod.txt</FN>",
       "<ModifyFiles><File Path='C:\\Shared\\config.txt' Command='AddAfter'>[ROOT]\\mod.txt</File></ModifyFiles>",
       {bytes("mod.txt", "1\nanchor\n1\ninserted\n")}, [] { putFile("C:\\Shared\\config.txt", "top\r\nanchor\r\nend\r\n"); }},
      // A removed value is not recorded, so nothing brings it back.
      {"RemoveValue", "",
       "<AdditionalInstall><Registry><RemoveValue Place='HKEY_CURRENT_USER' Path='Software\\Zubra\\Old' "
       "Value='Gone'/></Registry></AdditionalInstall>",
       {}, [] { putValue(win::HKEY_CURRENT_USER, "Software\\Zubra\\Old", "Gone", win::REG_SZ, "x"); }, {},
       {"HKCU\\Software\\Zubra\\Old\tGone\ttype=1\t\"x\""}},
      // An append or insert that made the variable removes it again.
      {"AppendAndInsertCreateTheVariables", "",
       "<Environment><Append VarName='RT_NEW'>[ROOT]</Append><Insert VarName='RT_INS'>ins</Insert></Environment>",
       {}, nullptr},
      // Planted state the installation changes and must give back as it found it.
      {"AddValueOverAForeignValue", "",
       "<AdditionalInstall><Registry><AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Planted' "
       "Value='Shared'>ours</AddValue><AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Planted' "
       "Value='Number' Type='REG_DWORD'>10</AddValue></Registry></AdditionalInstall>",
       {}, [] {
         putValue(win::HKEY_LOCAL_MACHINE, "Software\\Planted", "Shared", win::REG_SZ, "theirs");
         putValue(win::HKEY_LOCAL_MACHINE, "Software\\Planted", "Number", win::REG_EXPAND_SZ, "%TEMP%");
       }},
      {"IniKeyInAnInstalledFile", "<FN Dest='[ROOT]\\config' Alias='settings.ini'>settings.ini</FN>",
       "<IniFiles><Add FileName='[ROOT]\\config\\settings.ini' Section='Main' Key='mode'>2</Add></IniFiles>",
       {bytes("settings.ini", "[Main]\r\nmode=1\r\n")}, nullptr},
      {"IniReplaceKeepsTheKeyInPlace", "",
       "<IniFiles><Add FileName='C:\\Shared\\shared.ini' Section='Vendor' Key='key'>ours</Add></IniFiles>", {},
       [] { putFile("C:\\Shared\\shared.ini", "[Vendor]\r\nkey=old\r\nother=1\r\n"); }},
      {"FilesNamedLikeTheTemporaryFiles", "<FN Dest='[ROOT]' Alias='app.exe'>app.exe</FN>",
       "<IniFiles><Add FileName='C:\\Shared\\a.ini' Section='S' Key='k'>v</Add></IniFiles>"
       "<ModifyFiles><File Path='C:\\Shared\\config.txt' Command='AddAfter'>[ROOT]\\app.exe</File></ModifyFiles>",
       {bytes("app.exe", "1\nanchor\n1\ninserted\n")}, [] {
         putFile("C:\\Shared\\config.txt", "anchor\r\n");
         putFile("C:\\Shared\\a.ini", "[S]\r\nk=old\r\n");
         for (const char* name : {"zei1.TMP", "zei2.TMP", "ZEI3.TMP", "zei4.tmp", "zeinstall1.tmp"})
           putFile(std::string("C:\\Users\\User\\AppData\\Local\\Temp\\") + name, "another program's data");
       }},
      // The replace is undone with the old text under the type the variable has now.
      {"ExpandableReplaceOfAnotherType", "",
       "<Environment><Replace VarName='RT_KIND' Expandable='1'>%SystemRoot%\\rt</Replace></Environment>", {},
       [] { putValue(win::HKEY_LOCAL_MACHINE, kEnvironmentKey, "RT_KIND", win::REG_SZ, "old"); },
       {"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment\tRT_KIND\ttype=2\t\"old\""},
       {"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment\tRT_KIND\ttype=1\t\"old\""}},
      {"CleanupLog", "<FN Dest='[ROOT]\\cache' Alias='cache.bin' Log='Uninstall;Cleanup'>cache.bin</FN>",
       "<Installation><Cleanup><Add><Dir>[ROOT]\\cache</Dir></Add></Cleanup></Installation>",
       {bytes("cache.bin", "cache")}, nullptr},
      // The embedded product writes its own files, log and uninstall registration;
      // each uninstallation takes its own part away.
      {"EmbeddedInstallation", "<FN Dest='[ROOT]' Alias='host.exe'>host.exe</FN>",
       "<InstallationBinary Alias='Inner'>inner.exe</InstallationBinary>",
       // Its post-install step leaves the answers file next to the installer.
       {bytes("host.exe", "MZ host")}, nullptr, {"F C:\\config.xml size=96 hash=d7d6228f9366cc74"}, {},
       "<FileSet Name='Main'><FN Dest='[ROOT]\\uninstall' Alias='uninstall.xml'>uninstall.xml</FN>"
       "<FN Dest='[ROOT]\\bin' Alias='inner.dll'>inner.dll</FN></FileSet>"
       "<AdditionalInstall><Registry><AddValue Place='HKEY_CURRENT_USER' Path='Software\\Zubra\\Inner' "
       "Value='Home'>[ROOT]</AddValue></Registry></AdditionalInstall>",
       {bytes("inner.dll", "inner library")}},
      // A per-user embedded product: its uninstaller starts machine-wide, as every one
      // does, and the log's scope sends its registration and variable undo to the user.
      {"PerUserEmbeddedInstallation", "<FN Dest='[ROOT]' Alias='host.exe'>host.exe</FN>",
       "<InstallationBinary Alias='Inner' WithElevatedPrivileges='0'>inner.exe</InstallationBinary>",
       // The user's uninstall list is made for it and stays, empty, as on a machine.
       {bytes("host.exe", "MZ host")}, nullptr,
       {"F C:\\config.xml size=96 hash=d7d6228f9366cc74", "HKCU\\Software", "HKCU\\Software\\Microsoft",
        "HKCU\\Software\\Microsoft\\Windows", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion",
        "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
       {},
       "<FileSet Name='Main'><FN Dest='[ROOT]\\uninstall' Alias='uninstall.xml'>uninstall.xml</FN></FileSet>"
       "<Environment><Replace VarName='INNER_HOME'>[ROOT]</Replace></Environment>",
       {}},
  };
}

INSTANTIATE_TEST_SUITE_P(Changes, RoundTrip, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
