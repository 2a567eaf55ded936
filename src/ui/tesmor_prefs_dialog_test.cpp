/*
 * Tests the preferences window against a real AppProps. The form tests compare the freshly built
 * controls with tables of expected places, texts and ranges. The fixture tests then open the
 * window, announce the preferences and work both directions: an edit must reach the store, and a
 * stored change must reach the control without being written back. The remaining tests cover the
 * calls into the main window, the end of the window before its preferences, the translation
 * contexts, the opening size and the meta-object.
 */
#include "ui/tesmor_prefs_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include "settings/app_props.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_tooltip_slider.h"
#include "ui/testing/fake_window.h"
#include "ui/testing/form_rows.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/ui_events.h"

namespace {

using uitest::FormRow;

// The form's tables as the window is built, before any preference is announced.
const FormRow kPrefsRows[] = {
    {"checkSaveCam", "QCheckBox", "gridLayout_2", 0, 0, 1, 1, "Save camera in Prosket file", "on"},
    {"checkStartupScene", "QCheckBox", "gridLayout_2", 0, 1, 1, 1, "Load startup scene", "on"},
    {"checkCompactBLASes", "QCheckBox", "gridLayout_2", 1, 0, 1, 1, "Compact BLASes on scene load", "on"},
    {"checkPauseLostFocus", "QCheckBox", "gridLayout_2", 1, 1, 1, 1, "Pause when app loses focus", "on"},
    {"groupDroppedScenes", "QGroupBox", "gridLayout_2", 2, 0, 2, 1, "Dropped scenes", ""},
    {"checkSafeAllocations", "QCheckBox", "gridLayout_2", 2, 1, 1, 1, "Safe GPU allocations", "on"},
    {"radioDropAsk", "QRadioButton", "gridLayout_6", 0, 0, 1, 1, "Ask", "on"},
    {"radioDropOpen", "QRadioButton", "gridLayout_6", 0, 1, 1, 1, "Open", "off"},
    {"radioDropMerge", "QRadioButton", "gridLayout_6", 1, 0, 1, 1, "Merge", "off"},
    {"radioDropPlace", "QRadioButton", "gridLayout_6", 1, 1, 1, 1, "Place", "off"},
    {"checkMergeGeoms", "QCheckBox", "gridLayout_6", 2, 0, 1, 2, "Merge geometry", "on"},
    {"checkMergeMtls", "QCheckBox", "gridLayout_6", 3, 0, 1, 2, "Merge materials", "on"},
    {"checkMergeLights", "QCheckBox", "gridLayout_6", 4, 0, 1, 2, "Merge lights", "on"},

    {"groupSelection", "QGroupBox", "gridLayout_3", 0, 0, 5, 1, "Selection", ""},
    {"label", "QLabel", "gridLayout_3", 0, 2, 1, 1, "Cam transition time", ""},
    {"spinCamTransitionTime", "double spin", "gridLayout_3", 0, 3, 1, 1, " s",
     "range 0 to 10, step 0.01, value 1"},
    {"label_8", "QLabel", "gridLayout_3", 1, 2, 1, 1, "Mouse sensitivity", ""},
    {"spinMouseSens", "double spin", "gridLayout_3", 1, 3, 1, 1, "", "range 0.1 to 10, step 0.01, value 1"},
    {"checkAutoTrimCamera", "QCheckBox", "gridLayout_3", 2, 2, 1, 2, "Auto-trim recorded camera", "off"},
    {"groupNavigationPreset", "QGroupBox", "gridLayout_3", 3, 2, 1, 2, "Navigation", ""},
    {"checkSelOutline", "QCheckBox", "gridLayout_5", 0, 0, 1, 1, "Outline", "on"},
    {"checkSelHighlight", "QCheckBox", "gridLayout_5", 0, 1, 1, 1, "Highlight", "off"},
    {"checkSelHighlightShadowing", "QCheckBox", "gridLayout_5", 1, 0, 1, 2, "Highlight shadowing", "on"},
    {"checkSelOutlineInner", "QCheckBox", "gridLayout_5", 2, 0, 1, 2, "Outline inner contours", "on"},
    {"checkSelHighlightMoves", "QCheckBox", "gridLayout_5", 3, 0, 1, 2, "Highlight during moves", "off"},
    {"label_54", "QLabel", "gridLayout_5", 6, 0, 1, 1, "Highlight color", ""},
    {"pushHighlightColor", "colour button", "gridLayout_5", 6, 1, 1, 1, "", ""},
    {"label_55", "QLabel", "gridLayout_5", 8, 0, 1, 1, "Selection color", ""},
    {"pushSelectionColor", "colour button", "gridLayout_5", 8, 1, 1, 1, "", ""},
    {"label_10", "QLabel", "gridLayout_5", 9, 0, 1, 1, "Color opacity", ""},
    {"sliderSelOpacity", "tool-tip slider", "gridLayout_5", 9, 1, 1, 1, "", "range 0 to 100"},
    {"label_9", "QLabel", "gridLayout_8", 0, 0, 1, 1, "Preset", ""},
    {"comboNavigationPreset", "QComboBox", "gridLayout_8", 0, 1, 1, 1, "", "3ds Max|Maya|SketchUp"},
    {"rollSnapLabel", "QLabel", "gridLayout_8", 1, 0, 1, 1, "Roll snap angle", ""},
    {"spinRollSnapAngle", "double spin", "gridLayout_8", 1, 1, 1, 1, " deg",
     "range 0 to 360, step 0.5, value 15"},

    {"label_3", "QLabel", "gridLayout_7", 0, 0, 1, 1, "Default width", ""},
    {"spinDefaultSnapshotWidth", "int spin", "gridLayout_7", 0, 1, 1, 1, " px",
     "range 128 to 16384, step 8, value 3840"},
    {"label_4", "QLabel", "gridLayout_7", 1, 0, 1, 1, "Default height", ""},
    {"spinDefaultSnapshotHeight", "int spin", "gridLayout_7", 1, 1, 1, 1, " px",
     "range 128 to 16384, step 8, value 2160"},
    {"label_7", "QLabel", "gridLayout_7", 2, 0, 1, 1, "Default samples", ""},
    {"spinDefaultSnapshotSamples", "int spin", "gridLayout_7", 2, 1, 1, 1, "",
     "range 1 to 10000, step 1, value 100"},
    {"label_6", "QLabel", "gridLayout_7", 3, 0, 1, 1, "Default FPS", ""},
    {"spinDefaultSequenceFPS", "double spin", "gridLayout_7", 3, 1, 1, 1, "",
     "range 0.001 to 1000, step 0.01, value 24"},
    {"checkDefaultSnapshotDenoise", "QCheckBox", "gridLayout_7", 4, 0, 1, 2, "Keep Denoiser", "off"},
    {"checkDefaultSnapshotMoblur", "QCheckBox", "gridLayout_7", 5, 0, 1, 2, "Enable Motion Blur", "off"},

    {"checkAlwaysOnTop", "QCheckBox", "gridLayout_4", 0, 0, 1, 2, "Window always on top", "off"},
    {"checkHoverTabs", "QCheckBox", "gridLayout_4", 1, 0, 1, 2, "Show side panels on hover", "off"},
    {"checkShowAllLights", "QCheckBox", "gridLayout_4", 2, 0, 1, 2, "Display controls for all lights", "off"},
    {"checkEnlargeFont", "QCheckBox", "gridLayout_4", 3, 0, 1, 2, "Enlarge font", "off"},
    {"labelIconSize", "QLabel", "gridLayout_4", 5, 0, 1, 1, "Icon size", "hidden"},
    {"spinIconSize", "QSpinBox", "gridLayout_4", 5, 1, 1, 1, " px",
     "range 16 to 32, step 1, value 16, hidden"},

    {"label_11", "QLabel", "gridLayout_10", 0, 0, 1, 1, "Help us improve your experience with Zubra Prosket",
     ""},
    {"label_12", "QLabel", "gridLayout_10", 1, 0, 1, 1,
     "Participate in the improvement decisions for the future versions of Prosket.", ""},
    {"label_13", "QLabel", "gridLayout_10", 2, 0, 1, 1,
     "Select 'Yes' to give us permission to learn how Prosket is used and where to focus our development "
     "efforts.",
     ""},
    {"label_5", "QLabel", "gridLayout_10", 5, 0, 1, 1,
     "With your permission, RirevEzora may automatically receive anonymous information about the way you use "
     "Prosket.",
     ""},
    {"label_2", "QLabel", "gridLayout_10", 6, 0, 1, 1,
     "Help us improve Prosket, by participating in our customer feedback program?", ""},
};

// One expected tool tip, found by the control's object name and compared as exact text, line
// breaks included.
struct ToolTip {
  const char* name;
  const char* text;
};

// Only the controls named here are checked; a tool tip on another control would go unnoticed.
const ToolTip kPrefsToolTips[] = {
    {"checkSaveCam",
     "Uncheck this if you want to save render settings\nin a Prosket file without saving camera changes."},
    {"checkCompactBLASes",
     "This saves GPU memory by doing an additional\npost-processing step on loaded geometries."},
    {"checkPauseLostFocus", "Applies to interactive rendering only"},
    {"checkSafeAllocations",
     "The application will not try to use more GPU memory than the OS\nbudget allows (i.e. not more than "
     "physically available).\nThis prevents crashes and/or greatly reduced system performance.\n\nWARNING: "
     "Turning this off may lead to crashes!"},
    {"radioDropMerge", "Merge at origin (0,0,0)"},
    {"radioDropPlace", "Merge and place at cursor position"},
    {"spinMouseSens", "This applies to navigation in the viewport"},
    {"checkAutoTrimCamera", "Remove repeated frames without movement from both ends of the recording"},
    {"checkSelOutlineInner", "Whether to outline objects when multiple overlapping objects are selected"},
    {"rollSnapLabel", "The camera will reset roll to horizontal position when within this angle"},
    {"checkHoverTabs",
     "When this is enabled if the side panels are hidden they will show up\nwhen the mouse is hovered over "
     "them. "
     "Otherwise a click is required."},
    {"checkShowAllLights",
     "When this is enabled each light is listed in the Lights tab individually.\nWhen this is disabled "
     "lights "
     "are grouped in the Lights tab (those with identical parameters - instances)."},
};

// A main window as the preferences window finds it: its parent, cast.
class RecordingMainWindow : public QWidget, public FakeWindow {};

// The dialog keeps a bare pointer to props, so props is declared first: members are destroyed in
// reverse order and the dialog goes before the preferences it is connected to.
struct PrefsFixture : ::testing::Test {
  AppProps props;
  std::unique_ptr<TesmorPrefsDialog> dialog;

