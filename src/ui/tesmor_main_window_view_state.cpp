// The view-state slots: what brings the window's look in line with the program's state
// (viewport limits, full screen, clean viewport, live link, collisions, sun, pause, title,
// tool, hover tabs, icon size, pivot button, stay-on-top) and the right-click reset
// values of the side panels' boxes.
#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include "settings/animation_group.h"
#include "settings/app_props.h"
#include "settings/scene_props.h"
#include "ui/app_interface.h"
#include "ui/tesmor_clickable_label.h"
#include "ui/aspect_ratio_widget.h"
#include "ui/main_window_bars.h"
#include "ui/panel_bindings.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_animation_editor.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_resolution_widget.h"
#include "ui/tesmor_side_bar.h"
#include "ui/tesmor_combo_box.h"
#include "ui/tesmor_prefs_dialog.h"
#include "ui/tesmor_adv_settings_dialog.h"
#include "ui/tesmor_scene_stats_dialog.h"
#include "ui/tesmor_spin_box.h"
#include "ui/tesmor_viewport_widget.h"

namespace {

// The same number as Qt's own QWIDGETSIZE_MAX, the default maximum of a widget; setting it lifts
// an earlier limit.
constexpr int kMaxWidgetSize = 16777215;
constexpr int kStatusTimeout = 10000;

// The 38 properties whose boxes get the scene's value as their right-click value.
const QSet<QByteArray>& resetValueKeys() {
  // Built once, on the first call. The names are compared with the keys of the panel bindings, so
  // a name must match its binding letter for letter to have any effect.
  static const QSet<QByteArray> keys = {
      "camFov", "camFilmGateMM", "camFocalLengthMM", "camZoomFactor", "camVertTilt", "camHorTilt",
      "camVertShift", "camHorShift", "camFNumber", "camISO", "camShutterSpeed", "camExposureValue",
      "camMoveSpeed", "camAvatarHeight", "camApertureSizeMM", "camFocusDistance", "camDofCenterBias",
      "camDofAniso", "camDofNumSides", "camDofRotation", "postHighlightBurn", "postLutAmount",
      "postBloomIntensity", "postBloomThreshold", "postBloomIterations", "renderBouncesGI", "renderBouncesRefl",
      "renderBouncesRefr", "renderMaxSecondaryIntensity", "renderMinReflGlossiness", "renderBumpMultiplier",
      "renderNoiseThreshold", "envRotation", "envIntensity", "backgroundRotation", "lightsGlobalMult",
      "envAmbient", "lightsTreeSamples"};
  return keys;
}

}  // namespace

void TesmorQMainWindow::fillCameraPanelValues() {
  // The reset value is the property in the unit the box shows, and the multiplier box
  // restores the multiplier it edits.
  for (const PanelBinding& binding : panelBindings(*panel)) {
    if (!resetValueKeys().contains(binding.key)) continue;
    const QVariant value = sceneProps->property(binding.key);
    // The casts are not checked, so a binding's kind must agree with the type of its control.
    // Double boxes get the value converted to the unit they show, integer boxes get it as stored.
    // Bindings of other kinds are passed over.
    if (binding.kind == PanelBinding::Kind::Double)
      static_cast<TesmorDoubleSpinBox*>(binding.control)->defaultValue = shownNumber(binding, value);
    else if (binding.kind == PanelBinding::Kind::Int)
      static_cast<TesmorIntSpinBox*>(binding.control)->defaultValue = value.toInt();
  }
}

