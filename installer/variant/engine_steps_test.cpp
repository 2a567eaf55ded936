// Engine steps around the install description as each build runs them: payload
// aliases, embedded installations and the uninstall wildcards. Every row runs once
// per dialect and holds the answer of each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/payload_test_support.h"
#include "engine/runs/run_support.h"
#include "system/zutils/dialect.h"
#include "system/zutils/heap.h"
#include "system/zutils/paths.h"
#include "win/registry.h"

namespace {

using run_test::KeptLog;
using ZUtils::Dialect;

// The position in this array is the build's index throughout the tests: 0 is the main build, 1 the
// second. The two-element tables of expected answers use the same order, so changing it here would
// compare each build with the other's answers.
constexpr Dialect kBoth[] = {Dialect::kMain, Dialect::kSecond};
const char* nameOf(Dialect d) { return d == Dialect::kMain ? "main" : "second"; }

class Aliases : public payload_test::PayloadFiles {
 protected:
  // Puts the files into the description part of the payload, not the archive, because the test
  // opens its payloads with LoadDescription. The returned text is the path that payload.init
  // takes.
  std::string payloadWith(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    mkpayload::PayloadContents payload;
    for (const auto& [alias, content] : files) payload.description.push_back(payload_test::bytes(alias, content));
    return build(payload, name);
  }
};

// The main build serves "installation/file" from the embedded installation of that
// name; the second looks the whole text up in its own payload.
TEST_F(Aliases, AnAliasWithASlashIsNotSplit) {
  // The same alias carries different text in the host and in the embedded payload, so the content
  // that comes back shows which payload answered.
  struct Row {
    const char* alias;
    const char* content[2];  // main, second; null: not found
  } rows[] = {
      {"readme", {"host readme", "host readme"}},
      {"Tools/readme", {"tools readme", "own slash"}},
      {"Tools/manual", {"tools manual", nullptr}},
  };
  for (Dialect d : kBoth) {
    SCOPED_TRACE(nameOf(d));
    Installer engine;
    engine.setDialect(d);
    // The host payload holds "Tools/readme" as one literal alias. The second build finds it and
    // answers "own slash", while the main build goes to "readme" inside Tools and answers "tools
    // readme".
    std::string own = payloadWith("own.bin", {{"readme", "host readme"}, {"Tools/readme", "own slash"}});
    ASSERT_TRUE(engine.payload.init(own.c_str(), 0, DecompressManager::LoadDescription).ok());
    auto* embedded = new Installer;
    embedded->setDialect(d);
    // The name is what the main build compares with the text before the slash, so "Tools/manual"
    // reaches "manual" here. The host payload has no alias spelled "Tools/manual", so the second
    // build finds nothing.
    embedded->name = ZUtils::RefString("Tools");
    std::string nested = payloadWith("nested.bin", {{"readme", "tools readme"}, {"manual", "tools manual"}});
    ASSERT_TRUE(embedded->payload.init(nested.c_str(), 0, DecompressManager::LoadDescription).ok());
    engine.embeddedInstallers.append(embedded);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.alias);
      const char* expected = row.content[d == Dialect::kMain ? 0 : 1];
      AliasData data;
      ZUtils::ErrorCode e;
      // Both ways of reading an alias are tried with the same text, since they have to agree on
      // where it is looked up: GetAliasData fills a data and size pair, extractAlias hands out a
      // buffer.
      engine.GetAliasData(e, row.alias, data);
      int64_t size = 0;
      char* bytes = nullptr;
      ZUtils::ErrorCode extracted;
      engine.extractAlias(extracted, row.alias, size, bytes, nullptr);
      // A null expectation means that both calls must report an error. The row ends here because
      // there is no content to compare or buffer to release.
      if (!expected) {
        EXPECT_FALSE(e.ok());
        EXPECT_FALSE(extracted.ok());
        continue;
      }
      ASSERT_TRUE(e.ok()) << e.message();
      // The string is built from pointer and size, so the comparison does not depend on a
      // terminating zero after the content.
      EXPECT_EQ(std::string(data.data, static_cast<size_t>(data.size)), expected);
      ASSERT_TRUE(extracted.ok()) << extracted.message();
      EXPECT_EQ(std::string(bytes, static_cast<size_t>(size)), expected);
      // The buffer from extractAlias belongs to the caller and goes back through the library's own
      // heap. The data from GetAliasData is not released here.
      ZUtils::heapFree(bytes);
    }
  }
}

