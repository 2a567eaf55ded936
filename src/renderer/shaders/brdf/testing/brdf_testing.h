#pragma once
// Helpers of the BRDF tests: a fixed-seed generator, directions, the model with one
// reflection lobe, and a deterministic quadrature of a direction integral.
#include <cmath>
#include <cstdint>
#include <functional>

#include "renderer/shaders/brdf/layered_brdf.h"
#include "renderer/shaders/brdf/shading_frame.h"

namespace zedx::testing {

inline constexpr double kPi = 3.14159265358979323846;

// A small PCG32 so every run draws the same numbers.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed * 6364136223846793005ull + 1442695040888963407ull) {}
  uint32_t next() {
    const uint64_t old = state_;
    state_ = old * 6364136223846793005ull + 1442695040888963407ull;
    const uint32_t xorshifted = uint32_t(((old >> 18u) ^ old) >> 27u);
    const uint32_t rot = uint32_t(old >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
  }
  // In [0, 1), never rounding up to 1 in float.
  float uniform() { return float(next() >> 8) * (1.0f / 16777216.0f); }
  swd::float3 uniform3() { return {uniform(), uniform(), uniform()}; }

 private:
  uint64_t state_;
};

inline swd::float3 direction(double thetaDeg, double phiDeg = 0) {
  const double t = thetaDeg * kPi / 180, p = phiDeg * kPi / 180;
  return {float(std::sin(t) * std::cos(p)), float(std::sin(t) * std::sin(p)), float(std::cos(t))};
}

// A surface that is only its reflection lobe: amount 1, white, no Fresnel.
inline LayeredBRDF lobeOnly(int type, float glossiness, float gamma = 2) {
  SurfaceInputs s;
  s.reflection = true;
  s.reflTint = swd::float3(1.0f);
  s.reflAmount = 1;
  s.roughness = 1 - glossiness;
  s.brdfType = type;
  s.gtrGamma = gamma;
  return makeLayeredBRDF(s, false);
}

// Integral of f(w) over the sphere by a midpoint rule in spherical coordinates about
// `pole`, with polar angle pi * s^2 so the cells crowd near the pole (where a glossy
// lobe peaks when the pole is its mirror direction).
inline double sphereQuadrature(swd::float3 pole, int ns, int nphi, const std::function<double(swd::float3)>& f) {
  const ShadingFrame frame(pole);
  double sum = 0;
  for (int i = 0; i < ns; ++i) {
    const double s = (i + 0.5) / ns;
    const double theta = kPi * s * s;
    const double dTheta = 2 * kPi * s / ns;
    const double st = std::sin(theta), ct = std::cos(theta);
    double ring = 0;
    for (int j = 0; j < nphi; ++j) {
      const double phi = 2 * kPi * (j + 0.5) / nphi;
      const swd::float3 local = {float(st * std::cos(phi)), float(st * std::sin(phi)), float(ct)};
      ring += f(frame.toWorld(local));
    }
    sum += ring * st * dTheta * (2 * kPi / nphi);
  }
  return sum;
}

}  // namespace zedx::testing