// Fits the viewport to the proportions of the render size. Sizes with a zero or negative side are
// turned away first, as the ratio below divides by the height.
void TesmorQMainWindow::applyRenderResolution(QSize size) {
  if (size.width() <= 0 || size.height() <= 0) return;
  aspectWrapper->aspectWidth = float(size.width());
  aspectWrapper->aspectHeight = float(size.height());
  aspectWrapper->updateStretch(aspectWrapper->size());
  if (viewport->minimumWidth() > 0) {
    const double aspect = double(size.width()) / size.height();
    const QSize hint = viewport->minimumSizeHint();
    // The shorter side keeps the hinted length and the longer one grows with the ratio. With a
    // hint of 200 by 200, a render size of 1920x1080 gives a minimum of 355x200, and 1080x1920
    // gives 200x355.
    if (aspect > 1)
      viewport->setMinimumSize(int(hint.height() * aspect), hint.height());
    else
      viewport->setMinimumSize(hint.width(), int(hint.width() / aspect));
  }
  // With fill on, both size limits are lifted and the view may grow past the render size.
  // Otherwise it stops at the render size, with the frame 4 pixels larger each way to leave room
  // for its border.
  if (panel->camera.resolutionEditor->fillAction->isChecked()) {
    viewport->setMaximumSize(kMaxWidgetSize, kMaxWidgetSize);
    viewportFrame->setMaximumSize(kMaxWidgetSize, kMaxWidgetSize);
  } else {
    viewport->setMaximumSize(size);
    viewportFrame->setMaximumSize(size + QSize(4, 4));
    emit viewportStrechingDisabled();
  }
}

void TesmorQMainWindow::toggleFullscreen() {
  if (windowState() & Qt::WindowFullScreen) {
    if (savedWindowStates & Qt::WindowMaximized) {
      showMaximized();
      resize(savedWindowSize);
    } else {
      showNormal();
    }
    emit fullscreenToggled(false);
  } else {
    // State and size have to be saved before showFullScreen changes them. The branch above reads
    // the state to choose between a maximized and a normal window.
    savedWindowStates = windowState();
    savedWindowSize = size();
    showFullScreen();
    emit fullscreenToggled(true);
  }
}

// Lists what a clean viewport does without. Entries may be null, for instance when a grid cell
// holds no widget, so callers must test them. The bottom strip is left out on purpose of the
// list's users: setPanelsHidden still posts to its status bar.
QList<QWidget*> TesmorQMainWindow::cleanViewportCandidates() const {
  QList<QWidget*> candidates = {bars->menuBar,
                                bars->toolBar,
                                bars->animationBar,
                                leftSideBar,
                                rightSideBar,
                                static_cast<QWidget*>(advSettingsDialog),
                                static_cast<QWidget*>(prefsDialog),
                                static_cast<QWidget*>(sceneStatsDialog),
                                aboutWindow,
                                shortcutsWindow,
                                debugLogWindow};
  if (auto* grid = qobject_cast<QGridLayout*>(centralWidget() ? centralWidget()->layout() : nullptr)) {
    for (int column : {1, 3})
      if (QLayoutItem* item = grid->itemAtPosition(2, column)) candidates.append(item->widget());
  }
  return candidates;
}

// True brings the panels back and false hides them. The tool bar serves as the sign of the current
// state, so asking for the state already in force does nothing and a second hide cannot empty the
// remembered list. It is tested with isHidden because isVisible would also be false while the
// whole window is hidden.
void TesmorQMainWindow::setPanelsHidden(bool show) {
  const bool panelsShown = !bars->toolBar->isHidden();
  if (!show && panelsShown) {
    hiddenPanels.clear();
    for (QWidget* widget : cleanViewportCandidates()) {
      // Panels that were closed beforehand are not remembered, so showing the rest again does not
      // open them.
      if (!widget || !widget->isVisible()) continue;
      widget->hide();
      hiddenPanels.append(widget);
    }
  } else if (show && !panelsShown) {
    bars->statusBar->clearMessage();
    // The list holds QPointers, which turn null when a widget is deleted while hidden.
    for (const QPointer<QWidget>& widget : std::as_const(hiddenPanels))
      if (widget) widget->show();
    hiddenPanels.clear();
  }
}