constexpr const char* kInner =
    "<RirevEzoraInstallation><ProductDesc><Fullname>Inner Part</Fullname><MajorVersion>2</MajorVersion>"
    "<MinorVersion>1</MinorVersion></ProductDesc>"
    "<DefValues><Value Name='ROOT' DataType='value'>C:\\Inner</Value></DefValues>"
    "<Installation><Uninstall><InstallLogFile>[ROOT]\\install.log</InstallLogFile>"
    "<UninstallCmd>[ROOT]\\setup.exe</UninstallCmd></Uninstall>"
    "<GlobalSettings><UpdateCleanupLog>0</UpdateCleanupLog></GlobalSettings></Installation>"
    "<UninstallDialogs><CopyProgress/></UninstallDialogs>"
    "<FileSet Name='Main'><FN Dest='[ROOT]' Alias='inner.dll'>inner.dll</FN></FileSet></RirevEzoraInstallation>";

// Any failure to open the key counts as not registered, not just a missing key. Only a successful
// open yields a handle, so only that path closes one.
bool registeredIn(win::HKEY hive) {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(hive, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Inner Part", 0,
                         win::KEY_READ, &key) != 0)
    return false;
  win::RegCloseKey(key);
  return true;
}

// Notes the embedded engine's installer state each time its run reports progress.
class StateWatch : public run_test::RecordingUI {
 public:
  void setProgress(int percent) override {
    // The state is read before the report is passed on, so each sample belongs to the moment the
    // engine reported. Without a watched engine nothing is noted and the report still reaches the
    // recording base.
    if (watched) states.push_back(watched->getInstallerState());
    run_test::RecordingUI::setProgress(percent);
  }
  // Stays null until the host has created its embedded engine; not owned.
  Installer* watched = nullptr;
  std::vector<int> states;
};

struct Embedding {
  const char* name;
  // Goes to the host's Wini constructor as its last argument: true for a machine-wide host, false
  // for a per-user one.
  bool machineWideHost;
  const char* elevated;  // WithElevatedPrivileges, or null
  // Per dialect (main, second): the failure text of initEmbeddedInstallations (empty
  // for success) and where the installed part is registered (1 HKLM, 2 HKCU).
  const char* error[2];
  // A 0 stands in the row where the initialization is expected to fail; it is never compared,
  // since that case ends before anything is installed.
  int registeredUnder[2];
};

