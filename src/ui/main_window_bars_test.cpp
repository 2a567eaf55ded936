// The main window's menus, tool bar, animation bar and status line, and what keeps
// them in step with the application.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QRadioButton>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <array>
#include <memory>

#include "settings/animation.h"
#include "settings/app_props.h"
#include "ui/main_window_bars.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_animation_editor.h"
#include "ui/status_figures.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_slider.h"
#include "ui/tesmor_slider_edit.h"
#include "ui/tesmor_timeline.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/menu_listing.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/scripted_prompts.h"
#include "ui/testing/url_recorder.h"

namespace {

// Builds the main window on fakes and then works from both ends: tests trigger actions or set
// widgets and read what the application, the properties or the scene received, or they change
// those and read what the bars show.
class BarsTest : public ::testing::Test {
 protected:
  // ScriptedPrompts stands in for the message boxes, so a question from the window is answered
  // from the test and recorded instead of waiting for a user.
  BarsTest() { window = std::make_unique<TesmorQMainWindow>(&app, &props, &app.scene, &prompts); }

  MainWindowBars& bars() { return *window->bars; }

  // Looks through all actions below the window and takes the first whose text matches exactly,
  // mnemonic ampersand included. The text must be the current one: undo and play entries change
  // theirs at run time, so the tests reach those by hot-key id or through the bars structure.
  QAction* entry(const QString& text) {
    for (QAction* action : window->findChildren<QAction*>())
      if (action->text() == text) return action;
    ADD_FAILURE() << "no action " << text.toStdString();
    return nullptr;
  }

