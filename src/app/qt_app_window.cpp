/*
 * Carries the application's window calls over to one TesmorQMainWindow, which is created with this
 * object and deleted with it. Most methods pass their arguments straight on; a few reach into the
 * window's bars, viewport or camera list, or adapt a flag on the way. The window is held through a
 * QPointer, which turns null if something else destroys it first. Methods that test main_ then
 * drop the call, while the others need the window to be alive.
 */
#include "app/qt_app_window.h"

#include <QAction>
#include <QFrame>
#include <QProgressBar>
#include <QToolBar>

#include "ui/main_window_bars.h"
#include "ui/status_figures.h"
#include "ui/tesmor_adv_settings_dialog.h"
#include "ui/tesmor_camera_widget.h"
#include "ui/tesmor_light_widget.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_viewport_widget.h"
#include "ui/tool_group.h"

// The window gets no parent here, so this object is its owner.
QtAppWindow::QtAppWindow(AppInterface* app, AppProps* appProps, SceneProps* sceneProps, UiPrompts* prompts)
    : main_(new TesmorQMainWindow(app, appProps, sceneProps, prompts)) {}

// Deleting through a null pointer does nothing, which covers a window that was destroyed earlier.
QtAppWindow::~QtAppWindow() { delete main_; }

MainWindowInterface& QtAppWindow::window() { return *main_; }
QWidget* QtAppWindow::widget() { return main_; }
FrameMailbox& QtAppWindow::frames() { return main_->viewport->frames(); }
// The widget's size in Qt's device-independent pixels, which differs from the physical pixel count
// on a scaled display.
QSize QtAppWindow::viewportSize() const { return main_->viewport->size(); }

void QtAppWindow::showStatusMessage(const QString& text, int timeout) { main_->showStatusMessage(text, timeout); }

// Takes thousandths: 250 fills a quarter of the bar.
void QtAppWindow::showProgress(int permille) {
  QProgressBar* bar = main_->bars->progressBar;
  // The range has to be set before the value, because QProgressBar ignores a value outside its
  // range: with Qt's default maximum of 100, a 250 would be lost.
  if (bar->maximum() != 1000) bar->setRange(0, 1000);
  bar->setValue(permille);
  // isHidden asks about the bar's own state, so a bar inside a window that is not on screen yet is
  // not shown over and over.
  if (bar->isHidden()) bar->show();
}

void QtAppWindow::updateStatusInfo(const StatusFigures& figures) { main_->updateStatusInfo(figures); }

void QtAppWindow::setGpuNames(const QStringList& names) { main_->setGpuNames(names); }

void QtAppWindow::updateActionShortcut(int entry, int key) { main_->updateActionShortcut(entry, key); }

// Reuses the window's handler for a changed navigation preset.
void QtAppWindow::refreshShortcutTables() { main_->onNavigationPresetChanged(); }

void QtAppWindow::setViewportFrameVisible(bool visible) { main_->viewportFrame->setVisible(visible); }

void QtAppWindow::setSupportedLightModes(int flags) { main_->advSettingsDialog->setSupportedModes(flags); }

void QtAppWindow::postInit() { main_->postInit(); }

void QtAppWindow::activate() { main_->activateWindow(); }

// Renders the widgets into a pixmap and converts it to a QImage, which unlike a pixmap may also be
// used outside the GUI thread.
QImage QtAppWindow::grab() { return main_->grab().toImage(); }

void QtAppWindow::beginSnapshotSequence(int images) { main_->beginSnapshotSequence(images); }

void QtAppWindow::updateSnapshotProgress(int frame, int sample, int maxSamples) {
  main_->updateSnapshotProgress(frame, sample, maxSamples);
}

void QtAppWindow::endSnapshot(float seconds, int frame, int frames, bool aborted) {
  main_->endSnapshot(seconds, frame, frames, aborted);
}

void QtAppWindow::endSequence(float seconds, int frame, int frames, bool aborted) {
  main_->endSequence(seconds, frame, frames, aborted);
}

void QtAppWindow::setViewportMinimumSize(QSize size) { main_->viewport->setMinimumSize(size); }
QWidget* QtAppWindow::viewportWidget() { return main_->viewport; }

void QtAppWindow::addCameraWidget(CameraConfig* camera) { main_->addCameraWidget(camera); }

// Takes the widget out of the window's list before disposing of it, and rebuilds the visible list
// last, when the vector and the current index are settled. A camera without a widget is ignored.
void QtAppWindow::removeCameraWidget(CameraConfig* camera) {
  const int index = main_->cameraWidgetIndex(camera);
  if (index < 0) return;
  TesmorCameraWidget* entry = main_->cameraWidgets[size_t(index)];
  main_->cameraWidgets.erase(main_->cameraWidgets.begin() + index);
  entry->hide();
  // Deletion waits for the event loop, so a call that started in the widget itself can still
  // return into it. Until then the widget is merely hidden.
  entry->deleteLater();
  // Keeps the index inside the shortened list: with three widgets and index 2, a removal leaves
  // two and the index becomes 0. An emptied list also gives 0.
  if (main_->currentCameraIndex >= int(main_->cameraWidgets.size())) main_->currentCameraIndex = 0;
  main_->rebuildCameraList();
}

