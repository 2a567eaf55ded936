#pragma once
// Sampled transform tracks and the targets they drive: the render camera, a light with its
// tree node, or an object's instance with its node. Evaluated between two whole frames;
// frames outside a track's range wrap, so tracks loop.

#include <cstdint>

#include "foundation/table.h"
#include "zeth/math_types.h"

namespace zedx {
struct ViewParams;
}

namespace zedx {

class ObjectTree;
class TLASWrapper;
class LightTable;

struct AnimationContext {
  TLASWrapper** mainManager = nullptr;  // read at apply time: follows a rebuilt structure
  ViewParams* renderView = nullptr;
  LightTable* lights = nullptr;
  ObjectTree* tree = nullptr;
  uint8_t cameraChanged = 0;
  uint8_t lightsChanged = 0;
  int32_t targetMask = 255;  // 1 camera, 2 lights, 4 objects
};

template <class T>
class AnimDestination {
 public:
  virtual ~AnimDestination() = default;
  virtual void apply(const T& value, AnimationContext& context) = 0;
};

class AnimDstRenderViewTransform : public AnimDestination<ZUtils::Transform> {
 public:
  void apply(const ZUtils::Transform& value, AnimationContext& context) override;
};

class AnimDstLightTransform : public AnimDestination<ZUtils::Transform> {
 public:
  AnimDstLightTransform(int32_t light, int32_t object) : lightIndex(light), objectId(object) {}
  void apply(const ZUtils::Transform& value, AnimationContext& context) override;
  int32_t lightIndex;
  int32_t objectId;
};

class AnimDstBLASInstancesTransforms : public AnimDestination<ZUtils::Transform> {
 public:
  AnimDstBLASInstancesTransforms(int32_t node, int32_t instance) : nodeIndex(node), instanceId(instance) {}
  void apply(const ZUtils::Transform& value, AnimationContext& context) override;
  int32_t nodeIndex;
  int32_t instanceId;
};

struct AnimatedTransformTrack {
  int32_t keyCount = 0;
  int32_t startFrame = 0;
  ZUtils::Transform* keys = nullptr;  // keyCount keys, owned
  AnimDestination<ZUtils::Transform>* target = nullptr;

  explicit AnimatedTransformTrack(int32_t count, int32_t start = 0);
  ~AnimatedTransformTrack();
  AnimatedTransformTrack(const AnimatedTransformTrack&) = delete;
  AnimatedTransformTrack& operator=(const AnimatedTransformTrack&) = delete;
};

struct AnimatedTransformTracks {
  double framesPerSecond = 24.0;
  ZE::Table<AnimatedTransformTrack*, -1> tracks;

  AnimatedTransformTracks() = default;
  ~AnimatedTransformTracks() { clear(); }
  AnimatedTransformTracks(const AnimatedTransformTracks&) = delete;
  AnimatedTransformTracks& operator=(const AnimatedTransformTracks&) = delete;
  void clear();
};

// The key positions of a track for two frames: a in [0, n), b mod n.
void animationKeys(int32_t keyCount, int32_t startFrame, int32_t frameA, int32_t frameB, int32_t& a, int32_t& b);
// The blended transform of a track between two frames.
ZUtils::Transform evaluateTrack(const AnimatedTransformTrack& track, int32_t frameA, int32_t frameB, float blend);
void evaluateAnimatedTransforms(AnimatedTransformTracks& tracks, AnimationContext& context, int32_t frameA,
                                int32_t frameB, float blend);

}  // namespace zedx
