#include "ui/testing/fake_app.h"

void FakeApp::onResolutionChange(int width, int height) {
  calls.append(QStringLiteral("onResolutionChange(%1, %2)").arg(width).arg(height));
}

void FakeApp::onFileAbortSnapshot() {
  calls.append(QStringLiteral("onFileAbortSnapshot()"));
}

void FakeApp::onFileAbortSnapshotAndSave() {
  calls.append(QStringLiteral("onFileAbortSnapshotAndSave()"));
}
