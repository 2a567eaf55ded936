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

void TesmorQMainWindow::setRecordVideoChecked(bool) {}
void TesmorQMainWindow::onNavigationPresetChanged() {}
void TesmorQMainWindow::onToggleAnimEditor(bool) {}
