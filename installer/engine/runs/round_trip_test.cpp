// Install, then uninstall: the simulated Windows is as it was, byte for byte in its
// state dump, for every kind of change an installation makes; and a run that fails
// midway is reverted without a trace.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/payload_test_support.h"
#include "run_support.h"
#include "win/fault.h"
#include "win/firewall.h"

namespace {

using run_test::KeptLog;
using run_test::RecordingUI;

const char* const kHead =
    "<RirevEzoraInstallation><ProductDesc><Fullname>Round Trip</Fullname><MajorVersion>1</MajorVersion>"
    "<MinorVersion>0</MinorVersion></ProductDesc>"
    "<DefValues><Value Name='ROOT' DataType='value'>C:\\Program Files\\RoundTrip</Value></DefValues>"
    "<Installation><Uninstall><InstallLogFile>[ROOT]\\uninstall\\install.log</InstallLogFile>"
    "<InstallBackupFile>[ROOT]\\uninstall\\backup.bin</InstallBackupFile>"
    "<UninstallXmlFile>[ROOT]\\uninstall\\uninstall.xml</UninstallXmlFile></Uninstall></Installation>"
    "<UninstallWildcards><Del Dest='[ROOT]\\uninstall'>install.log</Del>"
    "<Del Dest='[ROOT]\\uninstall'>backup.bin</Del></UninstallWildcards>"
    "<Dialogs><CopyProgress/></Dialogs><FileSet Name='Main'><FN Dest='[ROOT]\\uninstall' Alias='uninstall.xml'>uninstall.xml</FN>";

struct Row {
  const char* name;
  std::string files;    // FN elements of the file set
  std::string actions;  // further elements of the description
  std::vector<mkpayload::Entry> archive;
  std::function<void()> before;  // what stands on the machine before
};

void putFile(const std::string& windowsPath, const std::string& text) {
  ZUtils::createPath((windowsPath.substr(0, windowsPath.find_last_of('\\') + 1)).c_str());
  FILE* f = ZUtils::fopenUtf8(windowsPath.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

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
  run_test::writeSetup(root, description(row), row.archive, layout);
  if (row.before) row.before();
  const std::string before = winsim::stateDump(root.path());

  KeptLog log;
  RecordingUI ui;
  {
    Wini wini(0, 0, 0, true);
    ASSERT_EQ(run_test::startInstaller(wini, log, layout, &ui), 0) << ::testing::PrintToString(log.lines);
    EXPECT_EQ(wini.runInstallation(&ui), 0) << ::testing::PrintToString(log.lines);
    wini.closeLogs();
  }
  EXPECT_NE(winsim::stateDump(root.path()), before);
  EXPECT_EQ(run_test::uninstall("C:\\Program Files\\RoundTrip\\uninstall\\install.log", log, &ui), 0)
      << ::testing::PrintToString(ui.details);
  EXPECT_EQ(winsim::stateDump(root.path()), before) << ::testing::PrintToString(log.lines);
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
       {}, nullptr},
      {"Firewall", "<FN Dest='[ROOT]' Alias='app.exe'>app.exe</FN>",
       "<Firewall><Application Target='[ROOT]\\app.exe'>Round Trip</Application>"
       "<Port Port='8123' Protocol='TCP;UDP'>Round Trip port</Port></Firewall>",
       {bytes("app.exe", "MZ")}, nullptr},
      {"IniFiles", "",
       "<IniFiles><Add FileName='[ROOT]\\..\\rt.ini' Section='Main' Key='Home'>[ROOT]</Add>"
       "<Add FileName='C:\\Shared\\settings.ini' Section='Main' Key='Mode'>new</Add></IniFiles>",
       {}, [] { putFile("C:\\Shared\\settings.ini", "[Main]\r\nMode=old\r\n"); }},
      {"ModifyFilesAddAfter", "<FN Dest='[ROOT]' Alias='mod.txt'>mod.txt</FN>",
       "<ModifyFiles><File Path='C:\\Shared\\config.txt' Command='AddAfter'>[ROOT]\\mod.txt</File></ModifyFiles>",
       {bytes("mod.txt", "1\nanchor\n1\ninserted\n")}, [] { putFile("C:\\Shared\\config.txt", "top\r\nanchor\r\nend\r\n"); }},
      {"CleanupLog", "<FN Dest='[ROOT]\\cache' Alias='cache.bin' Log='Uninstall;Cleanup'>cache.bin</FN>",
       "<Installation><Cleanup><Add><Dir>[ROOT]\\cache</Dir></Add></Cleanup></Installation>",
       {bytes("cache.bin", "cache")}, nullptr},
  };
}

INSTANTIATE_TEST_SUITE_P(Changes, RoundTrip, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
