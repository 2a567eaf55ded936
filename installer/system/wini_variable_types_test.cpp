// The data types of variable definitions over a seeded machine: registry,
// environment, command line, running programs, files, and another installed
// product's action log and installation description.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "system/wini.h"
#include "system/wini_test_support.h"
#include "system/zutils/text_utils.h"
#include "win/path_map.h"
#include "win/process_table.h"

namespace {

using namespace wini_test;

// Relative to the root key, which is passed separately.
constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Creates the folders on the way. Binary mode keeps the line ends exactly as given, which matters
// for the action log with its CR LF lines.
void putFile(const std::string& windowsPath, const std::string& text) {
  std::string host = win::mapPath(windowsPath).host;
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::ofstream(host, std::ios::binary) << text;
}

// One definition with the results expected from it. Both results are looked up under the same
// name.
struct Case {
  const char* definition;  // one Value element
  const char* name;
  const char* value;  // "<undefined>" when the variable does not exist
  // Can differ from the value: the Port case expects 8080 from the command line as value and 80 as
  // default.
  const char* defaultValue;
};

class VariableTypes : public ::testing::Test {
 protected:
  // Seeds everything the definitions refer to. A failed ASSERT here keeps the test body from
  // running.
  void SetUp() override {
    win::ensureRoot();
    win::HKEY hklm = win::HKEY_LOCAL_MACHINE;
    setValue(hklm, "Software\\Prosket\\Paths", "Install", "C:\\Prosket");
    // An empty name sets the key's default value, which a definition without text reads.
    setValue(hklm, "Software\\Prosket\\Paths", "", "default text");
    // Stored unexpanded. The variable it names is set further down, and the test expects
    // C:\Home\data.
    setValue(hklm, "Software\\Prosket\\Paths", "Expanded", "%PROSKET_TEST_HOME%\\data", win::REG_EXPAND_SZ);
    // Two keys that differ only in one path element, for the wildcard and PreferredKey cases.
    setValue(hklm, "Software\\Vendor\\App1\\Setup", "Dir", "one");
    setValue(hklm, "Software\\Vendor\\App2\\Setup", "Dir", "two");
    // Both product keys fit the same name pattern, so only Edition can tell them apart.
    setValue(hklm, "Software\\Products\\Prosket.2", "Path", "P2");
    setValue(hklm, "Software\\Products\\Prosket.2", "Edition", "pro");
    setValue(hklm, "Software\\Products\\Prosket.3", "Path", "P3");
    setValue(hklm, "Software\\Products\\Prosket.3", "Edition", "home");
    // The entry leads to the other product's data step by step: its command names the action log,
    // and the first line of the log names the installation description.
    setValue(hklm, (std::string(kUninstallKey) + "\\Other").c_str(), "UninstallString",
             "\"C:\\Other\\uninst.exe\" -uninstall=\"C:\\Other\\install.log\"");
    // After the description's path and an empty line come the number of variables and one VAR line
    // for each, with TABs between the fields.
    putFile("C:\\Other\\install.log",
            "C:\\Other\\uninstall.xml\r\n\r\nNUMVARS\t2\r\nVAR\tOTHERDIR\tC:\\Other\r\nVAR\tMODE\tfull\r\n");
    putFile(
        "C:\\Other\\uninstall.xml",
        "<RirevEzoraInstallation><ProductDesc><Fullname>Other</Fullname><Edition>Pro</Edition></ProductDesc>"
        "</RirevEzoraInstallation>");
    putFile("C:\\Exists\\file.txt", "x");
    ZUtils::putEnvironmentUtf8("PROSKET_TEST_HOME", "C:\\Home");
    win::addRunningProgram("C:\\Apps\\runner.exe", false);
    // The order matters: -mode stands before -speed, and the alias cases depend on which comes
    // later.
    ZE::Table<ZUtils::RefString> words;
    for (const char* w : {"-Port=8080", "-Debug", "-mode=fast", "-speed=slow"})
      words.append(ZUtils::RefString(w));
    ASSERT_EQ(parameters.parse(words), 0);
  }
  // The null value removes what SetUp set, so that later tests do not find it.
  void TearDown() override { ZUtils::putEnvironmentUtf8("PROSKET_TEST_HOME", nullptr); }

