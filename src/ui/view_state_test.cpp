// The window's view-state slots over FakeApp: viewport limits, the clean viewport, the
// live-link texts, collisions, the sun entry, pause, the scene title, the tool, the icon
// size, full screen, the pivot button and the panels' right-click reset values.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QToolBar>
#include <QToolButton>

#include "ui/aspect_ratio_widget.h"
#include "ui/tesmor_animation_editor.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/tesmor_combo_box.h"
#include "ui/tesmor_resolution_widget.h"
#include "ui/tesmor_side_bar.h"
#include "ui/tesmor_viewport_widget.h"
#include "ui/testing/main_window_fixture.h"
#include "ui/testing/ui_events.h"

namespace {

class ViewStateTest : public MainWindowFixture {
 protected:
  // While this action is checked the viewport may grow beyond the render size.
  QAction* fill() { return camera().resolutionEditor->fillAction; }
};

// The shorter side is held at 128 and the longer follows the aspect, truncated: 128 * 1920 / 1080
// = 227.6 gives 227. A square render gets 128 both ways.
TEST_F(ViewStateTest, ViewportMinimumKeepsTheRenderAspect) {
  const struct {
    QSize render, minimum;
  } cases[] = {{{1920, 1080}, {227, 128}}, {{1080, 1920}, {128, 227}}, {{1000, 1000}, {128, 128}}};
  for (const auto& c : cases) {
    window->applyRenderResolution(c.render);
    EXPECT_EQ(window->viewport->minimumSize(), c.minimum) << c.render.width() << "x" << c.render.height();
    // The wrapper is given the render width itself, not a reduced ratio.
    EXPECT_EQ(window->aspectWrapper->aspectWidth, float(c.render.width()));
  }
}

// With fill off, the render size is the viewport's maximum and the frame's is 4 larger each way,
// 644 by 364 for 640 by 360. The resolution is applied again after each change of the action, and
// the limits are checked after that.
TEST_F(ViewStateTest, FillOffCapsViewportAndFrameFillOnLiftsThem) {
  QSignalSpy disabled(window.get(), &TesmorQMainWindow::viewportStrechingDisabled);
  fill()->setChecked(false);
  window->applyRenderResolution(QSize(640, 360));
  EXPECT_EQ(window->viewport->maximumSize(), QSize(640, 360));
  EXPECT_EQ(window->viewportFrame->maximumSize(), QSize(644, 364));
  EXPECT_EQ(disabled.count(), 1);
  fill()->setChecked(true);
  window->applyRenderResolution(QSize(640, 360));
  // 16777215 is Qt's QWIDGETSIZE_MAX, a widget's maximum when none is set. The signal count stays
  // at 1, since lifting the limits does not announce that stretching is disabled.
  EXPECT_EQ(window->viewport->maximumSize(), QSize(16777215, 16777215));
  EXPECT_EQ(window->viewportFrame->maximumSize(), QSize(16777215, 16777215));
  EXPECT_EQ(disabled.count(), 1);
}

TEST_F(ViewStateTest, CleanViewportHidesAndRestoresWhatWasVisible) {
  // Children of a window that is not shown report isVisible() as false, so the window has to be
  // shown first.
  window->show();
  window->showAboutBox();
  window->showShortcutsWindow();
  window->shortcutsWindow->hide();  // closed before hiding: stays closed
  // The argument reads as the wanted visibility: false hides the panels, true brings them back.
  window->setPanelsHidden(false);
  EXPECT_FALSE(window->aboutWindow->isVisible());
  EXPECT_FALSE(window->bars->toolBar->isVisible());
  EXPECT_FALSE(window->leftSideBar->isVisible());
  // hiddenPanels holds what the first hide took away. If a second hide built the list anew, it
  // would find those widgets hidden already and the restore would miss them.
  const int hidden = window->hiddenPanels.size();
  window->setPanelsHidden(false);  // a second hide keeps the first list
  EXPECT_EQ(window->hiddenPanels.size(), hidden);

  // A message put up while the panels are hidden is gone after the restore.
  window->showStatusMessage(QStringLiteral("note"), 0);
  window->setPanelsHidden(true);
  EXPECT_TRUE(window->aboutWindow->isVisible());
  EXPECT_TRUE(window->bars->menuBar->isVisible());
  EXPECT_TRUE(window->rightSideBar->isVisible());
  EXPECT_FALSE(window->shortcutsWindow->isVisible());
  EXPECT_TRUE(window->hiddenPanels.isEmpty());
  EXPECT_EQ(statusText(), "");

  // The list is empty by now, so a second restore has nothing to show and must leave the window
  // closed by hand alone.
  window->aboutWindow->hide();
  window->setPanelsHidden(true);  // restoring twice does nothing
  EXPECT_FALSE(window->aboutWindow->isVisible());
}

// The first number of the info is the server's state: 0 not running, 1 listening, 2 connected. The
// flag after the port puts "closed" in front of the message. Start is enabled in state 0, stop in
// state 1, and the port can be changed in both but not while connected.
TEST_F(ViewStateTest, LiveLinkStatusTexts) {
  const struct {
    LiveLinkInfo info;
    const char* message;
    bool start, stop, port;
    const char* status;
    bool liveBit;
  } cases[] = {
      {{1, 7415, false}, "Waiting for live link on port 7415", false, true, true, "Status: listening on port 7415", false},
      {{2, 7415, false}, "Zeth live link established on port 7415", false, false, false,
       "Status: connected on port 7415", true},
      {{1, 7415, true}, "Zeth live link closed. Waiting for live link on port 7415", false, true, true,
       "Status: listening on port 7415", false},
      {{0, 7415, true}, "Zeth live link closed. ", true, false, true, "Status: server not running", false},
      {{0, 7415, false}, "", true, false, true, "Status: server not running", false},
  };
  const MainWindowBars& b = *window->bars;
  // One window runs through the rows in order, so the third row also shows that the connected bit,
  // 16, is cleared again after the second has set it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    window->setLiveLinkStatus(c.info);
    EXPECT_EQ(statusText(), c.message);
    // The timeout is the same for the last row, whose message is empty.
    EXPECT_EQ(statusTimeout(), 10000);
    EXPECT_EQ(b.startLiveLinkAction->isEnabled(), c.start);
    EXPECT_EQ(b.stopLiveLinkAction->isEnabled(), c.stop);
    EXPECT_EQ(b.changePortAction->isEnabled(), c.port);
    EXPECT_EQ(b.liveLinkStatusAction->text(), c.status);
    EXPECT_EQ((window->renderStatusBits & 16) != 0, c.liveBit);
  }
}

