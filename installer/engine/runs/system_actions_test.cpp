// The environment, INI, file-modification, shortcut and firewall steps of a run over
// the simulated Windows: what each changes, the records it writes for the
// uninstallation and the lines it shows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "run_support.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using run_test::KeptLog;
using run_test::putFile;
using run_test::RecordingUI;

enum Reader { kEnvironment, kIni, kModify, kShortcuts, kFirewall };

struct Action {
  const char* name;
  Reader reader;
  std::string elements;
  std::function<void()> before;
  int result;
  std::vector<std::string> records;  // action-log lines, in order
  std::vector<std::string> details;  // lines the interface must have shown
  std::function<void(Wini&)> after = nullptr;
  bool tokenWarning = false;  // the log warns of an unknown protocol token
};

void PrintTo(const Action& row, std::ostream* out) { *out << row.name; }

std::string readText(const std::string& windowsPath) {
  std::string text;
  if (FILE* f = ZUtils::fopenUtf8(windowsPath.c_str(), "rb")) {
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
    std::fclose(f);
  }
  return text;
}

std::string environmentValue(const char* name) {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                         0, win::KEY_READ, &key) != 0)
    return "<no key>";
  char16_t data[512] = {};
  win::DWORD size = sizeof data, type = 0;
  std::u16string wide = win::utf8ToUtf16(name);
  win::LSTATUS status =
      win::RegQueryValueExW(key, wide.c_str(), nullptr, &type, reinterpret_cast<win::BYTE*>(data), &size);
  win::RegCloseKey(key);
  return status == 0 ? win::utf16ToUtf8(data) : "<none>";
}

bool shown(const RecordingUI& ui, const std::string& line) {
  for (const std::string& d : ui.details)
    if (d == line) return true;
  return false;
}

class SystemActions : public ::testing::TestWithParam<Action> {};

TEST_P(SystemActions, ChangesRecordsAndDetails) {
  const Action& row = GetParam();
  win::ScopedRoot root;
  ASSERT_TRUE(winsim::initRoot(root.path()));
  mkpayload::Layout layout;
  run_test::writeSetup(root, std::string(run_test::kHead) + "</FileSet>" + row.elements + "</RirevEzoraInstallation>",
                       {}, layout);
  if (row.before) row.before();
  KeptLog log;
  RecordingUI ui;
  Wini wini(0, 0, 0, true);
  ASSERT_EQ(run_test::startInstaller(wini, log, layout, &ui), 0) << ::testing::PrintToString(log.lines);
  KeptLog records;
  int result = -9;
  switch (row.reader) {
    case kEnvironment: result = wini.readEnvironment(records, &ui); break;
    case kIni: result = wini.readIniFiles(records, &ui); break;
    case kModify: result = wini.readModifyFiles(records, &ui); break;
    case kShortcuts: result = wini.readShortcuts(records, &ui); break;
    case kFirewall: result = wini.readFirewall(records, &ui); break;
  }
  EXPECT_EQ(result, row.result) << ::testing::PrintToString(log.lines);
  // An expected record ending in '*' gives the start of the line only.
  ASSERT_EQ(records.lines.size(), row.records.size()) << ::testing::PrintToString(records.lines);
  for (size_t i = 0; i < row.records.size(); ++i) {
    const std::string& want = row.records[i];
    if (!want.empty() && want.back() == '*')
      EXPECT_EQ(records.lines[i].substr(0, want.size() - 1), want.substr(0, want.size() - 1));
    else
      EXPECT_EQ(records.lines[i], want);
  }
  for (const std::string& line : row.details) EXPECT_TRUE(shown(ui, line)) << line << ::testing::PrintToString(ui.details);
  if (row.after) row.after(wini);
  EXPECT_EQ(log.has("WARNING: (Firewall): Unrecognized attribute token for protocol specification"), row.tokenWarning);
  wini.closeLogs();
}

const char* const kModified = "C:\\Shared\\config.txt";
const char* const kSource = "C:\\Shared\\mod.txt";

