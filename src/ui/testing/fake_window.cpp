#include "ui/testing/fake_window.h"

void FakeWindow::applyRenderResolution(QSize resolution) {
  calls.append(
      QStringLiteral("applyRenderResolution(%1, %2)").arg(resolution.width()).arg(resolution.height()));
}

void FakeWindow::onChangeIconSize_internal(int size) {
  calls.append(QStringLiteral("onChangeIconSize_internal(%1)").arg(size));
}

void FakeWindow::onToggleHoverTabs_internal(int on) {
  calls.append(QStringLiteral("onToggleHoverTabs_internal(%1)").arg(on));
}
