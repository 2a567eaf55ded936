// The application's side of smooth camera moves, handed to every SmoothChangeCameraAction:
// each call goes to the TesmorApp operation of the same purpose.
#pragma once

#include "settings/camera_transition_host.h"

class TesmorApp;

class AppCameraHost : public CameraTransitionHost {
 public:
  explicit AppCameraHost(TesmorApp& app) : app_(app) {}
  void registerStep(SmoothChangeCameraAction* action, CameraStepFunction step) override;
  void releaseStep(SmoothChangeCameraAction* action) override;
  void applyBlend(const CameraKeyframe& from, const CameraLensSettings& fromLens, const CameraKeyframe& to,
                  const CameraLensSettings& toLens, double eased) override;
  void syncCameraProperties() override;

 private:
  TesmorApp& app_;
};