// The first argument is the wanted state, the second keeps the status bar quiet, and the result
// tells whether the change was accepted. A refusal leaves the scene, the eye height box and the
// status text untouched.
TEST_F(ViewStateTest, CollisionsRefusedWhileTheActionIsDisabled) {
  window->bars->collisionAction->setEnabled(false);
  EXPECT_FALSE(window->setCollisionsStatus(true, false));
  EXPECT_FALSE(app.scene.camCollisionsUI());
  EXPECT_FALSE(camera().eyeHeight->isEnabled());
  EXPECT_EQ(statusText(), "");

  window->bars->collisionAction->setEnabled(true);
  EXPECT_TRUE(window->setCollisionsStatus(true, false));
  EXPECT_TRUE(app.scene.camCollisionsUI());
  EXPECT_TRUE(camera().eyeHeight->isEnabled());
  EXPECT_EQ(statusText(), "Collisions enabled");
  // Switched off quietly: the eye height box follows, but the text of the call before remains.
  EXPECT_TRUE(window->setCollisionsStatus(false, true));
  EXPECT_FALSE(camera().eyeHeight->isEnabled());
  EXPECT_EQ(statusText(), "Collisions enabled");  // quiet
  // None of these calls leaves an entry on either stack.
  EXPECT_TRUE(app.sceneStack.size() == 0 && app.cameraStack.size() == 0);
}

