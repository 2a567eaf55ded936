// The camera stack's actions: a smooth (or instant) move between two views with their
// lens blocks, stepped by the application once per frame, and a free navigation move
// whose steps within a second of each other make one entry.
#pragma once

#include <cstdint>
#include <type_traits>

#include "foundation/stopwatch.h"
#include "settings/action.h"
#include "settings/camera_config.h"
#include "settings/camera_keyframe.h"
#include "settings/camera_transition_host.h"
#include "zeth/math_types.h"

namespace zedx {
class TesmorCore;
}

// Lens blocks compare byte for byte: every member is 4 bytes, so there is no padding
// whose contents could differ.
static_assert(sizeof(CameraLensSettings) == 31 * 4 && std::is_trivially_copyable_v<CameraLensSettings>,
              "the lens block is 31 members of 4 bytes");

// Why the camera moves; also the entry's name.
enum SmoothCameraKind : int32_t {
  kCameraMoveTo = 0,     // "Move Camera": a navigation preset
  kCameraSwitch = 1,     // "Switch Camera": a camera slot loaded, the scene camera restored
  kCameraLevel = 2,      // "Level Camera"
  kCameraFrameView = 3,  // "Frame Selection/Scene"
};

class SmoothChangeCameraAction : public Action {
 public:
  // A duration of 0 or less (or not a number) is an instant move.
  SmoothChangeCameraAction(const CameraKeyframe& from, const CameraLensSettings& fromLens,
                           const CameraKeyframe& to, const CameraLensSettings& toLens, double duration,
                           CameraTransitionHost* host, int32_t kind);
  // Ends its own transition, if it is the current one (never another's).
  ~SmoothChangeCameraAction() override;

  // Start the move towards `to` (redo) or back to `from` (undo): registered with the
  // host and stepped per frame, or applied at once when instant.
  int32_t redo() override;
  int32_t undo() override;
  // Absorbs an instant move to the same view and lens while its own transition runs:
  // the view is then at the target and this entry covers both.
  int32_t mergeWith(const Action* next) override;
  const char* name() const override;

  // The step functions the host calls once per frame; true at the end.
  static bool forwardStep(SmoothChangeCameraAction& action);
  static bool backwardStep(SmoothChangeCameraAction& action);

  bool isRunning() const { return running_; }
  double duration() const { return duration_; }
  int32_t kind() const { return kind_; }
  const CameraKeyframe& from() const { return from_; }
  const CameraKeyframe& to() const { return to_; }

 private:
  int32_t start(CameraStepFunction step);
  bool step(bool forward);
  bool animated() const { return duration_ > 0; }

  CameraKeyframe from_;
  CameraKeyframe to_;
  CameraLensSettings fromLens_;
  CameraLensSettings toLens_;
  double duration_;
  CameraTransitionHost* host_;
  int32_t kind_;
  ZUtils::Stopwatch stopwatch_;
  bool running_ = false;
};

// A free navigation move: the view camera's transform before and after (the axes and
// the position, as viewTransformOf gives them), built once the step happened.
class CameraMoveAction : public Action {
 public:
  CameraMoveAction(zedx::TesmorCore* core, const ZUtils::Transform& before, const ZUtils::Transform& after);

  int32_t redo() override;
  int32_t undo() override;
  // Absorbs a move that comes at most a second after this one's last step.
  int32_t mergeWith(const Action* next) override;
  const char* name() const override { return "Camera Move"; }

  const ZUtils::Transform& before() const { return before_; }
  const ZUtils::Transform& after() const { return after_; }
  int64_t stamp() const { return stamp_; }

 private:
  void show(const ZUtils::Transform& view);

  zedx::TesmorCore* core_;
  ZUtils::Transform before_;
  ZUtils::Transform after_;
  int64_t stamp_;
};
