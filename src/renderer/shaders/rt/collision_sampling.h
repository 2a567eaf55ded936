#pragma once
// Ray-generation entry 3, "collisionSampling": the walk's collision rays over a 32-row
// grid, one result (vector, distance) per row and column into s_colResult (37 columns a
// row; 1e27 where nothing was hit).
//
// Full query (type 0, 35 columns): row r starts at bottom + (top - bottom) r / 31.
//   columns 0-31  horizontal wall rays, fanned from -90 to +90 degrees about the direction
//                 (column c at -90 + 180 c / 31); the vector points into the surface hit
//   column 32     up from the top point; column 33 down from the top point
//   column 34     along the direction from the bottom point (the foot at step height)
// Ground query (type 2, 2 columns): row 0 at the position, rows 1-31 on a circle of radius
// minDistToWalls around it; column 0 up, column 1 down.
// Directions are made horizontal (perpendicular to up) before the fan is built.

#include <swd/raytracing.h>

#include <cstdint>

namespace zedx::shaders {

inline constexpr uint32_t kRegCollisionData = 47;    // b
inline constexpr uint32_t kRegCollisionResults = 48;  // u

void collisionSampling(swd::RayGenContext& c);

}  // namespace zedx::shaders
