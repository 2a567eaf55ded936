// The window's slots. Those whose work belongs to the window's later parts (view state,
// light and object lists, the information windows) are empty until then, so that the
// application can connect the whole table now.
#include <QListWidget>
#include <QPushButton>

#include "ui/app_interface.h"
#include "ui/main_window_bars.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_snapshot_start_dialog.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_qtree_widget.h"

void TesmorQMainWindow::onObjectExpanded_internal(QModelIndex) {
  panel->objects.objectTree->resizeColumnToContents(0);
}

void TesmorQMainWindow::onSelectByMtl_internal() {
  app->onMaterialSelectBy(panel->materials.materialsList->currentRow());
}

void TesmorQMainWindow::onAssignMtlToSel_internal() {
  app->onMaterialAssignToSelection(panel->materials.materialsList->currentRow());
}

void TesmorQMainWindow::onSelectionAvailable(bool selectionAvailable) {
  panel->materials.assignToSelectionButton->setEnabled(selectionAvailable);
  panel->lights.ungroupButton->setEnabled(selectionAvailable);
}

QAction* TesmorQMainWindow::renderAction() {
  return bars->pauseAction;
}

void TesmorQMainWindow::openSnapshotDialog(bool sequence) {
  snapshotStartDialog->prepare(sequence);
  snapshotStartDialog->open();
}

void TesmorQMainWindow::applyRenderResolution(QSize) {}
void TesmorQMainWindow::setRecordVideoChecked(bool) {}
void TesmorQMainWindow::updateLoadInfo(const char*) {}
void TesmorQMainWindow::updateGeomInfo(const char*) {}
void TesmorQMainWindow::onToggleHoverTabs_internal(int) {}
void TesmorQMainWindow::onChangeIconSize_internal(int) {}
void TesmorQMainWindow::onNavigationPresetChanged() {}
void TesmorQMainWindow::onNavigationPivotTypeChanged(int) {}
void TesmorQMainWindow::onAlwaysOnTop(bool) {}
void TesmorQMainWindow::onPause_internal(bool) {}
void TesmorQMainWindow::onSceneFilename_internal(QString) {}
void TesmorQMainWindow::onToolChoice_internal(int) {}
void TesmorQMainWindow::onToggleAnimEditor(bool) {}
void TesmorQMainWindow::fillCameraPanelValues() {}
void TesmorQMainWindow::toggleFullscreen() {}
void TesmorQMainWindow::showShortcutsWindow() {}
void TesmorQMainWindow::showDebugLogWindow() {}
void TesmorQMainWindow::showAboutBox() {}
void TesmorQMainWindow::setCollisionsStatus(bool, bool) {}
void TesmorQMainWindow::openLutDialog() {}
void TesmorQMainWindow::openEnvironmentDialog() {}
void TesmorQMainWindow::openBackgroundDialog() {}