TEST_F(ViewStateTest, SunEntryFollowsTheSunIndex) {
  TesmorComboBox* modes = lights().envModeCombo;
  window->setSunInfo(3, QStringLiteral("Sun001"));
  // The same sun is reported twice on purpose: the sky entry must not be added a second time.
  window->setSunInfo(3, QStringLiteral("Sun001"));
  EXPECT_EQ(window->sunLightIndex, 3);
  // The name goes into the clickable label; the row keeps its caption.
  EXPECT_EQ(lights().sunNameLabel->text(), "Sun001");
  EXPECT_EQ(lights().sunLabel->text(), "Sun light");
  // Counted by hand, because findData() stops at the first match and would not reveal a duplicate.
  // The sky entry is the one with item data 2.
  int skies = 0;
  for (int i = 0; i < modes->count(); ++i) skies += modes->itemData(i).toInt() == 2;
  EXPECT_EQ(skies, 1);
  EXPECT_EQ(modes->itemText(modes->findData(2)), "Physical sky");
  // Index -1 means no sun: the entry goes away and the name falls back to "N/A".
  window->setSunInfo(-1, QString());
  EXPECT_EQ(modes->findData(2), -1);
  EXPECT_EQ(lights().sunNameLabel->text(), "N/A");
}

TEST_F(ViewStateTest, PausingWhileRecordingEndsTheRecordingFirst) {
  MainWindowBars& b = *window->bars;
  b.pauseAction->setChecked(true);
  {
    // The record action is checked with its signals blocked, so that no slot runs and app.calls
    // holds just what pausing causes. The braces end the block before that, so the action's later
    // signals get through.
    const QSignalBlocker quiet(b.recordCameraAction);
    b.recordCameraAction->setChecked(true);
  }
  window->updateRenderStatus(2, true);
  window->setRenderingState(true);
  // The exact list fixes the order: the recording is ended before the renderer is paused.
  EXPECT_EQ(app.calls, (QStringList{"endWalkthroughRecording()", "onPauseRender(true)"}));
  EXPECT_FALSE(b.recordCameraAction->isChecked());
  EXPECT_FALSE(b.pauseAction->isChecked());
  // Paused leaves 1 alone, so nothing remains of the 2 passed to updateRenderStatus() above.
  EXPECT_EQ(window->renderStatusBits, 1);
  EXPECT_EQ(b.pauseAction->toolTip(), "Resume Rendering");
  EXPECT_EQ(statusText(), "Rendering paused");
  // A timeout of 0 keeps the message in a status bar until something replaces or clears it.
  EXPECT_EQ(statusTimeout(), 0);
  window->setRenderingState(true);  // no change: the slot does not run again
  EXPECT_EQ(app.calls.size(), 2);

  window->setRenderingState(false);
  EXPECT_EQ(app.calls.last(), "onPauseRender(false)");
  // Resuming clears the pause message; the last part of the test shows that it clears no other.
  EXPECT_EQ(statusText(), "");
  EXPECT_EQ(b.pauseAction->toolTip(), "Pause Rendering");
  // Another message stays when rendering resumes.
  window->setRenderingState(true);
  window->showStatusMessage(QStringLiteral("Saved"), 0);
  window->setRenderingState(false);
  EXPECT_EQ(statusText(), "Saved");
}