  // Without a parent there is no main window, so in the fixture tests a change of the icon size
  // box goes no further than the box.
  void SetUp() override { open(nullptr); }

  // Built, then announced as the application does once its connections are made.
  void open(QWidget* parent) {
    dialog = std::make_unique<TesmorPrefsDialog>(&props, parent);
    props.notifyAll();
    // Showing the window also lays out its pages, which matters to tests that compute a click
    // position from a control's width.
    dialog->show();
  }

  const PrefsDialogForm& f() const { return dialog->form(); }

  void showPageOf(QWidget* control) { uitest::showPageOf(f().tabWidget, control); }
  void clickOn(QAbstractButton* button) { uitest::clickOn(f().tabWidget, button); }
  void type(QAbstractSpinBox* box, const QString& text) { uitest::typeInto(f().tabWidget, box, text); }
  // Stores a batch of values the way a settings load does: the controls are brought along by the
  // announcement of the stored values, not by the edits of a user.
  void loadSettings(const std::function<void()>& store) { uitest::loadQuietly(props, store); }
};

// Builds its own dialog instead of using the fixture, whose notifyAll would replace the form's
// initial values with those of the preferences.
TEST(PrefsForm, BuildsTheTablesControlsTextsAndFocusOrder) {
  AppProps props;
  TesmorPrefsDialog dialog(&props, nullptr);
  const PrefsDialogForm& f = dialog.form();
  EXPECT_EQ(dialog.objectName(), "PrefsDialog");
  EXPECT_EQ(dialog.windowTitle(), "Preferences");
  EXPECT_EQ(dialog.minimumSize(), QSize(460, 312));
  EXPECT_TRUE(dialog.windowFlags() & Qt::Dialog);
  EXPECT_EQ(f.tabWidget->currentIndex(), 0);

  // Listed in tab order, each page with its object name, title and layout name. The names and the
  // spaces inside the titles are compared as they stand.
  const uitest::FormPage pages[] = {{"filesTab", " Files ", "gridLayout_2"},
                                    {"interactionTab", " Interaction ", "gridLayout_3"},
                                    {"offlineRenderTab", " Offline Render ", "gridLayout_7"},
                                    {"uiTab", " UI ", "gridLayout_4"},
                                    {"telemtryTab", "Feedback Program", "gridLayout_10"}};
  uitest::expectFormPages(f.tabWidget, pages);
  // The -1 values survive if the tab widget is not in the layout, and the rectangle built from
  // them then cannot match the expected one.
  int row = -1, column = -1, rowSpan = -1, columnSpan = -1;
  f.gridLayout->getItemPosition(f.gridLayout->indexOf(f.tabWidget), &row, &column, &rowSpan, &columnSpan);
  // The rectangle packs the four numbers into one comparison: x is the column, y the row, width
  // the column span and height the row span. The expected value means row 0, column 0, two columns
  // wide and one row high.
  EXPECT_EQ(QRect(column, row, columnSpan, rowSpan), QRect(0, 0, 2, 1));

  uitest::expectFormRows(&dialog, kPrefsRows);
  for (const ToolTip& tip : kPrefsToolTips) {
    EXPECT_EQ(dialog.findChild<QWidget*>(tip.name)->toolTip(), tip.text) << tip.name;
  }
  // The data repeats the index, here 2 for SketchUp, the same number the dialog stores for that
  // item.
  EXPECT_EQ(f.comboNavigationPreset->itemData(2), QVariant(2));
  // Alignment belongs to the layout's item and not to the widget, so the item is looked up through
  // its index.
  EXPECT_EQ(f.gridLayout_5->itemAt(f.gridLayout_5->indexOf(f.pushHighlightColor))->alignment(),
            Qt::AlignLeft);
  EXPECT_EQ(f.gridLayout_5->itemAt(f.gridLayout_5->indexOf(f.sliderSelOpacity))->alignment(),
            Qt::AlignVCenter);

  // The feedback page's lists and link.
  EXPECT_EQ(f.gridLayout_10->indexOf(f.verticalLayout_2), 3);
  // Spacing and margins belong to the nested layout, which is no widget, so they are checked here
  // and not through the table of controls.
  EXPECT_EQ(f.verticalLayout_2->spacing(), 1);
  EXPECT_EQ(f.verticalLayout_2->contentsMargins().top(), 4);
  EXPECT_EQ(f.verticalLayout_2->contentsMargins().bottom(), 4);
  EXPECT_EQ(f.label_14->text(), " * No personally identifiable information would be collected");
  EXPECT_EQ(f.label_15->text(), " * There are no additional emails regarding your participation");
  EXPECT_EQ(f.label_16->text(), " * You can change your decision at any time");
  EXPECT_EQ(f.verticalLayout->spacing(), 4);
  EXPECT_EQ(f.verticalLayout->indexOf(f.radioTurnOffTelemetry), 1);
  EXPECT_EQ(f.radioTurnOnTelemetry->text(), "Yes, I am willing to participate and help improving Prosket");
  // This is the form's own starting state; no preference has been announced to this dialog yet.
  EXPECT_TRUE(f.radioTurnOnTelemetry->isChecked());
  EXPECT_EQ(f.radioTurnOffTelemetry->text(),
            "No, I do not want to participate in the improvement program at this time");
  EXPECT_TRUE(f.label_17->openExternalLinks());
  EXPECT_TRUE(f.label_17->text().contains(">Learn More...<"));
  EXPECT_TRUE(f.label_17->text().contains("rgb(122, 183, 210)"));
  EXPECT_TRUE(f.label_17->text().contains(QString::fromLatin1(kFeedbackProgramUrl)));
  EXPECT_TRUE(f.label_12->wordWrap());

  // The helper gets the expected names and must return them in the same order. Some controls, such
  // as radioDropMerge and checkPauseLostFocus, are not in the list, so a new control is not
  // covered until it is added.
  const QStringList focusOrder = {"tabWidget",
                                  "checkSaveCam",
                                  "checkCompactBLASes",
                                  "radioDropAsk",
                                  "radioDropOpen",
                                  "checkMergeGeoms",
                                  "checkMergeMtls",
                                  "checkMergeLights",
                                  "checkStartupScene",
                                  "checkSelOutline",
                                  "checkSelHighlight",
                                  "checkSelHighlightShadowing",
                                  "checkSelOutlineInner",
                                  "checkSelHighlightMoves",
                                  "pushHighlightColor",
                                  "pushSelectionColor",
                                  "spinCamTransitionTime",
                                  "spinMouseSens",
                                  "spinDefaultSnapshotWidth",
                                  "spinDefaultSnapshotHeight",
                                  "spinDefaultSnapshotSamples",
                                  "spinDefaultSequenceFPS",
                                  "checkHoverTabs",
                                  "spinIconSize"};
  EXPECT_EQ(uitest::focusChainOf(&dialog, focusOrder), focusOrder);
}

// What each control stores when the user works it.
TEST_F(PrefsFixture, UserEditsStoreTheirPreference) {
  // One row of the table: the control's object name, what the user does to it, the AppProps
  // property to read afterwards and the value expected there.
  struct Edit {
    const char* control;
    std::function<void(PrefsFixture&, QWidget*)> act;
    const char* key;
    QVariant stored;
  };
  // The cast is unchecked, so this action may be used only in rows whose control is a check box or
  // radio button.
  const auto click = [](PrefsFixture& t, QWidget* w) { t.clickOn(static_cast<QAbstractButton*>(w)); };
  // Returns an action that remembers the text by pointer. The rows pass string literals, which
  // outlive the table.
  const auto typing = [](const char* text) {
    return [text](PrefsFixture& t, QWidget* w) { t.type(static_cast<QAbstractSpinBox*>(w), text); };
  };
  const QColor orange = QColor::fromRgbF(0.8, 0.3, 0.05);
  // The colour picker's choice arrives as the button's setColor.
  const auto pick = [orange](PrefsFixture&, QWidget* w) {
    static_cast<TesmorColorButton*>(w)->setColor(orange);
  };
  // The rows run in order on one dialog with no reset between them, so their order matters. Each
  // drop row must change the value, which is why Ask, the initial choice, comes last. The height
  // row expects the initial width, 3840 x 1080, and the width row builds on that height, 1920 x
  // 1080. The expected opposites are read from props while the table is built, before the first
  // edit.
  const Edit edits[] = {
      {"checkSaveCam", click, "saveCamInConfig", false},
      {"checkCompactBLASes", click, "compactBLASes", false},
      {"checkMergeGeoms", click, "importGeometry", false},
      {"checkMergeLights", click, "importLights", false},
      {"checkMergeMtls", click, "importMaterials", false},
      {"checkStartupScene", click, "loadStartupScene", !props.loadStartupScene()},
      {"checkPauseLostFocus", click, "pauseOnLostFocus", !props.pauseOnLostFocus()},
      {"checkSafeAllocations", click, "safeAllocations", !props.safeAllocations()},
      {"radioDropPlace", click, "dropBehavior", 3},
      {"radioDropMerge", click, "dropBehavior", 2},
      {"radioDropOpen", click, "dropBehavior", 1},
      {"radioDropAsk", click, "dropBehavior", 0},
      {"pushHighlightColor", pick, "selectionHighlightColor", orange},
      {"pushSelectionColor", pick, "selectionColor", orange},
      {"checkSelOutline", click, "selectionOutlining", !props.selectionOutlining()},
      {"checkSelHighlight", click, "selectionHighlighting", !props.selectionHighlighting()},
      {"checkSelHighlightShadowing", click, "selectionShadowing", !props.selectionShadowing()},
      {"checkSelOutlineInner", click, "selectionInnerContours", !props.selectionInnerContours()},
      {"checkSelHighlightMoves", click, "selectionHighlightMoves", !props.selectionHighlightMoves()},
      {"spinCamTransitionTime", typing("2.5"), "camTransitionTime", 2.5f},
      {"spinMouseSens", typing("0.25"), "mouseSensitivity", 0.25f},
      {"checkAutoTrimCamera", click, "autoTrimCamera", !props.autoTrimCamera()},
      {"spinRollSnapAngle", typing("22.5"), "rollSnapAngleDeg", 22.5f},
      {"checkHoverTabs", click, "showTabsOnHover", !props.showTabsOnHover()},
      {"checkShowAllLights", click, "showAllLights", !props.showAllLights()},
      {"checkAlwaysOnTop", click, "alwaysOnTop", !props.alwaysOnTop()},
      {"checkEnlargeFont", click, "enlargeFont", !props.enlargeFont()},
      {"spinDefaultSnapshotHeight", typing("1080"), "snapshotResDefault", QSize(3840, 1080)},
      {"spinDefaultSnapshotWidth", typing("1920"), "snapshotResDefault", QSize(1920, 1080)},
      {"spinDefaultSnapshotSamples", typing("512"), "snapshotSamplesDefault", 512},
      {"spinDefaultSequenceFPS", typing("29.97"), "sequenceFPSDefault", 29.97f},
      {"checkDefaultSnapshotDenoise", click, "snapshotDenoiseDefault", !props.snapshotDenoiseDefault()},
      {"checkDefaultSnapshotMoblur", click, "snapshotMoblurDefault", !props.snapshotMoblurDefault()},
      {"radioTurnOffTelemetry", click, "telemetryEnabled", false},
      {"radioTurnOnTelemetry", click, "telemetryEnabled", true},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.control);
    auto* control = dialog->findChild<QWidget*>(edit.control);
    // Stops the test at a misspelt or renamed control instead of passing null to the action.
    ASSERT_NE(control, nullptr);
    edit.act(*this, control);
    // The float rows expect float literals because the write casts the box's double: 29.97 typed
    // into the FPS box is stored as 29.97f.
    EXPECT_EQ(props.property(edit.key), edit.stored);
  }

