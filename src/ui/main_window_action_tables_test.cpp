// The main window's menus, main tool bar and animation settings row against the tables
// of what each entry is and does, written out here on their own (not read back from the
// window), and the small bodies of the window's glue.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTranslator>
#include <QVersionNumber>
#include <QWidgetAction>

#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "settings/animation.h"
#include "settings/app_props.h"
#include "ui/main_window_bars.h"
#include "ui/tool_group.h"
#include "ui/tesmor_animation_editor.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_slider.h"
#include "ui/tesmor_slider_edit.h"
#include "ui/tesmor_splash_screen.h"
#include "ui/tesmor_timeline.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/scripted_prompts.h"
#include "ui/testing/url_recorder.h"

namespace {

// Every text the window asks to have translated: context, source and disambiguation.
class RecordingTranslator : public QTranslator {
 public:
  using Asked = std::tuple<QString, QString, QString>;
  QString translate(const char* context, const char* source, const char* disambiguation = nullptr,
                    int = -1) const override {
    // fromUtf8 turns a null disambiguation into a null QString, which compares equal to the
    // QString() used in the expected keys. Repeated requests collapse in the set, so a lookup says
    // whether a text was asked at all, not how often.
    asked.insert({QString::fromUtf8(context), QString::fromUtf8(source), QString::fromUtf8(disambiguation)});
    // A null result tells Qt that this translator has no answer, so the source text is shown. That
    // is why the same window can be compared with the English tables while its requests are being
    // recorded.
    return QString();
  }
  // No translation file is loaded, so the base class would report itself as empty.
  // installTranslator returns true and announces a language change just for a translator that is
  // not empty.
  bool isEmpty() const override { return false; }
  // Mutable because QTranslator::translate is const, and that is where the requests are collected.
  mutable std::set<Asked> asked;
};

// Builds a real main window on fakes and records its translation requests from the first one on.
// Calls that reach the application end up as strings in app.calls, so a test triggers an action
// and then compares that list, or reads the property or widget that should have followed.
class ActionTablesTest : public ::testing::Test {
 protected:
  ActionTablesTest() {
    // Has to come before the window is built: the texts of menus and tools are requested during
    // construction, and requests made earlier than this would be missing from the record.
    QCoreApplication::installTranslator(&translator);
    window = std::make_unique<TesmorQMainWindow>(&app, &props, &app.scene, &prompts);
  }
  ~ActionTablesTest() override {
    // The window goes first, because removing a translator makes Qt announce a language change,
    // and no half-finished window of this test should be there to receive it.
    window.reset();
    QCoreApplication::removeTranslator(&translator);
  }

  MainWindowBars& bars() { return *window->bars; }

  QMenu* menu(const QString& title) {
    // Titles are compared with their mnemonic ampersand, so "&File" matches and "File" does not. A
    // title that is not found records a failure and gives null, which a caller has to check before
    // it uses the menu.
    for (QAction* action : bars().menuBar->actions())
      if (action->menu() && action->text() == title) return action->menu();
    ADD_FAILURE() << "no menu " << title.toStdString();
    return nullptr;
  }

