/*
 * Turns a photometric profile into a table of floats, with azimuth down the rows and polar angle
 * across the columns. The profile's symmetry picks the size, the whole table is allocated, and the
 * rows are then filled independently of each other. A height of 1 also tells the row filler and
 * the loop that azimuth plays no part.
 */
#include "renderer/lights/ies_texture.h"

#include <algorithm>
#include <cmath>

#include "renderer/lights/parallel_rows.h"

namespace zedx {

bool isRotationallySymmetricIES(const ZUtils::IESProfile& profile) {
  // The rotational flag is what makes sampling ignore the azimuth.
  return profile.photometricType() == ZUtils::IESProfile::kTypeC &&
         (profile.flags & ZUtils::IESProfile::kRotational) && profile.azimuthOffset == 0.0f &&
         profile.rotated == 0;
}

void iesTextureSize(const ZUtils::IESProfile& profile, int* width, int* height,
                    const IESTextureSizes& sizes) {
  if (isRotationallySymmetricIES(profile)) {
    *width = std::max(sizes.symmetricWidth, 1);
    *height = 1;
  } else {
    *width = std::max(sizes.size, 1);
    *height = std::max(sizes.size, 1);
  }
}

void bakeIESRows(const ZUtils::IESProfile& profile, int row, int width, int height, float* rowTexels) {
  constexpr double kPi = 3.14159265358979323846;
  const bool hasValues = profile.hasCandelaValues();
  // A single row is the symmetric profile, sampled at azimuth 0.
  const double phi = height == 1 ? 0.0 : 2.0 * kPi * (row + 0.5) / height;
  const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
  for (int i = 0; i < width; ++i) {
    // Sampling at texel centres keeps clear of both poles: with 1024 columns the first angle is
    // 180 x 0.5 / 1024, about 0.09 degrees.
    const double theta = kPi * (i + 0.5) / width;
    const double sinTheta = std::sin(theta);
    const ZUtils::IESProfile::Direction d{static_cast<float>(sinTheta * cosPhi),
                                          static_cast<float>(sinTheta * sinPhi),
                                          static_cast<float>(-std::cos(theta))};
    rowTexels[i] = hasValues ? profile.sample(d, ZUtils::IESProfile::kCubic, false) : 1.0f;
  }
}

ZUtils::ErrorCode bakeIESProfileTexture(const ZUtils::IESProfile& profile, ZUtils::ThreadManager* pool,
                                        int threads, IESProfileTexture& texture,
                                        const IESTextureSizes& sizes) {
  ZUtils::ErrorCode error;
  int width = 0, height = 0;
  iesTextureSize(profile, &width, &height, sizes);
  try {
    // The cast comes first so that the product is computed in size_t, not int. The size fields are
    // set only once this allocation has succeeded.
    texture.texels.assign(static_cast<size_t>(width) * height, 0.0f);
    texture.width = width;
    texture.height = height;
    float* texels = texture.texels.data();
    // Workers write to separate slices of storage that is no longer resized, so they need no lock.
    runParallelRows(pool, height, height == 1 ? 1 : threads, [&](int row, int) {
      bakeIESRows(profile, row, width, height, texels + static_cast<size_t>(row) * width);
    });
  } catch (const ZUtils::ExceptionMsg& e) {
    // Resets width and height along with the texels, so a half-filled table is not left behind.
    texture = IESProfileTexture();
    ZUtils::ErrorCode::make(error, nullptr, -1, "Could not bake the IES profile texture: %s", e.getMessage());
  }
  return error;
}

}  // namespace zedx
