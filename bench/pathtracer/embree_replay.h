// Recorded rays traced again on raw Embree, split into chunks over a team of threads:
// the anchor of the frame benchmarks. A ray type with a `shadow` flag has its shadow
// rays traced as occlusion queries; the rest find their closest hit.
#pragma once

#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace bench {

// How many rays hit something (kept, so that the queries are not optimised away).
template <class Ray>
uint64_t replayOnEmbree(RTCScene scene, const std::vector<Ray>& rays, int threads) {
  constexpr size_t kChunk = 1024;
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> hits{0};
  auto work = [&] {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    uint64_t mine = 0;
    for (size_t begin; (begin = next.fetch_add(kChunk)) < rays.size();) {
      const size_t end = std::min(rays.size(), begin + kChunk);
      for (size_t i = begin; i < end; ++i) {
        const Ray& r = rays[i];
        RTCRayHit rh;
        rh.ray = {r.origin[0], r.origin[1], r.origin[2], r.tMin, r.direction[0], r.direction[1], r.direction[2],
                  0,           r.tMax,      ~0u,         0,      0};
        if constexpr (requires { r.shadow; }) {
          if (r.shadow) {
            rtcOccluded1(scene, &context, &rh.ray);
            mine += rh.ray.tfar < 0;
            continue;
          }
        }
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &context, &rh);
        mine += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
      }
    }
    hits += mine;
  };
  std::vector<std::thread> team;
  for (int i = 1; i < threads; ++i) team.emplace_back(work);
  work();
  for (std::thread& t : team) t.join();
  return hits;
}

}  // namespace bench