TEST_F(ViewStateTest, SceneFileNameSetsTitleRecentListAndSettingsFile) {
  window->postInit();
  // Without a file name the title is the bare program name.
  window->onSceneFilename_internal(QString());
  EXPECT_EQ(window->windowTitle(), "Zubra Prosket");
  // The file has to exist, as canonicalFilePath() returns an empty string for a missing one.
  const QString scene = touch(QStringLiteral("scenes/room.zescene"));
  // Only the scene is changed here; the window must follow by itself with title, recent list and
  // photometric folder.
  app.scene.setFilenameScene(scene);
  EXPECT_EQ(window->windowTitle(), "Zubra Prosket - room.zescene");
  const QString canonical = QFileInfo(scene).canonicalFilePath();
  ASSERT_FALSE(window->recentFiles.entries.isEmpty());
  EXPECT_EQ(window->recentFiles.entries.first(), canonical);
  EXPECT_EQ(window->photometricDefaultFolder, QFileInfo(scene).canonicalPath());
  QSettings ini(window->iniSettingsPath(), QSettings::IniFormat);
  // The recent list is in the settings as soon as the name changes, not when the window closes.
  EXPECT_TRUE(ini.childGroups().contains(QStringLiteral("RecentFiles")));

  const QString test = touch(QStringLiteral("scenes/test.zescene"));
  // Set before the file name, because the name change is what makes the window look at the scene.
  // A test scene shows in the title but stays out of the recent list, whose first entry is still
  // the earlier file.
  app.scene.setIsTestScene(true);
  app.scene.setFilenameScene(test);
  EXPECT_EQ(window->windowTitle(), "Zubra Prosket - test.zescene");
  EXPECT_EQ(window->recentFiles.entries.first(), canonical);
}

TEST_F(ViewStateTest, ToolChoiceChecksOneToolQuietly) {
  QSignalSpy toolChanged(&props, &AppProps::currentToolChanged);
  const MainWindowBars& b = *window->bars;
  // The order matters: tool number n is entry n - 1 of this list.
  const QList<QAction*> tools = {b.selectAction,    b.moveAction,      b.rotateAction,     b.scaleAction,
                                 b.movePivotAction, b.pickFocusAction, b.selectGroupAction};
  // Tools 1 to 7 check their own action and no other. For 0, 8 and 9 no entry matches, so all
  // seven must be unchecked.
  for (int tool = 0; tool <= 9; ++tool) {
    window->onToolChoice_internal(tool);
    for (int i = 0; i < tools.size(); ++i) EXPECT_EQ(tools[i]->isChecked(), i + 1 == tool) << tool << " " << i;
  }
  // Checking the actions from here must not report back as a choice made by the user, or the
  // property and the window would call each other.
  EXPECT_EQ(toolChanged.count(), 0);
}

TEST_F(ViewStateTest, IconSizeIsClampedAndReachesEveryListedWidget) {
  // Pairs of the size asked for and the size applied: 8 is raised to 16, 24 passes, 40 is cut to
  // 32.
  for (const auto& [asked, applied] : {std::pair{8, 16}, {24, 24}, {40, 32}}) {
    window->onChangeIconSize_internal(asked);
    const QSize size(applied, applied);
    EXPECT_EQ(window->bars->toolBar->iconSize(), size) << asked;
    EXPECT_EQ(camera().resolutionEditor->lockButton->iconSize(), size);
    EXPECT_EQ(camera().resolutionEditor->fillButton->iconSize(), size);
    EXPECT_EQ(window->leftSideBar->iconSize(), size);
    EXPECT_EQ(window->rightSideBar->iconSize(), size);
    EXPECT_EQ(camera().createCameraButton->iconSize(), size);
    // The animation bar's buttons are found by type, so a button added there is covered without a
    // change here.
    for (QToolButton* button : window->bars->animationBar->findChildren<QToolButton*>())
      EXPECT_EQ(button->iconSize(), size);
    // The property takes the clamped size, so 40 is remembered as 32.
    EXPECT_EQ(props.iconSize(), applied);
  }
}

TEST_F(ViewStateTest, HoverTabsSetBothSideBars) {
  // Stands for a hover already under way. Switching the mode has to stop the timer, or it would
  // still fire after the change.
  window->leftSideBar->hoverTimer.start(1000);
  window->onToggleHoverTabs_internal(1);
  EXPECT_TRUE(window->leftSideBar->hoverOpens && window->rightSideBar->hoverOpens);
  EXPECT_FALSE(window->leftSideBar->hoverTimer.isActive());
  window->onToggleHoverTabs_internal(0);
  EXPECT_FALSE(window->leftSideBar->hoverOpens || window->rightSideBar->hoverOpens);
}