  // Members are destroyed in reverse order. The window holds pointers to app, app.scene, props and
  // prompts, so it is declared after them and may not outlive them; the translator comes first for
  // the same reason.
  RecordingTranslator translator;
  FakeApp app;
  AppProps props;
  ScriptedPrompts prompts;
  std::unique_ptr<TesmorQMainWindow> window;
};

// QIcon has no equality operator, so both icons are drawn at 16 by 16 and their pixels compared.
// An empty resource name means that the entry must have no icon. The null check comes first so
// that an action without an icon cannot match a resource that draws nothing.
bool looksLike(const QIcon& icon, const QString& resource) {
  if (resource.isEmpty()) return icon.isNull();
  return !icon.isNull() && icon.pixmap(16, 16).toImage() == QIcon(resource).pixmap(16, 16).toImage();
}

// Gives the first binding the platform has for the key, or an empty string when there is none.
// UnknownKey gives the empty string too, which is what an action without a shortcut returns, so
// both cases can be compared in the same way.
QString keysOf(QKeySequence::StandardKey key) {
  return key == QKeySequence::UnknownKey ? QString() : QKeySequence(key).toString();
}

// "---" for a separator, else the entry's text.
QStringList entriesOf(const QMenu* menu) {
  QStringList entries;
  // Separators are kept in the list, so an entry that moves from one group to another fails the
  // comparison even when the order of the texts stays the same.
  for (const QAction* action : menu->actions()) entries << (action->isSeparator() ? QStringLiteral("---") : action->text());
  return entries;
}

// A row with just a text describes an entry that must have no shortcut and whose call is not
// tested here. The defaults keep such rows short; a call can be given only after a key, hence the
// explicit UnknownKey in many rows.
struct MenuRow {
  const char* text;  // "---": a separator
  QKeySequence::StandardKey key = QKeySequence::UnknownKey;
  const char* call = nullptr;  // what FakeApp records, when the entry reaches the application
};

// One menu with its rows from top to bottom, separators included. The order matters, as rows and
// actions are paired by index.
struct MenuTable {
  const char* title;
  bool toolTipsShown;
  std::vector<MenuRow> rows;
};

// Built once on first use and shared by the test of the menus and the test of the translation
// requests. A row added here is therefore checked for its place, its shortcut and its translation
// context together.
const std::vector<MenuTable>& menuTables() {
  static const std::vector<MenuTable> tables = {
      {"&File",
       false,
       {{"&Open Scene...", QKeySequence::Open},
        {"Open Scene as Config Only..."},
        {"&Reload Scene", QKeySequence::UnknownKey, "onFileReloadScene()"},
        {"---"},
        {"R&ecent Files"},
        {"---"},
        {"Ad&vanced Scene Settings..."},
        {"Scene S&tats..."},
        {"---"},
        {"&Save Scene", QKeySequence::Save},
        {"Save Scene &As..."},
        {"Save &Image...", QKeySequence::SaveAs},
        {"Save Image in Scene &Folder"},
        {"---"},
        {"&Quit", QKeySequence::Quit}}},
      {"&Edit",
       true,
       {{"&Undo", QKeySequence::UnknownKey, "onEditUndo(false)"},
        {"&Redo", QKeySequence::UnknownKey, "onEditRedo(false)"},
        {"---"},
        {"Undo Camera", QKeySequence::UnknownKey, "onEditUndo(true)"},
        {"Redo Camera", QKeySequence::UnknownKey, "onEditRedo(true)"},
        {"---"},
        {"&Preferences..."},
        {"---"},
        {"Save Scene Settings as Default"},
        {"Reset Default Scene Settings"}}},
      {"&Select", false, {{"Select &Parent", QKeySequence::UnknownKey, "onSelectParents()"}}},
      {"&View",
       false,
       {{"&Fullscreen"},
        {"Flip &Up Axis Y<->Z", QKeySequence::UnknownKey, "onFlipUpAxis()"},
        {"Frame &Selected/Scene", QKeySequence::UnknownKey, "onFrameView()"}}},
      {"&Tools",
       false,
       {{"Render High Quality &Snapshot..."},
        {"Render High Quality Se&quence..."},
        {"---"},
        {"&Record Camera Movement"},
        {"---"},
        {"Quick Record Viewport"},
        {"Record Viewport to Video File..."}}},
      {"&Live Link",
       false,
       {{"&Start Server", QKeySequence::UnknownKey, "onStartLiveLinkServer()"},
        {"S&top Server", QKeySequence::UnknownKey, "onStopLiveLinkServer()"},
        {"&Change Port...", QKeySequence::UnknownKey, "onChangeLiveLinkPort()"},
        {"St&art Server on Application Start"},
        {"---"},
        {"Status: server not running"}}},
      {"&Help",
       false,
       {{"Documentation Homepage"},
        {"\"Getting Started\" Tutorials"},
        {"Support Forums"},
        {"---"},
        {"Mouse and Key &Shortcuts..."},
        {"---"},
        {"Open Debug &Log..."},
        {"---"},
        {"Check for &Updates"},
        {"&About..."}}},
  };
  return tables;
}

// First compares the titles along the menu bar, then each menu's entries, then each entry's
// shortcut and, where the row names one, the call it makes. Comparing whole lists first also
// catches entries that the table lacks.
TEST_F(ActionTablesTest, MenusMatchTheirTableEntryByEntry) {
  QStringList titles;
  for (const MenuTable& table : menuTables()) titles << QString::fromUtf8(table.title);
  QStringList shown;
  for (QAction* action : bars().menuBar->actions()) shown << action->text();
  EXPECT_EQ(shown, titles);

  for (const MenuTable& table : menuTables()) {
    QMenu* m = menu(QString::fromUtf8(table.title));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->toolTipsVisible(), table.toolTipsShown) << table.title;
    QStringList expected;
    for (const MenuRow& row : table.rows) expected << QString::fromUtf8(row.text);
    // Must stop the test on a mismatch: the loop below uses the action's index to read table.rows,
    // and a menu with more entries than rows would read past the end.
    ASSERT_EQ(entriesOf(m), expected) << table.title;
    const QList<QAction*> actions = m->actions();
    for (int i = 0; i < actions.size(); ++i) {
      const MenuRow& row = table.rows[i];
      if (actions[i]->isSeparator()) continue;
      // Only the standard keys are set on the entries; hot keys appear as hints in the text.
      EXPECT_EQ(actions[i]->shortcut().toString(), keysOf(row.key)) << row.text;
      // Rows without a call are not triggered, so entries such as "&Quit" or "&Open Scene..."
      // start nothing here.
      if (!row.call) continue;
      app.calls.clear();
      // trigger() does nothing on a disabled action, and entries such as "&Undo" and "S&top
      // Server" start disabled. Enabling them by hand tests the connection without first bringing
      // the application into a matching state.
      actions[i]->setEnabled(true);
      actions[i]->trigger();
      // The whole list is compared, so an entry that reaches the application twice, or makes a
      // second call on the side, fails as well.
      EXPECT_EQ(app.calls, QStringList{QString::fromUtf8(row.call)}) << row.text;
    }
  }
  // Index 4 counts the separator: Open, Open as Config Only, Reload, separator, Recent Files.
  EXPECT_TRUE(menu("&File")->actions()[4]->menu()->toolTipsVisible());  // Recent Files
}

