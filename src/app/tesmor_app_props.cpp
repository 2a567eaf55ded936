// Property edits into the renderer, and undo.
#include "app/tesmor_app.h"

#include "settings/action.h"

bool TesmorApp::changeProperty(const char*, const QVariant&, bool) { return false; }
void TesmorApp::onEditUndo(bool) {}
void TesmorApp::onEditRedo(bool) {}
void TesmorApp::onBeginUndoGroup(const QString&) {}
void TesmorApp::onEndUndoGroup() {}

RecordResult TesmorApp::pushAction(std::unique_ptr<Action> action, bool cameraStack) {
  return recordEdit(cameraStack ? cameraUndo : sceneUndo, std::move(action), {.applied = true, .merge = false});
}
void TesmorApp::connectSignals() {}
