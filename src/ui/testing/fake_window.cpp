#include "ui/testing/fake_window.h"

#include "settings/camera_config.h"
#include "ui/testing/fake_app.h"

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

int FakeWindow::cameraWidgetIndex(CameraConfig* camera) const {
  return cameras.indexOf(camera);
}

void FakeWindow::moveCameraBefore(CameraConfig* dragged, CameraConfig* target) {
  calls.append(QStringLiteral("moveCameraBefore(%1, %2)").arg(cameraName(dragged), cameraName(target)));
}

void FakeWindow::moveCameraAfter(CameraConfig* dragged, CameraConfig* target) {
  calls.append(QStringLiteral("moveCameraAfter(%1, %2)").arg(cameraName(dragged), cameraName(target)));
}