TEST_F(ActionTablesTest, EveryTextIsAskedInTheWindowsContext) {
  // The class name from the meta object is the context that tr() passes in a class with Q_OBJECT.
  // A text requested from a helper under another context would not be found by a translation made
  // for the window.
  const QString context = QString::fromLatin1(TesmorQMainWindow::staticMetaObject.className());
  std::vector<RecordingTranslator::Asked> wanted;
  for (const MenuTable& table : menuTables()) {
    wanted.push_back({context, QString::fromUtf8(table.title), QString()});
    for (const MenuRow& row : table.rows)
      if (QString::fromUtf8(row.text) != "---") wanted.push_back({context, QString::fromUtf8(row.text), QString()});
  }
  // Texts that are not menu entries: tool tips, tool names, labels and unit suffixes. The two with
  // %APPDATA% are listed with the placeholder, since that is the source text that is looked up,
  // whatever the user is shown later.
  for (const char* text : {"Pause Rendering", "Toggle Opacity", "Free look", "Manipulator coordinate space",
                           "Navigate around cursor ray hit", "Navigate around target", "Navigate around selection",
                           "Increase mouse precision for navigation. Useful for fine camera adjustments.", "Exposure",
                           "Denoiser", "Toggle Look-Up-Table color correction", "Toggle Bloom",
                           "Toggle Animation Editor",
                           "Denoiser amount to blend with the raw render.\n0% disables denoising.\n100% never blends to raw.",
                           "The default scene settings are stored in %APPDATA%\nand loaded before opening a scene.\nThe "
                           "scene may then overwrite some of them if it\ncomes with its own prosket file",
                           "This will restore the default settings file in %APPDATA%\nto the original file that Prosket "
                           "installs.",
                           // The animation bar and its settings row.
                           "Play once", "Play loop", "Pause", "Pause loop", "Time", "Frames", "Def. duration",
                           "Default transition duration.\nSame as camera transition setting in Preferences.", "Snap at",
                           "FPS", " s", " frames"})
    wanted.push_back({context, QString::fromUtf8(text), QString()});
  // The third part is the disambiguation, and it belongs to the key: the same word requested
  // without it counts as a different text and would be reported as not asked.
  wanted.push_back({context, "Collision", "toggle camera collision"});
  for (const char* item : {"World", "Local"}) wanted.push_back({context, item, "coordinate space"});
  // Short words such as "Select" or "Scale" carry the note "tool", so a translator can give them
  // another wording than the same word elsewhere.
  for (const char* tool : {"Select", "Select Group", "Move", "Rotate", "Scale", "Move Pivot", "Pick Focus Point"})
    wanted.push_back({context, tool, "tool"});
  // Has to stand before the lookup below, because the window requests these texts when a play
  // action becomes checked and not while it is being built.
  bars().playOnceAction->setChecked(true);  // asks for the "Pause" texts
  for (const auto& text : wanted)
    EXPECT_TRUE(translator.asked.count(text))
        << "not asked: " << std::get<1>(text).toStdString() << " / " << std::get<2>(text).toStdString();
}

