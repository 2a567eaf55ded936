#include "renderer/shaders/graph/graph_noise.h"

#include <cmath>

namespace zedx::graph {

using swd::float3;

namespace {

float fade(float t) {
  return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

// The lattice cell of a coordinate, taken modulo 256 before any conversion so that huge
// coordinates stay defined.
uint32_t cell(float x, float& frac) {
  float f = std::floor(x);
  frac = x - f;
  float m = f - 256.0f * std::floor(f / 256.0f);
  int32_t i = static_cast<int32_t>(m);
  return static_cast<uint32_t>(i) & 255u;
}

}  // namespace

float3 GradientNoise::gradient(uint32_t h) const {
  const uint32_t* g = table_ + 256 + 3 * (h & 255u);
  return {std::bit_cast<float>(g[0]), std::bit_cast<float>(g[1]), std::bit_cast<float>(g[2])};
}

float GradientNoise::noise(const float3& p) const {
  if (!table_ || !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return 0.0f;
  float fx, fy, fz;
  uint32_t x = cell(p.x, fx), y = cell(p.y, fy), z = cell(p.z, fz);
  // Very large coordinates lose their fraction to rounding; what is left is in [0, 1].
  fx = std::fmin(std::fmax(fx, 0.0f), 1.0f);
  fy = std::fmin(std::fmax(fy, 0.0f), 1.0f);
  fz = std::fmin(std::fmax(fz, 0.0f), 1.0f);
  auto corner = [&](uint32_t dx, uint32_t dy, uint32_t dz) {
    uint32_t h = perm(perm(perm(x + dx) + y + dy) + z + dz);
    float3 g = gradient(h);
    return g.x * (fx - float(dx)) + g.y * (fy - float(dy)) + g.z * (fz - float(dz));
  };
  float u = fade(fx), v = fade(fy), w = fade(fz);
  float x00 = swd::lerp(corner(0, 0, 0), corner(1, 0, 0), u);
  float x10 = swd::lerp(corner(0, 1, 0), corner(1, 1, 0), u);
  float x01 = swd::lerp(corner(0, 0, 1), corner(1, 0, 1), u);
  float x11 = swd::lerp(corner(0, 1, 1), corner(1, 1, 1), u);
  float r = swd::lerp(swd::lerp(x00, x10, v), swd::lerp(x01, x11, v), w);
  return std::isfinite(r) ? r : 0.0f;
}

namespace {

template <class F>
float octaveSum(const GradientNoise& n, const float3& p, float octaves, float lacunarity, float gain, F shape) {
  if (!(octaves > 0.0f)) return 0.0f;
  octaves = std::fmin(octaves, 16.0f);
  float sum = 0.0f, amplitude = 1.0f, frequency = 1.0f;
  for (int i = 0; float(i) < octaves; ++i) {
    float weight = std::fmin(octaves - float(i), 1.0f);
    sum += weight * amplitude * shape(n.noise(p * frequency));
    amplitude *= gain;
    frequency *= lacunarity;
  }
  return std::isfinite(sum) ? sum : 0.0f;
}

}  // namespace

float GradientNoise::fbm(const float3& p, float octaves, float lacunarity, float gain) const {
  return octaveSum(*this, p, octaves, lacunarity, gain, [](float v) { return v; });
}

float GradientNoise::turbulence(const float3& p, float octaves, float lacunarity, float gain) const {
  return octaveSum(*this, p, octaves, lacunarity, gain, [](float v) { return std::fabs(v); });
}

}  // namespace zedx::graph
