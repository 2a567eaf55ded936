/*
 * Runs the installer engine end to end on Windows-style paths and checks what its tables, result
 * variables, files, program calls and log lines hold afterwards. A test normally calls load to
 * pack a description and archive entries into a payload and open it, then sets variables and lays
 * out files, and then calls readFileSets or runFiles. load comes first because it sets up the
 * variable store and the logger. The uninstall test skips load and starts the engine from an
 * install log. The log, the UI and the recorded calls belong to the fixture and accumulate over a
 * test, so expected counts cover what ran before them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/installer.h"
#include "engine/payload_test_support.h"
#include "system/files/file_utils.h"
#include "system/zutils/paths.h"
#include "win/dump.h"
#include "win/path_map.h"

namespace {

using engine_test::hostText;
using engine_test::ProgramRecorder;
using engine_test::putText;
using engine_test::RecordingConsole;
using engine_test::RecordingUI;
namespace fs = std::filesystem;

// An engine over a payload whose description is the given body and whose archive
// holds the given entries; init has parsed the description.
class FileActions : public payload_test::PayloadFiles {
 protected:
  // Puts the body inside the root element, adds the archive entries and opens the result with the
  // engine. A test may call it again to swap the description while it keeps the same installer,
  // log and UI.
  void load(const std::string& body, std::vector<mkpayload::Entry> archive = {}, uint8_t flags = 0) {
    mkpayload::PayloadContents contents;
    contents.description.push_back(
        payload_test::bytes("install.xml", "<RirevEzoraInstallation>" + body + "</RirevEzoraInstallation>"));
    contents.archive = std::move(archive);
    std::string payload = build(contents, "setup.exe");
    // The logger and the variable store are set up on the first load alone, so a second load does
    // not run variables.init again.
    if (!started) {
      installer.setLogger(&log, 0);
      ASSERT_TRUE(installer.variables.init("HostInstallation", &installer, &log).ok());
      started = true;
    }
    // Drops the description of an earlier load before init reads the new one.
    installer.description.destroy();
    ZUtils::ErrorCode result;
    installer.init(result, payload.c_str(), layout.payloadOffset, Installer::kLoadArchive | flags);
    // A failed ASSERT returns from load but not from the test that called it, so the test's later
    // checks would still run.
    ASSERT_TRUE(result.ok()) << ZUtils::ErrorCode::getText(result).text();
  }
  std::string value(const char* name) {
    // The marker survives when getVariable finds nothing to store, which lets a test tell a
    // variable that was not set from an empty one.
    char buffer[1560] = "<undefined>";
    installer.variables.getVariable(name, buffer, sizeof buffer);
    return buffer;
  }

  RecordingConsole log;
  RecordingUI ui;
  ProgramRecorder installer;
  bool started = false;
};

// Covers which FN entries reach the table, how aliases and file names are derived, and what the
// attributes turn into. Both name and Name are accepted as the set's attribute.
TEST_F(FileActions, FileSetsIntoTheTables) {
  load(
      "<FileSet name='Program' Desc='The program' Condition='[A] == 1'>"
      "<FN Dest='[INSTDIR]\\bin'>gui/icons/icon.png</FN>"
      "<FN Alias='big' Log='None;Uninstall' ExpandVarsInFile='' OkIfMissing='x' "
      "BackupExisting='x'>big.bin</FN>"
      "<FN Log='Cleanup' Executable='1' StripExeExt='1'>tools\\missing.exe</FN>"
      "<FN></FN><Other>x</Other><FN Alias='" +
          std::string(259, 'a') +
          "'>long.txt</FN></FileSet>"
          "<FileSet Desc='no name'><FN>ignored.txt</FN></FileSet>"
          "<FileSet Name='Second'><FN>dir/</FN></FileSet>",
      {payload_test::zeros("guiiconsicon.png", 1234), payload_test::zeros("big", 99)});
  // The return value is 0 although one lookup fails and one entry is left out; those problems show
  // up in the log alone.
  ASSERT_EQ(installer.readFileSets(), 0);
  // The unnamed set is dropped and takes no index, so Second gets index 1.
  ASSERT_EQ(installer.fileSets.count(), 2);
  EXPECT_STREQ(installer.fileSets[0].name, "Program");
  EXPECT_STREQ(installer.fileSets[0].description, "The program");
  EXPECT_STREQ(installer.fileSets[0].condition, "[A] == 1");
  // Program gives three records and Second one. The empty FN, the Other element, the entry with
  // the overlong alias and the unnamed set's file add none.
  ASSERT_EQ(installer.files.count(), 4);
  // A set's files enter the table last first.
  const FileRecord& missing = installer.files[0];
  // Without an Alias attribute the path itself supplies it, minus its separators:
  // tools\missing.exe becomes toolsmissing.exe. The archive has no such entry, so the record stays
  // in the table with size 0.
  EXPECT_STREQ(missing.alias.text(), "toolsmissing.exe");
  EXPECT_STREQ(missing.fileName.text(), "missing.exe");
  EXPECT_EQ(missing.size, 0);
  EXPECT_EQ(missing.logFlags, FileRecord::kLogCleanup);
  const FileRecord& big = installer.files[1];
  EXPECT_EQ(big.size, 99);
  // None wins over the Uninstall listed after it.
  EXPECT_EQ(big.logFlags, 0);
  // Each flag contributes 1, so an attribute counts as set when it is merely present, even with an
  // empty value as in ExpandVarsInFile=''.
  EXPECT_EQ(big.expandVarsInFile + big.okIfMissing + big.backupExisting, 3);
  const FileRecord& icon = installer.files[2];
  // gui/icons/icon.png loses its slashes to form the alias, which matches the archive entry, and
  // so the record gets that entry's size of 1234.
  EXPECT_STREQ(icon.alias.text(), "guiiconsicon.png");
  EXPECT_STREQ(icon.fileName.text(), "icon.png");
  EXPECT_STREQ(icon.destination.text(), "[INSTDIR]\\bin");
  EXPECT_EQ(icon.size, 1234);
  // An entry without a Log attribute is logged for uninstallation.
  EXPECT_EQ(icon.logFlags, FileRecord::kLogUninstall);
  EXPECT_EQ(icon.fileSetIndex, 0);
  const FileRecord& dir = installer.files[3];
  // The trailing slash of dir/ is not part of the file name.
  EXPECT_STREQ(dir.fileName.text(), "dir");
  EXPECT_EQ(dir.fileSetIndex, 1);
  EXPECT_EQ(
      log.count("ERROR: Could not find info for file: [DecompressManager::getFileInfo] -7: Could not find "
                "alias for file info (toolsmissing.exe)!"),
      1);
  // The alias is one character over the limit. The message names the entry by its text, long.txt.
  EXPECT_EQ(log.count("ERROR: File alias too long (259 characters, at most 258), file left out: long.txt"),
            1);
}

// In uninstall mode the description comes from the XML file named in the install log, and there is
// no archive to look files up in. Records keep size 0 and no lookup error may be logged.
TEST_F(FileActions, UninstallModeLooksNothingUp) {
  putText("C:\\App\\uninstall.xml",
          "<RirevEzoraInstallation><FileSet Name='S'><FN>a.txt</FN></FileSet>"
          "</RirevEzoraInstallation>");
  // The first line names the description, the second the backup file, here empty, and the
  // variables follow, the order in which runInstallation writes them. The spaces after the first
  // path must not keep the file from being found.
  putText("C:\\App\\install.log", "C:\\App\\uninstall.xml  \r\n\r\nNUMVARS\t0\r\n");
  installer.setLogger(&log, 0);
  ZUtils::ErrorCode result;
  installer.init(result, "C:\\App\\install.log", 0, Installer::kUninstallMode);
  ASSERT_TRUE(result.ok());
  installer.unpackAndParseXML(result);
  ASSERT_TRUE(result.ok()) << result.message();
  installer.readFileSets();
  ASSERT_EQ(installer.files.count(), 1);
  EXPECT_EQ(installer.files[0].size, 0);
  EXPECT_EQ(log.count("ERROR: Could not find info for file: "), 0);
  // Searches inside the lines, so the message is caught whatever text surrounds it.
  for (const std::string& line : log.lines) EXPECT_EQ(line.find("Could not find info"), std::string::npos);
}

// Runs one tag that occurs three times and checks each action's result variable, its effect on
// disk and its log line. Targets that are already gone count as success with a warning, while a
// real failure gives 1.
TEST_F(FileActions, ActionsWithTheirLogLinesAndResults) {
  load(
      "<Actions>"
      "<RemoveFile ResultVariable='R1'>C:/Old//a.txt</RemoveFile>"
      "<RemoveFile ResultVariable='R2'>C:\\Old\\gone.txt</RemoveFile>"
      "<RemoveFile ResultVariable='R3'>C:\\Old\\sub</RemoveFile>"
      "<RemoveDir ResultVariable='R4' Details='Recursive'>C:\\Tree</RemoveDir>"
      "<RemoveDir ResultVariable='R5'>C:\\Chain\\a\\b</RemoveDir>"
      "<RemoveDir ResultVariable='R6'>C:\\Full</RemoveDir>"
      "<RemoveDir ResultVariable='R7'>C:\\Nothing</RemoveDir>"
      "<CopyFile ResultVariable='R8' Dest='[TARGET]\\\\copy.txt'>C:\\Old\\keep.txt</CopyFile>"
      "<CopyFile ResultVariable='R9'>C:\\Old\\keep.txt</CopyFile>"
      "<ChangeOwner ResultVariable='R10'>C:\\x</ChangeOwner>"
      "<Sparkle ResultVariable='R11'>x</Sparkle>"
      "<RemoveFile Condition='1 == 0'>C:\\Old\\keep.txt</RemoveFile>"
      "<RemoveFile ResultVariable='R12' Details='NoExpansion;Bogus'>C:\\[NAME].txt</RemoveFile>"
      "<RemoveFile/>"
      "</Actions><Actions Condition='[SECOND] == 1'><ChangeOwner "
      "ResultVariable='R13'>x</ChangeOwner></Actions>"
      "<Actions><ChangeOwner Log='second [NAME]' ResultVariable='R14'>x</ChangeOwner></Actions>");
  installer.variables.setVariable("TARGET", "C:\\Copies");
  // With NAME set, an expanded C:\[NAME].txt would mean C:\named.txt. The literal file has to go
  // instead, because that action carries NoExpansion.
  installer.variables.setVariable("NAME", "named");
  installer.variables.setVariable("SECOND", "0");
  putText("C:\\Old\\a.txt", "a");
  putText("C:\\Old\\keep.txt", "keep");
  // The inner file makes sub a folder, which RemoveFile must refuse.
  putText("C:\\Old\\sub\\inner.txt", "i");
  putText("C:\\[NAME].txt", "literal");
  putText("C:\\Tree\\one.txt", "1");
  putText("C:\\Tree\\deep\\two.txt", "2");
  ZUtils::createPath("C:\\Chain\\a\\b\\");
  putText("C:\\Full\\f.txt", "f");
  ZUtils::createPath("C:\\Copies\\");
  // The return value stays 0 although R3, R6, R9, R10 and R14 report 1; failures of these actions
  // are seen through their result variables and the log.
  EXPECT_EQ(installer.runFiles(&ui, "Actions"), 0);
  struct Expect {
    const char* variable;
    const char* result;
  } results[] = {{"R1", "0"}, {"R2", "0"}, {"R3", "1"}, {"R4", "0"},  {"R5", "0"},  {"R6", "1"},
                 {"R7", "0"}, {"R8", "0"}, {"R9", "1"}, {"R10", "1"}, {"R12", "0"}, {"R14", "1"}};
  for (const Expect& e : results) EXPECT_EQ(value(e.variable), e.result) << e.variable;
  // An unknown action is skipped without storing a result.
  EXPECT_EQ(value("R11"), "<undefined>");
  // The false condition on the second Actions element skips its children altogether.
  EXPECT_EQ(value("R13"), "<undefined>");
  EXPECT_FALSE(ZUtils::fileExists("C:\\Old\\a.txt"));
  EXPECT_TRUE(ZUtils::fileExists("C:\\Old\\keep.txt"));
  EXPECT_FALSE(ZUtils::fileExists("C:\\[NAME].txt"));
  EXPECT_FALSE(ZUtils::fileExists("C:\\Tree"));
  // Empty chains go, up to the folder directly below the drive.
  EXPECT_FALSE(ZUtils::fileExists("C:\\Chain\\a"));
  EXPECT_TRUE(ZUtils::fileExists("C:\\Chain"));
  EXPECT_TRUE(ZUtils::fileExists("C:\\Full\\f.txt"));
  // The Dest held a doubled separator after [TARGET]; it is collapsed, giving C:\Copies\copy.txt.
  EXPECT_EQ(hostText("C:\\Copies\\copy.txt"), "keep");
  for (const char* line : {
           "Running Files for installation tag: <Actions>",
           "Additionally removed file : \"C:\\Old\\a.txt\"",
           "WARNING: Tried to remove a file that doesn't exist \"C:\\Old\\gone.txt\".",
           "ERROR: Remove file could not remove file \"C:\\Old\\sub\"!",
           "Additionally removed dir : \"C:\\Tree\"",
           "Additionally removed dir : \"C:\\Chain\\a\\b\"",
           "ERROR: Remove dir could not remove directories \"C:\\Full\"!",
           "WARNING: Tried to remove a directory that doesn't exist \"C:\\Nothing\".",
           "Additional copy : \"C:\\Copies\\copy.txt\"",
           "ERROR: Copy file without Dest attribute!",
           "WARNING: Unknown action (skipped): Sparkle",
           "WARNING: Unrecognized details flag (Bogus) for tag RemoveFile",
       })
    EXPECT_EQ(log.count(line), 1) << line;
  // One from R10 and one from R14, since the element holding R13 did not run.
  EXPECT_EQ(log.count("WARNING: Change file owner is NOT implemented on Windows!"), 2);
  // The Log text reaches the UI with [NAME] expanded. Actions without a Log attribute add no text
  // of their own.
  EXPECT_EQ(ui.details,
            (std::vector<std::string>{"<null> [flush]", "second named [flush]", "<null> [flush]"}));
  // A tag that does not occur is a warning and no error, whereas a null tag name returns -1.
  EXPECT_EQ(installer.runFiles(&ui, "Nowhere"), 0);
  EXPECT_EQ(log.count("WARNING: No <Nowhere> tag found in installation."), 1);
  EXPECT_EQ(installer.runFiles(&ui, nullptr), -1);
}

// Checks what reaches the program starter. ProgramRecorder keeps the calls, so file, arguments,
// folder, flags and polling interval can be compared.
TEST_F(FileActions, ProgramsAndTheirFlags) {
  load(
      "<Run>"
      "<RunProgram Arguments='/q [NAME]' WorkDir='C:/Work//Dir' Wait='1' AsRoot='1' Asynchronous='1' "
      "ProgressUpdate='5' ErrorOutput='0' Details='LessDebug'>C:/Tools//setup.exe</RunProgram>"
      "<RunProgram Wait='0' ErrorOutput='1'>C:\\Tools\\plain.exe</RunProgram>"
      "<OpenURL Wait='1'>https://zubra.example//path</OpenURL>"
      "<OpenDocument Details='Uppercase'>c:/docs//readme.txt</OpenDocument>"
      "<OpenDocument Details='Lowercase;Uppercase'>C:\\Docs\\Mixed.txt</OpenDocument>"
      "<OpenDocument Details='NoPathCorrection;Lowercase'>C:/Docs/UP.TXT</OpenDocument>"
      "<RunProgramEx ResultVariable='EX'><FileName>C:\\Tools\\ex.exe</FileName><Argument>-x</Argument>"
      "</RunProgramEx>"
      "<RunProgramEx ResultVariable='BAD'><FileName>[NOPE]</FileName></RunProgramEx>"
      "</Run>");
  installer.variables.setVariable("NAME", "n");
  EXPECT_EQ(installer.runFiles(&ui, "Run"), 0);
  // The tag has eight children but gives seven calls: the last RunProgramEx fails on the undefined
  // [NOPE] before anything is started.
  ASSERT_EQ(installer.calls.size(), 7u);
  const auto& first = installer.calls[0];
  EXPECT_EQ(first.file, "C:\\Tools\\setup.exe");
  EXPECT_EQ(first.arguments, "/q n");
  EXPECT_EQ(first.directory, "C:\\Work\\Dir");
  EXPECT_EQ(first.flags, 2 | 4 | 8 | 16 | 32);
  // ProgressUpdate='5' arrives as 50, while the URL below, without that attribute, gets 100.
  EXPECT_EQ(first.pollMs, 50);
  // Neither Wait='0' nor ErrorOutput='1' sets a flag.
  EXPECT_EQ(installer.calls[1].flags, 0);
  EXPECT_EQ(installer.calls[1].directory, "<null>");
  // A URL keeps its double slash; path correction, which turned C:/Tools//setup.exe into
  // C:\Tools\setup.exe, must not touch it.
  EXPECT_EQ(installer.calls[2].file, "https://zubra.example//path");
  EXPECT_EQ(installer.calls[2].flags, 1 | 2);
  EXPECT_EQ(installer.calls[2].pollMs, 100);
  EXPECT_EQ(installer.calls[3].file, "C:\\DOCS\\README.TXT");
  // Lowercase and Uppercase together cancel out, so the name keeps its case and a warning is
  // logged.
  EXPECT_EQ(installer.calls[4].file, "C:\\Docs\\Mixed.txt");
  // NoPathCorrection leaves the forward slashes alone, but the case change still applies.
  EXPECT_EQ(installer.calls[5].file, "c:/docs/up.txt");
  EXPECT_EQ(installer.calls[6].file, "C:\\Tools\\ex.exe");
  EXPECT_EQ(installer.calls[6].extra, std::vector<std::string>{"-x"});
  EXPECT_EQ(value("EX"), "0");
  // The log gives the error code as -3; the result variable holds it as 3.
  EXPECT_EQ(value("BAD"), "3");
  EXPECT_EQ(log.count("RunProgram was started: (0)"), 1);
  EXPECT_EQ(log.count("URL was opened: (0) \"https://zubra.example//path\""), 1);
  EXPECT_EQ(
      log.count("WARNING: Encountered Details attribute containing both Lowercase and Uppercase (tag: Run, "
                "child: OpenDocument)!"),
      1);
  EXPECT_EQ(
      log.count("ERROR: Failed to extract extended run program params: [RunProgramEx] -3: Could not expand "
                "the FileName tag data (missing variables?)"),
      1);
  // From here on the recorder reports error 5 for a start. The second load replaces the
  // description, and the null UI shows that runFiles works without one.
  installer.failWith = 5;
  load("<Run><OpenDocument ResultVariable='DOC'>C:\\x.txt</OpenDocument></Run>");
  installer.runFiles(nullptr, "Run");
  EXPECT_EQ(value("DOC"), "5");
  EXPECT_EQ(
      log.count("ERROR: Document was NOT opened: (5 | [Wini::runProgram] 5: Could not start) \"C:\\x.txt\""),
      1);
}

// Covers CreateFile: expansion of contents, file modes, the stripped .exe extension and the ways
// it can fail.
TEST_F(FileActions, CreatedFilesFromThePayload) {
  std::string big(1048576, 'b');
  // Six characters replace six, so the text stays at exactly 1048576 bytes, the smallest size that
  // is written unexpanded.
  big.replace(0, 6, "[NAME]");
  load(
      "<Make>"
      "<CreateFile Dest='C:\\Out' ResultVariable='C1'>note</CreateFile>"
      "<CreateFile Dest='C:\\Out\\[SUB]' ExpandVarsInFile='1' StripExeExt='1' FileMod='0755' "
      "ResultVariable='C2'>tool</CreateFile>"
      "<CreateFile Dest='C:\\Out' ExpandVarsInFile='1' FileMod='rwx'>big</CreateFile>"
      "<CreateFile ResultVariable='C3'>note</CreateFile>"
      "</Make><Fails><CreateFile Dest='' ResultVariable='F1'>note</CreateFile></Fails>"
      "<Fails2><CreateFile Dest='C:\\Missing' ResultVariable='F2'>note</CreateFile>"
      "<CreateFile Dest='C:\\Out' ResultVariable='F3'>absent</CreateFile></Fails2>",
      {payload_test::bytes("note", "plain [NAME]", "note.txt"),
       payload_test::bytes("tool", "run [NAME] [LONG]", "tool.exe"),
       payload_test::bytes("big", big, "big.txt")});
  installer.variables.setVariable("NAME", "Prosket");
  installer.variables.setVariable("SUB", "tools");
  // Makes the expanded text far longer than its source: 12 characters of "run Prosket " plus 1500
  // give 1512.
  installer.variables.setVariable("LONG", std::string(1500, 'l').c_str());
  ZUtils::createPath("C:\\Out\\tools\\");
  EXPECT_EQ(installer.runFiles(&ui, "Make"), 0);
  EXPECT_EQ(hostText("C:\\Out\\note.txt"), "plain [NAME]");
  // Expanded whole, whatever its length.
  EXPECT_EQ(hostText("C:\\Out\\tools\\tool"), "run Prosket " + std::string(1500, 'l'));
  EXPECT_EQ(hostText("C:\\Out\\big.txt"), big);  // 1 MiB or more is written unexpanded
  EXPECT_EQ(value("C1"), "0");
  EXPECT_EQ(value("C2"), "0");
  // A missing Dest attribute logs an error yet stores 0, unlike the empty Dest of F1 below, which
  // stores 1.
  EXPECT_EQ(value("C3"), "0");
  EXPECT_EQ(log.count("Created a file from alias(tool) : \"C:\\Out\\tools\" (0755)"), 1);
  // The mode rwx cannot be parsed, so the file is still created, with 0444.
  EXPECT_EQ(log.count("Created a file from alias(big) : \"C:\\Out\" (0444)"), 1);
  EXPECT_EQ(log.count("WARNING: Failed to parse file modification - provided string: rwx"), 1);
  EXPECT_EQ(log.count("ERROR: Create file without Dest attribute (alias: \"note\")!"), 1);

  EXPECT_EQ(installer.runFiles(&ui, "Fails"), 1);
  EXPECT_EQ(value("F1"), "1");
  EXPECT_EQ(log.count("ERROR: Alias and/or destingation are not specified!"), 1);
  // CreateFile does not make a missing destination folder, and an alias absent from the archive
  // fails as well; either error is logged with its cause.
  EXPECT_EQ(installer.runFiles(&ui, "Fails2"), 1);
  EXPECT_EQ(log.count("ERROR: Destination directory does NOT exist (C:\\Missing)!"), 1);
  EXPECT_EQ(
      log.count("ERROR: Could not decompress alias: absent ([DecompressManager::getFileInfo] -7: Could not "
                "find alias for file info (absent)!)"),
      1);
}

// Feeds file names and paths that would leave their folder, pass through a link, name a root or
// exceed the length limit. They must be refused and the disk left as it was.
TEST_F(FileActions, ConfinedNamesAndPaths) {
  load(
      "<Make>"
      "<CreateFile Dest='C:\\Out'>up</CreateFile><CreateFile Dest='C:\\Out'>drive</CreateFile>"
      "<CreateFile Dest='C:\\Out'>colon</CreateFile><CreateFile Dest='C:\\Out'>unc</CreateFile>"
      "<CreateFile Dest='C:\\Out'>dot</CreateFile><CreateFile Dest='C:\\Out'>linked</CreateFile>"
      "<CreateFile Dest='Out\\relative'>linked</CreateFile><CreateFile Dest='C:\\..\\Out'>linked</CreateFile>"
      "<RemoveDir>C:\\</RemoveDir><RemoveDir Details='Recursive'>C:\\Out\\dirlink</RemoveDir>"
      "<RemoveFile>[REL]\\x.txt</RemoveFile><CopyFile "
      "Dest='C:\\Out\\file-link'>C:\\Elsewhere\\keep.txt</CopyFile>"
      "<RemoveFile>C:\\[LONG]</RemoveFile>"
      "</Make>",
      {payload_test::bytes("up", "x", "..\\x"), payload_test::bytes("drive", "x", "C:\\x"),
       payload_test::bytes("colon", "x", "a:b"), payload_test::bytes("unc", "x", "\\\\s\\h\\x"),
       payload_test::bytes("dot", "x", "."), payload_test::bytes("linked", "new", "file-link")});
  installer.variables.setVariable("REL", "relative");
  installer.variables.setVariable("LONG", std::string(1600, 'l').c_str());
  ZUtils::createPath("C:\\Out\\");
  putText("C:\\Elsewhere\\keep.txt", "keep");
  putText("C:\\Elsewhere\\inside\\f.txt", "f");
  // The payload entry linked is written under the name file-link, so following this link would
  // overwrite keep.txt outside Out.
  fs::create_symlink(host("Elsewhere/keep.txt"), host("Out/file-link"));
  // A recursive removal that followed this link would delete inside\f.txt.
  fs::create_directory_symlink(host("Elsewhere/inside"), host("Out/dirlink"));
  // Taken after the files and links are in place and before the run, so that any change made by an
  // action shows as a difference.
  std::string before = win::dumpState(root.path());
  EXPECT_EQ(installer.runFiles(&ui, "Make"), 1);
  EXPECT_EQ(win::dumpState(root.path()), before);
  EXPECT_EQ(hostText("C:\\Elsewhere\\keep.txt"), "keep");
  for (const char* line : {
           "ERROR: Unsafe path \"C:\\Out\\..\\x\": a \".\" or \"..\" component",
           "ERROR: Unsafe path \"C:\\Out\\C:\\x\": a drive",
           "ERROR: Unsafe path \"C:\\Out\\a:b\": a colon",
           "ERROR: Unsafe path \"C:\\Out\\\\\\s\\h\\x\": a root",
           "ERROR: Unsafe path \"C:\\Out\\.\": a \".\" or \"..\" component",
           "ERROR: Unsafe path \"Out\\relative\": not a drive or network path",
           "ERROR: Unsafe path \"C:\\..\\Out\": a \"..\" above the drive or share",
           "ERROR: Unsafe path \"C:\\\": a drive or share root",
           "ERROR: Unsafe path \"C:\\Out\\dirlink\": a symbolic link",
           "ERROR: Unsafe path \"relative\\x.txt\": not a drive or network path",
       })
    EXPECT_EQ(log.count(line), 1) << line;
  // Once for the created file, once for the copy's destination.
  EXPECT_EQ(log.count("ERROR: Unsafe path \"C:\\Out\\file-link\": a symbolic link"), 2);
  EXPECT_EQ(log.count("ERROR: Expanded path is too long (1562 characters, at most 1559): C:\\" +
                      std::string(1559, 'l')),
            1);
}

}  // namespace