void QtAppWindow::setCurrentCamera(CameraConfig* camera) { main_->setCurrentCamera(camera); }

void QtAppWindow::stopWalkthroughRecording() {
  // The window offers only a toggle, so the checked action is consulted first; without that test,
  // a stop while idle would start a recording.
  if (main_->bars->recordCameraAction->isChecked()) main_->toggleCameraRecording();
}

void QtAppWindow::setToolsEnabled(bool enabled) {
  for (QAction* action : main_->bars->toolGroup->actions) action->setEnabled(enabled);
}

// The window's method is given true when the panels should show, hence the inversion.
// setPanelsVisible hands its flag over unchanged, so hidden = false and show = true make the same
// call.
void QtAppWindow::setPanelsHidden(bool hidden) { main_->setPanelsHidden(!hidden); }

void QtAppWindow::updateAnimationControls(bool playing) { main_->updateAnimationControls(playing); }
void QtAppWindow::updateUndoRedoActions(int kind, bool camera, const QString& undoText, const QString& redoText) {
  if (main_) main_->updateUndoRedoActions(kind, camera, undoText, redoText);
}

void QtAppWindow::setLiveLinkStatus(LiveLinkInfo info) {
  if (main_) main_->setLiveLinkStatus(info);
}

void QtAppWindow::onShowAllLightsChanged(bool showAll) {
  if (main_) main_->onShowAllLightsChanged(showAll);
}

void QtAppWindow::onAlwaysOnTop(bool onTop) {
  if (main_) main_->onAlwaysOnTop(onTop);
}

void QtAppWindow::filterLightWidgets(const zedx::LightGroups& groups) {
  if (main_) main_->filterLightWidgets(groups);
}

void QtAppWindow::onUpdateAvailable(QVersionNumber version, QString name, QString url) {
  if (main_) main_->onUpdateAvailable(version, name, url);
}

void QtAppWindow::onUpdateNotAvailable() {
  if (main_) main_->onUpdateNotAvailable();
}

// Both connections end by themselves when either the window or `context` is destroyed, so the
// callbacks may use what lives as long as `context`. Each call adds another pair of connections;
// calling twice makes each request run twice.
void QtAppWindow::connectUpdateRequests(QObject* context, std::function<void()> checkRequested,
                                        std::function<void()> linkClicked) {
  if (!main_) return;
  QObject::connect(main_, &TesmorQMainWindow::updateCheckRequested, context, std::move(checkRequested));
  QObject::connect(main_, &TesmorQMainWindow::updateLinkClicked, context, std::move(linkClicked));
}
// The window receives the addresses of the caller's tables; ownership stays with the caller.
void QtAppWindow::updateSelectedObjects(const ZE::Table<zedx::MovableUID>& removed,
                                        const ZE::Table<zedx::MovableUID>& added,
                                        const ZE::Table<int, -1>& removedLights,
                                        const ZE::Table<int, -1>& addedLights) {
  main_->updateSelectedObjects(&removed, &added, &removedLights, &addedLights);
}

void QtAppWindow::updateObjectVisibility(zedx::MovableUID uid, bool visible) {
  main_->updateObjectVisibility(uid, visible);
}

// A light with no editor at that index is skipped.
void QtAppWindow::reloadLightEditor(int lightIndex, const zedx::LightEntry& entry) {
  if (TesmorLightWidget* editor = main_->lightWidgetAt(lightIndex)) editor->onLightChanged_internal(entry);
}

// Looks the item up by its uid and hands it on as a list of one. An unknown uid changes nothing.
void QtAppWindow::deleteObjectItem(zedx::MovableUID uid) {
  auto it = main_->objectItems.find(uid);
  if (it != main_->objectItems.end()) main_->onObjectDelete_internal({it->second}, false, false);
}

void QtAppWindow::setSceneModified(bool modified) { main_->setSceneModified(modified); }
bool QtAppWindow::isSceneModified() const { return main_->isSceneModified(); }
void QtAppWindow::toggleFullscreen() { main_->toggleFullscreen(); }
// The tool bar stands for all the panels. Its own hidden state is read, so the answer does not
// depend on whether the main window is on screen.
bool QtAppWindow::panelsVisible() const { return !main_->bars->toolBar->isHidden(); }
void QtAppWindow::setPanelsVisible(bool show) { main_->setPanelsHidden(show); }
void QtAppWindow::setRenderingPaused(bool pause) { main_->setRenderingState(pause); }
void QtAppWindow::setCollisions(bool on) { main_->setCollisionsStatus(on, false); }
int QtAppWindow::currentCameraIndex() const { return main_->currentCameraIndex; }
// Goes through the action, so its checked state, which stopWalkthroughRecording relies on, changes
// too. QAction::toggle emits toggled but not triggered.
void QtAppWindow::toggleWalkthroughRecording() { main_->bars->recordCameraAction->toggle(); }