TEST_F(ViewStateTest, FullscreenTogglesAndSignals) {
  window->show();
  QSignalSpy toggled(window.get(), &TesmorQMainWindow::fullscreenToggled);
  window->toggleFullscreen();
  // windowState() is a set of flags, so the full screen bit is tested alone; the window may carry
  // others as well.
  EXPECT_TRUE(window->windowState() & Qt::WindowFullScreen);
  window->toggleFullscreen();
  EXPECT_FALSE(window->windowState() & Qt::WindowFullScreen);
  ASSERT_EQ(toggled.count(), 2);
  // One signal for each toggle, carrying the state just entered.
  EXPECT_EQ(toggled[0][0].toBool(), true);
  EXPECT_EQ(toggled[1][0].toBool(), false);
}

TEST_F(ViewStateTest, StayOnTopReachesTheWindowAndItsOpenWindows) {
  window->show();
  window->showAboutBox();
  window->onAlwaysOnTop(true);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(window->aboutWindow->windowFlags() & Qt::WindowStaysOnTopHint);
  // Changing the flags of a visible window makes Qt hide it, so it has to be shown again
  // afterwards; this check would catch a missing show().
  EXPECT_TRUE(window->aboutWindow->isVisible());
  window->onAlwaysOnTop(false);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(ViewStateTest, PivotChangeMovesTheButtonThroughTheSlot) {
  window->postInit();
  QToolButton* button = window->bars->pivotButton;
  int moves = 0;
  // Remembered so that moves can tell that the button really left its first action; had it started
  // on action 2, the check after the trigger would pass without any change.
  QAction* face = button->defaultAction();
  window->bars->pivotActions[2]->trigger();
  moves += button->defaultAction() != face;
  EXPECT_EQ(button->defaultAction(), window->bars->pivotActions[2]);
  // The other direction: the property is set from code, and the button must follow it to action 1.
  props.setNavigationPivotType(1);
  EXPECT_EQ(button->defaultAction(), window->bars->pivotActions[1]);
  window->onNavigationPivotTypeChanged(7);  // unknown: unchanged
  EXPECT_EQ(button->defaultAction(), window->bars->pivotActions[1]);
  EXPECT_EQ(moves, 1);
}

// The boxes show other units than the scene stores. The eye height is 17/18 of the avatar height,
// 1.8 * 17 / 18 = 1.7, and a rotation is a fraction of a turn, 0.25 * 360 = 90 degrees. The
// multiplier is shown as stored.
TEST_F(ViewStateTest, RightClickRestoresTheStoredSettingInTheShownUnit) {
  wire();
  app.scene.setCamAvatarHeight(1.8);
  app.scene.setEnvRotation(0.25);
  app.scene.setBackgroundRotation(0.5);
  app.scene.setLightsGlobalMult(3.5);
  // A colour far from white, which must not scale the 3.5 expected from the multiplier's box.
  app.scene.setLightsGlobalColorMult(QColor(51, 255, 255));
  window->fillCameraPanelValues();
  const struct {
    TesmorDoubleSpinBox* box;
    double restored;
  } cases[] = {{camera().eyeHeight, 1.8 * 17 / 18},
               {lights().envRotation, 90.0},
               {lights().backgroundRotation, 180.0},
               {lights().lightsGlobalMult, 3.5}};
  for (const auto& c : cases) {
    // Qt drops mouse events for a disabled widget, and some of these boxes may be disabled in the
    // scene's present state.
    c.box->setEnabled(true);
    // Moved away from the expected value first, so that the right click has something to restore.
    c.box->setValue(c.box->minimum());
    uitest::press(c.box, c.box->rect().center(), Qt::RightButton);
    EXPECT_NEAR(c.box->value(), c.restored, 0.01) << c.box->objectName().toStdString();
  }
  app.scene.setRenderBouncesGI(7);
  // The reset value is refreshed when the panel is filled, so a changed scene setting needs this
  // call before it shows up in defaultValue.
  window->fillCameraPanelValues();
  EXPECT_EQ(window->panel->render.bouncesGI->defaultValue, 7);
}

}  // namespace
