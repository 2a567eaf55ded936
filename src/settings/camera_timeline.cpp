/*
 * Builds the timeline's camera items, pauses and transitions, and works out what a transition
 * shows at a given time. The factories tie an item to its slot through Qt signals and give pauses
 * and transitions the same minimum length. For playback, cameraTransitionStep takes the leaving
 * view of one item and the entering view of the next, adds both lens blocks and eases the elapsed
 * fraction; the blending itself is left to the caller.
 */
#include "settings/camera_timeline.h"

#include <QEasingCurve>
#include <QObject>

#include <algorithm>

#include "settings/app_props.h"

namespace {

// The eased progress; a kind outside QEasingCurve's plain types plays linearly.
double eased(int32_t interpolation, double progress) {
  // The upper bound shuts out Custom, the last kind before NCurveTypes, which needs a function of
  // its own. For InQuad, 0.5 becomes 0.25.
  if (interpolation <= QEasingCurve::Linear || interpolation >= QEasingCurve::NCurveTypes - 1)
    return progress;
  return QEasingCurve(QEasingCurve::Type(interpolation)).valueForProgress(progress);
}

}  // namespace

double pauseOrTransitionDuration(const AppProps& app) {
  return std::max(0.1, double(app.camTransitionTime()));
}

CameraAnimation* makeCameraAnimation(QObject* parent, CameraConfig* slot) {
  auto* item = new CameraAnimation(parent);
  item->setCamera(slot);
  if (!slot) return item;
  item->setObjectName(slot->objectName());
  // The signal reports only later renames, hence the direct copy first. With the item as receiver,
  // the connection ends when the item goes.
  QObject::connect(slot, &QObject::objectNameChanged, item, &QObject::setObjectName);
  QObject::connect(slot, &QObject::destroyed, item, &QObject::deleteLater);
  // The count is read once, here: three keyframes give frames 0 to 3.
  item->setSpanFrames(0, int(slot->keyframes().size()));
  return item;
}

NullAnimation* makePauseAnimation(QObject* parent, const AppProps& app) {
  auto* pause = new NullAnimation(parent);
  pause->setSpan(0.0, pauseOrTransitionDuration(app));
  return pause;
}

CameraTransitionAnimation* makeCameraTransition(QObject* parent, CameraAnimation* before,
                                                CameraAnimation* after, const AppProps& app) {
  auto* transition = new CameraTransitionAnimation(parent);
  transition->setBefore(before);
  transition->setAfter(after);
  transition->setInterpolation(CameraTransitionAnimation::kLinear);
  transition->setSpan(0.0, pauseOrTransitionDuration(app));
  return transition;
}

std::optional<CameraKeyframe> firstViewOf(const CameraAnimation& item) {
  const CameraConfig* slot = item.camera();
  if (!slot) return std::nullopt;
  if (item.trimStart() != 0.0) return slot->interpolate(item.start() + item.trimStart());
  return slot->firstKeyframe();
}

std::optional<CameraKeyframe> lastViewOf(const CameraAnimation& item) {
  const CameraConfig* slot = item.camera();
  if (!slot) return std::nullopt;
  // For an item ending at 2 s with an end trim of 0.5 s, the slot is sampled at 1.5 s.
  if (item.trimEnd() != 0.0) return slot->interpolate(item.end() - item.trimEnd());
  return slot->lastKeyframe();
}

std::optional<CameraTransitionStep> cameraTransitionStep(const CameraTransitionAnimation& transition,
                                                         double time) {
  const CameraAnimation* before = transition.before();
  const CameraAnimation* after = transition.after();
  if (!before || !after || before == after) return std::nullopt;
  const double duration = transition.duration();
  // Written as a negation so that NaN is refused along with zero and negative lengths, before the
  // division below.
  if (!(duration > 0.0)) return std::nullopt;
  const std::optional<CameraKeyframe> from = lastViewOf(*before);
  const std::optional<CameraKeyframe> to = firstViewOf(*after);
  // Both views exist only if both items have a slot, which the camera() calls below rely on.
  if (!from || !to) return std::nullopt;
  CameraTransitionStep step;
  step.from = *from;
  step.to = *to;
  step.fromLens = before->camera()->camera();
  step.toLens = after->camera()->camera();
  // Clamped before easing: 1 s of 4 gives 0.25, or 0.125 with InOutQuad. Kinds such as InBack can
  // still return values outside 0 to 1.
  step.progress = eased(transition.interpolation(), std::clamp(time / duration, 0.0, 1.0));
  return step;
}
