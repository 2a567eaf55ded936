#pragma once

#include "foundation/checked_allocator.h"
#include "foundation/error_code.h"
#include "renderer/lights/ies_profile.h"

namespace zedx {

// The profile texture the GPU light code reads: one float per texel. A
// rotationally symmetric type-C profile is one row of 1024 polar angles; any
// other is 256 azimuth rows of 256 polar angles. Polar angles are measured from
// straight down: texel (a, i) looks along (sin t cos p, sin t sin p, -cos t) with
// p = 2 pi (a + 0.5) / rows and t = pi (i + 0.5) / columns.
struct IESProfileTexture {
  int width = 0;
  int height = 0;
  ZUtils::CheckedVector<float> texels;  // row after row
};

constexpr int kIESSymmetricTextureWidth = 1024;
constexpr int kIESTextureSize = 256;

// The texture's sizes; smaller ones serve tests and fuzzing.
struct IESTextureSizes {
  int size = kIESTextureSize;                      // rows and columns of the square texture
  int symmetricWidth = kIESSymmetricTextureWidth;  // columns of the single row
};

// Type C, a single horizontal plane at 0, neither rotated nor offset in azimuth.
bool isRotationallySymmetricIES(const ZUtils::IESProfile& profile);

// Texture size of a profile, before baking.
void iesTextureSize(const ZUtils::IESProfile& profile, int* width, int* height,
                    const IESTextureSizes& sizes = {});

// Fills one texture row: each texel is the cubic sample towards its direction,
// or 1 when the profile has no candela values.
void bakeIESRows(const ZUtils::IESProfile& profile, int row, int width, int height, float* rowTexels);

// Bakes the whole texture into `texture`; the rows run on `threads` workers of the
// pool (a single row bakes inline). Null on success, else the reason (memory, or a
// pool that cannot run the loop) with the texture left empty.
ZUtils::ErrorCode bakeIESProfileTexture(const ZUtils::IESProfile& profile, ZUtils::ThreadManager* pool,
                                        int threads, IESProfileTexture& texture,
                                        const IESTextureSizes& sizes = {});

}  // namespace zedx
