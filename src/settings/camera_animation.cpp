/*
 * Constructs and destroys the timeline item, which does not own its slot.
 */
#include "settings/camera_animation.h"

CameraAnimation::CameraAnimation(QObject* parent) : Animation(parent) {}

CameraAnimation::~CameraAnimation() = default;
