#include "engine/installer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/installer_error.h"
#include "engine/installer_ui.h"
#include "engine/path_list.h"
#include "system/zutils/paths.h"
#include "win/root.h"

namespace {

std::string describe(Installer& installer, const std::string& productDesc) {
  std::string xml = "<RirevEzoraInstallation><ProductDesc>" + productDesc +
                    "</ProductDesc><Installation><Uninstall><UninstallCmd>u.exe</UninstallCmd></Uninstall>"
                    "</Installation></RirevEzoraInstallation>";
  ZUtils::ErrorCode e =
      installer.description.parseText(xml.c_str(), static_cast<int64_t>(xml.size()), -1, 127);
  return e.ok() ? "" : e.message();
}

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
  EXPECT_EQ(installer.initFlags, Installer::kMakeBackups);
  EXPECT_EQ(installer.machineWide, 0);
  ASSERT_NE(installer.getErrorList(), nullptr);
  EXPECT_EQ(installer.getErrorList()->count(), 0);
  EXPECT_EQ(installer.setInstallerState(5), 0);
  EXPECT_EQ(installer.getInstallerState(), 5);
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

TEST(InstallerState, SharedErrorListIsNotOwned) {
  PathList shared;
  {
    Installer installer;
    installer.setErrorList(&shared);
    installer.getErrorList()->add("FAILED to x");
  }
  EXPECT_EQ(shared.count(), 1);
}

TEST(InstallerInit, UninstallModeOpensTheLog) {
  win::ScopedRoot root;
  win::ensureRoot();
  Installer installer;
  ZUtils::ErrorCode result;
  installer.init(result, "C:\\none.log", 0, Installer::kUninstallMode);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.code(), -1);
  EXPECT_STREQ(result.first()->where, "Installer::init");
  EXPECT_EQ(std::string(result.message())
                .rfind("Failed to open the uninstallation log file: C:\\none.log (error: (2) ", 0),
            0u)
      << result.message();
  EXPECT_TRUE(installer.isUninstallMode());
  EXPECT_STREQ(installer.installerFile, "");
  FILE* f = ZUtils::fopenUtf8("C:\\there.log", "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  installer.init(result, "C:\\there.log", 0, Installer::kUninstallMode);
  EXPECT_TRUE(result.ok());
  EXPECT_NE(installer.uninstallLog, nullptr);
  EXPECT_TRUE(installer.copyFileContents("C:\\there.log", "C:\\copy.log"));
  EXPECT_FALSE(installer.copyFileContents("C:\\none.log", "C:\\copy2.log"));
  EXPECT_FALSE(ZUtils::fileExists("C:\\copy2.log"));
  installer.init(result, "C:\\missing.exe", 16, 0);
  ASSERT_FALSE(result.ok());
  EXPECT_STREQ(result.message(), "Failed to initialize decompression.");
  EXPECT_STREQ(installer.installerFile, "C:\\missing.exe");
  EXPECT_EQ(installer.payloadOffset, 16u);
}

TEST(InstallerErrors, MessagesAreCutTo4095Characters) {
  std::string longText(5000, 'e');
  InstallerError error("%s!", longText.c_str());
  EXPECT_EQ(std::strlen(error.getMessage()), 4095u);
  NonFatalError nonFatal("Error(%d)", -5);
  const GenericError& base = nonFatal;
  EXPECT_STREQ(base.getMessage(), "Error(-5)");
}

class FlushRecorder : public InstallerUI {
 public:
  void refresh() override { ++refreshes; }
  void addDetailText(const char* text, int flush) override {
    lines.push_back((text ? std::string(text) : "<null>") + (flush ? "!" : ""));
  }
  int refreshes = 0;
  std::vector<std::string> lines;
};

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
