// The application's side of a smooth camera move: it steps the current transition once
// per rendered frame, blends two views and lens blocks, and copies the core's camera
// back into the scene properties. The application implements it.
#pragma once

#include "settings/camera_config.h"
#include "settings/camera_keyframe.h"

class SmoothChangeCameraAction;

// One frame of a transition; true when it has finished.
using CameraStepFunction = bool (*)(SmoothChangeCameraAction& action);

class CameraTransitionHost {
 public:
  virtual ~CameraTransitionHost() = default;

  // Makes (action, step) the current transition; a null step stops whatever transition
  // runs (the action then applies itself at once).
  virtual void registerStep(SmoothChangeCameraAction* action, CameraStepFunction step) = 0;
  // Ends the current transition only when it is this action's (the action is going).
  virtual void releaseStep(SmoothChangeCameraAction* action) = 0;
  // Shows the view a fraction `eased` of the way from one camera to the other.
  virtual void applyBlend(const CameraKeyframe& from, const CameraLensSettings& fromLens,
                          const CameraKeyframe& to, const CameraLensSettings& toLens, double eased) = 0;
  // A move has finished: the scene properties take the core's camera.
  virtual void syncCameraProperties() = 0;
};