// The controls of the main tool bar left to right: tool buttons count with each entry
// they offer, in order; separators and the stretch are left out.
QList<QObject*> toolBarControls(QToolBar* bar) {
  // Separators are skipped at once. What remains is either an action the bar made a button for, or
  // a widget placed through a QWidgetAction, and the two are unpacked differently.
  QList<QObject*> controls;
  for (QAction* action : bar->actions()) {
    if (action->isSeparator()) continue;
    auto* widgetAction = qobject_cast<QWidgetAction*>(action);
    QWidget* widget = widgetAction ? widgetAction->defaultWidget() : nullptr;
    if (!widget) widget = bar->widgetForAction(action);
    // A button placed as a widget stands for what it offers. With a menu it counts once for each
    // entry, so the select button gives "Select" and "Select Group" and the pivot button gives
    // three; without a menu it counts as its default action.
    if (auto* button = qobject_cast<QToolButton*>(widget); button && widgetAction) {
      const QList<QAction*> offered = button->menu() ? button->menu()->actions() : QList<QAction*>{button->defaultAction()};
      for (QAction* entry : offered) controls << entry;
    } else if (widgetAction) {
      // Of the other widgets, the combo box and the sliders are kept. Something like a stretching
      // filler has no row in the table and would shift the rows after it.
      if (qobject_cast<QComboBox*>(widget) || qobject_cast<TesmorSliderEdit*>(widget)) controls << widget;
    } else {
      // For an ordinary action the bar makes the button itself, so the action is what the table
      // describes.
      controls << action;
    }
  }
  return controls;
}

// For a Widget row the text is a key that tells the test which widget to expect, not a text read
// from it. For the other kinds the text, the icon and the checked state are compared with the
// action itself.
TEST_F(ActionTablesTest, ToolBarControlsLeftToRight) {
  enum Kind { Plain, Checkable, CheckedAtStart, Widget };
  const struct {
    const char* text;
    const char* icon;
    Kind kind;
  } table[] = {
      {"Pause Rendering", "start_ray_tracing", CheckedAtStart},
      {"Toggle Opacity", "opacity", Checkable},
      {"Collision", "collision", Checkable},
      {"Free look", "free_look_mode", Plain},
      {"coordinate space", nullptr, Widget},
      {"Select", "select", Checkable},
      {"Select Group", "select_group", Checkable},
      {"Move", "move", Checkable},
      {"Rotate", "rotate", Checkable},
      {"Scale", "scale", Checkable},
      {"Move Pivot", "move_pivot", Checkable},
      {"Navigate around cursor ray hit", "pivottype_rayhit", Plain},
      {"Navigate around target", "pivottype_target", Plain},
      {"Navigate around selection", "pivottype_selection", Plain},
      {"Increase mouse precision for navigation. Useful for fine camera adjustments.", "mousedevice_speed_blue",
       Checkable},
      {"Pick Focus Point", "pick_focus_point", Checkable},
      {"Exposure", nullptr, Widget},
      {"Denoiser", nullptr, Widget},
      {"Toggle Look-Up-Table color correction", "lut", Checkable},
      {"Toggle Bloom", "bloom", Checkable},
  };
  const QList<QObject*> controls = toolBarControls(bars().toolBar);
  // Stops here on a different count, since the loop pairs controls and rows by index. The 20 rows
  // are 10 plain actions, the combo box, 2 select entries, 3 pivot entries, 2 sliders and 2 scene
  // toggles.
  ASSERT_EQ(controls.size(), int(std::size(table)));
  for (int i = 0; i < controls.size(); ++i) {
    const auto& row = table[i];
    if (row.kind == Widget) {
      if (auto* combo = qobject_cast<QComboBox*>(controls[i])) {
        EXPECT_STREQ(row.text, "coordinate space");
        EXPECT_EQ(combo->count(), 2);
        EXPECT_EQ(combo->itemText(0), "World");
        EXPECT_EQ(combo->itemText(1), "Local");
        EXPECT_EQ(combo->toolTip(), "Manipulator coordinate space");
      } else {
        auto* slider = qobject_cast<TesmorSliderEdit*>(controls[i]);
        ASSERT_NE(slider, nullptr) << row.text;
        // Compares pointers, which proves two things at once: the slider stands at this place in
        // the bar, and it is the one the rest of the window reaches through the bars structure.
        EXPECT_EQ(slider, QString(row.text) == "Exposure" ? bars().exposureSlider : bars().denoiserSlider);
      }
      continue;
    }
    auto* action = qobject_cast<QAction*>(controls[i]);
    ASSERT_NE(action, nullptr) << row.text;
    EXPECT_EQ(action->text(), QString::fromUtf8(row.text));
    EXPECT_TRUE(looksLike(action->icon(), QStringLiteral(":/res/icons/%1.svg").arg(row.icon))) << row.text;
    EXPECT_EQ(action->isCheckable(), row.kind != Plain) << row.text;
    // "Pause Rendering" is the one that starts checked, because being checked means that rendering
    // runs.
    EXPECT_EQ(action->isChecked(), row.kind == CheckedAtStart) << row.text;
  }
  EXPECT_EQ(bars().exposureSlider->slider->minimum, -5.0);
  EXPECT_EQ(bars().exposureSlider->slider->maximum, 5.0);
  EXPECT_EQ(bars().denoiserSlider->slider->minimum, 0.0);
  // The slider works in percent while the scene stores a fraction, so 100 here corresponds to an
  // amount of 1.0.
  EXPECT_EQ(bars().denoiserSlider->slider->maximum, 100.0);
  EXPECT_EQ(bars().denoiserSlider->toolTip(),
            "Denoiser amount to blend with the raw render.\n0% disables denoising.\n100% never blends to raw.");
}

