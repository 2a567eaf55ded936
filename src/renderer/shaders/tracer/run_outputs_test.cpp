// A run's staged outputs against the per-pixel stores they stand for, to the byte.
#include "renderer/shaders/tracer/run_outputs.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "renderer/shaders/tracer/tracer_maths.h"

namespace zedx::tracer {
namespace {

using swd::float4;

// A texture over `memory`: rows of `pitch` bytes from `offset` (rows that do not start on
// 16 bytes among them).
swd::RWTexture2D<float4> texture(std::vector<uint8_t>& memory, DXGI_FORMAT format, uint32_t texelSize,
                                 uint32_t width, uint32_t height, uint32_t pitch, uint32_t offset) {
  swd::RWTexture2D<float4> t;
  t.base0 = memory.data() + offset;
  t.format0 = format;
  t.texelSize = texelSize;
  t.width0 = width;
  t.height0 = height;
  t.pitch0 = pitch;
  return t;
}

// The one-pixel path: the tracer's colour store for views converted by the processor,
// else view[pixel] = v.
void storePixel(const swd::RWTexture2D<float4>& t, bool hardware, uint32_t x, uint32_t y, const float4& v) {
  if (hardware && t.format0 == DXGI_FORMAT_R16G16B16A16_FLOAT)
    if (uint8_t* p = const_cast<uint8_t*>(t.texel0(x, y)); p && storeHalf4Hardware(p, v)) return;
  t[{x, y}] = v;
}

TEST(RunOutputs, SpansWriteWhatPixelByPixelStoresWrite) {
  struct Format {
    DXGI_FORMAT format;
    uint32_t size;
    bool hardware;
  };
  const Format formats[] = {{DXGI_FORMAT_R32G32B32A32_FLOAT, 16, false},
                            {DXGI_FORMAT_R32G32_FLOAT, 8, false},
                            {DXGI_FORMAT_R32_FLOAT, 4, false},
                            {DXGI_FORMAT_R16G16B16A16_FLOAT, 8, false},
                            {DXGI_FORMAT_R16G16B16A16_FLOAT, 8, hardwareHalves()},
                            {DXGI_FORMAT_R8G8B8A8_UNORM, 4, false}};
  constexpr uint32_t W = 150, H = 3;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // NaNs whose payloads the processor's half conversion keeps and the plain one drops among them.
  const float special[] = {0.0f,   -0.0f,    inf,      -inf, nan,    std::bit_cast<float>(0x7FFFFFFFu),
                           1e-40f, 65520.0f, 5.96e-8f, 0.5f, -3.25f, std::bit_cast<float>(0xFFF00001u)};
  std::mt19937 random(7);
  std::uniform_real_distribution<float> any(-100.0f, 100.0f);
  auto value = [&](uint32_t i) {
    float4 v;
    for (int c = 0; c < 4; ++c) v[c] = (i + c) % 5 == 0 ? special[(i * 3 + c) % 12] : any(random);
    return v;
  };
  // Spans: aligned and not, full and short, crossing the right edge, below the last row.
  struct Span {
    uint32_t x, y, n;
  };
  const Span spans[] = {{0, 0, 64},   {64, 0, 64}, {128, 0, 22}, {3, 1, 61},
                        {101, 1, 64}, {149, 2, 1}, {140, 2, 30}, {0, 3, 10}};
  for (const Format& f : formats)
    for (uint32_t offset : {0u, 8u, 4u}) {
      const uint32_t pitch = W * f.size + 24;
      std::vector<uint8_t> plain(pitch * H + 64, 0xAB), staged = plain;
      std::vector<float4> buffer(W * H - 5, float4{7, 7, 7, 7}), stagedBuffer = buffer;
      const auto plainView = texture(plain, f.format, f.size, W, H, pitch, offset);
      // Two views of one texture: the later one's texels stand, as pixel by pixel.
      const auto plainAlias = texture(plain, f.format, f.size, W, H, pitch, offset);
      const auto stagedView = texture(staged, f.format, f.size, W, H, pitch, offset);
      swd::RWStructuredBuffer<float4> plainSums, stagedSums;
      plainSums.data = buffer.data(), plainSums.count = uint32_t(buffer.size());
      stagedSums.data = stagedBuffer.data(), stagedSums.count = uint32_t(stagedBuffer.size());
      RunOutputs outputs;
      outputs.addBuffer(stagedSums);
      outputs.addTexture(stagedView, f.hardware);
      outputs.addTexture(stagedView, f.hardware);
      for (const Span& s : spans) {
        outputs.begin(s.x, s.y, s.y * W + s.x);
        for (uint32_t i = 0; i < s.n; ++i) {
          const float4 a = value(i), b = value(i + 1000), c = value(i + 2000);
          plainSums.store(s.y * W + s.x + i, a);
          storePixel(plainView, f.hardware, s.x + i, s.y, b);
          storePixel(plainAlias, f.hardware, s.x + i, s.y, c);
          outputs.store(0, i, a);
          outputs.store(1, i, b);
          outputs.store(2, i, c);
        }
        outputs.flush(s.n);
      }
      EXPECT_EQ(staged, plain) << "format " << f.format << " offset " << offset;
      EXPECT_EQ(std::memcmp(stagedBuffer.data(), buffer.data(), buffer.size() * sizeof(float4)), 0);
    }
}

TEST(RunOutputs, StreamedBytesAreTheBytesAtEveryAlignmentAndLength) {
  std::vector<uint8_t> from(300);
  for (size_t i = 0; i < from.size(); ++i) from[i] = uint8_t(i * 37 + 11);
  for (uint32_t at = 0; at < 20; ++at)
    for (uint32_t n : {0u, 1u, 15u, 16u, 17u, 31u, 64u, 255u}) {
      alignas(16) uint8_t to[300];
      std::memset(to, 0, sizeof to);
      streamBytes(to + at, from.data(), n);
      streamingFence();
      for (uint32_t i = 0; i < sizeof to; ++i)
        ASSERT_EQ(to[i], i >= at && i < at + n ? from[i - at] : 0)
            << "at " << at << " n " << n << " byte " << i;
    }
}

}  // namespace
}  // namespace zedx::tracer
