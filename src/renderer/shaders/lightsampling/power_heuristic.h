#pragma once
// The multiple-importance weight the light and environment samples share with BRDF samples.

namespace zedx {

// The power heuristic of one sample of pdf a against one of pdf b.
inline float powerHeuristic(float a, float b) {
  const float a2 = a * a, b2 = b * b;
  return a2 + b2 > 0 ? a2 / (a2 + b2) : 0.0f;
}

}  // namespace zedx