// The two select entries share one button: whichever is toggled becomes its face, and
// its menu offers both.
TEST_F(ActionTablesTest, TheSelectButtonOffersBothEntries) {
  EXPECT_EQ(bars().selectButton->menu()->actions(), (QList<QAction*>{bars().selectAction, bars().selectGroupAction}));
  // Selecting the other entry has to change the button's face as well, or a click on the button
  // would start a different tool from the one it shows.
  bars().selectGroupAction->trigger();
  EXPECT_EQ(bars().selectButton->defaultAction(), bars().selectGroupAction);
  bars().selectAction->trigger();
  EXPECT_EQ(bars().selectButton->defaultAction(), bars().selectAction);
  EXPECT_EQ(props.currentTool(), 1);
}

// The actions are reached through the bars structure, so this also ties each pointer to its icon
// and kind. A null icon becomes an empty resource name, for which looksLike demands that there is
// no icon. Rendering a sequence starts disabled, as there is no animation to render yet.
TEST_F(ActionTablesTest, ToolsMenuIconsAndKinds) {
  const struct {
    QAction* action;
    const char* icon;
    bool enabled;
    bool checkable;
  } table[] = {
      {bars().snapshotAction, "offline_render_snapshots", true, false},
      {bars().sequenceAction, "render", false, false},
      {bars().recordCameraAction, "record", true, true},
      {bars().quickRecordAction, nullptr, true, true},
      {bars().recordToFileAction, nullptr, true, false},
  };
  for (const auto& row : table) {
    const QString resource = row.icon ? QStringLiteral(":/res/icons/%1.svg").arg(row.icon) : QString();
    EXPECT_TRUE(looksLike(row.action->icon(), resource)) << row.action->text().toStdString();
    EXPECT_EQ(row.action->isEnabled(), row.enabled) << row.action->text().toStdString();
    EXPECT_EQ(row.action->isCheckable(), row.checkable) << row.action->text().toStdString();
  }
}

// Unchecking the current tool returns to no tool; the group holds the six tools and not
// "Move Pivot".
TEST_F(ActionTablesTest, ToolEntriesWriteTheirToolAndUncheckingReturnsToNone) {
  const struct {
    QAction* action;
    int tool;
  } table[] = {{bars().selectAction, 1}, {bars().selectGroupAction, 7}, {bars().moveAction, 2},
               {bars().rotateAction, 3}, {bars().scaleAction, 4},       {bars().movePivotAction, 5},
               {bars().pickFocusAction, 6}};
  for (const auto& row : table) {
    // Each row triggers its action twice: the first checks it and writes the tool, the second
    // unchecks it and writes 0. The next row therefore starts with no tool chosen, and the order
    // of the rows does not matter.
    row.action->trigger();
    EXPECT_EQ(props.currentTool(), row.tool) << row.action->text().toStdString();
    row.action->trigger();
    EXPECT_EQ(props.currentTool(), 0) << row.action->text().toStdString();
  }
  const std::vector<QAction*>& group = bars().toolGroup->actions;
  // Six is the seven rows above without "Move Pivot".
  EXPECT_EQ(group.size(), 6u);
  EXPECT_EQ(std::count(group.begin(), group.end(), bars().movePivotAction), 0);
  // Outside the group, "Move Pivot" is unchecked by the window's tool slot (the change of
  // the current tool), which leaves only the chosen tool checked.
  bars().movePivotAction->trigger();
  bars().moveAction->trigger();
  EXPECT_TRUE(bars().moveAction->isChecked());
  EXPECT_FALSE(bars().movePivotAction->isChecked());
}

// The first trigger sets the pivot type to entry 1, and then the button is given entry 0 by hand
// to put it out of step. Triggering entry 1 again changes no property, so no change signal can
// correct the button; the action itself has to.
TEST_F(ActionTablesTest, TheCurrentPivotEntryWritesNothingButStaysTheDefault) {
  bars().pivotActions[1]->trigger();
  bars().pivotButton->setDefaultAction(bars().pivotActions[0]);
  // Attached after the first trigger, so it counts just the repeated choice.
  QSignalSpy changed(&props, &AppProps::navigationPivotTypeChanged);
  bars().pivotActions[1]->trigger();
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(bars().pivotButton->defaultAction(), bars().pivotActions[1]);
}

