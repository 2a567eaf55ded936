// The still ends of a recorded walkthrough: keyframes that repeat the view of the one
// after them (same transform and focal length; roll and time are not compared).
#pragma once

#include <QVector>

#include "settings/camera_keyframe.h"

// Cuts the tail after the first keyframe of the final still run, then drops the still
// head and shifts the times so the first keyframe is at 0. All equal: one keyframe left.
void trimStillEnds(QVector<CameraKeyframe>& keyframes);