  // The window keeps pointers to these objects. Being declared last, it is destroyed first, while
  // they still exist.
  FakeApp app;
  AppProps props;
  ScriptedPrompts prompts;
  std::unique_ptr<TesmorQMainWindow> window;
};

// Joins all bindings the platform has for the key, as a standard key can have several or none.
// Asking Qt at run time lets the same expected list hold on each platform.
QString keysOf(QKeySequence::StandardKey key) {
  QStringList keys;
  for (const QKeySequence& sequence : QKeySequence::keyBindings(key)) keys << sequence.toString();
  return keys.join(QStringLiteral(", "));
}

TEST_F(BarsTest, MenusEntriesKeysAndInitialStates) {
  const QString open = keysOf(QKeySequence::Open), save = keysOf(QKeySequence::Save),
                saveAs = keysOf(QKeySequence::SaveAs), quit = keysOf(QKeySequence::Quit);
  // A line without indentation is a menu title. Below it each entry has its text, its keys and its
  // state, parted by tabs; separators do not appear. Undo, redo and "S&top Server" start disabled
  // because there is nothing to undo and no server runs.
  const QStringList expected = {
      "&File",
      "  &Open Scene...\t" + open + "\tenabled",
      "  Open Scene as Config Only...\t\tenabled",
      "  &Reload Scene\t\tenabled",
      "  R&ecent Files\t\tenabled",
      "  Ad&vanced Scene Settings...\t\tenabled",
      "  Scene S&tats...\t\tenabled",
      "  &Save Scene\t" + save + "\tenabled",
      "  Save Scene &As...\t\tenabled",
      "  Save &Image...\t" + saveAs + "\tenabled",
      "  Save Image in Scene &Folder\t\tenabled",
      "  &Quit\t" + quit + "\tenabled",
      "&Edit",
      "  &Undo\t\tdisabled",
      "  &Redo\t\tdisabled",
      "  Undo Camera\t\tdisabled",
      "  Redo Camera\t\tdisabled",
      "  &Preferences...\t\tenabled",
      "  Save Scene Settings as Default\t\tenabled",
      "  Reset Default Scene Settings\t\tenabled",
      "&Select",
      "  Select &Parent\t\tenabled",
      "&View",
      "  &Fullscreen\t\tenabled",
      "  Flip &Up Axis Y<->Z\t\tenabled",
      "  Frame &Selected/Scene\t\tenabled",
      "&Tools",
      "  Render High Quality &Snapshot...\t\tenabled",
      "  Render High Quality Se&quence...\t\tdisabled",
      "  &Record Camera Movement\t\tenabled checkable",
      "  Quick Record Viewport\t\tenabled checkable",
      "  Record Viewport to Video File...\t\tenabled",
      "&Live Link",
      "  &Start Server\t\tenabled",
      "  S&top Server\t\tdisabled",
      "  &Change Port...\t\tenabled",
      "  St&art Server on Application Start\t\tenabled checkable checked",
      "  Status: server not running\t\tdisabled",
      "&Help",
      "  Documentation Homepage\t\tenabled",
      "  \"Getting Started\" Tutorials\t\tenabled",
      "  Support Forums\t\tenabled",
      "  Mouse and Key &Shortcuts...\t\tenabled",
      "  Open Debug &Log...\t\tenabled",
      "  Check for &Updates\t\tenabled",
      "  &About...\t\tenabled",
  };
  EXPECT_EQ(uitest::describeMenus(bars().menuBar), expected);
  // The source text holds the placeholder %APPDATA%, and the window replaces it with a real path
  // for display. An absolute path starts with a slash here, and the second tool tip must have no
  // placeholder left either.
  EXPECT_TRUE(entry("Save Scene Settings as Default")->toolTip().startsWith("The default scene settings are stored in /"));
  EXPECT_FALSE(entry("Reset Default Scene Settings")->toolTip().contains("%APPDATA%"));
}

TEST_F(BarsTest, ToolBarItemsInOrder) {
  QStringList items;
  // An action that carries its own widget has no useful text, so it is listed as "widget", and
  // what is inside is checked elsewhere. The list therefore guards the order and the separators,
  // along with the states of the ordinary actions.
  for (QAction* action : bars().toolBar->actions()) {
    if (action->isSeparator()) {
      items << "-";
    } else if (auto* widgetAction = qobject_cast<QWidgetAction*>(action)) {
      (void)widgetAction;
      items << "widget";
    } else {
      items << uitest::describeAction(action);
    }
  }
  EXPECT_EQ(items, (QStringList{"Pause Rendering\t\tenabled checkable checked", "Toggle Opacity\t\tenabled checkable",
                                "-", "Collision\t\tenabled checkable", "Free look\t\tenabled", "-", "widget", "widget",
                                "-", "Move\t\tenabled checkable", "Rotate\t\tenabled checkable",
                                "Scale\t\tenabled checkable", "-", "Move Pivot\t\tenabled checkable", "-", "widget",
                                "Increase mouse precision for navigation. Useful for fine camera adjustments.\t\tenabled "
                                "checkable",
                                "-", "Pick Focus Point\t\tenabled checkable", "-", "widget", "widget", "widget",
                                "widget", "widget"}));
  EXPECT_EQ(bars().selectButton->defaultAction(), bars().selectAction);
  EXPECT_EQ(bars().pivotButton->defaultAction(), bars().pivotActions[0]);
  // With InstantPopup a press opens the list of pivots at once; the face shows the current choice
  // and is not itself a command.
  EXPECT_EQ(bars().pivotButton->popupMode(), QToolButton::InstantPopup);
  // The window offers this action to code outside the bars, so it must be the same object as the
  // one in the tool bar and not a second one with its own checked state.
  EXPECT_EQ(window->renderAction(), bars().pauseAction);
  EXPECT_FALSE(window->panel->camera.eyeHeight->isEnabled());
}

TEST_F(BarsTest, HotKeyIdsNameTheirActions) {
  QStringList ids;
  // QMap iterates in ascending key order, so the result is sorted by id and does not depend on the
  // order in which the actions were registered.
  for (auto it = bars().actionsByKeyId.cbegin(); it != bars().actionsByKeyId.cend(); ++it)
    ids << QStringLiteral("%1 %2").arg(it.key()).arg(it.value()->text());
  EXPECT_EQ(ids, (QStringList{"7 Free look", "9 &Fullscreen", "10 Flip &Up Axis Y<->Z", "11 Play once",
                              "12 Pause Rendering", "15 Frame &Selected/Scene", "16 Collision", "17 Select &Parent",
                              "18 &Record Camera Movement", "19 Quick Record Viewport", "20 Select", "21 Select Group",
                              "22 Move", "23 Rotate", "24 Scale", "25 Pick Focus Point", "26 &Undo", "27 &Redo",
                              "28 Undo Camera", "29 Redo Camera"}));
  // A hot key sets the shortcut and also rewrites the tool tip: the text without its ampersand,
  // then the key in brackets.
  window->updateActionShortcut(26, Qt::CTRL | Qt::Key_Z);
  EXPECT_EQ(entry("&Undo")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
  EXPECT_EQ(entry("&Undo")->toolTip(), "Undo [Ctrl+Z]");
  window->updateActionShortcut(30, Qt::Key_F5);  // no action: nothing
  // Id 30 has no entry in the map. The key must be dropped and not land on some other action.
  for (QAction* action : window->findChildren<QAction*>()) EXPECT_NE(action->shortcut(), QKeySequence(Qt::Key_F5));
}

TEST_F(BarsTest, EntriesReachTheApplication) {
  const struct {
    const char* text;
    const char* call;
  } cases[] = {
      {"&Reload Scene", "onFileReloadScene()"},   {"Select &Parent", "onSelectParents()"},
      {"Flip &Up Axis Y<->Z", "onFlipUpAxis()"},  {"Frame &Selected/Scene", "onFrameView()"},
      {"&Start Server", "onStartLiveLinkServer()"}, {"&Change Port...", "onChangeLiveLinkPort()"},
      {"Free look", "onFirstPerson(true)"},
  };
  // The calls are cleared before each entry and the whole list compared, so an entry has to make
  // exactly this one call.
  for (const auto& c : cases) {
    app.calls.clear();
    entry(QString::fromLatin1(c.text))->trigger();
    EXPECT_EQ(app.calls, QStringList{QString::fromLatin1(c.call)}) << c.text;
  }
  // Found by id, because the texts of these entries change with the undo history. They start
  // disabled, and trigger() ignores a disabled action, so each one is enabled by hand first.
  const struct {
    int id;
    const char* call;
  } undoCases[] = {{26, "onEditUndo(false)"}, {27, "onEditRedo(false)"}, {28, "onEditUndo(true)"}, {29, "onEditRedo(true)"}};
  for (const auto& c : undoCases) {
    app.calls.clear();
    QAction* action = bars().actionsByKeyId.value(c.id);
    action->setEnabled(true);
    action->trigger();
    EXPECT_EQ(app.calls, QStringList{QString::fromLatin1(c.call)}) << c.id;
  }
  // These entries do not call the application directly; the window sends a signal and leaves the
  // work to whoever is connected.
  QSignalSpy options(window.get(), &TesmorQMainWindow::dialogOptionsActivated);
  QSignalSpy advanced(window.get(), &TesmorQMainWindow::dialogAdvancedActivated);
  QSignalSpy updates(window.get(), &TesmorQMainWindow::updateCheckRequested);
  entry("&Preferences...")->trigger();
  entry("Ad&vanced Scene Settings...")->trigger();
  entry("Check for &Updates")->trigger();
  EXPECT_EQ(options.count(), 1);
  EXPECT_EQ(advanced.count(), 1);
  EXPECT_EQ(updates.count(), 1);
  // The flag remembers that the user asked. It decides later whether the answer is shown as a
  // prompt or handled quietly.
  EXPECT_TRUE(window->updateCheckAsked);

  // Has to exist before the entries are triggered, so that the addresses are recorded here and not
  // handed to a browser.
  UrlRecorder browser;
  for (const char* page : {"Documentation Homepage", "\"Getting Started\" Tutorials", "Support Forums"})
    entry(QString::fromLatin1(page))->trigger();
  EXPECT_EQ(browser.opened, (QStringList{"https://docs.prosket.invalid/", "https://docs.prosket.invalid/getting-started/",
                                         "https://forum.prosket.invalid/"}));
}

TEST_F(BarsTest, LiveLinkStartOptionFollowsItsPropertyBothWays) {
  QAction* option = bars().liveLinkOnStartAction;
  QSignalSpy propertyChanged(&props, &AppProps::startLiveLinkServerWithAppChanged);
  QSignalSpy actionToggled(option, &QAction::toggled);
  // The option starts checked, so the first trigger turns it off. One change and one toggle are
  // expected for it: the property and the action set each other, and an echo between them would
  // show as a higher count.
  option->trigger();
  EXPECT_FALSE(props.startLiveLinkServerWithApp());
  EXPECT_EQ(propertyChanged.count(), 1);
  EXPECT_EQ(actionToggled.count(), 1);
  props.setStartLiveLinkServerWithApp(true);
  EXPECT_TRUE(option->isChecked());
  // The second change comes from the property's side. Both counts rise by one again, so the action
  // followed without writing the value back as a new change.
  EXPECT_EQ(propertyChanged.count(), 2);
  EXPECT_EQ(actionToggled.count(), 2);
}

TEST_F(BarsTest, UpdateAnswers) {
  UrlRecorder browser;
  QSignalSpy clicked(window.get(), &TesmorQMainWindow::updateLinkClicked);
  // The flag for a requested check is still false here, and a background check that finds nothing
  // must not interrupt the user.
  window->onUpdateNotAvailable();  // automatic: silent
  EXPECT_TRUE(prompts.asked.empty());

  // Also an automatic answer, so it puts a clickable notice into the menu bar's corner and asks
  // nothing.
  window->onUpdateAvailable(QVersionNumber(2, 1), "Prosket 2.1", "https://example.com/download");
  auto* notice = qobject_cast<TesmorClickableLabel*>(bars().menuBar->cornerWidget(Qt::TopRightCorner));
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->text(), "<b>Prosket 2.1 is available</b> ");

  // A check the user asked for removes the notice first, then asks.
  window->updateCheckAsked = true;
  // The answer has to be set before the call, since the prompt is asked and answered inside it.
  prompts.answerButton(QMessageBox::Open);
  window->onUpdateAvailable(QVersionNumber(2, 1), "Prosket 2.1", "https://example.com/download");
  // The prompt takes over from the notice, so the same update is not offered in two places.
  EXPECT_EQ(bars().menuBar->cornerWidget(Qt::TopRightCorner), nullptr);
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked[0].title, "Update check");
  EXPECT_EQ(prompts.asked[0].text, "Prosket 2.1 available.\nOpen download page?");
  EXPECT_EQ(browser.opened, QStringList{"https://example.com/download"});
  // Opening the page from the prompt counts as following the update link, with the same signal as
  // a click on the notice.
  EXPECT_EQ(clicked.count(), 1);

