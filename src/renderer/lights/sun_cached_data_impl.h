#pragma once
// The row loop of the sky bake, for any radiance source.
#include "renderer/lights/parallel_rows.h"

namespace zedx {

template <class Radiance>
void bakeSkyTexels(ZUtils::ThreadManager* pool, int threads, float* out, const Radiance& radiance) {
  runParallelRows(pool, kSkyTextureSize, threads, [&](int row, int) {
    float* texel = out + size_t(row) * kSkyTextureSize * 3;
    for (int c = 0; c < kSkyTextureSize; ++c, texel += 3) {
      const ZUtils::Vector3f v = radiance(skyTexelDirection(row, c));
      texel[0] = v.x;
      texel[1] = v.y;
      texel[2] = v.z;
    }
  });
}

}  // namespace zedx
