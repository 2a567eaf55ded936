/*
 * Gives a scene animation its parts: none when built, kAllParts after reset.
 */
#include "settings/scene_animation.h"

SceneAnimation::SceneAnimation(QObject* parent) : Animation(parent) {}

SceneAnimation::~SceneAnimation() = default;

void SceneAnimation::reset() {
  Animation::reset();
  parts_ = kAllParts;
}