  prompts.answerButton(QMessageBox::Ok);
  // The flag is still set from the check above, so the same answer that was silent at first now
  // has to be shown.
  window->onUpdateNotAvailable();
  EXPECT_EQ(prompts.asked.back().text, "No updates found. You are running the latest version.");

  // An address from the network that is not a web page is not opened.
  browser.opened.clear();
  // The prompt is told to open the page, so nothing but the window's own look at the address can
  // keep the browser's list empty.
  prompts.answerButton(QMessageBox::Open);
  window->onUpdateAvailable(QVersionNumber(2, 2), "Prosket 2.2", "file:///etc/passwd");
  EXPECT_TRUE(browser.opened.isEmpty());
}

TEST_F(BarsTest, TheNoticeOpensItsAddressOnce) {
  UrlRecorder browser;
  QSignalSpy clicked(window.get(), &TesmorQMainWindow::updateLinkClicked);
  window->onUpdateAvailable(QVersionNumber(2, 1), "Prosket 2.1", "https://example.com/download");
  auto* notice = qobject_cast<TesmorClickableLabel*>(bars().menuBar->cornerWidget(Qt::TopRightCorner));
  ASSERT_TRUE(notice);
  // Emitted by hand in place of a mouse click. The handler empties the corner along with opening
  // the page, so there is no notice left for a second click.
  emit notice->clicked();
  EXPECT_EQ(browser.opened, QStringList{"https://example.com/download"});
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_EQ(bars().menuBar->cornerWidget(Qt::TopRightCorner), nullptr);
}

