/*
 * Two ray generation programs that paint straight into the colour output and trace no rays. One
 * fills the image with a background; the other draws on a centred square that stands for one
 * magnified pixel, either grid lines or one dot per thread at a recomputed camera sample position.
 * The drawing program touches just the pixels of its lines and dots, so the background has to be
 * there before it. Missing constant buffers are tolerated: the first falls back to opaque black,
 * the second draws nothing.
 */
#include "renderer/shaders/tracer/debug_views.h"

#include <algorithm>
#include <cmath>

#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/tracer/path_tracer.h"
#include "renderer/shaders/tracer/tracer_maths.h"

namespace zedx::tracer {
namespace {

using swd::float2;
using swd::float4;

// Top left corner and side length, in output pixels.
struct Square {
  int32_t x0 = 0, y0 = 0, side = 0;
};

// A 64 x 48 image gives side 48 at (8, 0), leaving a band of 8 columns on either side.
Square magnified(const HLSLCameraData& cam) {
  Square s;
  s.side = std::min(cam.pxWidth, cam.pxHeight);
  s.x0 = (cam.pxWidth - s.side) / 2;
  s.y0 = (cam.pxHeight - s.side) / 2;
  return s;
}

// Clips to the image, since a dot near the square's edge can reach beyond it. Negative coordinates
// are rejected before the cast to unsigned.
void put(const swd::RWTexture2D<float4>& out, const HLSLCameraData& cam, int32_t x, int32_t y, const float4& v) {
  if (x < 0 || y < 0 || x >= cam.pxWidth || y >= cam.pxHeight) return;
  out[swd::uint2{uint32_t(x), uint32_t(y)}] = v;
}

}  // namespace

void debugClearOutputBuffer(swd::RayGenContext& c) {
  const HLSLDebugData* debug = c.cbuffer<HLSLDebugData>(kRegDebug).data;
  const HLSLControlData* controlData = c.cbuffer<HLSLControlData>(kRegControl).data;
  const HLSLControlData control = controlData ? *controlData : HLSLControlData{};
  auto output = c.uav<swd::RWTexture2D<float4>>(kRegOutput);
  const swd::uint3 i = c.DispatchRaysIndex();
  output[swd::uint2{i.x, imageRow(control, i.y)}] = debug ? debug->mc.clearColor : float4{0, 0, 0, 1};
}

// One thread draws one piece, a grid cell or a sample's dot, so the dispatch size decides how much
// appears. The options buffer may be missing; the filter is then the box.
void debugDrawSampleLocations(swd::RayGenContext& c) {
  const HLSLDebugData* debug = c.cbuffer<HLSLDebugData>(kRegDebug).data;
  const HLSLPerFrameData* frame = c.cbuffer<HLSLPerFrameData>(kRegPerFrame).data;
  const HLSLOptions* options = c.cbuffer<HLSLOptions>(kRegOptions).data;
  if (!debug || !frame) return;
  const HLSLDebugMonteCarlo& mc = debug->mc;
  const HLSLCameraData& cam = frame->cam;
  auto output = c.uav<swd::RWTexture2D<float4>>(kRegOutput);
  const Square sq = magnified(cam);
  if (sq.side <= 0) return;
  const swd::uint3 i = c.DispatchRaysIndex();
  if (mc.drawPixelGrid) {
    // Thread (gx, gy) draws its cell's top and left edges; the last row and column close it.
    const int32_t n = std::max(mc.gridSize, 1);
    const int32_t gx = int32_t(i.x), gy = int32_t(i.y);
    // Multiplying before dividing makes neighbouring cells share their edge even when n does not
    // divide the side: side 50 with n = 4 gives 0, 12, 25, 37, 50.
    const int32_t x0 = sq.x0 + gx * sq.side / n, x1 = sq.x0 + (gx + 1) * sq.side / n;
    const int32_t y0 = sq.y0 + gy * sq.side / n, y1 = sq.y0 + (gy + 1) * sq.side / n;
    const float4 line{0.5f, 0.5f, 0.5f, 1};
    for (int32_t x = x0; x < x1; ++x) put(output, cam, x, y0, line);
    for (int32_t y = y0; y < y1; ++y) put(output, cam, x0, y, line);
    // The closing line sits at side - 1, because x1 of the last cell is already one past the
    // square.
    if (gx == n - 1)
      for (int32_t y = y0; y < y1; ++y) put(output, cam, sq.x0 + sq.side - 1, y, line);
    if (gy == n - 1)
      for (int32_t x = x0; x < x1; ++x) put(output, cam, x, sq.y0 + sq.side - 1, line);
    return;
  }
  // The tracer's camera sample s of the debug pixel: its Halton pair, rotated per pixel.
  const uint32_t s = i.x;
  // The clamp to 1 keeps the subtraction from wrapping below zero.
  const uint32_t last = uint32_t(std::max(mc.numAASamples, 1)) - 1;
  if (mc.showOnlyLast && s != last) return;
  auto primes = c.srv<swd::StructuredBuffer<int32_t>>(kRegHaltonPrimes);
  auto perm = c.srv<swd::StructuredBuffer<uint32_t>>(kRegHaltonPerm);
  const uint32_t pixelIndex = uint32_t(std::max(mc.pixelY, 0)) * uint32_t(std::max(cam.pxWidth, 0)) +
                              uint32_t(std::max(mc.pixelX, 0));
  float2 u;
  // Bases 2 and 3 stand in when the primes buffer is too short or holds a value below 2.
  for (uint32_t k = 0; k < 2; ++k) {
    uint32_t base = k ? 3u : 2u;
    if (primes.count > k && primes[k] >= 2) base = uint32_t(primes[k]);
    const uint32_t* digits = nullptr;
    uint32_t digitCount = 0;
    // perm[k] is the offset, in this same buffer, of a digit table with base entries. The table is
    // used only if it fits entirely, and the 64-bit sum keeps a huge offset from wrapping past the
    // test.
    if (perm.count > k && uint64_t(perm[k]) + base <= perm.count) {
      digits = perm.data + perm[k];
      digitCount = base;
    }
    // The rotation depends on the pixel and the dimension but not on s, so the whole pattern
    // shifts together.
    u[k] = wrap01(scrambledRadicalInverse(s, base, digits, digitCount) + frame->mcSampleOffset +
                  randomFloat(pixelIndex, 0xFFFFFFFFu, k));
  }
  const float2 offset = filterOffset(options ? options->aaFilter : 0, u);
  // Offsets span [-1, 1] with the tent filter, [-0.5, 0.5] with the box: the square spans [-1, 1].
  const float px = float(sq.x0) + (offset.x * 0.5f + 0.5f) * float(sq.side);
  const float py = float(sq.y0) + (offset.y * 0.5f + 0.5f) * float(sq.side);
  const float4 colour = s == last ? float4{1, 1, 1, 1} : float4{0.6f, 0.6f, 0.6f, 1};
  // Radius 0 still draws one pixel; radius 1 draws a cross of five.
  const int32_t r = std::max(mc.sampleRadius, 0);
  for (int32_t dy = -r; dy <= r; ++dy)
    for (int32_t dx = -r; dx <= r; ++dx)
      if (dx * dx + dy * dy <= r * r) put(output, cam, int32_t(std::floor(px)) + dx, int32_t(std::floor(py)) + dy, colour);
}

}  // namespace zedx::tracer
