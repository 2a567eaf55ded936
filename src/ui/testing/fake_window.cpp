#include "ui/testing/fake_window.h"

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