TEST_F(BarsTest, StatusMessageColours) {
  // The words are found in upper or lower case and anywhere in the text, and an error outranks a
  // warning, as the fourth row shows. All rows use the same window, so the empty sheets also prove
  // that an ordinary message clears the colour left by the one before.
  const struct {
    const char* text;
    const char* sheet;
  } cases[] = {
      {"ERROR: cannot read", "QStatusBar { color: red }"},
      {"Nothing here", ""},
      {"a WARNING", "QStatusBar { color: yellow }"},
      {"warning and error", "QStatusBar { color: red }"},
      {"done", ""},
  };
  for (const auto& c : cases) {
    // A time of 0 keeps the message until another replaces it, so currentMessage() can be read
    // without a race against a timeout.
    window->showStatusMessage(QString::fromLatin1(c.text), 0);
    EXPECT_EQ(bars().statusBar->styleSheet(), QString::fromLatin1(c.sheet)) << c.text;
    EXPECT_EQ(bars().statusBar->currentMessage(), QString::fromLatin1(c.text));
  }
}

// Equal names are counted together even when others stand between them, in the order of their
// first appearance: A, B, A gives "2 x A, B". The label shows this text for two different devices
// or for three equal ones, but just the number when three devices have different names.
TEST_F(BarsTest, GpuNames) {
  const struct {
    QStringList names;
    int devices;
    const char* text;
    const char* label;
  } cases[] = {
      {{"A", "A", "B"}, 3, "2 x A, B", "3 GPUs"},
      {{"A", "B", "A"}, 3, "2 x A, B", "3 GPUs"},
      {{"A", "A", "A"}, 3, "3 x A", "3 x A"},
      {{"A", "B"}, 2, "A, B", "A, B"},
  };
  for (const auto& c : cases) {
    window->setGpuNames(c.names);
    EXPECT_EQ(window->gpuNames, QString::fromLatin1(c.text));
    StatusFigures figures;
    figures.deviceCount = c.devices;
    // The label needs the device count as well as the names, so it is read after the figures have
    // been passed on.
    window->updateStatusInfo(figures);
    EXPECT_EQ(bars().gpuLabel->text(), QString::fromLatin1(c.label));
  }
}

TEST_F(BarsTest, StatusInfoLabelsAndColours) {
  const struct {
    float fps;
    const char* text;
    const char* color;
  } fpsCases[] = {{9.99f, "FPS:   9.99", "#ff0000"}, {10.0f, "FPS:  10.00", "#dc8c00"},
                  {16.0f, "FPS:  16.00", "#f0dc00"}, {25.0f, "FPS:  25.00", "#28c800"}};
  // 64 bits wide, because 10 times this value does not fit into 32 bits. The texts call this unit
  // GB.
  constexpr uint64_t kGiB = uint64_t(1) << 30;
  for (const auto& c : fpsCases) {
    StatusFigures figures;
    figures.fps = c.fps;
    figures.memoryTotal = 10 * kGiB;
    window->updateStatusInfo(figures);
    EXPECT_EQ(bars().fpsLabel->text(), QString::fromLatin1(c.text));
    EXPECT_EQ(bars().fpsLabel->styleSheet(), QStringLiteral("QLabel {color: %1}").arg(c.color)) << c.fps;
  }
  const struct {
    uint64_t used;
    const char* color;
  } vramCases[] = {{9 * kGiB, "#dc8c00"}, {7 * kGiB, "#28c800"}, {uint64_t(9.5 * double(kGiB)), "#ff0000"}};
  for (const auto& c : vramCases) {
    StatusFigures figures;
    figures.memoryUsed = c.used;
    figures.memoryBudget = 8 * kGiB;
    figures.memoryTotal = 10 * kGiB;
    figures.blasCount = 12;
    window->updateStatusInfo(figures);
    EXPECT_EQ(bars().vramLabel->styleSheet(), QStringLiteral("QLabel {color: %1}").arg(c.color)) << c.used;
  }
  // 9.5 GB used of an 8 GB budget: nothing available.
  EXPECT_EQ(bars().vramLabel->text(), "VRAM:   9.50G");
  // The budget less the use would be 8 - 9.5, which is below zero. With unsigned counts that would
  // wrap to a huge number, so the difference has to stop at 0.00.
  EXPECT_EQ(bars().vramLabel->toolTip(),
            "Primary device total memory: 10.00 GB\nPrimary device available memory: 0.00 GB\nNumber of BLASes: 12");

  window->setGpuNames({"A", "B", "C"});
  StatusFigures one;
  one.deviceCount = 1;
  window->updateStatusInfo(one);
  // With a single device there is no balance to show and no need to list the names, so the tool
  // tip stays empty.
  EXPECT_TRUE(bars().gpuLabel->toolTip().isEmpty());
  StatusFigures three;
  three.deviceCount = 3;
  three.deviceBalance[0] = 50;
  // The list of balances ends at the first zero: 50, 0, 25 shows "50", and the 25 behind the zero
  // is left out. Once the second value is 25 as well, the text becomes "50:25:25".
  three.deviceBalance[1] = 0;
  three.deviceBalance[2] = 25;
  window->updateStatusInfo(three);
  EXPECT_EQ(bars().gpuLabel->toolTip(), "A, B, C\nDevice balance 50");
  three.deviceBalance[1] = 25;
  window->updateStatusInfo(three);
  EXPECT_EQ(bars().gpuLabel->toolTip(), "A, B, C\nDevice balance 50:25:25");
}