  // The navigation preset combo box by keyboard.
  uitest::pressOn(f().tabWidget, f().comboNavigationPreset, Qt::Key_Down);
  EXPECT_EQ(props.navigationPreset(), 1);
}

// What each preference's change shows, with nothing written back.
TEST_F(PrefsFixture, ChangeSignalsSetTheirControl) {
  // One row of the table: the property to set, its new value, the control to look at and how to
  // read what that control shows.
  struct Change {
    const char* key;
    QVariant value;
    const char* control;
    std::function<QVariant(QWidget*)> shown;
  };
  // These readers cast without a check, so each one fits only rows whose control has the matching
  // type.
  const auto checked = [](QWidget* w) { return QVariant(static_cast<QAbstractButton*>(w)->isChecked()); };
  const auto doubleValue = [](QWidget* w) { return QVariant(static_cast<QDoubleSpinBox*>(w)->value()); };
  const auto intValue = [](QWidget* w) { return QVariant(static_cast<QSpinBox*>(w)->value()); };
  const auto color = [](QWidget* w) { return QVariant(static_cast<TesmorColorButton*>(w)->color); };
  const QColor teal = QColor::fromRgbF(0.1, 0.6, 0.5);
  // Rows written with an opposite are a real change whatever the default is. The default snapshot
  // size is left out because it needs two boxes; it has a test of its own further down.
  const Change changes[] = {
      {"saveCamInConfig", false, "checkSaveCam", checked},
      {"compactBLASes", false, "checkCompactBLASes", checked},
      {"dropBehavior", 3, "groupDroppedScenes",
       [](QWidget* w) {
         // The children come in the order they were added to the group box, so the index equals
         // the behaviour number only while the form creates Ask, Open, Merge and Place in that
         // order.
         const QList<QRadioButton*> radios = w->findChildren<QRadioButton*>();
         for (int i = 0; i < radios.size(); ++i) {
           if (radios[i]->isChecked()) return QVariant(i);
         }
         // With no button checked the value is invalid, which reads as empty text and fails
         // against the expected \"3\".
         return QVariant();
       }},
      {"importGeometry", false, "checkMergeGeoms", checked},
      {"importLights", false, "checkMergeLights", checked},
      {"importMaterials", false, "checkMergeMtls", checked},
      {"loadStartupScene", !props.loadStartupScene(), "checkStartupScene", checked},
      {"pauseOnLostFocus", !props.pauseOnLostFocus(), "checkPauseLostFocus", checked},
      {"safeAllocations", !props.safeAllocations(), "checkSafeAllocations", checked},
      {"selectionHighlightColor", teal, "pushHighlightColor", color},
      {"selectionColor", teal, "pushSelectionColor", color},
      {"selectionOpacity", 40, "sliderSelOpacity",
       [](QWidget* w) { return QVariant(static_cast<TesmorSlider*>(w)->value); }},
      {"selectionOutlining", !props.selectionOutlining(), "checkSelOutline", checked},
      {"selectionHighlighting", !props.selectionHighlighting(), "checkSelHighlight", checked},
      {"selectionShadowing", !props.selectionShadowing(), "checkSelHighlightShadowing", checked},
      {"selectionInnerContours", !props.selectionInnerContours(), "checkSelOutlineInner", checked},
      {"selectionHighlightMoves", !props.selectionHighlightMoves(), "checkSelHighlightMoves", checked},
      {"camTransitionTime", 2.5f, "spinCamTransitionTime", doubleValue},
      {"mouseSensitivity", 0.5f, "spinMouseSens", doubleValue},
      {"autoTrimCamera", !props.autoTrimCamera(), "checkAutoTrimCamera", checked},
      {"navigationPreset", 2, "comboNavigationPreset",
       [](QWidget* w) { return QVariant(static_cast<QComboBox*>(w)->currentIndex()); }},
      {"rollSnapAngleDeg", 30.0f, "spinRollSnapAngle", doubleValue},
      {"showTabsOnHover", !props.showTabsOnHover(), "checkHoverTabs", checked},
      {"showAllLights", !props.showAllLights(), "checkShowAllLights", checked},
      {"iconSize", 20, "spinIconSize", intValue},
      {"alwaysOnTop", !props.alwaysOnTop(), "checkAlwaysOnTop", checked},
      {"enlargeFont", !props.enlargeFont(), "checkEnlargeFont", checked},
      {"snapshotSamplesDefault", 64, "spinDefaultSnapshotSamples", intValue},
      {"sequenceFPSDefault", 30.0f, "spinDefaultSequenceFPS", doubleValue},
      {"snapshotDenoiseDefault", true, "checkDefaultSnapshotDenoise", checked},
      {"snapshotMoblurDefault", true, "checkDefaultSnapshotMoblur", checked},
      {"telemetryEnabled", !props.telemetryEnabled(), "radioTurnOnTelemetry", checked},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.key);
    auto* control = dialog->findChild<QWidget*>(change.control);
    ASSERT_NE(control, nullptr);
    // For a name that is not a declared property, setProperty adds a dynamic one and returns
    // false. The assertion therefore catches a misspelt key, which would otherwise read back its
    // own value.
    ASSERT_TRUE(props.setProperty(change.key, change.value));
    // Compared as text: a float preference shows as a double, an int opacity on the
    // slider as a double.
    EXPECT_EQ(change.shown(control).toString(), change.value.toString());
    // Catches an echo: a control that wrote its own reading back would have changed the stored
    // value by now.
    EXPECT_EQ(props.property(change.key), change.value);
  }
}

