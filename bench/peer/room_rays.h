#pragma once
// A frame's rays replayed on raw Embree: the anchor of `frame_rays_vs_embree`. The rays are
// those the software device hands to the room's top-level structure (its ray observer);
// the scene is the room file's meshes built directly in Embree, one instance of each, as
// the device builds them.
#include <embree3/rtcore.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

namespace peer {

struct TracedRay {
  float origin[3];
  float tMin;
  float direction[3];
  float tMax;
  bool shadow;  // occlusion only: ends on its first hit, runs no closest hit (rays to a
                // light's own shape want its closest hit and are not)
};

// Collects the rays of the top-level structure most rays go to, while it is alive.
class RayRecorder {
 public:
  RayRecorder();
  ~RayRecorder();
  RayRecorder(const RayRecorder&) = delete;
  RayRecorder& operator=(const RayRecorder&) = delete;
  // The main structure's rays, in the order they were seen; stops the recording.
  std::vector<TracedRay> take();

 private:
  static void observe(void* user, uint64_t scene, const float origin[3], float tMin, const float direction[3],
                      float tMax, uint32_t flags, uint32_t mask);
  std::mutex lock_;
  std::vector<std::pair<uint64_t, TracedRay>> rays_;
  bool recording_ = true;
};

// The shapes of a scene file (GeomStaticMesh vertices and faces, LightRectangle quads; the
// room's node transforms are all the identity) as a two-level Embree scene, one instance a
// shape; null when the file holds none.
RTCScene embreeSceneOf(RTCDevice device, const std::filesystem::path& sceneFile);

// The threads the software device runs a dispatch on (SWD_THREADS, else one a core the
// process may use).
int deviceThreads();

// rtcIntersect1 (rtcOccluded1 for shadow rays) over `rays` on `threads` threads; the
// seconds it took.
double traceWithEmbree(RTCScene scene, const std::vector<TracedRay>& rays, int threads);

}  // namespace peer
