#include "renderer/lights/ies_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "foundation/table.h"
#include "renderer/lights/parallel_rows.h"

namespace ZUtils {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kHalfPi = 1.57079632679490f;
constexpr float kTwoPi = 6.28318530717959f;
constexpr float kDegreesPerRadian = 57.295776f;
constexpr float kInvPi = 0.31830987f;

float clampUnit(float v) {
  return std::clamp(v, -1.0f, 1.0f);
}
float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// Angle difference brought into [0, 360).
float reduceDegrees(float angle, float base) {
  const float d = angle - base;
  return d - 360.0f * std::floor(d / 360.0f);
}

struct Neighbour {
  float angle;
  int index;
};

}  // namespace

float iesFastAtan2(float y, float x) {
  const float a = std::fabs(y) + 1e-10f;
  float r, base;
  if (x < 0.0f) {
    r = (a + x) / (a - x);
    base = 2.3561945f;
  } else {
    r = (x - a) / (a + x);
    base = 0.7853982f;
  }
  const float angle = base + (0.1963f * r * r - 0.9817f) * r;
  return y < 0.0f ? -angle : angle;
}

float iesFastAcos(float v) {
  auto poly = [](float z) {
    const float z2 = z * z;
    return 0.16666660f + 0.07500036f * z + (0.04463053f + 0.03058204f * z) * z2 +
           ((-0.01122621f + 0.04533422f * z) * z2 + 0.02059633f + 0.02633428f * z) * z2 * z2;
  };
  const float av = std::fabs(v);
  float angle;
  if (av > 0.5625f) {
    const float s = std::sqrt((1.0f - av) * 0.5f);
    const float s2 = s * s;
    angle = 2.0f * (s + s * s2 * poly(s2));
  } else {
    const float v2 = v * v;
    angle = kHalfPi - (av + av * v2 * poly(v2));
  }
  return v < 0.0f ? kPi - angle : angle;
}

int findAngleIndex(const float* angles, int count, const float* coarseIndex, float value) {
  if (count <= 1) return 0;
  if (value < angles[0]) return 0;
  if (value > angles[count - 1]) return count - 1;
  int64_t lo = 0, hi = count;
  if (coarseIndex) {
    if (value > coarseIndex[0]) return count - 1;
    int k = IESProfile::kCoarseIndexSize;
    for (int i = 1; i < IESProfile::kCoarseIndexSize; ++i) {
      if (coarseIndex[i] <= value) {
        k = i;
        break;
      }
    }
    lo = (16 - k) * int64_t{count} / 16;
    hi = (17 - k) * int64_t{count} / 16;
  }
  const float* found = std::upper_bound(angles + lo, angles + hi, value);
  // Only angles out of order can leave nothing <= value in the range; stay inside the array.
  return static_cast<int>(std::clamp<int64_t>(found - angles - 1, 0, count - 1));
}

float cubicInterpolate(float x0, float x1, float x2, float x3, float y0, float y1, float y2, float y3,
                       float x) {
  const float s = x2 - x1;
  const float denominator = (x3 - x1) + (x2 - x0);
  if (!(denominator > 0.0f)) return y1;
  const float m = s / denominator;
  const float p = x1 + (x2 - x0) * m;
  const float q = x2 - (x3 - x1) * m;
  const float a = x1 + x2 - p - q;
  const float b = (p + q) * 0.5f - x1;
  float t;
  if (std::fabs(a) <= 1e-5f) {
    if (std::fabs(b) <= 1e-5f) return y1;
    t = (x - x1) / (2.0f * b);
  } else {
    const float d = b * b - (x1 - x) * a;
    if (d < 0.0f) return y1;
    t = (std::sqrt(d) - b) / a;
  }
  const float e = y1 + (y2 - y0) * m * t;
  const float c = y2 - (y3 - y1) * m;
  return ((y2 - c) * t + c - e) * t + e;
}

void IESProfile::reset() {
  flags = 2;
  horizontalCount = verticalCount = 0;
  horizontalIndexOffset = verticalIndexOffset = 0;
  horizontalBlock.reset();
  verticalBlock.reset();
  candela.reset();
  maxCandela = 1.0f;
  rotated = 0;
  azimuthOffset = 0.0f;
  lastHorizontalAngle = firstHorizontalAngle = 0.0f;
  lumens = 0.0f;
  integratedLightPower = -1.0f;
  width = length = height = 0.0f;
}

int IESProfile::findHorizontal(float degrees) const {
  return findAngleIndex(horizontalAngles(), horizontalCount,
                        horizontalIndexOffset ? horizontalCoarseIndex() : nullptr, degrees);
}

int IESProfile::findVertical(float degrees) const {
  return findAngleIndex(verticalAngles(), verticalCount,
                        verticalIndexOffset ? verticalCoarseIndex() : nullptr, degrees);
}

