// A TimelineFactory over the timeline builders of camera_timeline.h: items are Qt
// children of `parent`, pauses and transitions last camTransitionTime, and discarded
// items are deleted later. The application's own factory adds its connections on top.
#pragma once

#include "settings/timeline_factory.h"

class AppProps;
class QObject;

class SlotTimelineFactory : public TimelineFactory {
 public:
  SlotTimelineFactory(QObject* parent, const AppProps& app, const QVector<CameraConfig*>& cameraSlots)
      : parent_(parent), app_(app), cameraSlots_(cameraSlots) {}
  NullAnimation* newPauseAnimation() override;
  CameraAnimation* newCameraAnimation(CameraConfig* slot) override;
  CameraTransitionAnimation* newCameraTransition(CameraAnimation* before) override;
  const QVector<CameraConfig*>& cameraSlots() const override { return cameraSlots_; }
  void discardAnimation(Animation* item) override;

 private:
  QObject* parent_;
  const AppProps& app_;
  const QVector<CameraConfig*>& cameraSlots_;
};
