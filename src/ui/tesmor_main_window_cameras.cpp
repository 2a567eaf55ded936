// The Camera page's saved-camera list: one entry per camera of the application's list,
// numbered in order, the current one highlighted, reordered by dragging an entry onto
// another (the home camera at position 0 never moves and nothing goes before it).
#include <QGridLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>

#include <algorithm>
#include <chrono>

#include "settings/camera_config.h"
#include "ui/app_interface.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_camera_widget.h"
#include "ui/tesmor_main_window.h"

namespace {

// Entries' scroll requests closer than this to the last scroll or layout are dropped.
constexpr qint64 kScrollThrottleMs = 150;

qint64 nowMs(const std::function<qint64()>& clock) {
  if (clock) return clock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int TesmorQMainWindow::cameraWidgetIndex(CameraConfig* camera) const {
  for (size_t i = 0; i < cameraWidgets.size(); ++i) {
    if (cameraWidgets[i]->camera == camera) return int(i);
  }
  return -1;
}

void TesmorQMainWindow::addCameraWidget(CameraConfig* camera) {
  QWidget* list = panel->camera.cameraList;
  auto* entry = new TesmorCameraWidget(camera, int(cameraWidgets.size()), this, app, list);
  connect(
      entry, &TesmorCameraWidget::requestScroll, this,
      [this, entry] {
        if (nowMs(cameraScrollClock) - cameraScrollStart <= kScrollThrottleMs) return;
        panel->camera.cameraListScroll->ensureWidgetVisible(entry, 50, 50);
        cameraScrollStart = nowMs(cameraScrollClock);
      },
      Qt::DirectConnection);

  // Into the row of the closing spacer, which moves one row down.
  auto* grid = static_cast<QGridLayout*>(list->layout());
  const int row = int(cameraWidgets.size());
  QLayoutItem* spacer = nullptr;
  for (int i = grid->count() - 1; i >= 0 && !spacer; --i) {
    if (grid->itemAt(i)->spacerItem()) spacer = grid->takeAt(i);
  }
  if (!spacer) spacer = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
  grid->setRowStretch(row, 0);
  grid->addWidget(entry, row, 0, 1, 2);
  grid->addItem(spacer, row + 1, 0, 1, 2);
  grid->setRowStretch(row + 1, 1);

  cameraWidgets.push_back(entry);
  setCurrentCamera(camera);
  scrollToNewCamera = true;
  setSceneModified(true);
}

void TesmorQMainWindow::onCamListRangeChange_internal(int, int) {
  if (scrollToNewCamera && !cameraWidgets.empty())
    panel->camera.cameraListScroll->ensureWidgetVisible(cameraWidgets.back(), 0, 0);
  scrollToNewCamera = false;
}

void TesmorQMainWindow::setCurrentCamera(CameraConfig* camera) {
  const int index = cameraWidgetIndex(camera);
  if (index < 0) return;
  if (currentCameraIndex >= 0 && currentCameraIndex < int(cameraWidgets.size()))
    cameraWidgets[size_t(currentCameraIndex)]->setCurrent(false);
  currentCameraIndex = index;
  TesmorCameraWidget* entry = cameraWidgets[size_t(index)];
  entry->setCurrent(true);
  showStatusMessage(QStringLiteral("Switched to camera %1").arg(camera->objectName()), 10000);
  QScrollArea* scroll = panel->camera.cameraListScroll;
  scroll->ensureWidgetVisible(entry, 0, 0);
  scroll->horizontalScrollBar()->setValue(0);
}

void TesmorQMainWindow::rebuildCameraList() {
  QWidget* list = panel->camera.cameraList;
  // The entries stay: they are the list widget's children, not the layout's.
  delete list->layout();
  auto* grid = new QGridLayout(list);
  grid->setSpacing(4);
  grid->setContentsMargins(0, 0, 0, 0);
  int row = 0;
  for (TesmorCameraWidget* entry : cameraWidgets) {
    grid->addWidget(entry, row, 0, 1, 2);
    if (entry->index != row) entry->setIndex(row);
    ++row;
  }
  grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), row, 0, 1, 2);
  grid->setRowStretch(row, 1);
  cameraScrollStart = nowMs(cameraScrollClock);
}

void TesmorQMainWindow::moveCameraBefore(CameraConfig* dragged, CameraConfig* target) {
  moveCamera(cameraWidgetIndex(dragged), cameraWidgetIndex(target));
}

void TesmorQMainWindow::moveCameraAfter(CameraConfig* dragged, CameraConfig* target) {
  const int targetIndex = cameraWidgetIndex(target);
  moveCamera(cameraWidgetIndex(dragged), targetIndex < 0 ? -1 : targetIndex + 1);
}

void TesmorQMainWindow::moveCamera(int from, int to) {
  if (from <= 0 || to <= 0 || from == to) return;
  CameraConfig* current = currentCameraIndex >= 0 && currentCameraIndex < int(cameraWidgets.size())
                              ? cameraWidgets[size_t(currentCameraIndex)]->camera
                              : nullptr;
  TesmorCameraWidget* entry = cameraWidgets[size_t(from)];
  cameraWidgets.erase(cameraWidgets.begin() + from);
  // Before the entry that stood at `to`, which moved up one when the entry came from above.
  const int at = std::min(from < to ? to - 1 : to, int(cameraWidgets.size()));
  cameraWidgets.insert(cameraWidgets.begin() + at, entry);
  app->onCamMovePosition(from, at);
  rebuildCameraList();
  setCurrentCamera(current);
}
