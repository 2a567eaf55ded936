/*
 * Exercises the installer object mostly without a front end: descriptions parsed from inline XML,
 * payload files built on the spot, and logs and backups written to drive C: of a scoped Windows
 * root. The description tests parse the XML first, set variables where the texts need them, and
 * then compare each getter's result code together with its buffer. The payload test gives a host
 * and an embedded installation their own files and follows an alias to the right one. The last
 * tests cover the error classes and the error list, whose output a recording front end captures.
 */
#include "engine/installer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/installer_error.h"
#include "engine/installer_ui.h"
#include "engine/path_list.h"
#include "engine/payload_test_support.h"
#include "system/zutils/paths.h"
#include "win/root.h"

namespace {

// Returns an empty string on success and the parser's message otherwise, so that a failed
// ASSERT_EQ prints the reason. The uninstall command u.exe is part of every description made here,
// and its log file is left out.
std::string describe(Installer& installer, const std::string& productDesc) {
  std::string xml = "<RirevEzoraInstallation><ProductDesc>" + productDesc +
                    "</ProductDesc><Installation><Uninstall><UninstallCmd>u.exe</UninstallCmd></Uninstall>"
                    "</Installation></RirevEzoraInstallation>";
  ZUtils::ErrorCode e =
      installer.description.parseText(xml.c_str(), static_cast<int64_t>(xml.size()), -1, 127);
  return e.ok() ? "" : e.message();
}

// A version needs at least the major and the minor number: major 3 alone gives -1, and the title
// then stays plain "Prosket". An own Title wins over Fullname. Without either the getter returns
// -1 but still fills in "Unknown title".
TEST(InstallerDescription, TitleAndVersionFromTheProductDescription) {
  struct Case {
    const char* productDesc;
    int titleResult;
    const char* title;
    int versionResult;
    const char* version;
  } cases[] = {
      {"", -1, "Unknown title", -1, ""},
      {"<Fullname>Prosket</Fullname><MajorVersion>3</MajorVersion><MinorVersion>1</MinorVersion>"
       "<MinestVersion>2</MinestVersion>",
       0, "Prosket - ver. 3.1.2", 0, "3.1.2"},
      {"<Fullname>Prosket</Fullname><MajorVersion>3</MajorVersion>", 0, "Prosket", -1, ""},
      {"<Title>Own title</Title><Fullname>Prosket</Fullname>", 0, "Own title", -1, ""},
      {"<MajorVersion>3</MajorVersion><MinorVersion>0</MinorVersion>", -1, "Unknown title", 0, "3.0"},
  };
  for (const Case& c : cases) {
    Installer installer;
    ASSERT_EQ(describe(installer, c.productDesc), "");
    char title[512] = "", version[512] = "";
    EXPECT_EQ(installer.getTitle(title, sizeof title), c.titleResult) << c.productDesc;
    EXPECT_STREQ(title, c.title) << c.productDesc;
    EXPECT_EQ(installer.getVersion(version, sizeof version), c.versionResult) << c.productDesc;
    EXPECT_STREQ(version, c.version) << c.productDesc;
  }
}

// A short buffer is no error for these getters: five bytes hold "Pros" and the ending zero, and
// the result is still 0. A null buffer, a size of zero and an element missing from the description
// all give -1.
TEST(InstallerDescription, GettersCutToTheBufferAndRefuseNone) {
  Installer installer;
  ASSERT_EQ(describe(installer, "<Fullname>Prosket Viewer</Fullname><Website>w</Website>"), "");
  char small[5];
  EXPECT_EQ(installer.getFullname(small, sizeof small), 0);
  EXPECT_STREQ(small, "Pros");
  EXPECT_EQ(installer.getFullname(nullptr, 10), -1);
  EXPECT_EQ(installer.getFullname(small, 0), -1);
  char text[64];
  EXPECT_EQ(installer.getSupportEmail(text, sizeof text), -1);
  EXPECT_EQ(installer.getInstallHelpURL(text, sizeof text), -1);
  EXPECT_EQ(installer.getUninstallCmd(text, sizeof text), 0);
  EXPECT_STREQ(text, "u.exe");
  EXPECT_EQ(installer.getInstallLogFile(text, sizeof text), -1);
}

TEST(InstallerState, NewObjectDefaults) {
  Installer installer;
  EXPECT_FALSE(installer.isUninstallMode());
  // The getter gives null on a new object, although the exitConfirmationDialog member already
  // holds its default size and colour.
  EXPECT_EQ(installer.getExitConfirmationDialog(), nullptr);
  EXPECT_EQ(installer.exitConfirmationDialog.width, 760);
  EXPECT_EQ(installer.exitConfirmationDialog.height, 520);
  EXPECT_EQ(installer.exitConfirmationDialog.backgroundColour, 0xffffffu);
  EXPECT_EQ(installer.getVariableManager(), &installer.variables);
  EXPECT_EQ(installer.getDiskSpaceEvaluator(), &installer.diskSpace);
  EXPECT_EQ(installer.getUIConfiguration()->frameless, 0);
  EXPECT_FALSE(installer.hasColourTheme());
  // A control name that was never set reads as an empty string, not as null, and so does index 12.
  EXPECT_STREQ(installer.getControlVariableName(Installer::kShouldUninstall), "");
  EXPECT_STREQ(installer.getControlVariableName(12), "");
  EXPECT_EQ(installer.cleanupList.saved, 0);
  EXPECT_EQ(installer.initFlags, Installer::kMakeBackups);
  EXPECT_EQ(installer.machineWide, 0);
  ASSERT_NE(installer.getErrorList(), nullptr);
  EXPECT_EQ(installer.getErrorList()->count(), 0);
  EXPECT_EQ(installer.setInstallerState(5), 0);
  EXPECT_EQ(installer.getInstallerState(), 5);
  // A null folder is refused with 1 here, not with the -1 of the text getters.
  EXPECT_EQ(installer.setInstallerDir(nullptr), 1);
  EXPECT_EQ(installer.setInstallerDir("C:\\Setup\\"), 0);
  char dir[64];
  EXPECT_EQ(installer.getInstallerDir(dir, sizeof dir), 0);
  EXPECT_STREQ(dir, "C:\\Setup\\");
  // The engine alone cannot run programs or make embedded installations.
  EXPECT_FALSE(installer.runProgram("x", nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr).ok());
  ZUtils::ErrorCode result;
  installer.createEmbeddedInstaller(result, InstallationRecord{}, false);
  EXPECT_FALSE(result.ok());
}

// The installer is destroyed at the end of the inner block, so reading the list afterwards shows
// that setErrorList borrows it and that the text was added to the shared list, not to a private
// one.
TEST(InstallerState, SharedErrorListIsNotOwned) {
  PathList shared;
  {
    Installer installer;
    installer.setErrorList(&shared);
    installer.getErrorList()->add("FAILED to x");
  }
  EXPECT_EQ(shared.count(), 1);
}

// One object goes through init three times, so each call also has to replace the result and state
// of the one before.
TEST(InstallerInit, UninstallModeOpensTheLog) {
  win::ScopedRoot root;
  win::ensureRoot();
  Installer installer;
  ZUtils::ErrorCode result;
  installer.init(result, "C:\\none.log", 0, Installer::kUninstallMode);
  ASSERT_FALSE(result.ok());
  // The code is the engine's own -1; the system's error number 2 appears only inside the message.
  // The search is anchored at position 0 and thus compares just the beginning, which leaves the
  // system's wording after the number open.
  EXPECT_EQ(result.code(), -1);
  EXPECT_STREQ(result.first()->where, "Installer::init");
  EXPECT_EQ(std::string(result.message())
                .rfind("Failed to open the uninstallation log file: C:\\none.log (error: (2) ", 0),
            0u)
      << result.message();
  // The mode is set even though opening the log failed, and the log's path is not taken for an
  // installer file.
  EXPECT_TRUE(installer.isUninstallMode());
  EXPECT_STREQ(installer.installerFile, "");
  FILE* f = ZUtils::fopenUtf8("C:\\there.log", "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  installer.init(result, "C:\\there.log", 0, Installer::kUninstallMode);
  EXPECT_TRUE(result.ok());
  EXPECT_NE(installer.uninstallLog, nullptr);
  EXPECT_TRUE(installer.copyFileContents("C:\\there.log", "C:\\copy.log"));
  // A copy whose source cannot be opened must not leave an empty destination behind.
  EXPECT_FALSE(installer.copyFileContents("C:\\none.log", "C:\\copy2.log"));
  EXPECT_FALSE(ZUtils::fileExists("C:\\copy2.log"));
  // Without the uninstall flag the same path argument names a payload. File name and offset are
  // kept although loading fails.
  installer.init(result, "C:\\missing.exe", 16, 0);
  ASSERT_FALSE(result.ok());
  EXPECT_STREQ(result.message(), "Failed to initialize decompression.");
  EXPECT_STREQ(installer.installerFile, "C:\\missing.exe");
  EXPECT_EQ(installer.payloadOffset, 16u);
}

// Variables are expanded when a getter is called, in titles, paths and abort messages alike, and
// the Skip attribute is evaluated as a condition.
TEST(InstallerDescription, ExpandedTextsAndTheAbortMessage) {
  Installer installer;
  ASSERT_TRUE(installer.variables.init("HostInstallation", &installer, nullptr).ok());
  installer.variables.setVariable("PRODUCT", "Prosket");
  installer.variables.setVariable("BUSY", "1");
  std::string xml =
      "<RirevEzoraInstallation><ProductDesc><Title>[PRODUCT] setup</Title>"
      "<AbortMessages><AbortInstall Skip=\"[BUSY] == 1\">Stop [PRODUCT]?</AbortInstall>"
      "<Cancel>Leave?</Cancel></AbortMessages></ProductDesc>"
      "<Installation><Uninstall><InstallLogFile>C:\\[PRODUCT]\\install.log</InstallLogFile>"
      "<UninstallCmd></UninstallCmd></Uninstall></Installation></RirevEzoraInstallation>";
  ASSERT_TRUE(installer.description.parseText(xml.c_str(), static_cast<int64_t>(xml.size()), -1, 127).ok());
  char text[64];
  EXPECT_EQ(installer.getTitle(text, sizeof text), 0);
  EXPECT_STREQ(text, "Prosket setup");
  EXPECT_EQ(installer.getInstallLogFile(text, sizeof text), 0);
  EXPECT_STREQ(text, "C:\\Prosket\\install.log");
  EXPECT_EQ(installer.getInstallLogFile(text, 8), 1);  // cut: not a usable path
  // An element that is present but empty gives 0 and an empty text, whereas a missing one gives
  // -1, as the backup file below shows.
  EXPECT_EQ(installer.getUninstallCmd(text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(installer.getInstallBackupFile(text, sizeof text), -1);

  struct Case {
    int state;
    const char* text;
    // With BUSY set to 1 the condition "[BUSY] == 1" holds, so state 1 yields skip 1. States 0 and
    // 3 take the Cancel text, which has no Skip attribute, and yield 0.
    int skip;
  } cases[] = {{1, "Stop Prosket?", 1}, {0, "Leave?", 0}, {3, "Leave?", 0}};
  for (const Case& c : cases) {
    // The old text and the -7 are marks: they would survive if getAbortMessage left an output
    // unwritten.
    ZUtils::RefString message("old");
    int skip = -7;
    installer.getAbortMessage(message, c.state, skip);
    EXPECT_EQ(message, c.text) << c.state;
    EXPECT_EQ(skip, c.skip) << c.state;
  }
  // State 5 asks for AbortBusy, which this description lacks: no text.
  ZUtils::RefString message("old");
  int skip = -7;
  installer.getAbortMessage(message, 5, skip);
  // A missing text resets the message to null instead of leaving the old one or an empty string.
  EXPECT_EQ(message.c_str(), nullptr);
  EXPECT_EQ(skip, 0);
}

// The destination is the expanded Dest folder followed by the last part of the source name.
// "[INSTDIR]//icons/" with "gfx\app.ico" becomes C:\Program Files\Prosket\icons\app.ico: slashes
// turn into backslashes, doubled ones shrink to one, and a missing one is added, as for C:\x. The
// alias AppIcon occurs twice, and the first entry wins.
TEST(InstallerDescription, AliasDestinationFromTheFileSets) {
  Installer installer;
  ASSERT_TRUE(installer.variables.init("HostInstallation", &installer, nullptr).ok());
  installer.variables.setVariable("INSTDIR", "C:\\Program Files\\Prosket");
  std::string xml =
      "<RirevEzoraInstallation><FileSet Name=\"a\"><FN Alias=\"readme\">docs/readme.txt</FN></FileSet>"
      "<FileSet Name=\"b\"><FN Alias=\"AppIcon\" Dest=\"[INSTDIR]//icons/\">gfx\\app.ico</FN>"
      "<FN Alias=\"AppIcon\" Dest=\"D:\\\">second.ico</FN><FN Alias=\"flat\" Dest=\"C:\\x\">flat.dat</FN>"
      "</FileSet></RirevEzoraInstallation>";
  ASSERT_TRUE(installer.description.parseText(xml.c_str(), static_cast<int64_t>(xml.size()), -1, 127).ok());
  char path[64] = "unchanged";
  EXPECT_EQ(installer.getAliasDestination("AppIcon", path, sizeof path), 0);
  EXPECT_STREQ(path, "C:\\Program Files\\Prosket\\icons\\app.ico");
  EXPECT_EQ(installer.getAliasDestination("flat", path, sizeof path), 0);
  EXPECT_STREQ(path, "C:\\x\\flat.dat");
  std::strcpy(path, "unchanged");
  EXPECT_EQ(installer.getAliasDestination("readme", path, sizeof path), -1);  // no Dest
  EXPECT_EQ(installer.getAliasDestination("none", path, sizeof path), -1);
  // Both failures leave the caller's buffer as it was.
  EXPECT_STREQ(path, "unchanged");
  char small[8];
  // Unlike getInstallLogFile, a cut path is still reported as 0, so the result alone does not tell
  // the caller that the path is complete.
  EXPECT_EQ(installer.getAliasDestination("flat", small, sizeof small), 0);
  EXPECT_STREQ(small, "C:\\x\\fl");
}

class InstallerPayload : public payload_test::PayloadFiles {
 protected:
  // Builds a payload whose description part holds the given texts, each under its alias, and
  // returns what build gives for it, which the test passes to init as the path.
  std::string payloadWith(const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& files) {
    mkpayload::PayloadContents contents;
    for (const auto& [alias, content] : files) {
      std::string source = host(name + "." + alias + ".src");
      // An alias may contain a slash: "Nope/readme" puts its source file into a folder of its own,
      // which has to exist before the file can be written.
      std::filesystem::create_directories(std::filesystem::path(source).parent_path());
      // The temporary stream is closed at the end of this statement, so the content is on disk
      // before build reads it.
      std::ofstream(source, std::ios::binary) << content;
      mkpayload::Entry e;
      e.alias = alias;
      e.name = alias;
      e.source.kind = mkpayload::Source::File;
      e.source.path = source;
      contents.description.push_back(e);
    }
    return build(contents, name);
  }
};

// The part before the slash picks an embedded installation by name. "Nope" matches none, so the
// whole text is looked up as an alias of the host. "Tools/missing", "/readme" and "Tools/" must
// fail and not fall back to the host's own readme.
TEST_F(InstallerPayload, AliasDataReachesEmbeddedInstallations) {
  Installer engine;
  std::string own = payloadWith("own.bin", {{"readme", "host readme"}, {"Nope/readme", "slash alias"}});
  ASSERT_TRUE(engine.payload.init(own.c_str(), 0, DecompressManager::LoadDescription).ok());
  auto* embedded = new Installer;
  embedded->name = ZUtils::RefString("Tools");
  std::string nested = payloadWith("nested.bin", {{"readme", "tools readme"}});
  ASSERT_TRUE(embedded->payload.init(nested.c_str(), 0, DecompressManager::LoadDescription).ok());
  engine.embeddedInstallers.append(embedded);

  struct Case {
    const char* alias;
    const char* content;  // null: an error
  } cases[] = {
      {"readme", "host readme"},      {"Tools/readme", "tools readme"},
      {"Nope/readme", "slash alias"}, {"Tools/missing", nullptr},
      {"/readme", nullptr},           {"Tools/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias);
    AliasData data;
    ZUtils::ErrorCode e;
    engine.GetAliasData(e, c.alias, data);
    if (!c.content) {
      EXPECT_FALSE(e.ok());
      continue;
    }
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(std::string(data.data, static_cast<size_t>(data.size)), c.content);
    int64_t size = 0;
    char* bytes = nullptr;
    // The same alias must give the same bytes in all three ways: as alias data, as a heap buffer
    // that the caller frees with heapFree, and through a sink.
    engine.extractAlias(e, c.alias, size, bytes, nullptr);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(size)), c.content);
    ZUtils::heapFree(bytes);
    payload_test::CollectSink sink;
    engine.extractAlias(e, c.alias, sink, nullptr);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(std::string(sink.bytes.begin(), sink.bytes.end()), c.content);
  }
  InstallExchangeInfo& base = engine;
  AliasData data;
  ZUtils::ErrorCode e;
  // The qualified name bypasses the engine's override and reaches the default of the interface
  // itself.
  base.InstallExchangeInfo::GetAliasData(e, "readme", data);
  EXPECT_STREQ(e.message(), "Not implemented");
  EXPECT_STREQ(e.first()->where, "InstallExchangeInfo::GetAliasData");

  // Closing the logs frees the payload tables and the files set aside for a revert.
  std::ofstream(host("kept.bak")) << "x";
  std::ofstream(host("dirs.bak")) << "x";
  std::ofstream(host("copy.tmp")) << "x";
  engine.previousInstallationBackups.append({"old", "C:\\kept.bak", "C:\\dirs.bak"});
  // A record with empty paths stands for an installation that left no backups; closing has to cope
  // with it.
  engine.previousInstallationBackups.append({"none", "", ""});
  engine.savedFileCopies.append({"C:\\file.txt", "C:\\copy.tmp"});
  engine.files.reserve(2);
  engine.closeLogs();
  EXPECT_FALSE(ZUtils::fileExists("C:\\kept.bak"));
  EXPECT_FALSE(ZUtils::fileExists("C:\\dirs.bak"));
  EXPECT_FALSE(ZUtils::fileExists("C:\\copy.tmp"));
  EXPECT_EQ(engine.previousInstallationBackups.count(), 0);
  EXPECT_EQ(engine.files.count(), 0);
  EXPECT_FALSE(engine.payload.hasFile("readme"));
}

// Temporary names on C:, as Wini makes them in the temporary folder.
class TempNames : public Installer {
 public:
  // Counts up from 1, so a test knows each name in advance: the first is C:\zeinstall1.tmp.
  int getTempFileName(char* buffer, int size) override {
    ZUtils::RefString::copyBounded(buffer, ("C:\\zeinstall" + std::to_string(++counter) + ".tmp").c_str(),
                                   size);
    return 0;
  }
  int counter = 0;
};

// The replay throws, yet the cache and the error list must already be shared by then and the
// temporary copy of the log must be removed on the way out.
TEST(InstallerState, IntegratedUninstallationSharesTheDescriptionCache) {
  win::ScopedRoot root;
  win::ensureRoot();
  FILE* f = ZUtils::fopenUtf8("C:\\app.log", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("C:\\app.xml\n", f);
  std::fclose(f);
  TempNames host;
  Installer second;
  // The log names a description that is not there: the replay cannot start.
  EXPECT_THROW(host.runIntegratedUninstallation(&second, nullptr, "App", "C:\\app.log", false), InstallerError);
  ASSERT_NE(host.appXmlData.get(), nullptr);
  EXPECT_EQ(second.appXmlData.get(), host.appXmlData.get());
  EXPECT_EQ(second.getErrorList(), host.getErrorList());
  EXPECT_FALSE(ZUtils::fileExists("C:\\zeinstall1.tmp"));  // the log's copy is gone
}

// A variable is left out when its mask shares a bit with the purposes asked for: ANSWER has mask
// 2, and 2 & 3 is not zero. Names not listed are included; a null name is not.
TEST(InstallerState, ExcludedVariables) {
  Installer installer;
  installer.excludedVariables.append({"SECRET", 1});
  installer.excludedVariables.append({"ANSWER", 2});
  EXPECT_EQ(installer.isVariableIncluded("SECRET", 1), 0);
  EXPECT_EQ(installer.isVariableIncluded("SECRET", 2), 1);
  EXPECT_EQ(installer.isVariableIncluded("ANSWER", 3), 0);
  EXPECT_EQ(installer.isVariableIncluded("OTHER", 3), 1);
  EXPECT_EQ(installer.isVariableIncluded(nullptr, 3), 0);
}

// The formatted text would be 5001 characters long, so the cut also loses the "!". A copy carries
// the same text, and the message can be read through the base class, also in a catch.
TEST(InstallerErrors, MessagesAreCutTo4095Characters) {
  std::string longText(5000, 'e');
  InstallerError error("%s!", longText.c_str());
  EXPECT_EQ(std::strlen(error.getMessage()), 4095u);
  NonFatalError nonFatal("Error(%d)", -5);
  const GenericError& base = nonFatal;
  EXPECT_STREQ(base.getMessage(), "Error(-5)");
  InstallerError copy = error;
  EXPECT_EQ(std::strlen(copy.getMessage()), 4095u);
  try {
    throw InstallerError("ERROR: %s", "thrown");
  } catch (const GenericError& caught) {
    EXPECT_STREQ(caught.getMessage(), "ERROR: thrown");
  }
}

// Marks a flushed line with "!" and a null text with "<null>", so that text and flag can be
// compared as one string.
class FlushRecorder : public InstallerUI {
 public:
  void refresh() override { ++refreshes; }
  void addDetailText(const char* text, int flush) override {
    lines.push_back((text ? std::string(text) : "<null>") + (flush ? "!" : ""));
  }
  int refreshes = 0;
  std::vector<std::string> lines;
};

// Null is not added, so the list holds "0" to "33" and the long text, which is cut to 1559
// characters: 35 in all. Showing them gives 37 lines: the title, the 35 texts and a closing null
// line with a flush. Texts 0 and 32 are flushed too, text 1 is not.
TEST(PathListShow, TitleEveryTextAndAFinalFlush) {
  PathList list;
  list.add(nullptr);
  for (int i = 0; i < 34; ++i) list.add(std::to_string(i).c_str());
  list.add(std::string(2000, 'x').c_str());
  ASSERT_EQ(list.count(), 35);
  EXPECT_EQ(std::strlen(list.get(34)), 1559u);
  EXPECT_EQ(list.get(35), nullptr);
  FlushRecorder ui;
  list.show(&ui, "Installation errors summary:");
  ASSERT_EQ(ui.lines.size(), 37u);
  EXPECT_EQ(ui.lines[0], "Installation errors summary:");
  EXPECT_EQ(ui.lines[1], "0!");
  EXPECT_EQ(ui.lines[2], "1");
  EXPECT_EQ(ui.lines[33], "32!");
  EXPECT_EQ(ui.lines[36], "<null>!");
  EXPECT_EQ(ui.refreshes, 36);
  list.show(nullptr, "t");  // nothing to show on
}

}  // namespace
