/*
 * Tests two readers of an installation log and the lookup of a value in an application's XML
 * description. The LogVariables tests write log text to C:\install.log or another file under a
 * scoped root, run the reader over it and check the variables, the result, the console lines or
 * the thrown message. The AppXmlData tests replace the registry lookup with a counting override,
 * so the path from application name to log, from the log's first line to the XML file, and from
 * there to the cache can be followed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/engine_test_support.h"
#include "engine/installer.h"
#include "engine/installer_error.h"
#include "system/zutils/paths.h"
#include "win/root.h"

namespace {

using engine_test::RecordingConsole;

void writeFile(const char* path, const std::string& text) {
  // Binary mode keeps the line ends as given, so a test chooses between \r\n and a bare \n itself.
  FILE* f = ZUtils::fopenUtf8(path, "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

class LogVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    win::ensureRoot();
    installer.setLogger(&log, 0);
    ASSERT_TRUE(installer.variables.init("HostInstallation", &installer, &log).ok());
  }
  // readLogVariables over a log with this text; the thrown message, or "".
  std::string read(const std::string& text, int* result = nullptr) {
    // Each call overwrites the same file, so a test can read several logs in turn while the
    // variables set earlier stay in the installer.
    writeFile("C:\\install.log", text);
    FILE* f = ZUtils::fopenUtf8("C:\\install.log", "rb");
    std::string thrown;
    try {
      int r = installer.readLogVariables(f);
      // Reached only when nothing was thrown; after a throw the caller's result keeps its earlier
      // value.
      if (result) *result = r;
    } catch (const InstallerError& e) {
      thrown = e.getMessage();
    }
    std::fclose(f);
    return thrown;
  }
  std::string value(const char* name) {
    // The marker tells a variable that was never set from one set to an empty text, provided the
    // lookup leaves the buffer alone.
    char buffer[2048] = "<undefined>";
    installer.variables.getVariable(name, buffer, sizeof buffer);
    return buffer;
  }

  // Members are destroyed in reverse order, so the installer goes first, while the console it was
  // given a pointer to and the root still exist.
  win::ScopedRoot root;
  RecordingConsole log;
  Installer installer;
};

TEST_F(LogVariables, ReadsTheVariableBlock) {
  installer.variables.setVariable("KEPT", "before");
  int result = -1;
  // The count of 4 covers INSTDIR, KEPT, BROKEN and MODE: malformed lines use up the count too,
  // and the DIR line after them is not read as a variable. Text after a second tab in the value is
  // dropped, so MODE is "full".
  EXPECT_EQ(read("C:\\uninstall.xml\r\nC:\\backup.bin\r\nNUMVARS\t4\r\nVAR\tINSTDIR\tC:\\Prosket  \r\n"
                 "VAR\tKEPT\t\r\nVAR\tBROKEN value\r\nVAR\tMODE\tfull\tignored\r\nDIR\tC:\\Prosket\r\n",
                 &result),
            "");
  // Two lines are malformed, yet the result is 1: it says that there were format errors, not how
  // many.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(value("INSTDIR"), "C:\\Prosket");  // trailing white space removed
  EXPECT_EQ(value("KEPT"), "before");          // an empty value is a format error
  EXPECT_EQ(value("MODE"), "full");
  // The quoted line has lost its last tab: trailing white space is cut before the fields are
  // split, which is why an empty value looks like a missing one.
  EXPECT_EQ(log.count("ERROR: Format error in variable format in log file (Read buff: VAR\tKEPT)"), 1);
  EXPECT_EQ(log.count("ERROR: Format error in variable format in log file (Read buff: VAR\tBROKEN value)"),
            1);

  // The count may stand on the first line, and bare \n line ends are accepted.
  EXPECT_EQ(read("NUMVARS\t1\nVAR\tA\t1\n", &result), "");
  EXPECT_EQ(result, 0);
}

TEST_F(LogVariables, FatalLogsThrow) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"C:\\u.xml\r\nno count here\r\n", "ERROR: No variable number found in the provided log file!"},
      {"NUMVARS 3\r\n", "ERROR: Error parsing the number of variables in log file!"},
      {"NUMVARS\tmany\r\n", "ERROR: Error parsing the number of variables in log file!"},
      {"NUMVARS\t3\r\nVAR\tA\t1\r\n", "ERROR: Encountered EOF before expected number of variables (3)!"},
  };
  // A line that starts with NUMVARS but has a blank for the tab, or no number after it, gets
  // another message than a log without such a line.
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.message) << c.text;
  try {
    installer.readLogVariables(nullptr);
    ADD_FAILURE();
  } catch (const InstallerError& e) {
    EXPECT_STREQ(e.getMessage(), "ERROR: Invalid file handle for reading values from log!");
  }
}

TEST_F(LogVariables, OverlongFieldsAreCutAtTheirCapacity) {
  std::string name(1500, 'N'), longValue(1800, 'v'), line(3000, 'x');
  int result = -1;
  // The count of 4 includes the line of 3000 characters. Were its tail taken as a further line,
  // the count would run out before AFTER.
  EXPECT_EQ(read("NUMVARS\t4\nVAR\t" + name + "\tshort\nVAR\tLONG\t" + longValue + "\n" + line +
                     "\nVAR\tAFTER\t1\n",
                 &result),
            "");
  // The name is stored under its first 1023 characters, so the lookup must use the cut name.
  EXPECT_EQ(value(name.substr(0, 1023).c_str()), "short");
  EXPECT_EQ(value("LONG"), longValue.substr(0, 1559));
  // The over-long line is one malformed line: its tail is not read as a line of its own.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(value("AFTER"), "1");

  writeFile("C:\\other.log", "NUMVARS\t2\nVAR\t" + name + "\tcut\nVAR\tLONG\t" + longValue + "\n");
  char buffer[2048];
  EXPECT_TRUE(
      installer.findLogVariable("C:\\other.log", name.substr(0, 1023).c_str(), buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "cut");
  // The caller's size counts the terminator: 10 bytes hold nine characters.
  EXPECT_TRUE(installer.findLogVariable("C:\\other.log", "LONG", buffer, 10));
  EXPECT_STREQ(buffer, "vvvvvvvvv");
}

TEST_F(LogVariables, FindsOneVariableInAnotherLog) {
  writeFile(
      "C:\\other.log",
      "C:\\u.xml\nC:\\b.bin\nNUMVARS\t3\nVAR\tEMPTY\t\nVAR\tINSTDIR\tD:\\Other\nVAR\tZ\t1\nVAR\tLATE\tx\n");
  char buffer[64];
  // The count of 3 takes in EMPTY, INSTDIR and Z, so LATE is out of reach. Names are compared with
  // case, and a variable without a value counts as not found.
  EXPECT_TRUE(installer.findLogVariable("C:\\other.log", "INSTDIR", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "D:\\Other");
  EXPECT_FALSE(installer.findLogVariable("C:\\other.log", "instdir", buffer, sizeof buffer));
  EXPECT_FALSE(installer.findLogVariable("C:\\other.log", "EMPTY", buffer, sizeof buffer));
  EXPECT_FALSE(installer.findLogVariable("C:\\other.log", "LATE", buffer, sizeof buffer));  // past the count
  // Unlike readLogVariables, this search reports a missing file, a null path or an absent count as
  // false and does not throw.
  EXPECT_FALSE(installer.findLogVariable("C:\\missing.log", "INSTDIR", buffer, sizeof buffer));
  EXPECT_FALSE(installer.findLogVariable(nullptr, "INSTDIR", buffer, sizeof buffer));
  writeFile("C:\\nocount.log", "VAR\tINSTDIR\tx\n");
  EXPECT_FALSE(installer.findLogVariable("C:\\nocount.log", "INSTDIR", buffer, sizeof buffer));
}

// Finds the action log of a registered application in a table of its own.
class Registered : public Installer {
 public:
  bool getUninstallLogFromCommand(const char* appName, char* buffer, int size) override {
    // Counted before the name is checked, so lookups that fail are included.
    ++lookups;
    if (std::string(appName) != "Other") return false;
    ZUtils::RefString::copyBounded(buffer, "C:\\Other\\install.log", size);
    return true;
  }
  int lookups = 0;
};

TEST(AppXmlData, ReadsOnceAndAnswersFromTheCache) {
  win::ScopedRoot root;
  win::ensureRoot();
  ZUtils::createPath("C:\\Other");
  // The first line names the XML file; its trailing blank and tab must be removed or the file
  // would not be found.
  writeFile("C:\\Other\\install.log", "C:\\Other\\uninstall.xml \t\r\nC:\\Other\\backup.bin\r\n");
  writeFile("C:\\Other\\uninstall.xml",
            "<RirevEzoraInstallation><ProductDesc><Fullname>Other</Fullname></ProductDesc></"
            "RirevEzoraInstallation>");
  Registered installer;
  ZUtils::RefString value("old");
  ASSERT_TRUE(installer.getAppXMLData("Other", "RirevEzoraInstallation/ProductDesc/Fullname", value).ok());
  EXPECT_EQ(value, "Other");
  // A path without a match is an error with a negative code, and the value left by the previous
  // call is cleared.
  ZUtils::ErrorCode e = installer.getAppXMLData("Other", "RirevEzoraInstallation/Nothing", value);
  EXPECT_LT(e.code(), 0);
  EXPECT_STREQ(
      e.message(),
      "Could not find the requested data in the installation XML file (RirevEzoraInstallation/Nothing)");
  EXPECT_EQ(value.c_str(), nullptr);
  // The second call reads no file: the log deleted after the first call still answers.
  std::remove((root.path() + "/drive_c/Other/install.log").c_str());
  std::remove((root.path() + "/drive_c/Other/uninstall.xml").c_str());
  ASSERT_TRUE(installer.getAppXMLData("Other", "RirevEzoraInstallation/ProductDesc/Fullname", value).ok());
  EXPECT_EQ(value, "Other");
  // Checked before the "Unknown" call below, which would need a lookup of its own.
  EXPECT_EQ(installer.lookups, 1);
  // An application that is not registered: success and an empty value.
  ASSERT_TRUE(installer.getAppXMLData("Unknown", "RirevEzoraInstallation", value).ok());
  EXPECT_EQ(value.c_str(), nullptr);
  // The second installer of an integrated uninstallation shares the cache.
  Registered second;
  second.appXmlData = installer.appXmlData;
  ASSERT_TRUE(second.getAppXMLData("Other", "RirevEzoraInstallation/ProductDesc/Fullname", value).ok());
  // No lookup took place and both files are gone by now, so the answer can only come from the
  // cache assigned above.
  EXPECT_EQ(second.lookups, 0);
}

TEST(AppXmlData, UnreadableLogsAndDescriptions) {
  win::ScopedRoot root;
  win::ensureRoot();
  Registered installer;
  ZUtils::RefString value;
  // The three stages fail in turn: no log, an empty log, then a log naming a broken XML file. Each
  // call gives a new error for the same application, so a failure is not kept in the cache.
  ZUtils::ErrorCode e = installer.getAppXMLData("Other", "x", value);
  EXPECT_EQ(e.code(), 2);
  // Searching backwards from position 0 tests the prefix only; the reason after the colon is not
  // compared.
  EXPECT_EQ(std::string(e.message()).rfind("Failed opening C:\\Other\\install.log for reading: ", 0), 0u)
      << e.message();
  ZUtils::createPath("C:\\Other");
  writeFile("C:\\Other\\install.log", "");
  e = installer.getAppXMLData("Other", "x", value);
  EXPECT_EQ(e.code(), -1);
  EXPECT_STREQ(e.message(), "Could not read the installation log file");
  writeFile("C:\\Other\\install.log", "C:\\Other\\broken.xml\n");
  writeFile("C:\\Other\\broken.xml", "<RirevEzoraInstallation><open>");
  e = installer.getAppXMLData("Other", "x", value);
  EXPECT_STREQ(e.message(), "Failed parsing installation XML file");
  EXPECT_STREQ(e.first()->where, "Installer::getAppXMLData");
  ASSERT_NE(e.first()->cause, nullptr);
  // The outer error takes over the code of the parser error it wraps.
  EXPECT_EQ(e.code(), e.first()->cause->code);
}

}  // namespace
