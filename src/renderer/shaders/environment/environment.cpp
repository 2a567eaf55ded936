/*
 * Looks up the light arriving from a direction and draws directions in proportion to it.
 * Directions and texture coordinates convert both ways, and lookup, sampling and pdf share that
 * mapping, so a change to one direction of it must be mirrored in the other. The map builder turns
 * texel luminance into one cumulative distribution per row and one over the rows. Sampling inverts
 * those two distributions, and the pdf functions read the same steps back, which keeps a drawn
 * sample and a later pdf query consistent.
 */
#include "renderer/shaders/environment/environment.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "renderer/shaders/brdf/texture_input.h"

namespace zedx {
namespace {

using swd::float2;
using swd::float3;

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.2831853f;
constexpr float kSkyHalfTexel = 0.5f / kSkyTexels;

// A tiny negative u such as -1e-9 rounds to exactly 1 after the subtraction, so it is folded to 0
// to keep the result in [0, 1).
float wrap01(float u) {
  u -= std::floor(u);
  return u >= 1.0f ? 0.0f : u;
}

// The first index in [0, n) whose value exceeds u (n − 1 when none does).
template <class Value>
int firstAbove(int n, float u, Value value) {
  // The strict comparison skips entries of zero probability: for values 0, 0.5, 0.5, 1 and u = 0.5
  // the result is 3, not 2. The last index is returned without being tested.
  int lo = 0, hi = n - 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (value(mid) > u)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// Mirrors the 32 bits of i by swapping ever smaller groups, then scales by 2^-32: 1 gives 0.5, 2
// gives 0.25, 3 gives 0.75.
float radicalInverse2(uint32_t i) {
  i = (i << 16) | (i >> 16);
  i = ((i & 0x55555555u) << 1) | ((i & 0xAAAAAAAAu) >> 1);
  i = ((i & 0x33333333u) << 2) | ((i & 0xCCCCCCCCu) >> 2);
  i = ((i & 0x0F0F0F0Fu) << 4) | ((i & 0xF0F0F0F0u) >> 4);
  i = ((i & 0x00FF00FFu) << 8) | ((i & 0xFF00FF00u) >> 8);
  return float(i) * 2.3283064e-10f;
}

}  // namespace

float2 envDirectionToUV(const EnvironmentOptions& o, float3 dir) {
  // Rounding can push a unit vector's z slightly past 1, where acos would return NaN.
  const float theta = std::acos(std::clamp(dir.z, -1.0f, 1.0f));
  float phi = std::atan2(dir.y, dir.x);
  // The sky ignores rotation and mirroring. Its v is not wrapped, so straight up gives a value
  // half a texel above 1.
  if (o.envMode == kEnvSky) return {wrap01(1.0f - phi / kTwoPi + kSkyHalfTexel), 1.0f - theta / kPi + kSkyHalfTexel};
  // Rotation is taken off before mirroring; envUVToDirection undoes the two in the opposite order.
  phi -= o.envTexRotation * (kPi / 180.0f);
  float u = wrap01(1.0f - phi / kTwoPi);
  if (o.envFlipHorizontally) u = wrap01(1.0f - u);
  return {u, 1.0f - theta / kPi};
}

float3 envUVToDirection(const EnvironmentOptions& o, float2 uv) {
  float u = uv.x, v = uv.y;
  float phi;
  if (o.envMode == kEnvSky) {
    u -= kSkyHalfTexel;
    v -= kSkyHalfTexel;
    phi = (1.0f - u) * kTwoPi;
  } else {
    if (o.envFlipHorizontally) u = 1.0f - u;
    phi = (1.0f - u) * kTwoPi + o.envTexRotation * (kPi / 180.0f);
  }
  // In sky mode a v below half a texel would give an angle beyond π; the clamp holds it at the
  // pole.
  const float theta = std::clamp((1.0f - v) * kPi, 0.0f, kPi);
  const float s = std::sin(theta);
  return {std::cos(phi) * s, std::sin(phi) * s, std::cos(theta)};
}

float3 environmentRadiance(const EnvironmentOptions& o, float3 dir, const TextureSource& textures) {
  // An image or sky not loaded (yet) leaves the colour showing.
  if ((o.envMode != kEnvImage && o.envMode != kEnvSky) || !textures.loaded(o.envTexID))
    return float3{o.envColor.x, o.envColor.y, o.envColor.z} * o.envIntensity;
  const swd::float4 t = textures.fetch(o.envTexID, envDirectionToUV(o, dir));
  float3 c{t.x, t.y, t.z};
  // The clamp comes before the intensity, so an intensity of 4 can still return 4.
  if (o.envMode == kEnvImage && o.envClampTexToOne)
    c = {std::min(c.x, 1.0f), std::min(c.y, 1.0f), std::min(c.z, 1.0f)};
  return c * o.envIntensity;
}

float texelLuminance(float3 c) {
  // Negative, NaN and infinite luminance weigh nothing, since one such texel would spoil every sum
  // it enters.
  const float l = 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
  return l > 0.0f && std::isfinite(l) ? l : 0.0f;
}

void buildImportanceMap(const float* texels, int width, int height, int channels, int mode, float* out) {
  const int stride = width + kImportanceMapExtraColumns;
  std::fill(out, out + size_t(stride) * (height + kImportanceMapExtraRows), 0.0f);
  std::vector<double> rows(size_t(height), 0.0);
  for (int y = 0; y < height; ++y) {
    // Rows near the poles cover less solid angle, so they are weighted by the sine at the row's
    // centre.
    const float sinTheta = mode == 0 ? std::sin(kPi * (y + 0.5f) / height) : 1.0f;
    double sum = 0;
    float* row = out + size_t(y) * stride;
    for (int x = 0; x < width; ++x) {
      // The brightest of the texel and its neighbours: a bilinear lookup between a bright
      // texel and a dim one then never falls where the map is dim.
      float l = 0.0f;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          // Columns wrap around the image while rows stop at the edge. Adding width keeps the
          // remainder non-negative: x = 0, dx = -1, width 8 gives column 7.
          const int yy = std::clamp(y + dy, 0, height - 1), xx = (x + dx + width) % width;
          const float* t = texels + (size_t(yy) * width + xx) * channels;
          l = std::max(l, texelLuminance(channels >= 3 ? float3{t[0], t[1], t[2]} : float3{t[0], t[0], t[0]}));
        }
      sum += double(l) * sinTheta;
      row[x] = float(sum);
    }
    rows[size_t(y)] = sum;
    // The row held running sums until here. A black row gets even steps instead of a division by
    // zero: width 4 gives 0.25, 0.5, 0.75, 1.
    for (int x = 0; x < width; ++x) row[x] = sum > 0 ? std::min(float(row[x] / sum), 1.0f) : float(x + 1) / width;
    row[width - 1] = 1.0f;
    row[width] = float(sum);
  }
  double total = 0;
  for (double r : rows) total += r;
  double running = 0;
  for (int y = 0; y < height; ++y) {
    running += rows[size_t(y)];
    float* row = out + size_t(y) * stride;
    row[width + 1] = total > 0 ? std::min(float(running / total), 1.0f) : float(y + 1) / height;
    row[width + 2] = total > 0 ? float(rows[size_t(y)] / total) : 1.0f / height;
  }
  // Rounding may leave the last step short of 1, so it is set exactly.
  out[size_t(height - 1) * stride + width + 1] = 1.0f;
  out[size_t(height) * stride + width + 1] = float(total);
}

// Inverts the row distribution with u1, then that row's column distribution with u2. With
// marginals 0.25 and 1, u1 = 0.625 picks row 1, halfway up, so v = 0.75, and the row's share of
// the density is 0.75 × 2 = 1.5.
float2 sampleImportanceMapUV(const ImportanceMapView& map, float u1, float u2, float* pdfUV) {
  const int W = map.width, H = map.height;
  const int y = firstAbove(H, u1, [&](int i) { return map.marginal(i); });
  const float m0 = y > 0 ? map.marginal(y - 1) : 0.0f, m1 = map.marginal(y);
  const int x = firstAbove(W, u2, [&](int i) { return map.at(i, y); });
  const float c0 = x > 0 ? map.at(x - 1, y) : 0.0f, c1 = map.at(x, y);
  // The cap below 1 keeps the point inside its own cell, and a cell of zero width takes its centre
  // rather than dividing by zero.
  const float fy = m1 > m0 ? std::clamp((u1 - m0) / (m1 - m0), 0.0f, 0.99999f) : 0.5f;
  const float fx = c1 > c0 ? std::clamp((u2 - c0) / (c1 - c0), 0.0f, 0.99999f) : 0.5f;
  *pdfUV = (m1 - m0) * (c1 - c0) * float(W) * float(H);
  return {(x + fx) / W, (y + fy) / H};
}

float importanceMapPdfUV(const ImportanceMapView& map, float2 uv) {
  const int W = map.width, H = map.height;
  // The clamp puts uv = 1, and the sky's v just above 1, in the last cell.
  const int x = std::clamp(int(std::floor(uv.x * W)), 0, W - 1);
  const int y = std::clamp(int(std::floor(uv.y * H)), 0, H - 1);
  const float m = map.marginal(y) - (y > 0 ? map.marginal(y - 1) : 0.0f);
  const float c = map.at(x, y) - (x > 0 ? map.at(x - 1, y) : 0.0f);
  return m * c * float(W) * float(H);
}

EnvSample sampleSphereUniform(float u1, float u2) {
  // Equal steps in z cover equal areas of a sphere, so z is drawn evenly: u1 = 0.25 gives z = 0.5.
  const float z = 1.0f - 2.0f * u1;
  const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
  const float phi = kTwoPi * u2;
  EnvSample s;
  s.direction = {r * std::cos(phi), r * std::sin(phi), z};
  s.pdf = 1.0f / (4.0f * kPi);
  return s;
}

EnvSample sampleEnvironment(const EnvironmentOptions& o, const ImportanceMapView& map, float u1, float u2) {
  if (o.envMode != kEnvImage && o.envMode != kEnvSky) return sampleSphereUniform(u1, u2);
  EnvSample s;
  float pdfUV = 0;
  s.uv = sampleImportanceMapUV(map, u1, u2, &pdfUV);
  s.direction = envUVToDirection(o, s.uv);
  const float sinTheta = std::sqrt(std::max(0.0f, 1.0f - s.direction.z * s.direction.z));
  // The unit uv square spans 2π by π in angle, which gives the divisor. At a pole it vanishes, so
  // the pdf is 0 and callers must skip the sample.
  s.pdf = sinTheta > 1e-6f ? pdfUV / (2.0f * kPi * kPi * sinTheta) : 0.0f;
  return s;
}

float environmentPdf(const EnvironmentOptions& o, const ImportanceMapView& map, float3 dir) {
  if (o.envMode != kEnvImage && o.envMode != kEnvSky) return 1.0f / (4.0f * kPi);
  const float sinTheta = std::sqrt(std::max(0.0f, 1.0f - dir.z * dir.z));
  // Uses the same pole threshold as sampleEnvironment, so both report 0 there.
  if (!(sinTheta > 1e-6f)) return 0.0f;
  return importanceMapPdfUV(map, envDirectionToUV(o, dir)) / (2.0f * kPi * kPi * sinTheta);
}

float3 debugImportanceMapPixel(const ImportanceMapView& map, const float* texels, int channels, int x, int y, int w,
                               int h, bool showDiff, float diffMultiplier) {
  const float2 uv{(x + 0.5f) / w, (y + 0.5f) / h};
  const float density = importanceMapPdfUV(map, uv);
  if (!showDiff || !texels) return {density, density, density};
  const int tx = std::clamp(int(uv.x * map.width), 0, map.width - 1);
  const int ty = std::clamp(int(uv.y * map.height), 0, map.height - 1);
  double sum = 0;
  for (int i = 0; i < map.width * map.height; ++i) {
    const float* t = texels + size_t(i) * channels;
    sum += texelLuminance(channels >= 3 ? float3{t[0], t[1], t[2]} : float3{t[0], t[0], t[0]});
  }
  const float* t = texels + (size_t(ty) * map.width + tx) * channels;
  const float mean = float(sum / (map.width * map.height));
  const float lum = texelLuminance(channels >= 3 ? float3{t[0], t[1], t[2]} : float3{t[0], t[0], t[0]});
  // The map's density also carries the neighbour maximum and, in mode 0, sin θ, so even a constant
  // image shows a difference towards the poles.
  const float d = std::fabs(density - (mean > 0 ? lum / mean : 0.0f)) * diffMultiplier;
  return {d, d, d};
}

void debugImportanceSamplePixel(const ImportanceMapView& map, int i, int n, int w, int h, int* px, int* py) {
  float pdf;
  // Evenly spaced values choose the rows and bit-reversed ones the columns, so the points are the
  // same on each call.
  const float2 uv = sampleImportanceMapUV(map, (i + 0.5f) / n, radicalInverse2(uint32_t(i)), &pdf);
  *px = std::clamp(int(uv.x * w), 0, w - 1);
  *py = std::clamp(int(uv.y * h), 0, h - 1);
}

}  // namespace zedx
