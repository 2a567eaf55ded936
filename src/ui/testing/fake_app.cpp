#include "ui/testing/fake_app.h"

#include "settings/scene_prop_change_action.h"

void FakeApp::onResolutionChange(int width, int height) {
  calls.append(QStringLiteral("onResolutionChange(%1, %2)").arg(width).arg(height));
}

bool FakeApp::changeProperty(const char* key, const QVariant& value, bool cameraStack) {
  calls.append(QStringLiteral("changeProperty(%1, %2, %3)")
                   .arg(QString::fromUtf8(key), value.toString(),
                        cameraStack ? QStringLiteral("camera") : QStringLiteral("scene")));
  UndoStack& stack = cameraStack ? this->cameraStack : sceneStack;
  return recordPropertyChange(stack, &scene, key, value) != RecordResult::kRefused;
}
