/*
 * Passes requests for timeline items to the shared builders, adding the stored parent and
 * settings.
 */
#include "settings/slot_timeline_factory.h"

#include "settings/camera_timeline.h"

NullAnimation* SlotTimelineFactory::newPauseAnimation() {
  return makePauseAnimation(parent_, app_);
}

CameraAnimation* SlotTimelineFactory::newCameraAnimation(CameraConfig* slot) {
  return makeCameraAnimation(parent_, slot);
}

CameraTransitionAnimation* SlotTimelineFactory::newCameraTransition(CameraAnimation* before) {
  return makeCameraTransition(parent_, before, nullptr, app_);
}

void SlotTimelineFactory::discardAnimation(Animation* item) {
  // Deletion waits for the event loop, so callers may still hold the item.
  item->deleteLater();
}