// A settings load re-announces what it stored: the controls show it, clamped or rounded
// where they must, and the stored values stay as loaded.
TEST_F(PrefsFixture, ReannouncedValuesShowAndStayStored) {
  // Apart from the roll angle of 30, which fits its box, each value is one its control cannot show
  // as given. Some lie beyond a limit, such as 20000 samples against 10000, the sensitivity has
  // one decimal too many and preset 7 has no item.
  loadSettings([this] {
    props.setRollSnapAngleDeg(30.0f);
    props.setCamTransitionTime(25.0f);  // the animation bar allows up to 999 s
    props.setMouseSensitivity(0.1234f);
    props.setSelectionOpacity(150);
    props.setSnapshotSamplesDefault(20000);
    props.setSequenceFPSDefault(0.0004f);
    props.setSnapshotResDefault(QSize(100, 20000));
    props.setNavigationPreset(7);
    props.setIconSize(40);
  });
  EXPECT_EQ(f().spinRollSnapAngle->value(), 30.0);
  EXPECT_EQ(f().spinCamTransitionTime->value(), 10.0);
  // Rounded to the box's three decimals, not clamped: 0.1234 lies inside the range of 0.1 to 10.
  EXPECT_EQ(f().spinMouseSens->value(), 0.123);
  EXPECT_EQ(f().sliderSelOpacity->value, 100.0);
  EXPECT_EQ(f().spinDefaultSnapshotSamples->value(), 10000);
  EXPECT_EQ(f().spinDefaultSequenceFPS->value(), 0.001);
  // The two sides are clamped separately and in opposite directions: 100 is raised to the minimum
  // of 128, and 20000 is lowered to the maximum of 16384.
  EXPECT_EQ(f().spinDefaultSnapshotWidth->value(), 128);
  EXPECT_EQ(f().spinDefaultSnapshotHeight->value(), 16384);
  // A combo box with three items has no index 7 and falls back to no selection. That change emits
  // -1, which must not reach navigationPreset.
  EXPECT_EQ(f().comboNavigationPreset->currentIndex(), -1);

  EXPECT_EQ(props.rollSnapAngleDeg(), 30.0f);
  // The part that depends on guardedWrite: the box shows 10 and has signalled it, yet 25 is still
  // stored.
  EXPECT_EQ(props.camTransitionTime(), 25.0f);
  EXPECT_EQ(props.mouseSensitivity(), 0.1234f);
  EXPECT_EQ(props.selectionOpacity(), 150);
  EXPECT_EQ(props.snapshotSamplesDefault(), 20000);
  EXPECT_EQ(props.sequenceFPSDefault(), 0.0004f);
  // Both sides must survive together, because a single write from either box would replace the
  // whole size.
  EXPECT_EQ(props.snapshotResDefault(), QSize(100, 20000));
  EXPECT_EQ(props.navigationPreset(), 7);
  EXPECT_EQ(props.iconSize(), 40);

  // At every start again.
  props.notifyAll();
  // The box already stands at 10, so a second 25 clamps to the value it has and must again leave
  // the stored one alone.
  EXPECT_EQ(props.camTransitionTime(), 25.0f);
  EXPECT_EQ(props.mouseSensitivity(), 0.1234f);

  // The user's own edit of a clamped control is stored.
  type(f().spinCamTransitionTime, QStringLiteral("9.5"));
  EXPECT_EQ(props.camTransitionTime(), 9.5f);
}

