// How the application builds the camera items of the timeline and what a transition
// shows while it plays. The application's item factories call these and then connect
// the items' time signals to their own handlers; blending the two lens blocks of a
// transition is the application's.
#pragma once

#include <optional>

#include "settings/camera_animation.h"
#include "settings/camera_config.h"
#include "settings/camera_keyframe.h"
#include "settings/camera_transition_animation.h"
#include "settings/null_animation.h"

class AppProps;
class QObject;

// Pauses and new transitions last camTransitionTime, never less than 0.1 s.
double pauseOrTransitionDuration(const AppProps& app);

// A camera item playing `slot`, as a Qt child of `parent`: its object name follows the
// slot's, it spans (0, keyframe count / fps) with frames 0 to the keyframe count, and it
// is deleted (deferred) when the slot is destroyed.
CameraAnimation* makeCameraAnimation(QObject* parent, CameraConfig* slot);
// A pause of pauseOrTransitionDuration.
NullAnimation* makePauseAnimation(QObject* parent, const AppProps& app);
// A linear transition of pauseOrTransitionDuration between two camera items.
CameraTransitionAnimation* makeCameraTransition(QObject* parent, CameraAnimation* before,
                                                CameraAnimation* after, const AppProps& app);

// The view a camera item enters with: its slot at the item's start plus its start trim
// when trimmed, else the slot's first keyframe. None without a slot.
std::optional<CameraKeyframe> firstViewOf(const CameraAnimation& item);
// The view it leaves with: its slot at the item's end minus its end trim when trimmed,
// else the slot's last keyframe. None without a slot.
std::optional<CameraKeyframe> lastViewOf(const CameraAnimation& item);

// What a transition shows at `time`: the two views to blend and the two slots' lens
// blocks, at the progress time / duration (clamped to [0, 1]) through the transition's
// easing curve.
struct CameraTransitionStep {
  CameraKeyframe from;
  CameraKeyframe to;
  CameraLensSettings fromLens{};
  CameraLensSettings toLens{};
  double progress = 0.0;
};
// None when a neighbour or its slot is gone, both neighbours are one item, or the
// transition has no length: the view is then left alone.
std::optional<CameraTransitionStep> cameraTransitionStep(const CameraTransitionAnimation& transition,
                                                         double time);
