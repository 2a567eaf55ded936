/*
 * Records what the interface asks of its main window as lines in `calls`, in the same style as
 * FakeApp, whose cameraName it shares. Two answers come from real state: the render action and the
 * position of a camera in `cameras`.
 */
#include "ui/testing/fake_window.h"

#include "settings/camera_config.h"
#include "ui/testing/fake_app.h"

FakeWindow::FakeWindow() {
  // Made checkable first, because a checked state has meaning only for a checkable action.
  renderToggle.setCheckable(true);
  renderToggle.setChecked(true);
}

void FakeWindow::applyRenderResolution(QSize resolution) {
  calls.append(
      QStringLiteral("applyRenderResolution(%1, %2)").arg(resolution.width()).arg(resolution.height()));
}

void FakeWindow::setRecordVideoChecked(bool checked) {
  calls.append(QStringLiteral("setRecordVideoChecked(%1)").arg(checked ? "true" : "false"));
}

void FakeWindow::onStopVideo() {
  calls.append(QStringLiteral("onStopVideo()"));
}

// The index of the first match, or -1 for a camera not in the list.
int FakeWindow::cameraWidgetIndex(CameraConfig* camera) const {
  return cameras.indexOf(camera);
}

// Only recorded: `cameras` keeps its order, so cameraWidgetIndex answers as before.
void FakeWindow::moveCameraBefore(CameraConfig* dragged, CameraConfig* target) {
  calls.append(QStringLiteral("moveCameraBefore(%1, %2)").arg(cameraName(dragged), cameraName(target)));
}

void FakeWindow::moveCameraAfter(CameraConfig* dragged, CameraConfig* target) {
  calls.append(QStringLiteral("moveCameraAfter(%1, %2)").arg(cameraName(dragged), cameraName(target)));
}

QAction* FakeWindow::renderAction() {
  return &renderToggle;
}

void FakeWindow::onPause_internal(bool rendering) {
  calls.append(QStringLiteral("onPause_internal(%1)").arg(rendering ? "true" : "false"));
}

void FakeWindow::onChangeIconSize_internal(int size) {
  calls.append(QStringLiteral("onChangeIconSize_internal(%1)").arg(size));
}

// `on` is written as a number, so a record reads "onToggleHoverTabs_internal(1)", not "true".
void FakeWindow::onToggleHoverTabs_internal(int on) {
  calls.append(QStringLiteral("onToggleHoverTabs_internal(%1)").arg(on));
}
