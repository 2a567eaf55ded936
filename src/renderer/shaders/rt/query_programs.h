#pragma once
// The ray-generation programs of the scene's short device-0 jobs: the find-distance
// queries (entry 2) and the importance-map build (entry 4).
//
// Importance map layout (R32_FLOAT, (W + 32) x (H + 4) texels, W x H the sampled grid,
// row y of the grid at v = (y + 0.5) / H of the source):
//   (x, y), x < W, y < H   the normalised inclusive conditional distribution of row y
//                          (the last texel is 1; a row without weight is uniform)
//   (W, y)                 the row's weight: the sum of its texels' weights
//   (W + 1, y)             the normalised inclusive marginal distribution over the rows
//   (W + 2, y)             the probability of row y (its weight over the total)
//   (W + 1, H)             the total weight
//   every other texel      0
// A texel's weight is the source's luminance (0.2126 R + 0.7152 G + 0.0722 B), times
// sin(pi (y + 0.5) / H) in mode 0 (environments, latitude-longitude).

#include <swd/raytracing.h>

#include <cstdint>

namespace zedx::shaders {

// s_tmpSAT: the map and the scratch texture, u49 and u50.
inline constexpr uint32_t kRegSummedArea = 49;
// Spare columns where the marginal's partial sums alternate while stage 3 runs.
inline constexpr uint32_t kImportanceScratchColumn = 30;
inline constexpr uint32_t kImportanceSpareColumns = 32;
inline constexpr uint32_t kImportanceSpareRows = 4;

// With kFindIds (flag 2) the instance id (or -1) of every pixel of the rectangle from
// (findClosestHitPixelX, findClosestHitPixelY) into s_findClosestHitIds; else, with
// numMinDistSamples < 0, one hit record per pixel of the first 32; else 32 probes of
// direction findMinDistDir, probe i of n from P1 + (P2 - P1) i / (n - 1), probes from n on
// reporting 1e27. Flag 1 traces the gizmo structure.
void rayGenFindDist(swd::RayGenContext& c);
// One pass of the map's build; the control block's createImpMap part says which.
void rayGenCreateImportanceMap(swd::RayGenContext& c);

}  // namespace zedx::shaders