TEST_F(BarsTest, UndoTexts) {
  // The pointers are taken by id at the start, since the calls below change the texts by which the
  // entries could be found.
  QAction* undo = bars().actionsByKeyId.value(26);
  QAction* undoCamera = bars().actionsByKeyId.value(28);
  // The third argument names what can be undone and the fourth what can be redone. A name is added
  // to the entry's text and enables it; an empty one disables it.
  window->updateUndoRedoActions(0, false, "Change 'GI'", "");
  EXPECT_EQ(undo->text(), "&Undo Change 'GI'");
  EXPECT_TRUE(undo->isEnabled());
  window->updateUndoRedoActions(1, false, "", "Change 'GI'");
  EXPECT_EQ(undo->text(), "&Undo ");
  EXPECT_FALSE(undo->isEnabled());
  // The step that has just been undone is now the one to redo, so the message takes its name from
  // the redo argument.
  EXPECT_EQ(bars().statusBar->currentMessage(), "Undo Change 'GI'");
  // Cleared so that the next check cannot pass or fail because of the message from the step
  // before.
  bars().statusBar->clearMessage();
  window->updateUndoRedoActions(1, false, "", " ");  // a nameless entry: no message
  EXPECT_TRUE(bars().statusBar->currentMessage().isEmpty());
  // With true the call is about the camera entries. Without a name "Undo Camera" keeps its full
  // text, while a name takes the place of the word "Camera" in "Redo Move".
  window->updateUndoRedoActions(1, true, "", "Move");
  EXPECT_EQ(undoCamera->text(), "Undo Camera");
  EXPECT_EQ(bars().actionsByKeyId.value(29)->text(), "Redo Move");
  EXPECT_FALSE(undoCamera->isEnabled());
}

TEST_F(BarsTest, RenderStatusPriorityAndBlinkTimer) {
  QLabel* label = bars().renderStatusLabel;
  EXPECT_EQ(label->property("blinky_text").toString(), "[RENDERING]");
  // Without a border the frame keeps a margin of 2 pixels, and with a border of 2 pixels it has no
  // margin. The sum stays the same, so the viewport does not move or change size when the status
  // changes.
  EXPECT_EQ(window->viewportFrame->styleSheet(), "QFrame { margin: 2px; border: none; }");
  EXPECT_FALSE(window->blinkTimer.isActive());
  // A fixed clock holds the blinking still, so the label's whole text can be compared below
  // whatever the time of the run.
  window->clock = [] { return qint64(12345); };
  // Each call sets or clears one bit. With 8 and 1 both set, the paused state wins over encoding
  // although it came second; clearing 1 brings the encoding state back, as its bit was kept.
  window->updateRenderStatus(8, true);
  window->updateRenderStatus(1, true);
  EXPECT_EQ(label->property("blinky_text").toString(), "[PAUSED]");
  EXPECT_EQ(window->viewportFrame->styleSheet(), "QFrame { margin: 0px; border: 2px dashed white; }");
  EXPECT_TRUE(window->blinkTimer.isActive());
  EXPECT_EQ(window->blinkTimer.interval(), 150);
  window->updateRenderStatus(1, false);
  EXPECT_EQ(label->property("blinky_text").toString(), "[ENCODING]");
  EXPECT_EQ(label->property("blinky_color").toString(), "#a349a4");
  EXPECT_EQ(label->text(), "<b><font color=#a349a4>[ENCODING]</font></b>");
  EXPECT_EQ(window->viewportFrame->styleSheet(), "QFrame { margin: 0px; border: 2px solid #a349a4; }");
  window->updateRenderStatus(8, false);
  // The timer runs just while a state has to blink, so it must stop together with the last bit.
  EXPECT_FALSE(window->blinkTimer.isActive());
  EXPECT_EQ(window->renderStatusBits, 0);
}

