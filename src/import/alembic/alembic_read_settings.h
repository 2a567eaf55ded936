#pragma once

#include <cstdint>

// The reading settings every Alembic voxel copies from its mesh file and hands to the
// samplers: sampleMode 1 reads the nearest sample when not blending; typeMask selects
// the object kinds (1 meshes, 2 curves, 4 points) and, with bit 8, lets four-component
// colours serve as vectors.
struct AlembicReadSettings {
  int32_t sampleMode = 0;
  uint32_t typeMask = 255;
};
