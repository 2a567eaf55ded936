// A main window for interface tests: records each call as "name(arguments)" in order.
#pragma once

#include <QAction>
#include <QList>
#include <QStringList>

#include "ui/main_window_interface.h"

class FakeWindow : public MainWindowInterface {
 public:
  FakeWindow();

  void applyRenderResolution(QSize resolution) override;
  void setRecordVideoChecked(bool checked) override;
  void onStopVideo() override;
  // The position in `cameras`.
  int cameraWidgetIndex(CameraConfig* camera) const override;
  void moveCameraBefore(CameraConfig* dragged, CameraConfig* target) override;
  void moveCameraAfter(CameraConfig* dragged, CameraConfig* target) override;
  QAction* renderAction() override;
  void onPause_internal(bool rendering) override;
  void onChangeIconSize_internal(int size) override;
  void onToggleHoverTabs_internal(int on) override;

  QStringList calls;
  // Checkable and checked: rendering runs.
  QAction renderToggle;
  // The saved-camera list's order.
  QList<CameraConfig*> cameras;
};