TEST_F(PrefsFixture, OpacityIsTruncatedToWholePercent) {
  // Counts announcements, so a second store caused by the slider's own correction would show up as
  // an extra one.
  QSignalSpy stored(&props, &AppProps::selectionOpacityChanged);
  // A drag ends where the pointer is: a value between the whole percents.
  f().sliderSelOpacity->setValueInternal(37.9, true);
  // The cast to the setter's integer type drops the fraction; rounding would have given 38.
  EXPECT_EQ(props.selectionOpacity(), 37);
  EXPECT_EQ(stored.count(), 1);
  // Its own announcement puts the slider on the stored whole value, which stores nothing.
  EXPECT_EQ(f().sliderSelOpacity->value, 37.0);
  props.setSelectionOpacity(40);
  // The opposite direction: a value set from outside moves the slider and adds exactly one
  // announcement to the count.
  EXPECT_EQ(f().sliderSelOpacity->value, 40.0);
  EXPECT_EQ(stored.count(), 2);

  // The click needs the slider's page in front, and the fixture opens on the first tab.
  showPageOf(f().sliderSelOpacity);
  // Two pixels inside the right edge must still give the full 100, so the end of the range is
  // within reach of the pointer.
  uitest::click(f().sliderSelOpacity, QPoint(f().sliderSelOpacity->width() - 2, 8));
  EXPECT_EQ(props.selectionOpacity(), 100);
}

