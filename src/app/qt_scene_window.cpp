/*
 * Passes the scene's updates to the main window for as long as that window exists. Each method
 * tests the shared pointer first and silently does nothing once it is null, so closing a scene
 * needs no check by the caller.
 */
#include "app/qt_scene_window.h"

#include <QItemSelectionModel>
#include <QListWidget>
#include <QPushButton>

#include "ui/side_panel_widgets.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_qtree_widget.h"

// The window may be gone while the application closes its scene.
void QtSceneWindow::processObjectList(const ObjectListTable& list) {
  if (main_) main_->processObjectList(list);
}
void QtSceneWindow::clearSceneUi() {
  if (main_) main_->clearSceneUi();
}
void QtSceneWindow::clearLightWidgets() {
  if (main_) main_->clearLightWidgets();
}
void QtSceneWindow::addLightWidget(const zedx::LightEntry& entry, int lightIndex,
                                   const ZUtils::RefString& name) {
  if (main_) main_->addLightWidget(entry, lightIndex, name);
}
void QtSceneWindow::filterLightWidgets(const zedx::LightGroups& groups) {
  if (main_) main_->filterLightWidgets(groups);
}
// Replaces the whole list, so names from an earlier call do not remain.
void QtSceneWindow::setMaterialNames(const QStringList& names) {
  if (!main_) return;
  MaterialsPageWidgets& page = main_->panel->materials;
  page.materialsList->clear();
  page.materialsList->addItems(names);
  QItemSelectionModel* selection = main_->panel->objects.objectTree->selectionModel();
  // The button depends on the object tree, not on the material list just refilled: it is enabled
  // only while objects are selected. A tree without a selection model counts as having no
  // selection.
  page.assignToSelectionButton->setEnabled(selection && selection->hasSelection());
}
void QtSceneWindow::updateLoadInfo(const char* text) {
  if (main_) main_->updateLoadInfo(text);
}
void QtSceneWindow::updateGeomInfo(const char* text) {
  if (main_) main_->updateGeomInfo(text);
}
void QtSceneWindow::setSceneModified(bool modified) {
  if (main_) main_->setSceneModified(modified);
}
void QtSceneWindow::updateAnimationControls(bool playing) {
  if (main_) main_->updateAnimationControls(playing);
}
// Two histories feed the menu, told apart by the second argument: false for the scene, true for
// the camera. Both have to be cleared, or one would keep offering its old texts.
void QtSceneWindow::clearUndoTexts() {
  if (!main_) return;
  main_->updateUndoRedoActions(0, false, QString(), QString());
  main_->updateUndoRedoActions(0, true, QString(), QString());
}
void QtSceneWindow::setCurrentCamera(CameraConfig* camera) {
  if (main_) main_->setCurrentCamera(camera);
}
void QtSceneWindow::setSunInfo(int lightIndex, const QString& name) {
  if (main_) main_->setSunInfo(lightIndex, name);
}
void QtSceneWindow::fillCameraPanelValues() {
  if (main_) main_->fillCameraPanelValues();
}
