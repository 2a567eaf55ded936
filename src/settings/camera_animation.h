// A timeline item that plays a camera slot along its keyframes (a still camera when
// the slot has one). It holds the slot by a guarded pointer, null once the slot is gone.
// How the application binds an item to its slot is in camera_timeline.h.
#pragma once

#include <QPointer>

#include "settings/animation.h"
#include "settings/camera_config.h"

class CameraAnimation : public Animation {
  Q_OBJECT

 public:
  explicit CameraAnimation(QObject* parent = nullptr);
  ~CameraAnimation() override;

  CameraConfig* camera() const { return camera_; }
  void setCamera(CameraConfig* camera) { camera_ = camera; }

 private:
  QPointer<CameraConfig> camera_;
};
