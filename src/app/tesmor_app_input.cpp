// Viewport input, object and light actions, and the replay of a document's scene changes.
#include "app/tesmor_app.h"

#include "app/not_yet_built.h"

void TesmorApp::onViewportMouseEvent(QMouseEvent*) {}
void TesmorApp::setGizmoHighlight(bool, bool) {}
bool TesmorApp::dropHoverHighlight() const { return false; }
void TesmorApp::setDropHoverHighlight(bool) {}
bool TesmorApp::onDragEnter(const QByteArray&) { return false; }
void TesmorApp::onDrop(const QByteArray&, Qt::KeyboardModifiers) {}
void TesmorApp::handleKey(QKeyEvent*) {}
void TesmorApp::onMaterialSelectBy(int) {}
void TesmorApp::onMaterialAssignToSelection(int) {}
void TesmorApp::onObjectsSelectionChanged(const MovableUidTable&, const MovableUidTable&) {}
void TesmorApp::onObjectsToggleVisibility(MovableUidTable&, bool) {}
void TesmorApp::onObjectsDelete(zedx::MovableUID, bool, bool) {}
void TesmorApp::onLightsChange(int, const zedx::LightEntry&) { notAvailable("Editing a light"); }
std::vector<zedx::MovableUID> TesmorApp::selectedObjects() const {
  return {};
}
zedx::LightGroups TesmorApp::currentLightGroups() const {
  return {};
}
void TesmorApp::clearSelection() {}
void TesmorApp::resetAmbientOcclusion() {}
void TesmorApp::onFocusIn() {}
void TesmorApp::onFocusOut() {}
