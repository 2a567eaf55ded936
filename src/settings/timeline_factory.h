// How the document reader makes timeline items: the application's factories, which
// connect each new item to its own handlers. Items the reader takes off a track, other
// than the scene animation it puts back, are handed to discardAnimation.
#pragma once

#include <QVector>

class Animation;
class CameraAnimation;
class CameraConfig;
class CameraTransitionAnimation;
class NullAnimation;

class TimelineFactory {
 public:
  virtual ~TimelineFactory() = default;
  virtual NullAnimation* newPauseAnimation() = 0;
  virtual CameraAnimation* newCameraAnimation(CameraConfig* slot) = 0;
  // A transition from `before`; the reader sets its item after when one follows.
  virtual CameraTransitionAnimation* newCameraTransition(CameraAnimation* before) = 0;
  // The application's camera slots, first slot first.
  virtual const QVector<CameraConfig*>& cameraSlots() const = 0;
  virtual void discardAnimation(Animation* item) = 0;
};
