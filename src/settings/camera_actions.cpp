// The core first: its thread and Direct3D headers come before Qt's keyword macros.
#include "renderer/core/tesmor_core.h"

#include "settings/camera_actions.h"

#include <QEasingCurve>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderer/gpu/view_params.h"
#include "settings/action_clock.h"

namespace {

// Compares exactly, with no tolerance, so any small drift in rotation, position or focal length
// counts as another target. Roll and time are not compared.
bool sameTarget(const CameraKeyframe& a, const CameraKeyframe& b) {
  for (int k = 0; k < 9; ++k)
    if (a.rotation[k] != b.rotation[k]) return false;
  for (int k = 0; k < 3; ++k)
    if (a.position[k] != b.position[k]) return false;
  return a.focalLength == b.focalLength;
}

}  // namespace

SmoothChangeCameraAction::SmoothChangeCameraAction(const CameraKeyframe& from,
                                                   const CameraLensSettings& fromLens,
                                                   const CameraKeyframe& to, const CameraLensSettings& toLens,
                                                   double duration, CameraTransitionHost* host, int32_t kind)
    : from_(from),
      to_(to),
      fromLens_(fromLens),
      toLens_(toLens),
      duration_(duration),
      host_(host),
      kind_(kind),
      stopwatch_(actionTickSource()) {}

// The host holds a plain pointer to this action while stepping it, so the action has to withdraw
// before it goes.
SmoothChangeCameraAction::~SmoothChangeCameraAction() {
  if (host_) host_->releaseStep(this);
}

// Redo and undo differ only in the step function they pass. An animated move restarts the clock
// here, so each run takes the whole duration; an instant one registers a null step to stop a
// running transition, then applies its end view before returning.
int32_t SmoothChangeCameraAction::start(CameraStepFunction step) {
  running_ = true;
  if (animated()) {
    stopwatch_.restart(ZUtils::kMicroseconds);
    if (host_) host_->registerStep(this, step);
  } else {
    if (host_) host_->registerStep(this, nullptr);
    step(*this);
  }
  return 0;
}

int32_t SmoothChangeCameraAction::redo() {
  return start(&forwardStep);
}

int32_t SmoothChangeCameraAction::undo() {
  return start(&backwardStep);
}

bool SmoothChangeCameraAction::forwardStep(SmoothChangeCameraAction& action) {
  return action.step(true);
}

bool SmoothChangeCameraAction::backwardStep(SmoothChangeCameraAction& action) {
  return action.step(false);
}

bool SmoothChangeCameraAction::step(bool forward) {
  const double elapsed = double(stopwatch_.elapsed(ZUtils::kMicroseconds)) * 1e-6;
  // An instant move is at its end at once, whatever its (non-positive) duration.
  const double progress = animated() ? std::min(1.0, elapsed / duration_) : 1.0;
  // Eases in and out: a quarter of the time gives 0.125, half gives 0.5.
  const double eased = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(progress);
  // Negated so that a NaN duration, which fails every comparison, counts as finished; animated()
  // is false for it too, so progress is already 1.
  const bool finished = !(elapsed < duration_);
  running_ = !finished;
  if (host_) {
    // The way back swaps the ends and counts from 0 again, so an undo halfway starts at to_, not
    // at the view then shown.
    if (forward)
      host_->applyBlend(from_, fromLens_, to_, toLens_, eased);
    else
      host_->applyBlend(to_, toLens_, from_, fromLens_, eased);
    if (finished) host_->syncCameraProperties();
  }
  return finished;
}

// Returns 0 when it absorbs the move and 1 when it refuses. Taking over a duration of 0 or less
// makes later undo and redo of this entry instant.
int32_t SmoothChangeCameraAction::mergeWith(const Action* next) {
  const auto* other = dynamic_cast<const SmoothChangeCameraAction*>(next);
  if (!other || !running_ || other->animated()) return 1;
  if (!sameTarget(other->to_, to_) || std::memcmp(&other->toLens_, &toLens_, sizeof toLens_) != 0) return 1;
  duration_ = other->duration_;
  running_ = other->running_;
  return 0;
}

const char* SmoothChangeCameraAction::name() const {
  switch (kind_) {
    case kCameraMoveTo:
      return "Move Camera";
    case kCameraSwitch:
      return "Switch Camera";
    case kCameraLevel:
      return "Level Camera";
    case kCameraFrameView:
      return "Frame Selection/Scene";
    default:
      return "";
  }
}

CameraMoveAction::CameraMoveAction(zedx::TesmorCore* core, const ZUtils::Transform& before,
                                   const ZUtils::Transform& after)
    : core_(core), before_(before), after_(after), stamp_(actionStamp()) {}

void CameraMoveAction::show(const ZUtils::Transform& view) {
  if (!core_) return;
  zedx::setViewTransform(core_->scene().view.params, view);
  core_->onSceneChanged(true, false);
}

int32_t CameraMoveAction::redo() {
  show(after_);
  return 0;
}

int32_t CameraMoveAction::undo() {
  show(before_);
  return 0;
}

// Keeps before_ but moves after_ and the stamp forward, so the window slides: steps at 0, 0.8 and
// 1.6 s become one entry, and its undo returns to the view before the first.
int32_t CameraMoveAction::mergeWith(const Action* next) {
  const auto* other = dynamic_cast<const CameraMoveAction*>(next);
  if (!other || !withinMergeWindow(stamp_, other->stamp_)) return 1;
  after_ = other->after_;
  stamp_ = other->stamp_;
  return 0;
}
