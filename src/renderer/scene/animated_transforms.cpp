/*
 * Turns a pair of frames and a blend factor into one transform per track and hands it to the
 * track's target. animationKeys wraps the frames to key positions, evaluateTrack mixes the two
 * keys, and the target's apply writes the value where its bit in targetMask allows. The targets
 * report back through the change flags of the shared context, which are only set here, never
 * reset.
 */
#include "renderer/scene/animated_transforms.h"

#include "renderer/gpu/view_params.h"
#include "renderer/scene/light_records.h"
#include "renderer/scene/object_tree.h"
#include "renderer/scene/tlas_wrapper.h"

namespace zedx {

// keys is sized from keyCount, so keyCount must stay declared before it. A count of 0 or less
// still allocates one key.
AnimatedTransformTrack::AnimatedTransformTrack(int32_t count, int32_t start)
    : keyCount(count > 0 ? count : 0), startFrame(start), keys(new ZUtils::Transform[size_t(keyCount ? keyCount : 1)]) {}

AnimatedTransformTrack::~AnimatedTransformTrack() { delete[] keys; }

// Deletes the tracks with their keys but not their targets, which belong to someone else.
void AnimatedTransformTracks::clear() {
  for (AnimatedTransformTrack* track : tracks) delete track;
  tracks.setCount(0);
}

// n must be positive, as it is a divisor.
void animationKeys(int32_t n, int32_t startFrame, int32_t frameA, int32_t frameB, int32_t& a, int32_t& b) {
  a = frameA - startFrame;
  // % keeps the sign of the dividend: for n = 10, -11 gives 10 - 1 = 9, while -10 gives 10, which
  // the next line folds to 0.
  if (a < 0) a = n + (a % n);
  a = a % n;
  b = frameB - startFrame;
  // Adds enough whole loops to pass zero: -21 with n = 10 becomes -21 + 3 * 10 = 9.
  if (b < 0) b = b + (1 - b / n) * n;
  b = b % n;
}

ZUtils::Transform evaluateTrack(const AnimatedTransformTrack& track, int32_t frameA, int32_t frameB, float blend) {
  int32_t a, b;
  animationKeys(track.keyCount, track.startFrame, frameA, frameB, a, b);
  // The last key does not blend into the first when the track loops; it jumps, and at exactly 0.5
  // the last key still holds.
  if (a == track.keyCount - 1) return blend > 0.5f ? track.keys[b] : track.keys[a];
  ZUtils::Transform out;
  const float* ka = &track.keys[a].m.v[0].x;
  const float* kb = &track.keys[b].m.v[0].x;
  float* o = &out.m.v[0].x;
  // Runs over the nine matrix entries and on into offs, so it relies on those 12 floats being
  // contiguous.
  for (int k = 0; k < 12; ++k) o[k] = ka[k] * (1.0f - blend) + kb[k] * blend;
  return out;
}

void evaluateAnimatedTransforms(AnimatedTransformTracks& tracks, AnimationContext& context, int32_t frameA,
                                int32_t frameB, float blend) {
  for (AnimatedTransformTrack* track : tracks.tracks) {
    if (!track->target || track->keyCount <= 0) continue;
    track->target->apply(evaluateTrack(*track, frameA, frameB, blend), context);
  }
}

void AnimDstRenderViewTransform::apply(const ZUtils::Transform& value, AnimationContext& context) {
  if (!(context.targetMask & 1) || !context.renderView) return;
  context.cameraChanged = 1;
  ViewParams& view = *context.renderView;
  view.changed = 1;
  view.axisX = {value.m.v[0].x, value.m.v[0].y, value.m.v[0].z};
  view.axisY = {value.m.v[1].x, value.m.v[1].y, value.m.v[1].z};
  view.axisZ = {value.m.v[2].x, value.m.v[2].y, value.m.v[2].z};
  view.position = {value.offs.x, value.offs.y, value.offs.z};
}

void AnimDstLightTransform::apply(const ZUtils::Transform& value, AnimationContext& context) {
  if (!(context.targetMask & 2)) return;
  // Set even when no light has this index.
  context.lightsChanged = 1;
  if (LightRecord* light = context.lights ? context.lights->find(lightIndex) : nullptr) {
    light->transform = value;
    light->dirty = true;
    if (light->sunCachedData) {
      light->sunCachedData->changed = true;
      light->sunCachedData->quiet = true;
    }
  }
  if (!context.tree) return;
  const int32_t node =
      objectId == -1 ? context.tree->findLightNode(lightIndex) : context.tree->findObjectNode(objectId);
  if (node < 0) return;
  IdList one;
  one.append(node);
  context.tree->setWorldTransforms(&one, value, nullptr);
}

void AnimDstBLASInstancesTransforms::apply(const ZUtils::Transform& value, AnimationContext& context) {
  if (!(context.targetMask & 4)) return;
  TLASWrapper* tlas = context.mainManager ? *context.mainManager : nullptr;
  // Instance and node are updated independently, so either works without the other.
  if (instanceId != -1 && tlas) {
    if (TLASInstance* instance = tlas->findInstance(instanceId))
      tlas->markInstanceDirty(instanceId, tlas->setInstanceTransform(instance, instanceId, value));
  }
  if (nodeIndex >= 0 && context.tree) {
    IdList one;
    one.append(nodeIndex);
    context.tree->setWorldTransforms(&one, value, nullptr);
  }
}

}  // namespace zedx