  // Each definition in a fresh installer, after PRODUCT and with RESTORED as a
  // previous installation left it.
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // A new installer for each case keeps one definition's V from being seen by the next.
      Wini engine(0, 0, 0, true);
      RecordingConsole log;
      engine.setLogger(&log, 0);
      ASSERT_TRUE(engine.variables.init("HostInstallation", &engine, &log).ok());
      // Hands over a pointer to the fixture's list, which outlives each engine of this loop.
      engine.setCommandLine(&parameters);
      // Has to be set before readVariables, since UseOld decides there whether this value stays.
      engine.variables.setVariable("RESTORED", "old");
      std::string xml =
          "<RirevEzoraInstallation><DefValues><Value Name='PRODUCT' DataType='value'>Prosket</Value>" +
          std::string(c.definition) + "</DefValues></RirevEzoraInstallation>";
      ASSERT_TRUE(engine.description.parseText(xml.c_str(), static_cast<int64_t>(xml.size()), -1, 127).ok())
          << c.definition;
      // Expected to be 0 for each case, including those whose variable ends up undefined or whose
      // attributes are incomplete.
      ASSERT_EQ(engine.readVariables(engine.description), 0);
      // Filled beforehand, so that a lookup which finds nothing and leaves the buffer alone shows
      // as undefined. An existing but empty variable gives an empty text instead.
      char value[1560] = "<undefined>", fallback[1560] = "<undefined>";
      engine.variables.getVariable(c.name, value, sizeof value);
      engine.variables.getDefaultValue(c.name, fallback, sizeof fallback);
      EXPECT_STREQ(value, c.value) << c.definition;
      EXPECT_STREQ(fallback, c.defaultValue) << c.definition;
      // Collected over all cases, so logged() counts the lines of a whole test and not those of
      // one definition.
      messages.insert(messages.end(), log.lines.begin(), log.lines.end());
    }
  }
  // Compares whole lines, so the expected text has to include its ERROR or WARNING prefix.
  int logged(const std::string& line) const {
    return static_cast<int>(std::count(messages.begin(), messages.end(), line));
  }

  win::ScopedRoot root;
  ParamList parameters;
  std::vector<std::string> messages;
};

// The type name is accepted in either case, and a key may use slashes and refer to an earlier
// variable: Software/[PRODUCT]/Paths leads to Software\Prosket\Paths. An absent value falls back
// to Default, and without a Default the variable is not created at all.
TEST_F(VariableTypes, Registry) {
  // App* fits both vendor keys and yields two, the value under App2, unless PreferredKey names
  // App1, which yields one. With UseOld the variable keeps old, while its default is still read
  // anew from the registry. Without RegPlace the variable exists but is empty, and Default appears
  // only as its default.
  check({
      {"<Value Name='V' DataType='registry' RegPlace='HKEY_LOCAL_MACHINE' "
       "RegKey='Software\\Prosket\\Paths'>Install"
       "</Value>",
       "V", "C:\\Prosket", "C:\\Prosket"},
      {"<Value Name='V' DataType='Registry' RegPlace='HKEY_LOCAL_MACHINE' "
       "RegKey='Software/[PRODUCT]/Paths'/>",
       "V", "default text", "default text"},
      {"<Value Name='V' DataType='registry' RegPlace='HKEY_LOCAL_MACHINE' "
       "RegKey='Software\\Prosket\\Paths'>Expanded"
       "</Value>",
       "V", "C:\\Home\\data", "C:\\Home\\data"},
      {"<Value Name='V' DataType='registry' RegPlace='HKEY_LOCAL_MACHINE' RegKey='Software\\Prosket\\Paths' "
       "Default='none'>Absent</Value>",
       "V", "none", "none"},
      {"<Value Name='V' DataType='registry' RegPlace='HKEY_LOCAL_MACHINE' "
       "RegKey='Software\\Prosket\\Paths'>Absent"
       "</Value>",
       "V", "<undefined>", "<undefined>"},
      {"<Value Name='V' DataType='registry' RegPlace='HKEY_LOCAL_MACHINE' "
       "RegKey='Software\\Vendor\\App*\\Setup'>Dir"
       "</Value>",
       "V", "two", "two"},
      {"<Value Name='V' DataType='registry' RegPlace='HKEY_LOCAL_MACHINE' "
       "RegKey='Software\\Vendor\\App*\\Setup' "
       "PreferredKey='Software\\Vendor\\App1\\Setup'>Dir</Value>",
       "V", "one", "one"},
      {"<Value Name='RESTORED' DataType='registry' RegPlace='HKEY_LOCAL_MACHINE' "
       "RegKey='Software\\Prosket\\Paths' "
       "UseOld='1'>Install</Value>",
       "RESTORED", "old", "C:\\Prosket"},
      {"<Value Name='V' DataType='registry' RegKey='Software\\Prosket\\Paths' Default='d'>Install</Value>",
       "V", "", "d"},
  });
}