TEST_F(ActionTablesTest, ADenoiserAmountOfTwoSetsTheSliderToItsMaximum) {
  window->connectSignals();
  // The slider shows the amount times 100, so 2.0 would be 200. Its range ends at 100, and that is
  // where the value has to stop.
  app.scene.setPostDenoiserAmount(2.0);
  EXPECT_EQ(bars().denoiserSlider->slider->value, 100.0);
}

// The settings row of the animation bar, by sender: each write into another box happens
// with that box's signals blocked, so the box it writes reports nothing.
class AnimationRowTest : public ActionTablesTest {
 protected:
  // Runs after the base constructor has built the window. It gives each test a known start of 24
  // frames per second and 2 s, which is 48 frames, so that the numbers below do not depend on the
  // default settings.
  AnimationRowTest() {
    bars().frameRate->setValue(24.0);
    props.setCamTransitionTime(2.0f);
  }
};

TEST_F(ActionTablesTest, TheSettingsRowsBoxesByTheirTable) {
  const struct {
    QAbstractSpinBox* box;
    // Kept as double for both kinds of box and cast to int for the whole-number ones. A step of -1
    // means that the step is not compared, as for the frame rate.
    double minimum, maximum, step;
    const char* suffix;
    bool hiddenAtStart;
  } table[] = {
      {bars().duration, 0.001, 999, 0.1, " s", false},   {bars().durationFrames, 1, 99999, 1, " frames", true},
      {bars().timeSnap, 0, 99, 0.1, " s", false},        {bars().frameSnap, 0, 999, 1, " frames", true},
      {bars().frameRate, 0.001, 1000, -1, "", false},
  };
  for (const auto& row : table) {
    const std::string name = row.suffix;
    if (auto* real = qobject_cast<QDoubleSpinBox*>(row.box)) {
      EXPECT_DOUBLE_EQ(real->minimum(), row.minimum) << name;
      EXPECT_DOUBLE_EQ(real->maximum(), row.maximum) << name;
      if (row.step > 0) EXPECT_DOUBLE_EQ(real->singleStep(), row.step) << name;
      EXPECT_EQ(real->suffix(), QString::fromLatin1(row.suffix)) << name;
    } else {
      auto* whole = qobject_cast<QSpinBox*>(row.box);
      ASSERT_NE(whole, nullptr) << name;
      EXPECT_EQ(whole->minimum(), int(row.minimum)) << name;
      EXPECT_EQ(whole->maximum(), int(row.maximum)) << name;
      EXPECT_EQ(whole->suffix(), QString::fromLatin1(row.suffix)) << name;
    }
    // isHidden() reads the box's own flag. isVisible() would also depend on the window being on
    // the screen, and would be false for each box of a window that is not shown.
    EXPECT_EQ(row.box->isHidden(), row.hiddenAtStart) << name;
  }
  EXPECT_TRUE(bars().timeMode->isChecked());
  EXPECT_FALSE(bars().framesMode->isChecked());
  EXPECT_TRUE(looksLike(bars().playOnceAction->icon(), ":/res/icons/play.svg"));
  EXPECT_TRUE(looksLike(bars().playLoopAction->icon(), ":/res/icons/loop.svg"));
  EXPECT_TRUE(bars().playOnceAction->isCheckable());
  EXPECT_TRUE(bars().playLoopAction->isCheckable());
}

