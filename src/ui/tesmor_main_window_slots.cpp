// The window's small slots: materials, selection, snapshots, recording and the
// animation editor's toggle.
#include <QListWidget>
#include <QAction>
#include <QPushButton>
#include <QSignalBlocker>

#include "ui/app_interface.h"
#include "ui/main_window_bars.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_animation_editor.h"
#include "ui/tesmor_timeline.h"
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

void TesmorQMainWindow::setRecordVideoChecked(bool checked) {
  const QSignalBlocker quiet(bars->quickRecordAction);
  bars->quickRecordAction->setChecked(checked);
}

// The preset moved the navigation keys: the shortcuts window shows the new ones.
void TesmorQMainWindow::onNavigationPresetChanged() { fillShortcutTables(true); }
// The editor takes the timeline's place in the animation bar.
void TesmorQMainWindow::onToggleAnimEditor(bool checked) {
  for (QWidget* part : {bars->animationSettings, static_cast<QWidget*>(bars->animationEditor), bars->rightFiller})
    if (part) part->setVisible(checked);
  if (bars->timeline) bars->timeline->setVisible(!checked);
}