INSTANTIATE_TEST_SUITE_P(
    Readers, SystemActions,
    ::testing::Values(
        // A removal changes the variable but is never recorded; its cleanup entry still is.
        Action{"EnvironmentRemoveIsNotRecorded", kEnvironment,
               "<Environment><Remove VarName='RT_OLD' Log='Uninstall;Cleanup'>x</Remove></Environment>",
               [] {
                 win::HKEY key = nullptr;
                 ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE,
                                                u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                                                nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
                           0);
                 const char16_t value[] = u"old";
                 win::RegSetValueExW(key, u"RT_OLD", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value),
                                     sizeof value);
                 win::RegCloseKey(key);
               },
               0, {}, {},
               [](Wini& wini) {
                 EXPECT_EQ(environmentValue("RT_OLD"), "<none>");
                 EXPECT_GE(wini.cleanupList.list(CleanupList::kEnvironmentVariables).indexOf("RT_OLD"), 0);
               }},
        // Doubled separators of a value reach the system single.
        Action{"EnvironmentValueCollapsed", kEnvironment,
               "<Environment><Replace VarName='RT_DIR' Log='None'>C:\\\\Tools\\\\\\\\bin</Replace></Environment>",
               nullptr, 0, {}, {},
               [](Wini&) { EXPECT_EQ(environmentValue("RT_DIR"), "C:\\Tools\\bin"); }},
        // IgnoreErrors: the failed entry is recorded as if done and the element goes on;
        // without it the rest of the element is skipped and later elements still run.
        Action{"IniFailureWithAndWithoutIgnoreErrors", kIni,
               "<IniFiles><Add FileName='C:\\Locked\\a.ini' Section='S' Key='K' IgnoreErrors=''>1</Add>"
               "<Add FileName='C:\\Open\\b.ini' Section='S' Key='K'>2</Add></IniFiles>"
               "<IniFiles><Add FileName='C:\\Locked\\c.ini' Section='S' Key='K'>3</Add>"
               "<Add FileName='C:\\Open\\d.ini' Section='S' Key='K'>4</Add></IniFiles>"
               "<IniFiles><Add FileName='C:\\Open\\e.ini' Section='S' Key='K'>5</Add></IniFiles>",
               [] {
                 // A folder where the INI file should be: it cannot be written.
                 ZUtils::createPath("C:\\Locked\\a.ini\\");
                 ZUtils::createPath("C:\\Locked\\c.ini\\");
                 ZUtils::createPath("C:\\Open\\");
               },
               1,
               // Each record goes to the journal before its write, the failed ones too.
               {"INI\tCREATE\tC:\\Locked\\a.ini\tS\tK\t1", "INI\tCREATE\tC:\\Open\\b.ini\tS\tK\t2",
                "INI\tCREATE\tC:\\Locked\\c.ini\tS\tK\t3", "INI\tCREATE\tC:\\Open\\e.ini\tS\tK\t5"},
               {},
               [](Wini&) {
                 EXPECT_TRUE(ZUtils::fileExists("C:\\Open\\b.ini"));
                 EXPECT_FALSE(ZUtils::fileExists("C:\\Open\\d.ini"));
                 EXPECT_TRUE(ZUtils::fileExists("C:\\Open\\e.ini"));
               }},
        // The first block's anchor is missing: no line of the file changes, the record is
        // written all the same, and the detail says so.
        Action{"ModificationWithAMissingAnchor", kModify,
               "<ModifyFiles><File Path='C:\\Shared\\config.txt' Command='AddAfter'>C:\\Shared\\mod.txt</File>"
               "</ModifyFiles>",
               [] {
                 putFile(kModified, "top\r\nend\r\n");
                 putFile(kSource, "1\nnowhere\n1\ninserted\n");
               },
               0, {"MODIFYFILE\tADDAFTER\tC:\\Shared\\config.txt\tC:\\Shared\\mod.txt"},
               {"Missing modification source C:\\Shared\\config.txt"},
               [](Wini&) { EXPECT_EQ(readText(kModified), "top\r\nend\r\n"); }},
        // A block of no anchor lines inserts where the search stands: the top of the file.
        Action{"ModificationWithNoAnchorLines", kModify,
               "<ModifyFiles><File Path='C:\\Shared\\config.txt' Command='AddAfter'>C:\\Shared\\mod.txt</File>"
               "</ModifyFiles>",
               [] {
                 putFile(kModified, "top\r\nend\r\n");
                 putFile(kSource, "0\n1\nfirst\n");
               },
               0, {"MODIFYFILE\tADDAFTER\tC:\\Shared\\config.txt\tC:\\Shared\\mod.txt"},
               {"Modifying C:\\Shared\\config.txt"},
               [](Wini& wini) {
                 EXPECT_EQ(readText(kModified), "first\r\ntop\r\nend\r\n");
                 // An inserted line edited since is kept by the undo.
                 putFile(kModified, "first, edited\r\ntop\r\nend\r\n");
                 EXPECT_TRUE(wini.undoFileModification("ADDAFTER\tC:\\Shared\\config.txt\tC:\\Shared\\mod.txt",
                                                       nullptr));
                 EXPECT_EQ(readText(kModified), "first, edited\r\ntop\r\nend\r\n");
               }},
        // Undo of an untouched insertion takes exactly its lines out.
        Action{"ModificationUndone", kModify,
               "<ModifyFiles><File Path='C:\\Shared\\config.txt' Command='AddAfter'>C:\\Shared\\mod.txt</File>"
               "<File Path='C:\\Shared\\config.txt' Command='Remove'>C:\\Shared\\mod.txt</File></ModifyFiles>",
               [] {
                 putFile(kModified, "top\r\nanchor\r\nend\r\n");
                 putFile(kSource, "1\nanchor\n2\none\ntwo\n");
               },
               0, {"MODIFYFILE\tADDAFTER\tC:\\Shared\\config.txt\tC:\\Shared\\mod.txt"}, {},
               [](Wini& wini) {
                 EXPECT_EQ(readText(kModified), "top\r\nanchor\r\none\r\ntwo\r\nend\r\n");
                 EXPECT_TRUE(wini.undoFileModification("ADDAFTER\tC:\\Shared\\config.txt\tC:\\Shared\\mod.txt",
                                                       nullptr));
                 EXPECT_EQ(readText(kModified), "top\r\nanchor\r\nend\r\n");
               }},
        // Type is case-sensitive: "file" is skipped. Two missing levels are one DIR record
        // of 2 before the shortcut's own.
        Action{"ShortcutKindsAndMissingLevels", kShortcuts,
               "<Shortcuts><Add Type='file' Dest='C:\\Links' Target='C:\\x.exe'>Skipped.lnk</Add>"
               "<Add Type='File' Dest='C:\\Deep\\Er' Target='C:\\x.exe'>App.lnk</Add></Shortcuts>",
               [] { putFile("C:\\x.exe", "MZ"); }, 0, {"DIR\t2\tC:\\Deep\\Er\\", "SHORTCUT\t*"}, {},
               [](Wini&) {
                 EXPECT_FALSE(ZUtils::fileExists("C:\\Links\\Skipped.lnk"));
                 EXPECT_TRUE(ZUtils::fileExists("C:\\Deep\\Er\\App.lnk"));
               }},
        // A port without Protocol opens both and records "TCP;UDP"; "tcp" is no token.
        Action{"FirewallPortProtocols", kFirewall,
               "<Firewall><Port Port='8123'>Both</Port><Port Port='8124' Protocol='tcp;UDP'>Udp</Port></Firewall>",
               nullptr, 0, {"FIREWALL\tPORT\t8123\tTCP;UDP\tBoth", "FIREWALL\tPORT\t8124\ttcp;UDP\tUdp"},
               {"Firewall: Added port 8123", "Firewall: Added port 8124"},
               [](Wini&) {}, true}),
    [](const ::testing::TestParamInfo<Action>& info) { return std::string(info.param.name); });

}  // namespace
