#include "ui/testing/fake_window.h"

FakeWindow::FakeWindow() {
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

QAction* FakeWindow::renderAction() {
  return &renderToggle;
}

void FakeWindow::onPause_internal(bool rendering) {
  calls.append(QStringLiteral("onPause_internal(%1)").arg(rendering ? "true" : "false"));
}

void FakeWindow::onChangeIconSize_internal(int size) {
  calls.append(QStringLiteral("onChangeIconSize_internal(%1)").arg(size));
}

void FakeWindow::onToggleHoverTabs_internal(int on) {
  calls.append(QStringLiteral("onToggleHoverTabs_internal(%1)").arg(on));
}
