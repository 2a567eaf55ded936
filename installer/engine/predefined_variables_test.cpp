/*
 * Checks the names the installer answers itself, together with the system directories and proxy
 * settings behind them, in a simulated Windows root. The first tests call the directory collection
 * directly. The fixture then wires an Installer into its own variable manager as the callback, so
 * that expanding a text goes through getValue first and the stored variables after. Proxy tests
 * write registry values, refresh the settings and expand again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "engine/engine_test_support.h"
#include "engine/installer.h"
#include "engine/system_dirs.h"
#include "system/zutils/paths.h"
#include "system/zutils/registry.h"
#include "win/registry.h"
#include "win/root.h"
#include "win/text.h"

namespace {

using engine_test::RecordingConsole;

// The first use of the collection from two threads at once builds it once.
TEST(SystemDirsCollection, FirstUseFromTwoThreads) {
  win::ScopedRoot root;
  // Sets the root up before the threads start, leaving the collection as the thing they meet on
  // first.
  win::ensureRoot();
  ZUtils::RefString a, b;
  std::thread first([&] { SystemDirsCollection::instance().getDirectory("APPDATA", a, 0); });
  // Identifier 3 and the string "APPDATA" name the same directory, so both threads must end with
  // equal paths.
  std::thread second([&] { SystemDirsCollection::instance().getDirectory(3, b, 0); });
  first.join();
  second.join();
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}

TEST(SystemDirsCollection, IdentifiersAndErrors) {
  win::ScopedRoot root;
  win::ensureRoot();
  SystemDirsCollection& dirs = SystemDirsCollection::instance();
  // A recognisable starting value: the three failing look-ups below must leave the output
  // untouched.
  ZUtils::RefString path("kept");
  ZUtils::ErrorCode e = dirs.getDirectory("", path, 0);
  EXPECT_EQ(e.code(), -1);
  EXPECT_STREQ(e.message(), "Empty system directory string ID");
  EXPECT_STREQ(e.first()->where, "SystemDirsCollection::getDirectory");
  // Lower case is unknown here, as string identifiers are matched with their case.
  e = dirs.getDirectory("program_files", path, 0);
  EXPECT_EQ(e.code(), -2);
  EXPECT_STREQ(e.message(), "Unknown system directory string ID: program_files");
  e = dirs.getDirectory(8, path, 0);
  EXPECT_STREQ(e.message(), "Unknown system directory ID: 8");
  EXPECT_EQ(path, "kept");
  ASSERT_TRUE(dirs.getDirectory("PROGRAM_FILES", path, 0).ok());
  EXPECT_EQ(path, "C:\\Program Files");
  ASSERT_TRUE(dirs.getDirectory(2, path, 0).ok());
  EXPECT_EQ(path, "C:\\Program Files\\Common Files");
  ASSERT_TRUE(dirs.getDirectory("DOCUMENTS", path, SystemDirsCollection::kCreate).ok());
  EXPECT_TRUE(ZUtils::fileExists(path.c_str()));
}

class PredefinedVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ensureRoot();
    // Sets the path the simulated system reports for the running executable; INSTALLER_DIR and
    // INSTALLER_FILE_NAME are cut from it.
    setenv("PROSKET_WIN_MODULE", "D:\\Setup\\prosket-setup.exe", 1);
    installer.setLogger(&log, 0);
    // Passing the installer as the callback is what makes the manager ask getValue; without it the
    // bracketed names would not be predefined.
    ASSERT_TRUE(installer.variables.init("HostInstallation", &installer, &log).ok());
    std::string xml =
        "<RirevEzoraInstallation><ProductDesc><Fullname>Prosket</Fullname><Empty/></ProductDesc>"
        "</RirevEzoraInstallation>";
    ASSERT_TRUE(installer.description.parseText(xml.c_str(), static_cast<int64_t>(xml.size()), -1, 127).ok());
  }
  // The environment belongs to the whole process, so the setting must not reach later tests.
  void TearDown() override { unsetenv("PROSKET_WIN_MODULE"); }

  std::string expand(const char* text) {
    char buffer[2048];
    installer.variables.expand(text, buffer, sizeof buffer, false);
    return buffer;
  }

  // Members are destroyed in reverse order: the installer goes first, while the log it points to
  // and the root still exist.
  win::ScopedRoot root;
  RecordingConsole log;
  Installer installer;
};

TEST_F(PredefinedVariables, NamesOfTheInstaller) {
  installer.setGuiInstall(1);
  installer.setInstallerState(5);
  ZUtils::RefString::copyBounded(installer.installerFile, "E:\\media\\payload.bin", 1560);
  // Stored under the lower-case name to show that INSTALLER_STATE is answered by getValue and this
  // spelling by the table.
  installer.variables.setVariable("installer_state", "stored");
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"[GUI_INSTALL]/[gui_install]", "1/1"},
      {"[INSTALLER_STATE]", "5"},
      {"[installer_state]", "stored"},  // the exact case only
      {"[INSTALLER_DIR]", "D:\\Setup\\"},
      {"[Installer_File_Name]", "prosket-setup.exe"},
      {"[INSTALLER_BINARY_NAME]", "payload.bin"},
      {"[WX_PORT] [OPERATING_SYSTEM]", "win win"},
      {"[XML/RirevEzoraInstallation/ProductDesc/Fullname]", "Prosket"},
      {"[xml\\RirevEzoraInstallation/ProductDesc/Fullname]", "Prosket"},
      {"<[XML/RirevEzoraInstallation/ProductDesc/Empty]>", "<>"},
      {"[XML/RirevEzoraInstallation/ProductDesc/Title]", "[XML/RirevEzoraInstallation/ProductDesc/Title]"},
      {"[SHELL/PROGRAM_FILES]", "C:\\Program Files"},
      {"[shell\\COMMON_APPDATA]", "C:\\ProgramData"},
      {"[SHELL/program_files]", "[SHELL/program_files]"},
      {"[XMLX]", "[XMLX]"},
      {"[SHELLfoo]", "[SHELLfoo]"},
      {"[?INSTALLER_DIR]", "1"},
  };
  // An unresolved name stays in the text with its brackets, and "[?NAME]" yields 1 or 0 for
  // whether NAME has a value.
  for (const Case& c : cases) EXPECT_EQ(expand(c.text), c.expected) << c.text;
  // Only the "[SHELL/program_files]" case may warn, and once; "[SHELLfoo]" lacks the separator and
  // never reaches the directory look-up.
  EXPECT_EQ(log.count("WARNING: Could not obtain system directory program_files : Unknown system directory "
                      "string ID: program_files"),
            1);
  EXPECT_EQ(installer.variables.getVariable("XMLX", nullptr, 0), LookupStatus::kUndefined);
  EXPECT_EQ(installer.getValue("GUI_INSTALL", nullptr, 0), 1);
  EXPECT_EQ(installer.getValue("XML/none", nullptr, 0), 2);
  EXPECT_EQ(installer.getValue(nullptr, nullptr, 0), 2);
  char small[4];
  EXPECT_EQ(installer.getValue("INSTALLER_DIR", small, sizeof small), 1);
  // Four bytes hold three characters and the NUL, so "D:\Setup\" is cut and the call still returns
  // 1.
  EXPECT_STREQ(small, "D:\\");
  // Predefined names are never stored.
  EXPECT_EQ(installer.variables.setVariable("TEMP_DIR", "elsewhere"), -1);
  EXPECT_EQ(expand("[TEMP_DIR]"), "C:\\Users\\User\\AppData\\Local\\Temp");
  installer.setGuiInstall(0);
  EXPECT_EQ(expand("[GUI_INSTALL]"), "0");
}

// Writes one value under the current user's Internet Settings key, creating the key if needed. The
// size is in bytes, and for a string it includes the terminator.
void storeInternetSetting(const char* name, win::DWORD type, const void* data, win::DWORD size) {
  win::HKEY key = nullptr;
  std::u16string path = win::utf8ToUtf16("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
  std::u16string value = win::utf8ToUtf16(name);
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr),
            0);
  ASSERT_EQ(win::RegSetValueExW(key, value.c_str(), 0, type, static_cast<const win::BYTE*>(data), size), 0);
  win::RegCloseKey(key);
}

TEST_F(PredefinedVariables, ProxiesFromTheSystemSettings) {
  ProxySettings settings;
  // getValue asks with false, so the tests call with true after a change to have the settings read
  // again before expanding.
  getProxySettings(settings, true);  // no settings in this root
  // An empty proxy value counts as unset for "[?...]", hence 0, although the plain name still
  // expands, to nothing.
  EXPECT_EQ(expand("[?OS_HTTP_PROXY]|[OS_HTTPS_PROXY]"), "0|");

  win::DWORD enabled = 1;
  storeInternetSetting("ProxyEnable", win::REG_DWORD, &enabled, 4);
  std::u16string server = win::utf8ToUtf16("http=web:80;https=secure:443");
  // 28 characters and the terminator, two bytes each: (28 + 1) * 2 = 58.
  storeInternetSetting("ProxyServer", win::REG_SZ, server.c_str(),
                       static_cast<win::DWORD>((server.size() + 1) * 2));
  ASSERT_TRUE(getProxySettings(settings, true).ok());
  EXPECT_EQ(expand("[OS_HTTP_PROXY] [os_https_proxy] [?OS_HTTP_PROXY]"), "http://web:80 http://secure:443 1");

  // ProxyServer stays in the registry; the switch alone must be enough to empty both values.
  enabled = 0;
  storeInternetSetting("ProxyEnable", win::REG_DWORD, &enabled, 4);
  ASSERT_TRUE(getProxySettings(settings, true).ok());
  EXPECT_EQ(expand("<[OS_HTTP_PROXY]>"), "<>");
}

}  // namespace
