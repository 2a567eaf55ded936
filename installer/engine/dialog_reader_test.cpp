/*
 * Checks how an Installer turns the XML text of an installation description into dialogs, buttons,
 * fields, tasks, theme colours and control variables. A test feeds it a small inline description,
 * runs the matching read call, then compares the resulting descriptors and the exact log lines,
 * since much bad input is reported as a warning while reading carries on. The expected numbers pin
 * the parsed codes, so a change to a default, a keyword or a message text shows up here. Splash
 * screens are tested against a payload built on disk, because their image comes from the archive.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/dialog_attributes.h"
#include "engine/engine_test_support.h"
#include "engine/installer.h"
#include "engine/payload_test_support.h"

namespace {

using engine_test::RecordingConsole;

// Gives each test a fresh Installer whose messages land in log, plus read() to go from a
// description body to parsed dialogs in one call.
class DialogReader : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can rely on initialised
  // variables.
  void SetUp() override {
    installer.setLogger(&log, 0);
    ASSERT_TRUE(installer.variables.init("HostInstallation", &installer, &log).ok());
  }
  // Reads the dialogs of a description made of this body.
  int read(const std::string& body, bool uninstall = false) {
    // EXPECT is used because ASSERT macros need a function returning void. An empty string from
    // describe means the description was accepted.
    EXPECT_EQ(
        engine_test::describe(installer, "<RirevEzoraInstallation>" + body + "</RirevEzoraInstallation>"),
        "");
    // Theme and UI configuration come before the dialogs because dialogs depend on both: a
    // BkgColour of Group:Brand needs the theme's groups, and the frameless style ends up in a
    // dialog's kindFlags.
    installer.readColourTheme();
    installer.readUIConfiguration();
    return installer.readDialogs(uninstall);
  }

  // Declared ahead of installer, so it is destroyed after it; the installer is given its address
  // in SetUp.
  RecordingConsole log;
  Installer installer;
};

// Dialogs that come before the first one with a Button of its own get standard buttons, a
// separator line and a 500x390 size. From Options on, the list is taken as designed by hand:
// 760x520 and nothing added, so Later ends up with no buttons at all.
TEST_F(DialogReader, StandardButtonsUntilTheListNamesItsOwn) {
  ASSERT_EQ(read("<Dialogs><Welcome/><License/><finish/><Options><Button x='1' y='2'>OK</Button></Options>"
                 "<Later/></Dialogs>"),
            0);
  ASSERT_EQ(installer.getDialogCount(), 5);
  struct Case {
    int dialog;
    const char* name;
    int width, height;
    std::vector<std::string> buttons;
    // Number of static elements; the 1 in the first three rows is the separator line checked at
    // the end of the test.
    int statics;
  } cases[] = {
      {0, "Welcome", 500, 390, {"&Next", "&Cancel"}, 1},
      {1, "License", 500, 390, {"&Next", "&Cancel", "&Back"}, 1},
      {2, "finish", 500, 390, {"&Next", "&Cancel"}, 1},
      {3, "Options", 760, 520, {"OK"}, 0},
      {4, "Later", 760, 520, {}, 0},
  };
  for (const Case& c : cases) {
    // A second index of -1 selects the top-level dialog itself; 0 and up select one of its
    // sub-dialogs.
    InstallDialog* dialog = installer.getDialog(c.dialog, -1);
    EXPECT_STREQ(dialog->name, c.name);
    EXPECT_EQ(dialog->width, c.width) << c.name;
    EXPECT_EQ(dialog->height, c.height) << c.name;
    std::vector<std::string> captions;
    for (const ButtonDesc& b : dialog->buttons) captions.push_back(b.caption);
    EXPECT_EQ(captions, c.buttons) << c.name;
    EXPECT_EQ(dialog->staticElements.count(), c.statics) << c.name;
  }
  const InstallDialog* license = installer.getDialog(1, -1);
  const ButtonDesc& next = license->buttons[0];
  EXPECT_EQ(next.dialogShift, 1);
  // Next carries no action, only a shift of one dialog forward, while Cancel below has an action
  // and does not navigate. The exact comparison also proves that no other flag is set.
  EXPECT_EQ(next.buttonFlags, ButtonDesc::kNavigates);
  EXPECT_EQ(next.layout.x, 100);
  EXPECT_EQ(next.layout.hAlign, 23);
  EXPECT_EQ(next.layout.vAlign, 24);
  EXPECT_EQ(next.layout.w, 80);
  EXPECT_EQ(next.layout.h, 30);
  const ButtonDesc& cancel = license->buttons[1];
  EXPECT_STREQ(cancel.action, "Cancel");
  EXPECT_EQ(cancel.buttonFlags, ButtonDesc::kHasAction);
  EXPECT_EQ(cancel.layout.hAlign, 20);
  const ButtonDesc& back = license->buttons[2];
  EXPECT_EQ(back.dialogShift, -1);
  // Next starts at 100 and is 80 wide, so 190 leaves a gap of 10 between the two.
  EXPECT_EQ(back.layout.x, 190);
  const StaticElementDesc& line = license->staticElements[0];
  EXPECT_EQ(line.kind, 12);
  EXPECT_EQ(line.layout.y, 70);
  // A width of -1 stands for one that was not given as a number of its own.
  EXPECT_EQ(line.layout.w, -1);
  EXPECT_EQ(line.text, nullptr);
}

// Covers the attributes of the dialog tag itself, then which of the two dialog lists gets read and
// what happens when there is none.
TEST_F(DialogReader, SpecialKeywordsAndDialogAttributes) {
  ASSERT_EQ(
      read("<Dialogs><A Special='Finish;AutoNext' w='640' h='480' BkgColour='112233' FgColour='Group:Nope' "
           "Condition='[X]==1' AutoCondition='[Y]' InstallerAlias='embedded' Retain='a;b'>"
           "<Button x='1' y='1'>OK</Button></A>"
           "<B Special='1'/><C Special='busy;Weird'/></Dialogs><UninstallDialogs><U/></UninstallDialogs>"),
      0);
  const InstallDialog* a = installer.getDialog(0, -1);
  // Keywords are separated by semicolons and each adds its bit: 0x0C is 4 + 8, one for Finish and
  // one for AutoNext.
  EXPECT_EQ(a->kindFlags, 0x0C);
  EXPECT_EQ(a->width, 640);
  EXPECT_EQ(a->height, 480);
  // Colours are written RRGGBB but stored with red in the lowest byte and alpha in the highest, so
  // 112233 becomes FF 33 22 11.
  EXPECT_EQ(a->backgroundColour, 0xFF332211u);
  // A group the theme does not define leaves the colour unset instead of failing the dialog.
  EXPECT_EQ(a->foregroundColour, kColourNotSet);
  EXPECT_STREQ(a->condition, "[X]==1");
  EXPECT_STREQ(a->autoCondition.text(), "[Y]");
  EXPECT_STREQ(a->installerAlias.text(), "embedded");
  ASSERT_EQ(a->retain.count(), 2);
  EXPECT_STREQ(a->retain[1].text(), "b");
  // Special also accepts a plain 1, which sets the lowest bit.
  EXPECT_EQ(installer.getDialog(1, -1)->kindFlags, 0x01);
  // Keywords match whatever their case, and an unknown one costs a warning without losing those
  // beside it.
  EXPECT_EQ(installer.getDialog(2, -1)->kindFlags, InstallDialog::kBusy);
  EXPECT_EQ(log.count("WARNING: Unknown dialog special attribute encontered: Weird"), 1);

  Installer uninstaller;
  ASSERT_EQ(engine_test::describe(uninstaller,
                                  "<R><Dialogs><D/></Dialogs><UninstallDialogs><U/><V/>"
                                  "</UninstallDialogs></R>"),
            "");
  // With true the UninstallDialogs list is read instead of Dialogs, so D does not appear and U
  // comes first.
  EXPECT_EQ(uninstaller.readDialogs(true), 0);
  EXPECT_EQ(uninstaller.getDialogCount(), 2);
  EXPECT_STREQ(uninstaller.getDialog(0, -1)->name, "U");
  Installer none;
  ASSERT_EQ(engine_test::describe(none, "<R><Other/></R>"), "");
  // A description with no dialog list gives -1, unlike the 0 of a successful read.
  EXPECT_EQ(none.readDialogs(false), -1);
}

// One page holds many variants of fields, statics and buttons, including tags that must be
// dropped, so the counts matter as much as the values.
TEST_F(DialogReader, FieldsStaticsAndButtonsWithTheirAttributes) {
  // Must come before read(), because the trigger for a tracked destination is added while its
  // field is being read.
  installer.diskSpace.trackDestination("INSTDIR");
  ASSERT_EQ(
      read("<Dialogs><Page>"
           "<Field Type='Directory' Label='Folder' x='10' y='20' FontSize='12' FontWeight='Bold' "
           "HAlign='center' "
           "VAlign='bottom' LabelColour='010203' InvalidFgColour='0A0B0C' AlignPositionX='7' Tooltip='tip' "
           "ValidationVariable='DIR_OK' Enable='[A]==1'>INSTDIR</Field>"
           "<Field FontSize='12pt'>PLAIN</Field>"
           "<field Type='password'>SECRET</field>"
           "<Text x='5' FgColour='FF0000'>Line one\\nLine two</Text>"
           "<Image/><Unknown>ignored</Unknown>"
           "<Button x='1' y='2' Name='Cancel' Action='Run:Tools'>Quit</Button>"
           "<Button x='1' y='2' Style='Exit;Back' LinkStyle='1' Disableable='1' Default='2'>Styled</Button>"
           "<Button x='1' y='2' Style='exit' Name='Customize' HAlign='center' VAlign='top'>Custom</Button>"
           "<Button x='1' y='2' Action='returnfromexit'>Return</Button>"
           "<Button x='1' y='2' DialogShift='-2' Name='Express'>Express</Button>"
           "<Button y='2'>Install</Button><Button x='1' y='2'></Button>"
           "</Page></Dialogs>"),
      0);
  InstallDialog* page = installer.getDialog(0, -1);
  // The lower-case field tag counts too, so tag names are matched without regard to case.
  ASSERT_EQ(page->fields.count(), 3);
  const FieldDesc& directory = page->fields[0];
  EXPECT_EQ(directory.kind, 30);
  EXPECT_STREQ(directory.variable, "INSTDIR");
  EXPECT_STREQ(directory.label, "Folder");
  EXPECT_EQ(directory.layout.x, 10);
  // Field coordinates and sizes that are left out stay at -1, whereas a static element's missing y
  // becomes 0.
  EXPECT_EQ(directory.layout.w, -1);
  EXPECT_EQ(directory.layout.fontSize, 12);
  EXPECT_EQ(directory.layout.fontWeight, 3);
  EXPECT_EQ(directory.layout.hAlign, 22);
  EXPECT_EQ(directory.layout.vAlign, 24);
  // Each colour attribute has its own slot: LabelColour fills 1 and InvalidFgColour fills 7, while
  // slot 0 stays unset because nothing names it.
  EXPECT_EQ(directory.layout.colours[0], kColourNotSet);
  EXPECT_EQ(directory.layout.colours[1], 0xFF030201u);
  EXPECT_EQ(directory.layout.colours[7], 0xFF0C0B0Au);
  EXPECT_EQ(directory.layout.alignPositionX, 7);
  EXPECT_STREQ(directory.tooltip.text(), "tip");
  const FieldDesc& plain = page->fields[1];
  // A field without a Type gets kind 0.
  EXPECT_EQ(plain.kind, 0);
  EXPECT_EQ(plain.layout.x, -1);
  // The number must use up the whole text: 12pt is refused with a warning and the default of -1
  // stays, not 12.
  EXPECT_EQ(plain.layout.fontSize, -1);
  EXPECT_EQ(log.count("WARNING: Failed parsing value of FontSize (integer expected, got: 12pt)"), 1);
  EXPECT_EQ(page->fields[2].kind, 37);
  // The tracked destination's field brings its trigger, ahead of the field.
  ASSERT_EQ(page->triggers.count(), 1);
  EXPECT_EQ(page->triggers[0].type, TriggerDesc::kFieldBound);
  EXPECT_EQ(page->triggers[0].evaluateOn, 7u);
  EXPECT_STREQ(page->triggers[0].value, "[INSTDIR]");

  // Text and Image make up the two; the Unknown tag adds nothing.
  ASSERT_EQ(page->staticElements.count(), 2);
  const StaticElementDesc& text = page->staticElements[0];
  EXPECT_EQ(text.kind, 10);
  // The description holds a backslash followed by n, which the reader turns into a carriage return
  // and line feed.
  EXPECT_STREQ(text.text, "Line one\r\nLine two");
  EXPECT_EQ(text.layout.x, 5);
  EXPECT_EQ(text.layout.y, 0);
  EXPECT_EQ(text.layout.colours[1], 0xFF0000FFu);
  EXPECT_EQ(page->staticElements[1].kind, 11);

  // Seven Button tags give five buttons. The one without x is dropped with a warning, and the one
  // without a caption is dropped too, without adding to that warning's count.
  ASSERT_EQ(page->buttons.count(), 5);
  const ButtonDesc& quit = page->buttons[0];
  // The name Cancel wins over the Action attribute, so Run:Tools is not kept.
  EXPECT_STREQ(quit.action, "Cancel");
  EXPECT_EQ(quit.buttonFlags, ButtonDesc::kHasAction);
  const ButtonDesc& styled = page->buttons[1];
  // 10 is 8 + 2: both style bits stay set even though the combination is logged as an error.
  EXPECT_EQ(styled.layout.styleFlags, 10);
  EXPECT_EQ(styled.buttonFlags, ButtonDesc::kLinkStyle | ButtonDesc::kDisableable | ButtonDesc::kDefault);
  EXPECT_EQ(
      log.count("ERROR: A button's style can be only one of the following \"Exit\", \"Iconize\" or \"Back\""),
      1);
  const ButtonDesc& custom = page->buttons[2];
  // Style keywords are case-sensitive, so exit in lower case sets no bit and the button goes on
  // navigating like a plain one.
  EXPECT_EQ(custom.layout.styleFlags, 0);
  // The names Customize and Express become assignments to CUSTOMIZE, with 1 and 0, and the button
  // still moves to another dialog.
  EXPECT_STREQ(custom.action, "[CUSTOMIZE]='1'");
  EXPECT_EQ(custom.dialogShift, 1);
  EXPECT_EQ(custom.buttonFlags, ButtonDesc::kNavigates | ButtonDesc::kHasAction);
  EXPECT_EQ(custom.layout.hAlign, 0);  // buttons have no centre
  EXPECT_EQ(custom.layout.vAlign, 21);
  EXPECT_EQ(page->buttons[3].buttonFlags, ButtonDesc::kNavigates | ButtonDesc::kHasAction);
  // A shift of -2 ends up as a single step back.
  EXPECT_EQ(page->buttons[4].dialogShift, -1);
  EXPECT_STREQ(page->buttons[4].action, "[CUSTOMIZE]='0'");
  EXPECT_EQ(log.count("WARNING: Button tag with no specified coordinates"), 1);
}

// Covers dialogs that contain sub-dialogs, with a task list, without one, and with neither, which
// is the failing case behind the -1.
TEST_F(DialogReader, SubDialogsAndTasks) {
  ASSERT_EQ(read("<Dialogs><Setup Special='HasSubDialogs'>"
                 "<TaskList><First CurrentLabel='now' ShowCondition='1'/><Second/><Third/></TaskList>"
                 "<SubDialogs><Second><Button x='1' y='1'>B</Button></Second><First Special='HasSubDialogs'>"
                 "<Field>F</Field></First></SubDialogs></Setup>"
                 "<Plain Special='HasSubDialogs'><SubDialogs><One/><Two/></SubDialogs></Plain>"
                 "<Broken Special='HasSubDialogs'/><NotRead/></Dialogs>"),
            -1);
  // The broken dialog is kept; the one after it is never read.
  ASSERT_EQ(installer.getDialogCount(), 3);
  InstallDialog* setup = installer.getDialog(0, -1);
  ASSERT_EQ(installer.getTaskCount(0), 3);
  EXPECT_STREQ(installer.getTask(0, 0)->currentLabel, "now");
  // Three tasks against two sub-dialogs is logged as an error but does not stop the reading.
  EXPECT_EQ(log.count("ERROR: Tasks count is not the same as subdialogs count"), 1);
  // With a task list, a task finds its sub-dialog by name; Third has none.
  ASSERT_EQ(installer.getSubDialogCount(0), 2);
  // The sub-dialogs follow the order of the task list, not their own: Second is written first but
  // lands at index 1. First's own HasSubDialogs does not stop the reading either, as Plain is
  // still read after it.
  EXPECT_STREQ(installer.getDialog(0, 0)->name, "First");
  EXPECT_EQ(installer.getFieldCount(0, 0), 1);
  EXPECT_STREQ(installer.getDialog(0, 1)->name, "Second");
  EXPECT_EQ(installer.getButtonCount(0, 1), 1);
  // The sub-dialog's button counts for the list: no dialog gets the standard buttons.
  EXPECT_EQ(setup->buttons.count(), 0);
  ASSERT_EQ(installer.getSubDialogCount(1), 2);
  // Without a TaskList the tasks are made from the sub-dialogs and take their names.
  EXPECT_STREQ(installer.getTask(1, 1)->name, "Two");
  EXPECT_STREQ(installer.getDialog(1, 1)->name, "Two");
  EXPECT_EQ(log.count("ERROR: Could NOT find <TaskList> nor <SubDialogs> tag! (parent: Broken)"), 1);
}

// Covers what applies to the dialogs as a whole: theme colours and groups, the UI style switches
// and the exit confirmation dialog.
TEST_F(DialogReader, ExitConfirmationThemeAndConfiguration) {
  ASSERT_EQ(
      read("<ColourTheme><ButtonsText>Group:Brand</ButtonsText><CustomGroup Name='Brand'>00FF00</CustomGroup>"
           "<CustomGroup>111111</CustomGroup><dialogbackground Opacity='50%'>0000FF</dialogbackground>"
           "<Sparkle>FFFFFF</Sparkle><ListBackground Condition='0'>123456</ListBackground></ColourTheme>"
           "<ColourTheme Condition='0'><ButtonsText>FF0000</ButtonsText></ColourTheme>"
           "<UIConfiguration><DialogsStyle>Frameless</DialogsStyle><CheckBoxVersion>2x</CheckBoxVersion>"
           "<DialogButtonsVersion>1</DialogButtonsVersion><RadioButtonVersion/></UIConfiguration>"
           "<Dialogs><One BkgColour='Group:Brand'/></Dialogs>"
           "<ExitConfirmation><Text>Really?</Text><Button x='1' y='1'>Yes</Button><Field>X</Field>"
           "</ExitConfirmation>"),
      0);
  EXPECT_TRUE(installer.hasColourTheme());
  // ButtonsText refers to Brand before the group is defined and still resolves, so the order of
  // tags does not matter. The second theme, which would make it red, is skipped because its
  // Condition is 0.
  EXPECT_EQ(installer.getThemeColour(7), 0xFF00FF00u);
  // 50% of 255 is 127.5, cut to 127 or 0x7F for the alpha byte; 0000FF becomes FF0000 once red is
  // moved to the lowest byte.
  EXPECT_EQ(installer.getThemeColour(0), 0x7FFF0000u);
  EXPECT_EQ(installer.getThemeColour(2), kColourNotSet);
  EXPECT_EQ(installer.getThemeColour(30), kColourNotSet);
  EXPECT_EQ(log.count("WARNING: Theme custom group tag is missing 'Name' attribute!"), 1);
  EXPECT_EQ(log.count("WARNING: Colour theme tag is not supported by installer: \"Sparkle\""), 1);
  const DialogStyleSettings* style = installer.getUIConfiguration();
  EXPECT_EQ(style->frameless, 1);
  // 2x is not a whole number, so the version stays 0 and a warning is logged.
  EXPECT_EQ(style->checkBoxVersion, 0);
  EXPECT_EQ(style->dialogButtonsVersion, 1);
  EXPECT_EQ(log.count("WARNING: Failed parsing value of CheckBoxVersion (integer expected, got: 2x)"), 1);
  InstallDialog* one = installer.getDialog(0, -1);
  // The frameless setting from the UI configuration reaches every kind of check here through the
  // dialog's own flags, though the dialog tag has no Special attribute.
  EXPECT_EQ(one->kindFlags, InstallDialog::kNoCaption);
  EXPECT_EQ(one->backgroundColour, 0xFF00FF00u);
  InstallDialog* exit = installer.getExitConfirmationDialog();
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->staticElements.count(), 1);
  EXPECT_EQ(exit->buttons.count(), 1);
  // The exit confirmation keeps its text and button but ignores the Field.
  EXPECT_EQ(exit->fields.count(), 0);
  EXPECT_EQ(exit->width, 760);
  EXPECT_STREQ(exit->name, "");

  Installer console;
  ASSERT_EQ(engine_test::describe(console,
                                  "<R><UIConfiguration><DialogsStyle>frameless</DialogsStyle>"
                                  "</UIConfiguration><Dialogs><D FgColour='Group:Brand'/></Dialogs></R>"),
            "");
  console.readUIConfiguration();
  console.readDialogs(false);
  // Unlike the tag names, the value Frameless is case-sensitive, so the lower-case spelling has no
  // effect.
  EXPECT_EQ(console.getUIConfiguration()->frameless, 0);
  // Colour groups belong to one Installer: Brand, defined for the fixture's installer, is unknown
  // to this one.
  EXPECT_EQ(console.getDialog(0, -1)->foregroundColour, kColourNotSet);
}

// Control variables map a fixed role to the name of a variable chosen by the description. Roles
// left empty or absent must warn without making the read fail.
TEST_F(DialogReader, ControlVariablesAndTheirWarnings) {
  EXPECT_EQ(engine_test::describe(installer,
                                  "<R><InstallerControlVariables><PreviousInstallation>PREV"
                                  "</PreviousInstallation><ShouldUninstall></ShouldUninstall>"
                                  "<InstallError>ERR</InstallError></InstallerControlVariables></R>"),
            "");
  EXPECT_EQ(installer.readControlVariables(), 0);
  EXPECT_STREQ(installer.getControlVariableName(Installer::kPreviousInstallation), "PREV");
  EXPECT_STREQ(installer.getControlVariableName(Installer::kInstallError), "ERR");
  // A tag present but empty yields an empty name and its own warning, worded differently from the
  // one for an absent tag.
  EXPECT_STREQ(installer.getControlVariableName(Installer::kShouldUninstall), "");
  EXPECT_EQ(log.count("WARNING: Missing tag data for variable specifier in the installation template. (tag "
                      "ShouldUninstall)"),
            1);
  // Legacy, external and cleanup roles warn only where the description uses them.
  for (const char* tag : {"CustomizeSettings", "ProgressDetails", "UninstallError", "DlgCondition"})
    EXPECT_EQ(
        log.count(std::string("WARNING: Missing control variable specifier in the installation template. "
                              "(tag ") +
                  tag + ")"),
        1)
        << tag;
  for (const char* tag :
       {"LegacyInstallation", "ExternalLegacyInstallation", "InstallationsCount", "CleanupLogFile"})
    EXPECT_EQ(
        log.count(std::string("WARNING: Missing control variable specifier in the installation template. "
                              "(tag ") +
                  tag + ")"),
        0)
        << tag;
  Installer none;
  ASSERT_EQ(engine_test::describe(none, "<R/>"), "");
  // A description without the InstallerControlVariables section gives 1, not 0.
  EXPECT_EQ(none.readControlVariables(), 1);
}

// Builds a real payload file holding a description and one archive entry named splash, since the
// image is looked up in the archive by the text of the SplashScreen tag.
class SplashScreen : public payload_test::PayloadFiles {
 protected:
  void load(const std::string& splash) {
    mkpayload::PayloadContents contents;
    contents.description.push_back(payload_test::bytes(
        "install.xml",
        "<RirevEzoraInstallation><Installation>" + splash + "</Installation></RirevEzoraInstallation>"));
    contents.archive.push_back(payload_test::bytes("splash", "PNGDATA"));
    std::string payload = build(contents, "setup.exe");
    installer.setLogger(&log, 0);
    ZUtils::ErrorCode result;
    // Needs the path returned by build, so the file must be written first. kLoadArchive is passed
    // so that the splash entry can be found.
    installer.init(result, payload.c_str(), layout.payloadOffset, Installer::kLoadArchive);
    // A fatal failure here leaves load() only; the calling test carries on with its next line.
    ASSERT_TRUE(result.ok());
  }
  RecordingConsole log;
  engine_test::RecordingUI ui;
  Installer installer;
};

// The same loaded installer is asked twice, with only the front end's graphical flag changed in
// between.
TEST_F(SplashScreen, ShownOnlyByTheWindowFrontEndWithItsSize) {
  load("<SplashScreen width='320' height='200'>splash</SplashScreen>");
  installer.readSplashScreen(&ui);
  EXPECT_EQ(ui.splash, "");  // a console shows none
  ui.graphical = true;
  installer.readSplashScreen(&ui);
  EXPECT_EQ(ui.splash, "PNGDATA 320x200");
  // Without a front end the call must simply return.
  installer.readSplashScreen(nullptr);
}

// Neither a missing height nor a missing image may reach the front end; each ends in its own
// warning, and ui.splash stays empty through both.
TEST_F(SplashScreen, MissingImageOrSize) {
  ui.graphical = true;
  load("<SplashScreen width='320'>splash</SplashScreen>");
  installer.readSplashScreen(&ui);
  EXPECT_EQ(log.count("WARNING: SplashScreen dimensions are invalid or not specified."), 1);
  Installer other;
  RecordingConsole lines;
  other.setLogger(&lines, 0);
  // Described from text alone, with no archive loaded, so the alias absent finds nothing and the
  // size is reported as 0.
  ASSERT_EQ(engine_test::describe(other,
                                  "<RirevEzoraInstallation><Installation><SplashScreen width='1' "
                                  "height='1'>absent</SplashScreen></Installation></RirevEzoraInstallation>"),
            "");
  other.readSplashScreen(&ui);
  EXPECT_EQ(lines.count("WARNING: SplashScreen specified but splash image data was not found or is empty: "
                        "alias=absent, size=0"),
            1);
  EXPECT_EQ(ui.splash, "");
}

// Normalisation rewrites the variables behind Directory fields, including those in sub-dialogs,
// and leaves the variables of other fields alone.
TEST_F(DialogReader, DirectoryFieldsAreNormalised) {
  installer.variables.setVariable("DIR", "C:/Apps//Prosket ");
  installer.variables.setVariable("SUBDIR", "D:\\x");
  installer.variables.setVariable("PLAIN", "a/b");
  ASSERT_EQ(
      read("<Dialogs><Page Special='HasSubDialogs'><Field Type='Directory'>DIR</Field>"
           "<Field Type='EditBox'>PLAIN</Field><Field Type='Directory'>UNDEFINED</Field>"
           "<SubDialogs><Sub><Field Type='Directory'>SUBDIR</Field></Sub></SubDialogs></Page></Dialogs>"),
      0);
  installer.normalizeDirectoryFields();
  char value[64];
  installer.variables.getVariable("DIR", value, sizeof value);
  // Slashes become backslashes, the doubled separator collapses into one and the trailing space
  // goes.
  EXPECT_STREQ(value, "C:\\Apps\\Prosket");
  installer.variables.getVariable("SUBDIR", value, sizeof value);
  EXPECT_STREQ(value, "D:\\x");
  installer.variables.getVariable("PLAIN", value, sizeof value);
  EXPECT_STREQ(value, "a/b");  // not a directory field
  // Normalising must not create a variable that had no value. The null buffer of size 0 asks for
  // the status alone.
  EXPECT_EQ(installer.variables.getVariable("UNDEFINED", nullptr, 0), LookupStatus::kUndefined);
}

// Calls the text parsers directly, without a description, to pin down their handling of case, null
// and opacity.
TEST(DialogAttributes, ColourAndWeightTexts) {
  ZUtils::HashMap<uint32_t> groups;
  groups.findOrInsert("Brand") = 0xFF123456;
  EXPECT_EQ(parseThemeColour(groups, nullptr, nullptr), kColourNotSet);
  EXPECT_EQ(parseThemeColour(groups, "group:Brand", nullptr), 0xFF123456u);
  // The group prefix is matched without regard to case, but the group's name is not: brand does
  // not find Brand.
  EXPECT_EQ(parseThemeColour(groups, "Group:brand", nullptr), kColourNotSet);
  EXPECT_EQ(parseThemeColour(groups, "Group:Brand", "10"), 0xFF123456u);  // no opacity for a group
  // An opacity without a percent sign is read as hexadecimal and used as the alpha byte, so 80
  // gives 0x80, not 80 percent.
  EXPECT_EQ(parseThemeColour(groups, "0000FF", "80"), 0x80FF0000u);
  EXPECT_EQ(parseFontWeight("Light"), 2);
  // Weight names are case-sensitive: Bold gives 3 in the field test above, while bold falls back
  // to 0, the same as null.
  EXPECT_EQ(parseFontWeight("bold"), 0);
  EXPECT_EQ(parseFontWeight(nullptr), 0);
}

}  // namespace