TEST_F(PrefsFixture, DefaultResolutionIsStoredAsOneSize) {
  QSignalSpy stored(&props, &AppProps::snapshotResDefaultChanged);
  // 1912 is chosen as one step of 8 below 1920, so that a single key press makes the whole edit.
  loadSettings([this] { props.setSnapshotResDefault(QSize(1912, 1080)); });
  // no
  stored.clear();

  // One step up (typing would store each number on the way, as every field does).
  uitest::pressOn(f().tabWidget, f().spinDefaultSnapshotWidth, Qt::Key_Up);
  EXPECT_EQ(props.snapshotResDefault(), QSize(1920, 1080));
  ASSERT_EQ(stored.count(), 1);
  EXPECT_EQ(stored[0][0].toSize(), QSize(1920, 1080));

  // Set elsewhere: both boxes follow, and nothing mixed (1280 x 1080) is stored between.
  props.setSnapshotResDefault(QSize(1280, 720));
  EXPECT_EQ(f().spinDefaultSnapshotWidth->value(), 1280);
  EXPECT_EQ(f().spinDefaultSnapshotHeight->value(), 720);
  // One announcement from the key press and one from this change. A store made by the width box on
  // its way would have added another.
  EXPECT_EQ(stored.count(), 2);
  EXPECT_EQ(props.snapshotResDefault(), QSize(1280, 720));
}