TEST(EmbeddedInstallations, ElevationAndTheInstallerStateWhileInstalling) {
  const char* const privileges =
      "An embedded installation could not be with elevated privileges if the host installer is without privileges";
  // The main build follows the attribute and refuses an elevated part in a user host; otherwise
  // these parts land under HKCU, even in a machine-wide host. The second build accepts every row
  // and registers under HKLM, whatever the host or attribute says.
  const Embedding rows[] = {
      {"elevatedInAUserHost", false, "1", {privileges, ""}, {0, 1}},
      {"notElevatedInAMachineHost", true, "0", {"", ""}, {2, 1}},
      {"noAttributeInAUserHost", false, nullptr, {"", ""}, {2, 1}},
  };
  for (const Embedding& row : rows) {
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(std::string(row.name) + " " + nameOf(kBoth[i]));
      // Each pass has its own root, so that files and registry entries of one build cannot satisfy
      // the checks of the next.
      win::ScopedRoot root;
      ASSERT_TRUE(winsim::initRoot(root.path()));
      mkpayload::PayloadContents contents;
      contents.description.push_back(payload_test::bytes("install.xml", kInner));
      contents.archive.push_back(payload_test::bytes("inner.dll", "inner"));
      mkpayload::Layout innerLayout;
      std::string error;
      ASSERT_TRUE(mkpayload::writePayload(contents, root.path() + "/inner.bin", innerLayout, error)) << error;
      std::string element = "<InstallationBinary Alias='Inner'";
      // For a null value the attribute is left out altogether, which is a different case from
      // writing it as '0'.
      if (row.elevated) element += std::string(" WithElevatedPrivileges='") + row.elevated + "'";
      element += ">i.exe</InstallationBinary>";
      mkpayload::Layout layout;
      // The shared head ends inside an open FileSet, so that is closed before the
      // InstallationBinary element is added. "Inner" in the last argument pairs the element's
      // alias with the payload file written above.
      run_test::writeSetup(root, std::string(run_test::kHead) + "</FileSet>" + element + "</RirevEzoraInstallation>",
                           {}, layout, {{"Inner", root.path() + "/inner.bin"}});
      KeptLog log;
      StateWatch ui;
      Wini wini(0, 0, 0, row.machineWideHost);
      // The dialect is set before the description is loaded and the embedded engines are created,
      // so that all of those steps run in the build under test.
      wini.setDialect(kBoth[i]);
      wini.setLogger(&log, 3);
      ASSERT_TRUE(wini.variables.init("HostInstallation", &wini, &log).ok());
      ZUtils::ErrorCode result;
      wini.init(result, "C:\\setup.exe", layout.payloadOffset, Installer::kMakeBackups | Installer::kLoadArchive);
      // An ErrorCode tests true when it holds a failure, so ASSERT_FALSE here means the step
      // succeeded.
      ASSERT_FALSE(result) << result.message();
      ASSERT_FALSE(wini.initDecompression());
      // Runs after the host's description and decompression are ready, since the embedded parts
      // are described by the one and stored with the payload the other opens.
      ZUtils::ErrorCode e = wini.initEmbeddedInstallations();
      // A non-empty text marks the expected failure. It is searched for as a part of the message,
      // because getText also adds where the error arose.
      if (*row.error[i]) {
        ASSERT_TRUE(e);
        EXPECT_NE(std::string(ZUtils::ErrorCode::getText(e).text()).find(row.error[i]), std::string::npos)
            << ZUtils::ErrorCode::getText(e).text();
        continue;
      }
      ASSERT_FALSE(e) << ZUtils::ErrorCode::getText(e).text();
      ASSERT_EQ(wini.initialize(&ui), 0);
      ASSERT_EQ(wini.embeddedInstallers.count(), 1);
      Installer* inner = wini.embeddedInstallers[0];
      // Set only after the host's own initialize, so the samples come from the installation of the
      // embedded part alone.
      ui.watched = inner;
      ZUtils::ErrorCode installed = wini.installEmbedded("Inner", &ui);
      ASSERT_FALSE(installed) << ZUtils::ErrorCode::getText(installed).text();
      EXPECT_TRUE(ZUtils::fileExists("C:\\Inner\\inner.dll"));
      // Both hives are checked in every case. A value of 1 requires the key under HKLM and also
      // its absence under HKCU, so a part registered in both places fails.
      EXPECT_EQ(registeredIn(win::HKEY_LOCAL_MACHINE), row.registeredUnder[i] == 1);
      EXPECT_EQ(registeredIn(win::HKEY_CURRENT_USER), row.registeredUnder[i] == 2);
      // INSTALLER_STATE reads 1 while the second build's embedded part installs.
      ASSERT_FALSE(ui.states.empty());
      // Every sample must match, not just one: the second build holds the state at 1 for all
      // progress reports, the main build keeps it at 0.
      for (int state : ui.states) EXPECT_EQ(state, kBoth[i] == Dialect::kSecond ? 1 : 0);
      // The state must be back at 0 once the part is installed, in the second build as well.
      EXPECT_EQ(inner->getInstallerState(), 0);
      wini.closeLogs();
    }
  }
}

// The installation of the description's payload, in a dialect.
void install(Dialect d, const win::ScopedRoot& root, const std::string& xml, KeptLog& log, run_test::RecordingUI& ui) {
  mkpayload::Layout layout;
  run_test::writeSetup(root, xml, {}, layout);
  Wini wini(0, 0, 0, true);
  wini.setDialect(d);
  // A failed ASSERT only leaves this helper, not the test that called it. Callers therefore wrap
  // the call in ASSERT_NO_FATAL_FAILURE to stop before the uninstallation.
  ASSERT_EQ(run_test::startInstaller(wini, log, layout, &ui), 0) << ::testing::PrintToString(log.lines);
  ASSERT_EQ(wini.runInstallation(&ui), 0) << ::testing::PrintToString(log.lines);
  // Closes the logs of this run before uninstall() opens the action log with a new Wini.
  wini.closeLogs();
}

