#pragma once

// A piecewise cubic Bezier curve y(x) through points of six floats each: x, y,
// in-tangent dx, dy, out-tangent dx, dy. A non-zero type entry of a point lets its
// tangents shape the segments beside it.

#include <cstdint>

// The curve's y at x; pointCount entries of types are read. Below minX + 1e-6 the
// first point's y, above maxX - 1e-6 the last point's; between, the segment ends
// at the first point at or beyond x, the last point at the latest (unsorted points
// never lead past the array).
float evaluateBezierCurve(const float* points, const int32_t* types, float x, float minX, float maxX,
                          int32_t pointCount);
