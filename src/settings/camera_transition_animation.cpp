#include "settings/camera_transition_animation.h"

CameraTransitionAnimation::CameraTransitionAnimation(QObject* parent) : Animation(parent) {}

CameraTransitionAnimation::~CameraTransitionAnimation() = default;

void CameraTransitionAnimation::setBefore(CameraAnimation* item) {
  link(before_, beforeLink_, item);
}

void CameraTransitionAnimation::setAfter(CameraAnimation* item) {
  link(after_, afterLink_, item);
}

void CameraTransitionAnimation::link(QPointer<CameraAnimation>& neighbour,
                                     QMetaObject::Connection& connection, CameraAnimation* item) {
  // Each neighbour has a connection of its own: one item on both sides is followed
  // twice, and replacing one side leaves the other's in place.
  disconnect(connection);
  connection = {};
  neighbour = item;
  if (item) connection = connect(item, &QObject::destroyed, this, &QObject::deleteLater);
}