TEST_F(BarsTest, ToolsWriteTheCurrentTool) {
  QSignalSpy toolChanged(&props, &AppProps::currentToolChanged);
  bars().scaleAction->trigger();
  EXPECT_EQ(props.currentTool(), 4);
  bars().moveAction->trigger();
  EXPECT_EQ(props.currentTool(), 2);
  EXPECT_FALSE(bars().scaleAction->isChecked());
  // Two changes for two choices. If unchecking Scale had written "no tool" on the way, the
  // property would have gone 4, 0, 2 and the count would be three.
  EXPECT_EQ(toolChanged.count(), 2);  // the unchecked Scale wrote nothing
  // Triggering the current tool again unchecks it, which is how the user gets back to no tool.
  bars().moveAction->trigger();
  EXPECT_EQ(props.currentTool(), 0);
  bars().rotateAction->trigger();
  bars().movePivotAction->trigger();
  EXPECT_EQ(props.currentTool(), 5);
  // Not in the group, but the window's tool choice unchecks every other tool.
  EXPECT_TRUE(bars().movePivotAction->isChecked());
  EXPECT_FALSE(bars().rotateAction->isChecked());
  bars().selectGroupAction->trigger();
  EXPECT_EQ(bars().selectButton->defaultAction(), bars().selectGroupAction);
}

TEST_F(BarsTest, PivotAndPrecision) {
  bars().pivotActions[2]->trigger();
  EXPECT_EQ(props.navigationPivotType(), 2);
  // The button follows the property through the window's pivot slot, which postInit
  // connects (ViewStateTest covers it).
  bars().precisionAction->trigger();
  bars().precisionAction->trigger();
  EXPECT_EQ(app.calls, (QStringList{"setNavigatorPivotMode(2)", "setNavigatorMouseFactor(0.167)",
                                    "setNavigatorMouseFactor(1)"}));
  // Icons cannot be compared directly, so both are drawn at the same size and their pixels
  // compared.
  const auto looksLike = [](const QIcon& icon, const char* file) {
    return icon.pixmap(16, 16).toImage() ==
           QIcon(QStringLiteral(":/res/icons/%1.svg").arg(QString::fromLatin1(file))).pixmap(16, 16).toImage();
  };
  EXPECT_TRUE(looksLike(bars().precisionAction->icon(), "mousedevice_speed_blue"));
  // Without a navigator there is nothing to pass the factor to: no call may be made, and the icon
  // turns grey to show that the setting has no effect.
  app.hasNavigator = false;
  app.calls.clear();
  bars().precisionAction->trigger();
  EXPECT_TRUE(app.calls.isEmpty());
  EXPECT_TRUE(looksLike(bars().precisionAction->icon(), "mousedevice_speed_grey"));
}

TEST_F(BarsTest, SceneTogglesAndSlidersWriteOnlyUserChanges) {
  // The slider is in percent and the scene in fractions, so 37 is stored as 0.37. A change made by
  // the user adds one entry to the undo stack.
  bars().denoiserSlider->slider->setValue(37.0);
  EXPECT_DOUBLE_EQ(app.scene.postDenoiserAmount(), 0.37);
  EXPECT_EQ(app.sceneStack.size(), 1);
  // The same value set on the scene moves the slider to 80, but the slider must not answer with an
  // edit of its own, or each change from elsewhere would add an undo step.
  app.scene.setPostDenoiserAmount(0.8);
  EXPECT_DOUBLE_EQ(bars().denoiserSlider->slider->value, 80.0);
  EXPECT_EQ(app.sceneStack.size(), 1);

  // A document load and a re-announce set the controls and record nothing.
  app.scene.setLoadingDocument(true);
  app.scene.setPostUseLUT(!app.scene.postUseLUT());
  app.scene.setLoadingDocument(false);
  EXPECT_EQ(bars().lutAction->isChecked(), app.scene.postUseLUT());
  app.scene.setPostBloom(true);
  // Announces the values again without changing them. The controls are set once more, and the
  // stack must still hold the one entry from the slider.
  app.scene.notifyAll();
  EXPECT_TRUE(bars().bloomAction->isChecked());
  EXPECT_EQ(app.sceneStack.size(), 1);

  bars().opacityAction->trigger();
  EXPECT_TRUE(app.scene.renderClipOpacityMaps());
  // The second entry comes from the click on the opacity action, which shows that the toggles
  // record user changes just as the slider does.
  EXPECT_EQ(app.sceneStack.size(), 2);
}