// State 2 is connected, 1 is listening, and other values mean that no server runs. While
// connected, starting, stopping and changing the port are all disabled, and the early return keeps
// it so; in the other states the port can be changed.
void TesmorQMainWindow::setLiveLinkStatus(LiveLinkInfo info) {
  MainWindowBars& b = *bars;
  updateRenderStatus(16, info.state == 2);
  const QString port = QString::number(info.port);
  if (info.state == 2) {
    showStatusMessage(tr("Zeth live link established on port %1").arg(port), kStatusTimeout);
    b.startLiveLinkAction->setEnabled(false);
    b.stopLiveLinkAction->setEnabled(false);
    b.changePortAction->setEnabled(false);
    b.liveLinkStatusAction->setText(tr("Status: connected on port %1").arg(port));
    return;
  }
  // A closed connection is reported ahead of the new state, so a drop back to listening gives both
  // sentences in one message.
  QString message = info.wasConnected ? tr("Zeth live link closed. ") : QString();
  if (info.state == 1) {
    message += tr("Waiting for live link on port %1").arg(port);
    b.startLiveLinkAction->setEnabled(false);
    b.stopLiveLinkAction->setEnabled(true);
    b.liveLinkStatusAction->setText(tr("Status: listening on port %1").arg(port));
  } else {
    b.startLiveLinkAction->setEnabled(true);
    b.stopLiveLinkAction->setEnabled(false);
    b.liveLinkStatusAction->setText(tr("Status: server not running"));
  }
  b.changePortAction->setEnabled(true);
  showStatusMessage(message, kStatusTimeout);
}

bool TesmorQMainWindow::setCollisionsStatus(bool enabled, bool quiet) {
  // While the action is disabled the request is refused and nothing changes, which the caller
  // learns from the return value.
  if (!bars->collisionAction->isEnabled()) return false;
  // The property's change signal sets the action's mark. That does not emit triggered, so this
  // method is not entered a second time.
  sceneProps->setCamCollisionsUI(enabled);
  panel->camera.eyeHeight->setEnabled(enabled);
  if (!quiet) showStatusMessage(enabled ? tr("Collisions enabled") : tr("Collisions disabled"), kStatusTimeout);
  return true;
}

void TesmorQMainWindow::setSunInfo(int index, const QString& name) {
  sunLightIndex = index;
  panel->lights.sunNameLabel->setText(name.isNull() ? tr("N/A") : name);
  TesmorComboBox* modes = panel->lights.envModeCombo;
  // Found by its data and not by its text, which is translated. A negative index means there is no
  // sun, so the entry goes; otherwise it is added if absent, and repeated calls make no
  // duplicates.
  const int skyEntry = modes->findData(2);
  if (index < 0 && skyEntry >= 0) modes->removeItem(skyEntry);
  if (index >= 0 && skyEntry < 0) modes->addItem(tr("Physical sky"), 2);
}

// The action's mark means rendering, the opposite of the argument. setChecked does not emit
// triggered, so the slot is called by hand, and the test before it keeps an unchanged state from
// running it again.
void TesmorQMainWindow::setRenderingState(bool pause) {
  QAction* action = bars->pauseAction;
  if (action->isChecked() == !pause) return;
  action->setChecked(!pause);
  onPause_internal(!pause);
}

void TesmorQMainWindow::onPause_internal(bool rendering) {
  MainWindowBars& b = *bars;
  // Pausing ends a running camera recording. The action is unchecked with its signals blocked
  // because the lines below finish the recording themselves, and its own slots should not react as
  // well.
  if (!rendering && b.recordCameraAction->isChecked()) {
    {
      const QSignalBlocker quiet(b.recordCameraAction);
      b.recordCameraAction->setChecked(false);
    }
    updateRenderStatus(2, false);
    app->endWalkthroughRecording();
    showStatusMessage(tr("Stopped. Camera recording saved."), kStatusTimeout);
  }
  updateRenderStatus(1, !rendering);
  b.pauseAction->setToolTip(rendering ? tr("Pause Rendering") : tr("Resume Rendering"));
  app->onPauseRender(!rendering);
  const QString pausedText = tr("Rendering paused");
  if (!rendering)
    showStatusMessage(pausedText, 0);
  else if (b.statusBar->currentMessage() == pausedText)
    b.statusBar->clearMessage();
}

