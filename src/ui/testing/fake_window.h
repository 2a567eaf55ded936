// A main window for interface tests: records each call as "name(arguments)" in order.
#pragma once

#include <QList>
#include <QStringList>

#include "ui/main_window_interface.h"

class FakeWindow : public MainWindowInterface {
 public:
  void applyRenderResolution(QSize resolution) override;
  void setRecordVideoChecked(bool checked) override;
  void onStopVideo() override;
  // The position in `cameras`.
  int cameraWidgetIndex(CameraConfig* camera) const override;
  void moveCameraBefore(CameraConfig* dragged, CameraConfig* target) override;
  void moveCameraAfter(CameraConfig* dragged, CameraConfig* target) override;

  QStringList calls;
  // The saved-camera list's order.
  QList<CameraConfig*> cameras;
};