// The uninstallation of the product whose action log is at the path, in a dialect.
int uninstall(Dialect d, const char* logPath, KeptLog& log, InstallerUI* ui) {
  Wini wini(0, 0, 0, true);
  wini.setDialect(d);
  wini.setLogger(&log, 3);
  // The ASSERT macros cannot be used in a function that returns a value, so failures of the
  // preparation come back as -2 and -3. That keeps them apart from the 0 and -1 the tests expect
  // of the run itself.
  if (!wini.variables.init("HostInstallation", &wini, &log).ok()) return -2;
  ZUtils::ErrorCode result;
  wini.init(result, logPath, 0, Installer::kUninstallMode);
  if (result) return -3;
  // The actions have to be loaded from the log before runUninstallation can replay them.
  wini.initUninstallFromLog(ui, &log);
  int replayed = wini.runUninstallation(ui);
  wini.closeLogs();
  return replayed;
}

// An uninstall wildcard whose DeleteParentDirs holds takes its folder along in the
// main build; the second build knows no such attribute and leaves the folder.
TEST(UninstallWildcards, DeleteParentDirs) {
  const bool folderLeft[] = {false, true};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(nameOf(kBoth[i]));
    win::ScopedRoot root;
    ASSERT_TRUE(winsim::initRoot(root.path()));
    std::string xml = std::string(run_test::kHead) + "</FileSet></RirevEzoraInstallation>";
    // The element goes just before the closing tag in the shared head. If the head lost that tag,
    // find would give npos and insert would throw, so the test cannot pass by accident.
    xml.insert(xml.find("</UninstallWildcards>"), "<Del Dest='C:\\Cache\\Round' DeleteParentDirs='1'>*.tmp</Del>");
    // 14 is the length of "<Installation>", so exactly the opening tag is replaced by itself plus
    // the settings.
    xml.replace(xml.find("<Installation>"), 14,
                "<Installation><GlobalSettings><UpdateCleanupLog>0</UpdateCleanupLog></GlobalSettings>");
    // The file exists before the installation and is not part of it, so only the wildcard can
    // account for its removal.
    run_test::putFile("C:\\Cache\\Round\\left.tmp", "cached");
    KeptLog log;
    run_test::RecordingUI ui;
    ASSERT_NO_FATAL_FAILURE(install(kBoth[i], root, xml, log, ui));
    EXPECT_EQ(uninstall(kBoth[i], "C:\\Program Files\\RoundTrip\\uninstall\\install.log", log, &ui), 0)
        << ::testing::PrintToString(log.lines);
    EXPECT_FALSE(ZUtils::fileExists("C:\\Cache\\Round\\left.tmp"));
    // fileExists answers for folders too. The file must be gone in both builds; only the folder
    // differs.
    EXPECT_EQ(ZUtils::fileExists("C:\\Cache\\Round"), folderLeft[i]);
  }
}

// A folder the installation made that still holds runtime files at the uninstall
// stays, and the log says which and why, in both builds.
TEST(UninstallWildcards, AFolderThatStaysIsLoggedWithItsReason) {
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(nameOf(kBoth[i]));
    win::ScopedRoot root;
    ASSERT_TRUE(winsim::initRoot(root.path()));
    std::string xml = std::string(run_test::kHead) + "</FileSet></RirevEzoraInstallation>";
    KeptLog log;
    run_test::RecordingUI ui;
    ASSERT_NO_FATAL_FAILURE(install(kBoth[i], root, xml, log, ui));
    // Created after the installation, so the action log knows nothing of it. It lies two levels
    // down, which keeps logs and the product folder above it from being empty.
    run_test::putFile("C:\\Program Files\\RoundTrip\\logs\\deep\\run1.log", "running");
    const int result = uninstall(kBoth[i], "C:\\Program Files\\RoundTrip\\uninstall\\install.log", log, &ui);
    EXPECT_TRUE(ZUtils::fileExists("C:\\Program Files\\RoundTrip\\logs\\deep\\run1.log"));
    // The uninstaller's own files go even though the folder stays, so the run did its work before
    // it failed.
    EXPECT_FALSE(ZUtils::fileExists("C:\\Program Files\\RoundTrip\\uninstall\\uninstall.xml"));
    const std::string line =
        "ERROR: The folder C:\\Program Files\\RoundTrip could not be removed: it still holds files or folders";
    int logged = 0;
    // Each line that contains the text adds 1. Exactly one is required, so a message that is
    // missing and one that is repeated both fail.
    for (const std::string& l : log.lines) logged += l.find(line) != std::string::npos;
    EXPECT_EQ(logged, 1) << result << " " << ::testing::PrintToString(log.lines);
    EXPECT_EQ(result, -1);  // the uninstallation fails, and now says why
  }
}

}  // namespace