// MatchKey is a regular expression that has to cover the whole key name: Prosket alone does not
// fit Prosket.2, so that case ends at its Default. The first pattern fits both keys and gives P2.
// Adding the condition that Edition matches ho.* rules out pro and leaves P3.
TEST_F(VariableTypes, RegistryMatch) {
  check({
      {"<Value Name='V' DataType='registry_match' RegPlace='HKEY_LOCAL_MACHINE' RegKey='Software\\Products' "
       "MatchKey='Prosket\\..*'>Path</Value>",
       "V", "P2", "P2"},
      {"<Value Name='V' DataType='registry_match' RegPlace='HKEY_LOCAL_MACHINE' RegKey='Software\\Products' "
       "MatchKey='Prosket\\..*' MatchValueName='Edition' MatchValue='ho.*'>Path</Value>",
       "V", "P3", "P3"},
      {"<Value Name='V' DataType='registry_match' RegPlace='HKEY_LOCAL_MACHINE' RegKey='Software\\Products' "
       "MatchKey='Prosket' Default='none'>Path</Value>",
       "V", "none", "none"},
      {"<Value Name='V' DataType='registry_match' RegPlace='HKEY_LOCAL_MACHINE' RegKey='Software\\Products' "
       "MatchKey='Prosket(' Default='d'>Path</Value>",
       "V", "d", "d"},
      {"<Value Name='V' DataType='registry_match' RegPlace='HKEY_LOCAL_MACHINE' "
       "RegKey='Software\\Products'>Path"
       "</Value>",
       "V", "<undefined>", "<undefined>"},
  });
  // An expression that cannot be compiled does not stop the reading of variables. It is logged
  // once, and the variable takes its Default.
  EXPECT_EQ(logged("ERROR: Failed reading registry for registry_match value: "
                   "[WinRegistryOperations::getWinRegStrMatch] -3: Invalid regular expression: Prosket("),
            1);
  // Comes from the last case, which has no MatchKey and leaves the variable undefined.
  EXPECT_EQ(logged("WARNING: Missing required attributes 'RegPlace', 'RegKey' and/or 'MatchKey' for registry "
                   "value extraction (Variable: [V])"),
            1);
}

// installvar reads a VAR line of the other product's log, install_app tells whether the product is
// registered, and install_xml_data follows an element path through its description, starting with
// the root element. An unknown product or entry gives the Default. Without a Default, install_app
// gives 0 for a missing product and keeps the definition's text as its default.
TEST_F(VariableTypes, OtherApplications) {
  check({
      {"<Value Name='V' DataType='installvar' AppName='Other'>OTHERDIR</Value>", "V", "C:\\Other",
       "C:\\Other"},
      {"<Value Name='V' DataType='installvar' AppName='Other' Default='x'>NOPE</Value>", "V", "x", "x"},
      {"<Value Name='V' DataType='installvar' AppName='Missing' Default='y'>OTHERDIR</Value>", "V", "y", "y"},
      {"<Value Name='V' DataType='install_app'>Other</Value>", "V", "1", "Other"},
      {"<Value Name='V' DataType='install_app' Default='no'>Missing</Value>", "V", "no", "no"},
      {"<Value Name='V' DataType='install_app'>Missing</Value>", "V", "0", "Missing"},
      {"<Value Name='V' DataType='install_xml_data' "
       "AppName='Other'>RirevEzoraInstallation/ProductDesc/Edition"
       "</Value>",
       "V", "Pro", "RirevEzoraInstallation/ProductDesc/Edition"},
      {"<Value Name='V' DataType='install_xml_data' AppName='Other' "
       "Default='d'>RirevEzoraInstallation/Nothing"
       "</Value>",
       "V", "d", "d"},
      {"<Value Name='V' DataType='install_xml_data'>RirevEzoraInstallation</Value>", "V", "",
       "RirevEzoraInstallation"},
  });
  // Comes from the last case, which has no AppName; its variable is created empty.
  EXPECT_EQ(logged("WARNING: Missing AppName attribute or data path for initializing value V"), 1);
}