// The animation does not loop at first, so "Play once" is the button's face.
TEST_F(BarsTest, PlayKeyFollowsTheDefaultAction) {
  EXPECT_EQ(bars().playButton->defaultAction(), bars().playOnceAction);
  // Id 11 stands for the play button, not for one action, so the key goes to whichever entry is
  // the button's face.
  window->updateActionShortcut(11, Qt::Key_Space);
  EXPECT_EQ(bars().playOnceAction->toolTip(), "Play once [Space]");
  bars().playLoopAction->toggle();
  EXPECT_EQ(bars().playButton->defaultAction(), bars().playLoopAction);
  EXPECT_EQ(bars().playLoopAction->shortcut(), QKeySequence(Qt::Key_Space));
  // The key has moved and was not copied. Qt treats a shortcut held by two enabled actions as
  // ambiguous and would trigger neither of them.
  EXPECT_TRUE(bars().playOnceAction->shortcut().isEmpty());
  EXPECT_EQ(bars().playOnceAction->toolTip(), "Play once");
  EXPECT_EQ(bars().playOnceAction->text(), "Pause");
  EXPECT_EQ(bars().playLoopAction->text(), "Pause loop");
  // A key set later also has to find the new face and leave the other entry without one.
  window->updateActionShortcut(11, Qt::Key_P);
  EXPECT_EQ(bars().playLoopAction->shortcut(), QKeySequence(Qt::Key_P));
  EXPECT_TRUE(bars().playOnceAction->shortcut().isEmpty());
}

TEST_F(BarsTest, PlayOnceAtTheEndRestartsPlayLoopStays) {
  Animation& animation = app.animation;
  auto* track = new Animation(&animation);
  track->setSpan(0.0, 10.0);
  animation.insertAnimation(track, 0);
  // The trims are measured from both ends, so a track from 0 to 10 with 1 and 2 cut off plays from
  // 1 to 8. The timeline's maximum stays at the full 10.
  animation.setTrimStart(1.0);
  animation.setTrimEnd(2.0);
  // Passes the new length on to the timeline, which the positions set below depend on.
  window->updateAnimationControls(false);
  TesmorTimeline* timeline = bars().timeline;
  EXPECT_EQ(timeline->maximum, 10.0);

  timeline->setValue(8.0);  // the end of the trimmed span
  bars().playLoopAction->setChecked(true);
  window->onToggleAnimation_internal(true);
  // A looping animation wraps round by itself, so starting at the end must leave the position
  // alone.
  EXPECT_DOUBLE_EQ(timeline->value, 8.0);
  EXPECT_TRUE(animation.loop());

  window->onToggleAnimation_internal(false);
  // Sets the face by hand so that the next start plays once. The position is put back to the end,
  // which is the case in question.
  bars().playButton->setDefaultAction(bars().playOnceAction);
  timeline->setValue(8.0);
  app.calls.clear();
  window->onToggleAnimation_internal(true);
  // Playing once from the end would stop at once, so the start goes back to 1.0, the beginning of
  // the trimmed span and not of the track.
  EXPECT_DOUBLE_EQ(timeline->value, 1.0);
  EXPECT_FALSE(animation.loop());
  EXPECT_EQ(app.calls.back(), "onToggleAnimation(true)");
}

TEST_F(BarsTest, AnimationSettingsAtThirtyFramesPerSecond) {
  bars().frameRate->setValue(30.0);
  EXPECT_DOUBLE_EQ(app.animation.fps(), 30.0);
  bars().frameSnap->setValue(15);
  // 15 frames at 30 per second are 0.5 s.
  EXPECT_DOUBLE_EQ(bars().timeSnap->value(), 0.5);
  bars().duration->setValue(1.25);
  EXPECT_FLOAT_EQ(props.camTransitionTime(), 1.25f);
  EXPECT_EQ(bars().durationFrames->value(), 38);  // 37.5 rounds away from zero
  bars().framesMode->setChecked(true);
  EXPECT_FALSE(bars().frameSnap->isHidden());
  EXPECT_TRUE(bars().timeSnap->isHidden());
}

// The editor sits beside the settings over both rows, hidden until toggled; the snap
// boxes and the units choice drive it, and its edits reach the window's listeners.
TEST_F(BarsTest, TheAnimationEditorFollowsTheSettingsRow) {
  TesmorAnimationEditor* editor = bars().animationEditor;
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isHidden());
  int row = -1, column = -1, rows = 0, columns = 0;
  bars().animationGrid->getItemPosition(bars().animationGrid->indexOf(editor), &row, &column, &rows, &columns);
  // Row 0, column 6, two rows high and one column wide: the editor stands beside the settings and
  // reaches down next to the playback controls.
  EXPECT_EQ((std::array{row, column, rows, columns}), (std::array{0, 6, 2, 1}));
  // The two have to agree before anything is typed, or the editor would snap to another interval
  // than the one on display.
  EXPECT_DOUBLE_EQ(bars().timeSnap->value(), editor->snapInterval);

  bars().frameRate->setValue(30.0);
  bars().frameSnap->setValue(15);
  EXPECT_DOUBLE_EQ(editor->snapInterval, 0.5);
  bars().timeSnap->setValue(0.2);
  // The interval follows whichever box was changed last, in seconds both times: 15 / 30 = 0.5 from
  // the frames box, then 0.2 from the seconds box, which in turn sets the frames box to 0.2 * 30 =
  // 6.
  EXPECT_DOUBLE_EQ(editor->snapInterval, 0.2);
  EXPECT_EQ(bars().frameSnap->value(), 6);
  bars().framesMode->setChecked(true);
  EXPECT_TRUE(editor->showFrames);
  bars().timeMode->setChecked(true);
  EXPECT_FALSE(editor->showFrames);

  QSignalSpy edited(window.get(), &TesmorQMainWindow::animationEdited);
  // The window passes the editor's signal on as its own, so listeners need not know the editor.
  emit editor->animationEdited();
  EXPECT_EQ(edited.count(), 1);
}