namespace {

// The horizontal angle after index h, mirrored at a symmetry plane the last
// angle lies on, else wrapping round to the first angle at 360.
Neighbour nextHorizontal(const float* angles, int count, int h) {
  if (count == 1) return {angles[h], h};
  if (h < count - 1) return {angles[h + 1], h + 1};
  const float last = angles[count - 1];
  for (float plane : {360.0f, 180.0f, 90.0f, 270.0f}) {
    if (std::fabs(last - plane) < 1e-6f) return {2.0f * last - angles[count - 2], count - 2};
  }
  return {360.0f, 0};
}

}  // namespace

float IESProfile::bilinear(float phi, float theta, int h, int v) const {
  const float* hAngles = horizontalAngles();
  const float* vAngles = verticalAngles();
  const Neighbour next = nextHorizontal(hAngles, horizontalCount, h);
  // The weights are clamped so that a direction outside the angle grid takes the
  // value at the nearest grid angle instead of an extrapolation.
  float u = 0.0f;
  if (horizontalCount > 1) {
    const float span = next.angle - hAngles[h];
    if (span > 1e-6f) u = clamp01((phi - hAngles[h]) / span);
  }
  const int v2 = std::min(v + 1, verticalCount - 1);
  float w = 0.0f;
  const float vspan = vAngles[v2] - vAngles[v];
  if (vspan > 1e-6f) w = clamp01((theta - vAngles[v]) / vspan);
  return (1.0f - u) * (1.0f - w) * candelaAt(h, v) + u * (1.0f - w) * candelaAt(next.index, v) +
         (1.0f - u) * w * candelaAt(h, v2) + u * w * candelaAt(next.index, v2);
}

float IESProfile::interpolate(float phi, float theta, int h, int v) const {
  const int hc = horizontalCount, vc = verticalCount;
  // Indices come from the lookup; anything else reads as no light rather than memory.
  if (!candela || h < 0 || h >= hc || v < 0 || v >= vc) return 0.0f;
  if (hc < 4 && vc < 4) return bilinear(phi, theta, h, v);
  const float* hAngles = horizontalAngles();
  const float* vAngles = verticalAngles();
  // Below the first grid angle the lookup answers index 0; hold the query there.
  phi = std::max(phi, hAngles[h]);
  theta = std::max(theta, vAngles[v]);

  const Neighbour next = nextHorizontal(hAngles, hc, h);
  const int v2 = std::min(v + 1, vc - 1);

  // Vertical neighbourhood and its abscissae relative to the first point.
  const int vi[4] = {std::max(v - 1, 0), v, v2, std::min(v2 + 1, vc - 1)};
  float vx[4];
  for (int j = 0; j < 4; ++j) vx[j] = reduceDegrees(vAngles[vi[j]], vAngles[vi[0]]);
  const float vq = std::clamp(reduceDegrees(theta, vAngles[vi[0]]), vx[1], std::max(vx[1], vx[2]));
  auto verticalCurve = [&](const float y[4]) {
    if (vx[2] - vx[1] < 1e-5f) return y[1];
    return cubicInterpolate(vx[0], vx[1], vx[2], vx[3], y[0], y[1], y[2], y[3], vq);
  };

  if (hc < 4) {
    float span = reduceDegrees(next.angle, hAngles[h]);
    const float u = span > 1e-6f ? clamp01((phi - hAngles[h]) / span) : 0.0f;
    float y[4];
    for (int j = 0; j < 4; ++j) y[j] = (1.0f - u) * candelaAt(h, vi[j]) + u * candelaAt(next.index, vi[j]);
    return verticalCurve(y);
  }

  // Horizontal neighbourhood: before index 0 the second angle mirrored about 0.
  int hi[4];
  float ha[4];
  if (h == 0) {
    hi[0] = 1;
    ha[0] = -hAngles[1];
  } else {
    hi[0] = h - 1;
    ha[0] = hAngles[h - 1];
  }
  hi[1] = h;
  ha[1] = hAngles[h];
  hi[2] = next.index;
  ha[2] = next.angle;
  const Neighbour after = nextHorizontal(hAngles, hc, next.index);
  hi[3] = after.index;
  ha[3] = after.angle;
  float hx[4];
  for (int j = 0; j < 4; ++j) hx[j] = reduceDegrees(ha[j], ha[0]);
  const float hq = std::clamp(reduceDegrees(phi, ha[0]), hx[1], std::max(hx[1], hx[2]));
  auto horizontalCurve = [&](int row) {
    if (hx[2] - hx[1] < 1e-5f) return candelaAt(h, row);
    return cubicInterpolate(hx[0], hx[1], hx[2], hx[3], candelaAt(hi[0], row), candelaAt(hi[1], row),
                            candelaAt(hi[2], row), candelaAt(hi[3], row), hq);
  };

  if (vc < 4) {
    float w = 0.0f;
    const float vspan = vAngles[v2] - vAngles[v];
    if (vspan > 1e-6f) w = clamp01((theta - vAngles[v]) / vspan);
    return (1.0f - w) * horizontalCurve(v) + w * horizontalCurve(v2);
  }
  float y[4];
  for (int j = 0; j < 4; ++j) y[j] = horizontalCurve(vi[j]);
  return verticalCurve(y);
}

