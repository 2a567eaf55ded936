// A stretch of the scene's own animation on a track. Its parts say what of the scene
// plays: the camera, the lights, the objects.
#pragma once

#include <cstdint>

#include "settings/animation.h"

class SceneAnimation : public Animation {
  Q_OBJECT

 public:
  enum Part : int32_t { kCamera = 1, kLights = 2, kObjects = 4, kAllParts = 255 };

  explicit SceneAnimation(QObject* parent = nullptr);
  ~SceneAnimation() override;

  // The base reset, then every part plays.
  void reset() override;

  int32_t parts() const { return parts_; }
  void setParts(int32_t parts) { parts_ = parts; }
  // The names the timeline editor uses for the parts.
  int32_t useFlags() const { return parts(); }
  void setUseFlags(int32_t flags) { setParts(flags); }

 private:
  int32_t parts_ = 0;
};
