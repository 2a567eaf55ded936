#pragma once
// What every entry of the path-tracer program shares: one renderer core per process with
// the built-in "bench" scene (about a million triangles in eight instances of one
// sphere) at 1280 x 720, GI with 3 bounces and the post chain inactive; the primary and
// bounce rays of one of its frames as the device traced them; and the same scene built
// directly in Embree, traced by eight threads with rtcIntersect1 (the anchor).
#include "renderer/core/tesmor_core.h"  // first: the thread header before Direct3D

#include <embree3/rtcore.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace pathtracer {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kThreads = 8;
constexpr int kGIBounces = 3;

struct RecordedRay {
  float origin[3];
  float tMin;
  float direction[3];
  float tMax;
  uint32_t mask;
};

// The shared core, built and loaded on first use; the bench settings applied.
zedx::TesmorCore& core();
// Changes settings on the shared core (the next frame restarts accumulation); restore
// what you change with restoreSettings.
void configure(const std::function<void(zedx::CoreSettings&)>& change);
void restoreSettings();
// One frame rendered and waited for; false when the core refused it.
bool renderFrame();
// The closest-hit rays of one frame under the current settings, on the scene's main
// structure, in the order the device traced them. Recorded again after configure.
const std::vector<RecordedRay>& frameRays();
// The bench scene in Embree: eight instances of one sphere mesh, as the device builds it.
RTCScene embreeScene();
// rtcIntersect1 over the rays on kThreads threads; answers the number of hits.
uint64_t traceWithEmbree(RTCScene scene, const std::vector<RecordedRay>& rays);

}  // namespace pathtracer
