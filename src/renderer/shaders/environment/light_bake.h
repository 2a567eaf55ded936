#pragma once
// The light-texture bake: entry 6 clears the counter the bake hands texels out with;
// entry 5 runs as one slot per path slot of the device, each taking texel indices from
// the counter until the R × R texels are done. A texel holds the key's BRDF emission at
// its centre's uv: over the whole square for rectangles, over the inscribed disc for
// discs (0 outside).
#include <swd/hlsl.h>

#include <atomic>
#include <cstdint>

namespace zedx {

inline void bakeClearCounters(std::atomic<uint32_t>& counter) { counter.store(0); }

inline bool insideBakeDisc(swd::float2 uv) {
  const float du = uv.x - 0.5f, dv = uv.y - 0.5f;
  return du * du + dv * dv <= 0.25f;
}

template <class Emission>
swd::float4 bakeLightTexel(int x, int y, int resolution, bool disc, const Emission& emission) {
  const swd::float2 uv{(x + 0.5f) / resolution, (y + 0.5f) / resolution};
  if (disc && !insideBakeDisc(uv)) return {0.0f, 0.0f, 0.0f, 0.0f};
  const swd::float3 e = emission(uv);
  return {e.x, e.y, e.z, 1.0f};
}

// One path slot's share; write(x, y, texel).
template <class Emission, class Write>
void bakeLightTextureSlot(std::atomic<uint32_t>& counter, int resolution, bool disc, const Emission& emission,
                          const Write& write) {
  const uint32_t total = uint32_t(resolution) * uint32_t(resolution);
  for (uint32_t i = counter.fetch_add(1); i < total; i = counter.fetch_add(1)) {
    const int x = int(i % uint32_t(resolution)), y = int(i / uint32_t(resolution));
    write(x, y, bakeLightTexel(x, y, resolution, disc, emission));
  }
}

}  // namespace zedx
