/*
 * Finds the segment around x, solves its cubic x(t) for t by halving, and evaluates y at that t.
 */
#include "renderer/materials/bezier_curve.h"

float evaluateBezierCurve(const float* points, const int32_t* types, float x, float minX, float maxX,
                          int32_t n) {
  if (n <= 0) return 0.0f;
  if (x < minX + 1e-6 || n == 1) return points[1];
  if (x > maxX - 1e-6) return points[(n - 1) * 6 + 1];
  int32_t k = 1;
  while (k < n - 1 && !(x <= points[k * 6])) ++k;
  const float* a = points + (k - 1) * 6;
  const float* b = points + k * 6;
  float p0x = a[0], p0y = a[1];
  float p3x = b[0], p3y = b[1];
  float p1x = p0x, p1y = p0y, p2x = p3x, p2y = p3y;
  if (types[k - 1] != 0) {
    p1x += a[4];
    p1y += a[5];
  }
  if (types[k] != 0) {
    p2x += b[2];
    p2y += b[3];
  }
  float wx = 3 * (p1x - p0x), wy = 3 * (p1y - p0y);
  float ox = 3 * (p2x - p1x) - wx, oy = 3 * (p2y - p1y) - wy;
  float cx = p3x - p0x - wx - ox, cy = p3y - p0y - wy - oy;
  float lo = 0.0f, hi = 1.0f, t;
  // Halving from 1 to under 1e-6 takes 20 rounds (2^-20 is about 9.5e-7), and relies on x(t)
  // rising with t.
  do {
    t = (lo + hi) * 0.5f;
    float bx = ((cx * t + ox) * t + wx) * t + p0x;
    if (x > bx)
      lo = t;
    else
      hi = t;
  } while (!(hi - lo < 1e-6f));
  return ((cy * t + oy) * t + wy) * t + p0y;
}
