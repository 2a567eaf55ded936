#include "foundation/physical_lens.h"

#include <cmath>

LensDirection lensRayDirection(const PhysicalLensParams& p, float x, float y) {
  // Thin-lens image distance, scaled by the zoom.
  float v = (p.focalLength * p.focusDistance) / (p.focusDistance - p.focalLength);
  v = v * p.zoomFactor;
  // Negative: the image is inverted through the lens centre.
  const float k = -(p.focusDistance * p.filmGate) / v;
  const float Y = (y + p.vertShift) * k / std::sqrt(p.vertTilt * p.vertTilt + 1.0f);
  const float X = (x + p.horShift) * k / std::sqrt(p.horTilt * p.horTilt + 1.0f);
  const float Z = -((p.vertTilt * Y + p.focusDistance) + p.horTilt * X);
  const float inverseLength = 1.0f / std::sqrt((Y * Y + X * X) + Z * Z);
  return {X * inverseLength, Y * inverseLength, Z * inverseLength};
}

float lensHorizontalFov(const PhysicalLensParams& p) {
  const LensDirection left = lensRayDirection(p, -0.5f, 0.0f);
  const LensDirection right = lensRayDirection(p, 0.5f, 0.0f);
  const float a = std::atan((right.x / right.z - left.x / left.z) * 0.5f);
  const float fov = a + a;
  return kMaxLensFov < fov ? kMaxLensFov : fov;
}

float focalLengthForFov(float target, PhysicalLensParams& p) {
  float lo = 0.0001f;
  float hi = 500.0f;
  float f = (hi + lo) * 0.5f;
  p.focalLength = f;
  float fov = lensHorizontalFov(p);
  // A NaN compares as within tolerance and stops the search at the current trial.
  for (int i = 0; float(std::fabs(double(target - fov))) > 0.00001f && i < 24; ++i) {
    if (target > fov) {
      hi = f;  // the field is too narrow: the lens is too long
    } else {
      lo = f;
    }
    f = (hi + lo) * 0.5f;
    p.focalLength = f;
    fov = lensHorizontalFov(p);
  }
  return f;
}
