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
//
// The passes keep their order and sizes, but the threads of column 0 do every stage's
// work, a row (or, in stages 3 and 4, the column of row totals) each: stage 0 sweeps
// its row once (weights, sums in double, normalisation) into the texture that stage 1's
// doubling passes would leave and clears the row's spare columns, stages 1 and 2 find
// nothing left, the last pass of stage 3 (stage 4 when stage 3 has none) makes the
// marginal from the rows' totals in one thread, stage 5 clears the rows below the grid.
// Every texel is written, so the texture need not start cleared.

#include <swd/raytracing.h>

#include <cstdint>

namespace zedx::shaders {

// s_tmpSAT: the map and the scratch texture, u49 and u50.
inline constexpr uint32_t kRegSummedArea = 49;
inline constexpr uint32_t kImportanceSpareColumns = 32;
inline constexpr uint32_t kImportanceSpareRows = 4;

// With kFindIds (flag 2) the instance id (or -1) of every pixel of the rectangle from
// (findClosestHitPixelX, findClosestHitPixelY) into s_findClosestHitIds; else, with
// numMinDistSamples < 0, one hit record per pixel of the first 32; else 32 probes of
// direction findMinDistDir, probe i of n from P1 + (P2 - P1) i / (n - 1), probes from n on
// reporting 1e27. Flag 1 traces the gizmo structure.
void rayGenFindDist(swd::RayGenContext& c);
// rayGenFindDist over `count` launch indices of a row (swd::RayRowFunction).
void rayGenFindDistRows(swd::RayGenContext& c, uint32_t count);
// One pass of the map's build; the control block's createImpMap part says which. Only
// the threads of column 0 have work: the others leave before any lookup. The work of
// the threads (0, y) of `rows` rows from y on.
void importanceMapRows(swd::RayGenContext& c, uint32_t y, uint32_t rows);
inline void rayGenCreateImportanceMap(swd::RayGenContext& c) {
  const swd::uint3 i = c.DispatchRaysIndex();
  if (i.x == 0) [[unlikely]]
    importanceMapRows(c, i.y, 1);
}
// The same over a run of a row: one call for the run.
inline void rayGenCreateImportanceMapRows(swd::RayGenContext& c, uint32_t count) {
  if (c.launchIndex.x == 0 && count > 0) importanceMapRows(c, c.launchIndex.y, 1);
}
// And over a block of whole rows: one call for the block, so that the passes whose work
// stage 0 did cost a call a block, not a call a row.
inline void rayGenCreateImportanceMapBlocks(swd::RayGenContext& c, uint32_t count, uint32_t rows) {
  if (c.launchIndex.x == 0 && count > 0 && rows > 0) importanceMapRows(c, c.launchIndex.y, rows);
}
// The rows [*first, *end) in which the pass has work (swd::RayWorkRowsFunction): every
// grid row in stage 0, none in stages 1 and 2 nor in the passes of stage 3 before its
// last, row 0 in that last one (and in stage 4 when stage 3 has none), the row below the
// grid in stage 5.
void importanceMapWorkRows(swd::RayGenContext& c, uint32_t* first, uint32_t* end);

}  // namespace zedx::shaders