float IESProfile::sample(const Direction& direction, int mode, bool lowerHemisphereOnly) const {
  if (mode < kNearest || mode > kCubic) return 0.0f;
  float x = direction.x, y = direction.y;
  const float z = direction.z;
  if (rotated) {
    const float oldX = x;
    x = y;
    y = -oldX;
  }
  float phi, theta;
  switch (photometricType()) {
    case kTypeC:
      if (lowerHemisphereOnly && z > 0.0f) return 0.0f;
      if (flags & kRotational) {
        phi = 0.0f;
      } else {
        if (flags & kBilateral) y = std::fabs(y);
        if (flags & kQuadrant) x = std::fabs(x);
        // The approximation strays just below 0 on the +x axis, which would wrap
        // to the last plane: keep it on the side of the axis y is on.
        const float azimuth = iesFastAtan2(y, x);
        phi = (y >= 0.0f ? std::clamp(azimuth, 0.0f, kPi) : std::clamp(azimuth, -kPi, 0.0f)) + azimuthOffset;
        if (phi < 0.0f) phi += kTwoPi;
      }
      theta = iesFastAcos(clampUnit(-z));
      break;
    case kTypeB:
      // The horizontal angle is the latitude from the plane x = 0 (solid angle
      // cos H dH dV) and folds under bilateral symmetry; the vertical angle turns
      // about the x axis from straight down and lights only the lower half.
      phi = std::asin(clampUnit((flags & kBilateral) ? std::fabs(x) : x));
      theta = std::atan2(y, -z);
      if (theta < -kHalfPi || theta > kHalfPi) return 0.0f;
      break;
    case kTypeA:
      // The lateral angle is the one that is symmetric, so its component folds.
      phi = std::atan2((flags & kBilateral) ? std::fabs(x) : x, -z);
      if (phi < -kHalfPi || phi > kHalfPi) return 0.0f;
      theta = std::asin(clampUnit(y));
      break;
    default:
      return 1.0f;
  }
  if (!candela || horizontalCount < 1 || verticalCount < 1) return 1.0f;
  if (std::isnan(phi) || std::isnan(theta)) return 0.0f;
  phi *= kDegreesPerRadian;
  theta *= kDegreesPerRadian;

  const int h = findHorizontal(phi);
  const int v = findVertical(theta);
  float value;
  if (mode == kNearest) {
    value = candelaAt(h, v);
  } else if (mode == kBilinear) {
    value = bilinear(phi, theta, h, v);
  } else {
    value = interpolate(phi, theta, h, v);
  }
  // Written so that a NaN from a degenerate grid also reads as no light.
  return value > 0.0f ? value * kInvPi : 0.0f;
}

ErrorCode integrateIESLightPower(const IESProfile& profile, ThreadManager* pool, int threads, float* power,
                                 int steps) {
  ErrorCode error;
  steps = std::max(steps, 1);
  try {
    // One sum per row, added in row order, so that the result does not depend on
    // how the rows were shared out among threads.
    ZE::Table<double> rowSums;
    rowSums.setCount(steps, true);
    const bool hasValues = profile.hasCandelaValues();
    zedx::runParallelRows(pool, steps, threads, [&](int r, int) {
      const double z = 2.0 * r / steps - 1.0;
      const double rho = std::sqrt(1.0 - z * z);
      double sum = 0.0;
      for (int k = 0; k < steps; ++k) {
        const double phi = 2.0 * 3.14159265358979323846 * k / steps;
        const IESProfile::Direction d{static_cast<float>(rho * std::cos(phi)),
                                      static_cast<float>(rho * std::sin(phi)), static_cast<float>(z)};
        sum += hasValues ? profile.sample(d, IESProfile::kBilinear, false) : 1.0f;
      }
      rowSums[r] = sum;
    });
    double total = 0.0;
    for (double s : rowSums) total += s;
    const double pi = 3.14159265358979323846;
    *power = static_cast<float>(total / (double(steps) * steps) * 4.0 * pi * pi);
  } catch (const ExceptionMsg& e) {
    ErrorCode::make(error, nullptr, -1, "Could not integrate the light power: %s", e.getMessage());
  }
  return error;
}

ErrorCode IESProfile::integrateLightPower() {
  const int threads = workerPool ? std::max(1, zedx::defaultRowThreadCount()) : 1;
  float power = 0.0f;
  ErrorCode error = integrateIESLightPower(*this, workerPool, threads, &power);
  if (!error) integratedLightPower = power;
  return error;
}

float IESProfile::getIntegratedLightPower(int) {
  if (integrateLightPower()) return -1.0f;
  return integratedLightPower;
}

}  // namespace ZUtils