// Seconds and frames show the same value in two boxes, so each change has to be carried across
// without coming back. The spies count what each box reports: a typed value once, a value written
// by the window not at all. Most counts run on through the test, so a later 1 still refers to the
// earlier typed value.
TEST_F(AnimationRowTest, EachWriteIsSilentInTheBoxItWrites) {
  QSignalSpy durationSpy(bars().duration, qOverload<double>(&QDoubleSpinBox::valueChanged));
  QSignalSpy durationFramesSpy(bars().durationFrames, qOverload<int>(&QSpinBox::valueChanged));
  QSignalSpy snapSpy(bars().timeSnap, qOverload<double>(&QDoubleSpinBox::valueChanged));
  QSignalSpy snapFramesSpy(bars().frameSnap, qOverload<int>(&QSpinBox::valueChanged));
  QSignalSpy transition(&props, &AppProps::camTransitionTimeChanged);

  // Edge case: at 24 fps, 48 frames of duration is 2.0 s; the seconds box shows it quietly.
  props.setCamTransitionTime(1.0f);
  // The step to 1.0 s moves the frames box from 48 to 24. Without it, typing 48 would be no change
  // and the box would report nothing. The spies are cleared so that this preparation is not
  // counted.
  transition.clear();
  durationSpy.clear();
  durationFramesSpy.clear();
  bars().durationFrames->setValue(48);
  // 48 / 24 = 2.0. The property is a float, hence the float comparison, and it changes once: the
  // write into the seconds box must not set it a second time.
  EXPECT_FLOAT_EQ(props.camTransitionTime(), 2.0f);
  EXPECT_EQ(transition.count(), 1);
  EXPECT_DOUBLE_EQ(bars().duration->value(), 2.0);
  EXPECT_EQ(durationSpy.count(), 0);
  EXPECT_EQ(durationFramesSpy.count(), 1);  // the typed value only

  // Edge case: 24 to 25 fps with T = 2 s shows 50 frames.
  bars().frameRate->setValue(25.0);
  EXPECT_DOUBLE_EQ(app.animation.fps(), 25.0);
  EXPECT_EQ(bars().durationFrames->value(), 50);
  // Still the one report from typing 48. The frame rate rewrote this box to 50 with its signals
  // blocked; a report here would write the property again from a rounded frame count.
  EXPECT_EQ(durationFramesSpy.count(), 1);

  // Edge case: at 30 fps a snap of 0.5 s is 15 frames.
  bars().frameRate->setValue(30.0);
  bars().timeSnap->setValue(0.5);
  EXPECT_EQ(bars().frameSnap->value(), 15);
  EXPECT_DOUBLE_EQ(bars().animationEditor->snapInterval, 0.5);
  EXPECT_EQ(snapFramesSpy.count(), 0);
  bars().frameSnap->setValue(6);
  // 6 / 30 = 0.2. The editor takes its snap interval in seconds, so it has to follow whichever of
  // the two boxes was typed into.
  EXPECT_DOUBLE_EQ(bars().timeSnap->value(), 0.2);
  EXPECT_DOUBLE_EQ(bars().animationEditor->snapInterval, 0.2);
  EXPECT_EQ(snapSpy.count(), 1);  // the 0.5 typed above

  // The seconds box writes the property through its setter.
  transition.clear();
  bars().duration->setValue(1.5);
  EXPECT_FLOAT_EQ(props.camTransitionTime(), 1.5f);
  EXPECT_EQ(transition.count(), 1);
  // 1.5 s at 30 frames per second.
  EXPECT_EQ(bars().durationFrames->value(), 45);
}

// At 4 frames per second, 0.625 s is 2.5 frames and must give 3, where rounding to even or cutting
// off would give 2. 0.875 s is 3.5 frames and must give 4, where cutting off would give 3. The
// snap and the duration are converted separately, so both are checked.
TEST_F(AnimationRowTest, HalvesRoundAwayFromZero) {
  bars().frameRate->setValue(4.0);
  const struct {
    double seconds;
    int frames;
  } table[] = {{0.625, 3}, {0.875, 4}};  // 2.5 and 3.5 frames, exact in float
  for (const auto& row : table) {
    bars().timeSnap->setValue(row.seconds);
    EXPECT_EQ(bars().frameSnap->value(), row.frames) << row.seconds;
    props.setCamTransitionTime(float(row.seconds));
    EXPECT_EQ(bars().durationFrames->value(), row.frames) << row.seconds;
  }
}

TEST_F(AnimationRowTest, TheFramesChoiceSwapsTheBoxesAndTellsTheEditor) {
  // The unit choice shows one pair of boxes and hides the other; the values stay in step in both,
  // so nothing is converted at this moment.
  bars().framesMode->setChecked(true);
  EXPECT_FALSE(bars().frameSnap->isHidden());
  EXPECT_FALSE(bars().durationFrames->isHidden());
  EXPECT_TRUE(bars().timeSnap->isHidden());
  EXPECT_TRUE(bars().duration->isHidden());
  EXPECT_TRUE(bars().animationEditor->showFrames);
  // The two radio buttons exclude each other, so checking one unchecks the other and brings back
  // its boxes.
  bars().timeMode->setChecked(true);
  EXPECT_TRUE(bars().frameSnap->isHidden());
  EXPECT_FALSE(bars().duration->isHidden());
  EXPECT_FALSE(bars().animationEditor->showFrames);
}

TEST_F(AnimationRowTest, CheckingPlayLoopMovesTheKeyHintAndTheButton) {
  // The rest of the test is about the button changing its face, so it has to begin with "Play
  // once".
  ASSERT_EQ(bars().playButton->defaultAction(), bars().playOnceAction);
  bars().playLoopAction->setChecked(true);
  EXPECT_EQ(bars().playButton->defaultAction(), bars().playLoopAction);
  // Checking either play action means that the animation runs, so both entries change to their
  // pause texts, not just the one that was checked.
  EXPECT_EQ(bars().playOnceAction->text(), "Pause");
  // startsWith leaves room for a key hint in brackets after the text. The next line demands that
  // the other entry has none, as the key belongs to the button's current face.
  EXPECT_TRUE(bars().playLoopAction->text().startsWith("Pause loop"));
  EXPECT_FALSE(bars().playOnceAction->text().contains('['));
  bars().playLoopAction->setChecked(false);
  EXPECT_EQ(bars().playOnceAction->text(), "Play once");
  EXPECT_TRUE(bars().playLoopAction->text().startsWith("Play loop"));
}