// The editor toggle swaps the editor (with its settings row and filler) and the timeline.
TEST_F(BarsTest, TheEditorToggleTakesTheTimelinesPlace) {
  QToolButton* toggle = bars().editorToggleButton;
  ASSERT_NE(toggle, nullptr);
  // Lists settings row, editor, filler and timeline in this order. It reads each widget's own
  // hidden flag, so the window does not have to be on the screen.
  const auto shown = [this] {
    return std::array{!bars().animationSettings->isHidden(), !bars().animationEditor->isHidden(),
                      !bars().rightFiller->isHidden(), !bars().timeline->isHidden()};
  };
  toggle->click();
  EXPECT_EQ(shown(), (std::array{true, true, true, false}));
  toggle->click();
  EXPECT_EQ(shown(), (std::array{false, false, false, true}));
}

TEST_F(BarsTest, AnimationControlsSequenceAndCollisions) {
  window->updateAnimationControls(false);
  EXPECT_FALSE(bars().sequenceAction->isEnabled());  // duration 0
  // Turns on all that the next call has to turn off; otherwise the checks after it would hold
  // without any work being done.
  bars().collisionAction->setChecked(true);
  app.scene.setCamCollisionsUI(true);
  window->panel->camera.eyeHeight->setEnabled(true);
  // True takes collisions away: the scene's setting goes off, the action is unchecked and
  // disabled, and the eye height is disabled with it.
  window->updateAnimationControls(true);
  EXPECT_FALSE(app.scene.camCollisionsUI());
  EXPECT_FALSE(bars().collisionAction->isChecked());
  EXPECT_FALSE(bars().collisionAction->isEnabled());
  EXPECT_FALSE(window->panel->camera.eyeHeight->isEnabled());
  window->updateAnimationControls(false);
  EXPECT_TRUE(bars().collisionAction->isEnabled());
  // Passing false makes the action available again but does not restore the setting. Collisions
  // stay off until they are switched on again.
  EXPECT_FALSE(app.scene.camCollisionsUI());
}

TEST_F(BarsTest, ProgressBarHidesOnlyForAnEmptyMessageAtTheEnds) {
  QProgressBar* progress = bars().progressBar;
  const struct {
    int value;
    const char* message;
    bool hidden;
  } cases[] = {{1000, "", true}, {-1, "", true}, {500, "", false}, {1000, "Saving", false}};
  for (const auto& c : cases) {
    progress->show();
    // The status bar reports a message only when it changes, so there has to be one on show before
    // it can be emptied.
    bars().statusBar->showMessage(QStringLiteral("something"));
    if (c.value < 0)
      progress->reset();
    else
      progress->setValue(c.value);
    bars().statusBar->showMessage(QString::fromLatin1(c.message));
    if (!*c.message) bars().statusBar->clearMessage();
    EXPECT_EQ(progress->isHidden(), c.hidden) << c.value << " '" << c.message << "'";
  }
}

// Quit ends the program through the close prompt: the exit code of the event loop the
// last window's closing ends, or 7 when the window is still open after a while.
int quitAndRun(TesmorQMainWindow& window) {
  window.show();
  // Runs once the event loop below has started. Quitting before exec() would leave nothing to end,
  // and the loop would run until the timer.
  QTimer::singleShot(0, window.bars->quitAction, &QAction::trigger);
  QTimer stillOpen;
  stillOpen.setSingleShot(true);
  // Any code other than 0 would do: 0 is what the loop returns when closing the last window ends
  // it, and 7 says that the window refused to close.
  QObject::connect(&stillOpen, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
  // A local timer, so it is destroyed on return and cannot end the event loop of a later call.
  stillOpen.start(300);
  return QApplication::exec();
}

TEST_F(BarsTest, QuitGoesThroughTheClosePrompt) {
  EXPECT_EQ(quitAndRun(*window), 0);
  EXPECT_FALSE(window->isVisible());

  // An unmodified scene closed without a question above. From here on the close has to ask, and
  // Cancel must leave both the window and the program as they are.
  window->setSceneModified(true);
  prompts.answerButton(QMessageBox::Cancel);
  EXPECT_EQ(quitAndRun(*window), 7);
  EXPECT_TRUE(window->isVisible());

  // The scene still counts as modified after the cancelled attempt, so the question comes again,
  // and Discard lets the window close without saving.
  prompts.answerButton(QMessageBox::Discard);
  EXPECT_EQ(quitAndRun(*window), 0);
  EXPECT_FALSE(window->isVisible());
}

}  // namespace