void TesmorQMainWindow::onSceneFilename_internal(QString fileName) {
  if (fileName.isEmpty()) {
    setWindowTitle(tr("Zubra Prosket"));
    return;
  }
  const QFileInfo info(fileName);
  // For a file that does not exist the folder is empty, and both default folders below are then
  // cleared with it.
  const QString folder = info.exists() ? info.canonicalPath() : QString();
  photometricDefaultFolder = folder;
  lightTextureDefaultFolder = folder;
  const QString canonical = info.canonicalFilePath();
  if (!sceneProps->isTestScene()) {
    recentFiles.add(canonical);
    fillRecentMenu();
    // Before the file was read, writing it would replace what it holds with defaults.
    if (iniSettingsLoaded_) saveIniSettings();
  }
  setWindowTitle(tr("Zubra Prosket") + QStringLiteral(" - ") + info.fileName());
  // The editor goes back to the full length of the animation, so zoom and scroll from the previous
  // scene do not carry over. Without a root the view is the empty range from 0 to 0.
  if (TesmorAnimationEditor* editor = bars->animationEditor) {
    editor->zoom = 1.0;
    Animation* root = app->animationRoot();
    editor->viewStart = root ? root->start() : 0.0;
    editor->viewEnd = root ? root->end() : 0.0;
    editor->onTimelineChange();
  }
}

// The order is the numbering of the tools: the entry at index 6, Select Group, is tool 7 in
// buildToolBar. Moving an entry here would mark the wrong button.
QList<QAction*> TesmorQMainWindow::toolActions() const {
  const MainWindowBars& b = *bars;
  return {b.selectAction,  b.moveAction,     b.rotateAction,     b.scaleAction,
          b.movePivotAction, b.pickFocusAction, b.selectGroupAction};
}

// Clears every tool's mark and then sets the one asked for. Tool 0, or a number past the end of
// the list, leaves them all clear. Signals are blocked so that moving the marks does not run slots
// tied to toggled.
void TesmorQMainWindow::onToolChoice_internal(int tool) {
  const QList<QAction*> actions = toolActions();
  for (QAction* action : actions) {
    const QSignalBlocker quiet(action);
    action->setChecked(false);
  }
  if (tool >= 1 && tool <= actions.size()) {
    const QSignalBlocker quiet(actions[tool - 1]);
    actions[tool - 1]->setChecked(true);
  }
}

void TesmorQMainWindow::onToggleHoverTabs_internal(int enableHover) {
  for (TesmorSideBar* bar : {leftSideBar, rightSideBar}) {
    // Stopped whichever way the setting goes, so a hover begun under the old setting cannot open a
    // tab afterwards.
    bar->hoverTimer.stop();
    bar->hoverOpens = enableHover != 0;
  }
}

QList<QWidget*> TesmorQMainWindow::iconSizedWidgets() const {
  QList<QWidget*> widgets = {bars->toolBar, panel->camera.resolutionEditor->lockButton,
                             panel->camera.resolutionEditor->fillButton, leftSideBar, rightSideBar,
                             panel->camera.createCameraButton};
  // Searched by type, so a tool button added to the animation bar needs no entry here.
  for (QToolButton* button : bars->animationBar->findChildren<QToolButton*>()) widgets.append(button);
  return widgets;
}

void TesmorQMainWindow::onChangeIconSize_internal(int pxSize) {
  const int side = std::clamp(pxSize, 16, 32);
  const QSize size(side, side);
  for (QWidget* widget : iconSizedWidgets()) {
    // These classes have no common base that offers setIconSize, so each is tried in turn; a
    // widget of another type is skipped.
    if (auto* bar = qobject_cast<QToolBar*>(widget))
      bar->setIconSize(size);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
      button->setIconSize(size);
    else if (auto* tabs = qobject_cast<QTabBar*>(widget))
      tabs->setIconSize(size);
  }
  // Stores the limited size and not the one passed in: a request for 40 is applied and kept as 32.
  appProps->setIconSize(side);
}

void TesmorQMainWindow::onNavigationPivotTypeChanged(int navPivotType) {
  // pivotActions has the entries 0 to 2, so other numbers must not reach the index below.
  if (navPivotType < 0 || navPivotType > 2) return;
  bars->pivotButton->setDefaultAction(bars->pivotActions[navPivotType]);
}

void TesmorQMainWindow::onAlwaysOnTop(bool onTop) {
  setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  // Changing a window flag hides the window in Qt, so it has to be shown again.
  show();
  for (QWidget* child : findChildren<QWidget*>()) {
    if (!child->isWindow()) continue;
    // Noted before the flag changes, as that hides the child too. Dialogs that were open come
    // back, and closed ones stay closed.
    const bool wasVisible = child->isVisible();
    child->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (wasVisible) child->show();
  }
}