TEST_F(PrefsFixture, DropChoiceShowsOnlyTheFourBehaviours) {
  const QList<QRadioButton*> radios = {f().radioDropAsk, f().radioDropOpen, f().radioDropMerge,
                                       f().radioDropPlace};
  // Writes the four states as text in the order Ask, Open, Merge, Place, so one comparison shows
  // both which button is checked and that no other is.
  const auto checkedOnes = [&radios] {
    QString states;
    for (QRadioButton* radio : radios) states += radio->isChecked() ? '1' : '0';
    return states;
  };
  // Watches the button that will be checked, since that is the one setDropChoice silences.
  QSignalSpy toggles(f().radioDropMerge, &QRadioButton::toggled);
  QSignalSpy stored(&props, &AppProps::dropBehaviorChanged);
  // One number above and one below the valid range of 0 to 3; after both, Ask must still be the
  // checked button.
  for (int value : {5, -1}) {
    dialog->setDropChoice(value);
    EXPECT_EQ(checkedOnes(), "1000") << value;
  }
  dialog->setDropChoice(2);
  EXPECT_EQ(checkedOnes(), "0010");
  // Checked with its signals blocked, and a second time not at all.
  EXPECT_EQ(toggles.count(), 0);
  dialog->setDropChoice(2);
  EXPECT_EQ(toggles.count(), 0);
  EXPECT_EQ(stored.count(), 0);
  // The slot only shows a choice. Merge is checked in the window, yet the stored behaviour is
  // still Ask.
  EXPECT_EQ(props.dropBehavior(), 0);
}

TEST_F(PrefsFixture, ClickingTheCheckedDropChoiceWritesNothing) {
  props.setDropBehavior(1);
  EXPECT_TRUE(f().radioDropOpen->isChecked());
  QSignalSpy stored(&props, &AppProps::dropBehaviorChanged);
  // A radio button that is already checked still emits clicked, so the slot runs and calls the
  // setter with 1 again. The unchanged value must not be announced.
  clickOn(f().radioDropOpen);
  EXPECT_TRUE(f().radioDropOpen->isChecked());
  EXPECT_EQ(stored.count(), 0);
  EXPECT_EQ(props.dropBehavior(), 1);
}

TEST_F(PrefsFixture, TelemetryChoiceFollowsWithoutASecondChange) {
  QSignalSpy changes(&props, &AppProps::telemetryEnabledChanged);
  // The load announces the value even if it was already true, and that makes the one signal
  // counted below.
  loadSettings([this] { props.setTelemetryEnabled(true); });
  EXPECT_TRUE(f().radioTurnOnTelemetry->isChecked());
  EXPECT_EQ(changes.count(), 1);  // the announcement itself
  props.setTelemetryEnabled(false);
  EXPECT_TRUE(f().radioTurnOffTelemetry->isChecked());
  // The change to false clicks the No button, whose row calls the setter again. A count of 2 shows
  // that this second call announced nothing.
  EXPECT_EQ(changes.count(), 2);
  EXPECT_FALSE(props.telemetryEnabled());
}