// A value definition with $$ expands both the value and the default, while expandvar keeps the
// default as written. An unset environment variable without Default gives an empty value.
// checkproc gives 1 or 0, and its Directory may use slashes and end in one: C:/Apps/ fits
// C:\Apps\runner.exe, but C:\Other does not.
TEST_F(VariableTypes, EnvironmentCommandLineProgramsAndFiles) {
  // cmdlinearg looks for the variable's own name unless ArgName is given, ignores case (debug
  // finds -Debug) and gives 1 for a switch without a value. Since -speed=slow follows -mode=fast,
  // both orders of name and alias give slow. checkfile gives the path with its separators tidied,
  // so C:/Exists//file.txt becomes C:\Exists\file.txt, and otherwise the Default or 0.
  check({
      {"<Value Name='V' DataType='value'>$$PROSKET_TEST_HOME\\sub</Value>", "V", "C:\\Home\\sub",
       "C:\\Home\\sub"},
      {"<Value Name='V' DataType='expandvar'>[$PROSKET_TEST_HOME]\\x</Value>", "V", "C:\\Home\\x",
       "[$PROSKET_TEST_HOME]\\x"},
      {"<Value Name='V' DataType='envvar'>PROSKET_TEST_HOME</Value>", "V", "C:\\Home", "PROSKET_TEST_HOME"},
      {"<Value Name='V' DataType='envvar' Default='d'>PROSKET_TEST_UNSET</Value>", "V", "d", "d"},
      {"<Value Name='V' DataType='envvar'>PROSKET_TEST_UNSET</Value>", "V", "", "PROSKET_TEST_UNSET"},
      {"<Value Name='V' DataType='checkproc'>runner.exe</Value>", "V", "1", "0"},
      {"<Value Name='V' DataType='checkproc' Directory='C:/Apps/'>runner.exe</Value>", "V", "1", "0"},
      {"<Value Name='V' DataType='checkproc' Directory='C:\\Other'>runner.exe</Value>", "V", "0", "0"},
      {"<Value Name='V' DataType='checkproc'>stopped.exe</Value>", "V", "0", "0"},
      {"<Value Name='Port' DataType='cmdlinearg'>80</Value>", "Port", "8080", "80"},
      {"<Value Name='V' DataType='cmdlinearg' ArgName='debug'/>", "V", "1", ""},
      // The later of the name and its alias on the command line wins.
      {"<Value Name='V' DataType='cmdlinearg' ArgName='speed' ArgAlias='mode'/>", "V", "slow", ""},
      {"<Value Name='V' DataType='cmdlinearg' ArgName='mode' ArgAlias='speed'/>", "V", "slow", ""},
      {"<Value Name='V' DataType='cmdlinearg' ArgName='absent' ArgAlias='mode'/>", "V", "fast", ""},
      {"<Value Name='V' DataType='cmdlinearg'>fallback</Value>", "V", "fallback", "fallback"},
      {"<Value Name='V' DataType='checkfile'>C:/Exists//file.txt</Value>", "V", "C:\\Exists\\file.txt", "0"},
      {"<Value Name='V' DataType='checkfile' Default='none'>C:\\Exists\\gone.txt</Value>", "V", "none",
       "none"},
      {"<Value Name='RESTORED' DataType='checkfile' UseOld='1'>C:\\Exists\\gone.txt</Value>", "RESTORED", "0",
       "0"},
  });
  // The last case asks for UseOld on a file check. The warning is logged and the file is checked
  // anew, so RESTORED becomes 0 and does not stay old.
  EXPECT_EQ(logged("WARNING: File check variables should NOT be used from previous installations!"), 1);
}

}  // namespace