TEST_F(ActionTablesTest, AMessageClearedHalfwayKeepsTheProgressBar) {
  QProgressBar* progress = bars().progressBar;
  // The outcome depends on the value when the message goes away: at 50 of 100 work is still
  // running and the bar stays, at 100 it has ended and the bar is hidden.
  progress->setRange(0, 100);
  progress->setValue(50);
  progress->show();
  bars().statusBar->showMessage(QStringLiteral("Rendering"));
  bars().statusBar->clearMessage();
  EXPECT_FALSE(progress->isHidden());
  progress->setValue(100);
  bars().statusBar->showMessage(QStringLiteral("Done"));
  bars().statusBar->clearMessage();
  EXPECT_TRUE(progress->isHidden());
}

// The update link goes away for good once clicked: out of the corner, then deleted.
TEST_F(ActionTablesTest, TheUpdateLinkRemovesItselfOpensItsAddressAndTells) {
  UrlRecorder browser;
  QSignalSpy clicked(window.get(), &TesmorQMainWindow::updateLinkClicked);
  window->onUpdateAvailable(QVersionNumber(2, 1), "Prosket 2.1", "https://example.com/download");
  // A QPointer becomes null when its widget is destroyed, which makes the deletion visible at the
  // end of the test without touching freed memory.
  QPointer<QWidget> link = bars().menuBar->cornerWidget(Qt::TopRightCorner);
  ASSERT_TRUE(link);
  // The signal is emitted directly, so no mouse event and no visible window are needed.
  emit qobject_cast<TesmorClickableLabel*>(link.data())->clicked();
  EXPECT_EQ(bars().menuBar->cornerWidget(Qt::TopRightCorner), nullptr);
  EXPECT_EQ(browser.opened, QStringList{"https://example.com/download"});
  EXPECT_EQ(clicked.count(), 1);
  // Posted deletions normally wait for the event loop, which does not run here. Sending them by
  // hand lets the next line see the link gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(link.isNull());
}

TEST_F(AnimationRowTest, ThePlayButtonOffersBothAndEitherStartsPlaying) {
  EXPECT_EQ(bars().playButton->menu()->actions(), (QList<QAction*>{bars().playOnceAction, bars().playLoopAction}));
  for (QAction* play : {bars().playOnceAction, bars().playLoopAction}) {
    // Cleared once for each action; the first trigger must then report a start and the second a
    // stop. contains() is used because other calls may be recorded around them.
    app.calls.clear();
    play->trigger();
    EXPECT_EQ(bars().playButton->defaultAction(), play);
    EXPECT_TRUE(app.calls.contains("onToggleAnimation(true)")) << app.calls.join(' ').toStdString();
    play->trigger();
    EXPECT_TRUE(app.calls.contains("onToggleAnimation(false)")) << app.calls.join(' ').toStdString();
  }
}

// The timeline's trim handles reach the root group, which reports only a change.
TEST_F(AnimationRowTest, TrimHandlesSetTheRootGroupsTrim) {
  // Three signals but two changes: the second 0.25 for the end equals the value already set, so it
  // must not be reported again.
  QSignalSpy offsets(&app.animation, &Animation::offsetsChanged);
  emit bars().timeline->startOffsetChanged(0.5);
  emit bars().timeline->endOffsetChanged(0.25);
  emit bars().timeline->endOffsetChanged(0.25);
  EXPECT_DOUBLE_EQ(app.animation.trimStart(), 0.5);
  EXPECT_DOUBLE_EQ(app.animation.trimEnd(), 0.25);
  EXPECT_EQ(offsets.count(), 2);
}

TEST(SplashDotsTest, AMessagePastTwoHundredLosesItsDotRuns) {
  const QString words(195, QLatin1Char('a'));
  QString message = words + "...";
  // 195 letters and 3 dots are 198 characters. Three steps add one dot each and reach 201, so a
  // message of exactly 200 still grows. The next step drops the run of dots and starts again with
  // one, which leaves 196 characters.
  for (int i = 0; i < 3; ++i) message = nextSplashMessage(message);
  EXPECT_EQ(message.size(), 201);
  EXPECT_EQ(nextSplashMessage(message), words + '.');
  EXPECT_EQ(nextSplashMessage("a...b"), "a...b.");  // three dots stay
}

}  // namespace