TEST_F(PrefsFixture, HiddenIconSizeBoxFollowsThePreference) {
  // isHidden tells of an explicit hide. A check of isVisible would prove less, because a control
  // on a tab that is not in front is not visible either.
  EXPECT_TRUE(f().spinIconSize->isHidden());
  EXPECT_TRUE(f().labelIconSize->isHidden());
  props.setIconSize(28);
  // 28 lies inside the box's range of 16 to 32, so it is shown unclamped although the row is
  // hidden.
  EXPECT_EQ(f().spinIconSize->value(), 28);
}

TEST(PrefsMainWindow, IconSizeAndHoverTabsReachTheMainWindow) {
  AppProps props;
  RecordingMainWindow window;
  // The window owns the dialog as its child and deletes it. The window is declared after props, so
  // both are gone before the preferences are.
  auto* dialog = new TesmorPrefsDialog(&props, &window);
  props.notifyAll();
  // Drops the calls recorded while the window was built and the first values announced, so that
  // the next list holds only what this test causes.
  window.calls.clear();

  props.setShowTabsOnHover(!props.showTabsOnHover());
  // The flag is read after the change and printed as 1 or 0, the same number the dialog's lambda
  // passes on.
  EXPECT_EQ(window.calls,
            QStringList{QStringLiteral("onToggleHoverTabs_internal(%1)").arg(props.showTabsOnHover())});
  window.calls.clear();
  // This row has no guard, so setting the box from code reaches the main window just as a user's
  // edit would.
  dialog->form().spinIconSize->setValue(30);
  EXPECT_EQ(window.calls, QStringList{"onChangeIconSize_internal(30)"});
  // The box only shows the preference; the main window stores it.
  EXPECT_NE(props.iconSize(), 30);
}

TEST(PrefsMainWindow, AParentThatIsNoMainWindowLeavesThoseRowsOut) {
  AppProps props;
  QWidget parent;
  auto* dialog = new TesmorPrefsDialog(&props, &parent);
  props.setShowTabsOnHover(!props.showTabsOnHover());
  // With the cast in connectUiPage giving null, nothing of the window is called; the test passes
  // this line by getting through it.
  dialog->form().spinIconSize->setValue(30);
  // Only the route to the main window is missing; the check box itself is still bound to the
  // preference.
  EXPECT_EQ(dialog->form().checkHoverTabs->isChecked(), props.showTabsOnHover());
}

// The preferences outlive the window: once it is gone, their changes reach nothing.
TEST(PrefsLifetime, ChangesAfterTheWindowIsGoneReachNothing) {
  AppProps props;
  {
    // The inner scope destroys the dialog while props lives on, which is the order of events the
    // test is about.
    TesmorPrefsDialog dialog(&props, nullptr);
    props.notifyAll();
  }
  // These two preferences are shown through lambdas that use the dialog itself. Their connections
  // must have ended with it, or these changes would reach a destroyed object.
  props.setSnapshotResDefault(QSize(1024, 512));
  props.setTelemetryEnabled(!props.telemetryEnabled());
  EXPECT_EQ(props.snapshotResDefault(), QSize(1024, 512));
}

// Marks every text with the context it is translated in.

TEST(PrefsForm, TextsAreTranslatedInTheFormsContextAndPresetsInTheWindows) {
  uitest::ContextMarkingTranslator translator;
  // Installed only while the dialog is built. The texts are looked up at that point and keep their
  // marks after the translator is removed.
  QCoreApplication::installTranslator(&translator);
  AppProps props;
  TesmorPrefsDialog dialog(&props, nullptr);
  QCoreApplication::removeTranslator(&translator);
  EXPECT_EQ(dialog.windowTitle(), "[PrefsDialog]Preferences");
  EXPECT_EQ(dialog.form().tabWidget->tabText(4), "[PrefsDialog]Feedback Program");
  EXPECT_EQ(dialog.form().spinRollSnapAngle->suffix(), "[PrefsDialog] deg");
  // The preset names are added in the dialog's constructor through its own tr(), so their context
  // is the class name, while the form's texts use PrefsDialog. Moving the items into the form
  // would change the context their translations are found under.
  EXPECT_EQ(dialog.form().comboNavigationPreset->itemText(1), "[TesmorPrefsDialog]Maya");
}

TEST(PrefsForm, OpensAtLeastAtTheFormsSizeAndLargeEnoughForItsPages) {
  AppProps props;
  TesmorPrefsDialog dialog(&props, nullptr);
  EXPECT_GE(dialog.width(), 460);
  EXPECT_GE(dialog.height(), 312);
  // expandedTo takes the larger value of each dimension, so getting the same size back means that
  // neither width nor height is below what the layout asks for.
  EXPECT_EQ(dialog.size().expandedTo(dialog.minimumSizeHint()), dialog.size());
}

TEST(PrefsForm, MetaObjectHasItsTwoSlotsAndNoSignals) {
  const QMetaObject& meta = TesmorPrefsDialog::staticMetaObject;
  EXPECT_STREQ(meta.superClass()->className(), "QWidget");
  // The expected list is complete, so any added slot, signal or invokable method has to be entered
  // here as well.
  EXPECT_EQ(uitest::ownMethods(meta),
            (QStringList{"slot onDropChoice_internal()", "slot setDropChoice(int)"}));
  // propertyOffset is the number of inherited properties; when the total equals it, the class
  // declares none of its own.
  EXPECT_EQ(meta.propertyCount(), meta.propertyOffset());
}

}  // namespace
