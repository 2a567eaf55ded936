#include "renderer/shaders/post/post_kernels.h"
#include "renderer/shaders/post/post_rows.h"
#include "renderer/shaders/post/post_simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "renderer/post/colour_lut.h"
#include "renderer/shaders/display_transform.h"
#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/post/post_common.h"
#include "renderer/shaders/post/testing/host_texture.h"

namespace post {
namespace {

using testing::HostSampler;
using testing::HostTexture;
using testing::runKernel;

constexpr DXGI_FORMAT kRGBA16F = DXGI_FORMAT_R16G16B16A16_FLOAT;
constexpr DXGI_FORMAT kRGBA32F = DXGI_FORMAT_R32G32B32A32_FLOAT;
constexpr DXGI_FORMAT kRG16F = DXGI_FORMAT_R16G16_FLOAT;
constexpr DXGI_FORMAT kRG32F = DXGI_FORMAT_R32G32_FLOAT;
constexpr DXGI_FORMAT kR16F = DXGI_FORMAT_R16_FLOAT;

const HostSampler kPoint(D3D12_FILTER_MIN_MAG_MIP_POINT);
const HostSampler kBilinear(D3D12_FILTER_MIN_MAG_MIP_LINEAR);

swd::float4 surface(swd::float3 normal, float depth, float id) {
  swd::float2 e = octEncodeNormal(normal);
  return {e.x, e.y, depth, id};
}

// One frame of the denoiser as the chain drives it: the temporal pass over an empty
// history, then `iterations` wavelet steps with the first fed back into the history.
struct Denoiser {
  Denoiser(uint32_t w, uint32_t h)
      : history0(w, h, kRGBA16F),
        history1(w, h, kRGBA16F),
        moments0(w, h, kRG16F),
        moments1(w, h, kRG16F),
        counter0(w, h, kR16F),
        counter1(w, h, kR16F),
        colourVar0(w, h, kRGBA16F),
        colourVar1(w, h, kRGBA16F),
        velocity(w, h, kRG32F),
        colour(w, h, kRGBA16F),
        normalDepth(w, h, kRGBA32F),
        previousNormalDepth(w, h, kRGBA32F),
        albedo(w, h, kRGBA32F),
        additional(w, h, kRGBA32F) {
    albedo.fill([](uint32_t, uint32_t) { return swd::float4(1, 1, 1, 1); });
  }
  const HostTexture& run(int iterations) {
    TemporalViews tv{history1.view(),    moments1.view(), counter1.view(),
                     velocity.view(),    colour.view(),   previousNormalDepth.view(),
                     normalDepth.view(), kPoint.state()};
    runKernel(temporalKernel, tv, TemporalConstants{1, 0, 1}, {&history0, &moments0, &counter0});
    HostTexture* var[2] = {&colourVar0, &colourVar1};
    for (int i = 0; i < iterations; ++i) {
      const HostTexture& in = i == 0 ? history0 : *var[i % 2];
      SpatialViews sv{in.view(),     normalDepth.view(), counter0.view(),
                      albedo.view(), additional.view(),  kPoint.state()};
      runKernel(spatialKernel, sv, SpatialConstants{1, i, iterations, 0.5f, 0, 0}, {var[(i + 1) % 2]});
      if (i == 0) history0.bytes = colourVar1.bytes;
    }
    return *var[iterations % 2];
  }
  HostTexture history0, history1, moments0, moments1, counter0, counter1, colourVar0, colourVar1;
  HostTexture velocity, colour, normalDepth, previousNormalDepth, albedo, additional;
};

TEST(DenoiserKernels, CutsTheErrorOfANoisyImageOnAFlatSurface) {
  constexpr uint32_t kSide = 64;
  Denoiser d(kSide, kSide);
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0.0f, 0.15f);
  auto clean = [](uint32_t x, uint32_t y) { return 0.5f + 0.25f * std::sin(x * 0.1f) * std::cos(y * 0.08f); };
  double before = 0;
  d.colour.fill([&](uint32_t x, uint32_t y) {
    float v = clean(x, y) + noise(random);
    before += (v - clean(x, y)) * (v - clean(x, y));
    return swd::float4(v, v, v, 1);
  });
  d.normalDepth.fill([](uint32_t, uint32_t) { return surface({0, 0, 1}, 2.0f, 1.0f); });
  const HostTexture& result = d.run(5);
  double after = 0;
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x) {
      float e = result.get(x, y).x - clean(x, y);
      after += e * e;
    }
  const double rmseBefore = std::sqrt(before / (kSide * kSide)),
               rmseAfter = std::sqrt(after / (kSide * kSide));
  EXPECT_LT(rmseAfter * 3.0, rmseBefore) << rmseBefore << " -> " << rmseAfter;
}

// Two halves that differ in instance, or in normal, keep their own level up to the edge.
TEST(DenoiserKernels, NothingBleedsAcrossAnInstanceOrNormalEdge) {
  constexpr uint32_t kSide = 48;
  for (bool normalEdge : {false, true}) {
    SCOPED_TRACE(normalEdge ? "normal edge" : "instance edge");
    Denoiser d(kSide, kSide);
    std::mt19937 random(9);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    d.colour.fill([&](uint32_t x, uint32_t) {
      float v = (x < kSide / 2 ? 0.2f : 0.8f) + noise(random);
      return swd::float4(v, v, v, 1);
    });
    d.normalDepth.fill([&](uint32_t x, uint32_t) {
      bool left = x < kSide / 2;
      if (normalEdge) return surface(left ? swd::float3{0, 0, 1} : swd::float3{1, 0, 0}, 2.0f, 1.0f);
      return surface({0, 0, 1}, 2.0f, left ? 1.0f : 2.0f);
    });
    const HostTexture& result = d.run(5);
    for (uint32_t column : {kSide / 2 - 1, kSide / 2}) {
      double sum = 0;
      for (uint32_t y = 0; y < kSide; ++y) sum += result.get(column, y).x;
      EXPECT_NEAR(sum / kSide, column < kSide / 2 ? 0.2 : 0.8, 0.02) << column;
    }
  }
}

TEST(DenoiserKernels, AdditionalLightIsNotBlurred) {
  constexpr uint32_t kSide = 32;
  Denoiser d(kSide, kSide);
  d.colour.fill([](uint32_t x, uint32_t y) {
    return (x == 16 && y == 16) ? swd::float4(5, 5, 5, 1) : swd::float4(0.5f, 0.5f, 0.5f, 1);
  });
  d.additional.fill([](uint32_t x, uint32_t y) {
    return (x == 16 && y == 16) ? swd::float4(4.5f, 4.5f, 4.5f, 1) : swd::float4(0, 0, 0, 1);
  });
  d.normalDepth.fill([](uint32_t, uint32_t) { return surface({0, 0, 1}, 2.0f, 1.0f); });
  const HostTexture& result = d.run(3);
  EXPECT_NEAR(result.get(16, 16).x, 5.0f, 0.02f);
  EXPECT_NEAR(result.get(17, 16).x, 0.5f, 0.01f);
}

// The temporal pass over a 3 x 3 image whose centre has `length` frames of history
// `past` (colour, moments) and this frame's sample `now`; the centre's three targets.
struct TemporalCentre {
  swd::float4 colour, moments, length;
};
TemporalCentre temporalCentre(swd::float4 now, swd::float4 past, swd::float2 pastMoments, float length,
                              const std::function<swd::float4(uint32_t, uint32_t)>& neighbours = {}) {
  HostTexture history(3, 3, kRGBA16F), moments(3, 3, kRG16F), counter(3, 3, kR16F), velocity(3, 3, kRG32F),
      colour(3, 3, kRGBA16F), previous(3, 3, kRGBA32F), current(3, 3, kRGBA32F);
  history.set(1, 1, past);
  moments.set(1, 1, {pastMoments.x, pastMoments.y, 0, 0});
  counter.set(1, 1, swd::float4(length));
  colour.fill(neighbours ? neighbours : [](uint32_t, uint32_t) { return swd::float4(0.5f, 0.5f, 0.5f, 1); });
  colour.set(1, 1, now);
  for (HostTexture* t : {&previous, &current})
    t->fill([](uint32_t x, uint32_t) { return surface({0, 0, 1}, 2.0f, x == 2 ? 2.0f : 1.0f); });
  const TemporalViews v{history.view(), moments.view(),  counter.view(), velocity.view(),
                        colour.view(),  previous.view(), current.view(), kPoint.state()};
  swd::float4 out[3];
  temporalKernel(v, TemporalConstants{1, 0, 2}, {swd::uint2(1, 1), swd::float2(0.5f)}, out);
  return {out[0], out[1], out[2]};
}

// A sample with a channel not finite is none: the history stands, or without one the
// neighbours on the pixel's surface stand in (counted as no history). A history texel
// not finite is no history. A firefly whose square no half holds leaves finite moments.
TEST(DenoiserKernels, SamplesAndHistoriesThatAreNotFiniteAreNone) {
  const swd::float4 past(0.25f, 0.5f, 0.75f, 0.01f), grey(0.5f, 0.5f, 0.5f, 1);
  for (float bad : {NAN, INFINITY, -INFINITY}) {
    SCOPED_TRACE(bad);
    const TemporalCentre kept = temporalCentre({0.5f, bad, 0.5f, 1}, past, {0.5f, 0.3f}, 6.0f);
    EXPECT_EQ(kept.colour.x, 0.25f);
    EXPECT_EQ(kept.colour.z, 0.75f);
    EXPECT_EQ(kept.moments.x, 0.5f);
    EXPECT_EQ(kept.length.x, 6.0f);
    // Without a history: the mean of the neighbours on its instance (column 2 is another).
    const TemporalCentre filled =
        temporalCentre({bad, bad, bad, 1}, past, {0.5f, 0.3f}, 0.0f, [](uint32_t x, uint32_t y) {
          return x == 2 ? swd::float4(9, 9, 9, 1) : swd::float4(float(y) * 0.1f, 0.2f, 0.3f, 1);
        });
    EXPECT_NEAR(filled.colour.x, 0.1f, 1e-4f);
    EXPECT_NEAR(filled.colour.y, 0.2f, 1e-4f);
    EXPECT_EQ(filled.length.x, 0.0f);
    EXPECT_TRUE(std::isfinite(filled.colour.w));
    // A history texel not finite, in its colour, its moments or its length, is none.
    for (int where = 0; where < 3; ++where) {
      swd::float4 colour = past;
      swd::float2 moments{0.5f, 0.3f};
      float length = 6.0f;
      (where == 0 ? colour.y : where == 1 ? moments.y : length) = bad;
      const TemporalCentre fresh = temporalCentre(grey, colour, moments, length);
      EXPECT_EQ(fresh.colour.x, 0.5f) << where;
      EXPECT_EQ(fresh.length.x, 1.0f) << where;
      EXPECT_TRUE(std::isfinite(fresh.colour.w)) << where;
    }
  }
  for (float bright : {256.0f, 1e4f, 65504.0f}) {
    SCOPED_TRACE(bright);
    const swd::float4 firefly(bright, bright, bright, 1);
    for (float length : {0.0f, 6.0f})
      for (const TemporalCentre& c : {temporalCentre(firefly, past, {0.5f, 0.3f}, length),
                                      temporalCentre(grey, firefly, {bright, 65504.0f}, length)}) {
        for (const swd::float4& target : {c.colour, c.moments})
          for (int i = 0; i < 4; ++i) EXPECT_LE(std::fabs(target[i]), 65504.0f) << length;
      }
  }
}

// The run form the rasteriser takes shares demodulated taps among a row's pixels and
// shades four or eight at a time with a polynomial exponential and reciprocals; it must
// give the per-pixel kernel's values within a few ulp of the weights, at every step, on
// edges of instance, normal and depth, at image borders, with runs of any length and
// position, longer than the segments it shades; with fused multiply-adds (where the
// processor has them) and with separate roundings, each the same bits at every width.
TEST(DenoiserKernels, RunFormMatchesThePixelKernel) {
  constexpr uint32_t kW = 300, kH = 23;
  HostTexture colourVar(kW, kH, kRGBA16F), normalDepth(kW, kH, kRGBA32F), counter(kW, kH, kR16F),
      albedo(kW, kH, kRGBA32F), additional(kW, kH, kRGBA32F);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  // Now and then a firefly at the half range's end, whose light the wavelet spreads to
  // neighbours of other albedo past that range, and a variance as large.
  colourVar.fill([&](uint32_t x, uint32_t y) {
    if ((x * 7 + y * 5) % 41 == 0) return swd::float4(60000.0f, 65504.0f, 1.0f, 65504.0f);
    return swd::float4(u(random), u(random), u(random), u(random) * 0.1f - 0.01f);
  });
  // Holes and turned normals everywhere, or broad surfaces of one instance and normal
  // (whose taps the run form takes untested) with a few holes.
  auto surfaces = [&](bool broad) {
    normalDepth.fill([&](uint32_t x, uint32_t y) {
      const bool hole = broad ? (x * 7 + y * 3) % 97 == 0 && y % 5 == 0 : (x * 7 + y * 3) % 23 == 0;
      const float id = hole ? 0.0f : (x < (broad ? 150u : 40u) ? 1.0f : 2.0f);
      const swd::float3 n = y < 11  ? swd::float3{0, 0, 1}
                            : broad ? swd::normalize(swd::float3{0.3f, 0.1f, 1.0f})
                                    : swd::normalize(swd::float3{u(random) * 0.3f, 0.1f, 1.0f});
      return surface(n, 1.0f + 0.05f * float(x % 9) + u(random) * 0.01f, id);
    });
  };
  albedo.fill([&](uint32_t x, uint32_t) {
    return x % 5 == 0 ? swd::float4(0, 0.5f, 1, 1) : swd::float4(u(random), 0.8f, 0.3f, 1);
  });
  additional.fill([&](uint32_t x, uint32_t y) {
    return (x + y) % 11 == 0 ? swd::float4(0.2f, 0.1f, 0, 0) : swd::float4(0.0f);
  });
  SpatialViews v{colourVar.view(), normalDepth.view(), counter.view(),
                 albedo.view(),    additional.view(),  kPoint.state()};
  for (bool broad : {false, true}) {
    surfaces(broad);
    for (MultiplyAdd arithmetic : {MultiplyAdd::fusedWhereAvailable, MultiplyAdd::separate})
      for (int iteration : {0, 1, 2, 3, 5})
        for (int enabled : {1, 0}) {
          const SpatialConstants k{enabled, iteration, 5, 0.5f, 0, 0};
          const char* form = arithmetic == MultiplyAdd::separate ? " separate" : " fused where available";
          for (uint32_t y = 0; y < kH; ++y)
            for (auto [x0, n] : {std::pair<uint32_t, uint32_t>{0, kW},
                                 {3, 8},
                                 {64, 6},
                                 {17, 1},
                                 {0, 40},
                                 {250, 50},
                                 {5, 290}}) {
              std::vector<swd::float4> run(n), wide(n);
              spatialRun(v, k, x0, y, n, run.data(), 4, 0, arithmetic);
              if (__builtin_cpu_supports("avx2")) {
                spatialRun(v, k, x0, y, n, wide.data(), 8, 0, arithmetic);
                ASSERT_EQ(std::memcmp(run.data(), wide.data(), n * sizeof(swd::float4)), 0)
                    << "eight lanes differ from four," << form << " iteration " << iteration << " at row "
                    << y << " from " << x0;
              }
              // The widest form the processor has (eight lanes with more registers) as well.
              spatialRun(v, k, x0, y, n, wide.data(), 0, 0, arithmetic);
              ASSERT_EQ(std::memcmp(run.data(), wide.data(), n * sizeof(swd::float4)), 0)
                  << "the widest lanes differ from four," << form << " iteration " << iteration << " at row "
                  << y << " from " << x0;
              for (uint32_t i = 0; i < n; ++i) {
                swd::float4 pixel;
                spatialKernel(v, k, {swd::uint2(x0 + i, y), swd::float2(0.0f)}, &pixel);
                for (int c = 0; c < 4; ++c) {
                  ASSERT_NEAR(run[i][c], pixel[c], 1e-5f * std::fabs(pixel[c]) + 1e-7f)
                      << "channel " << c << (broad ? " broad" : "") << form << " iteration " << iteration
                      << " enabled " << enabled << " at " << x0 + i << "," << y << " run from " << x0
                      << " of " << n;
                  ASSERT_LE(std::fabs(pixel[c]), 65504.0f);
                }
              }
            }
        }
  }
}

// Textures of other formats than the denoiser binds go through Load: the tap rows and the
// centre's albedo and additional light alike, kept through a draw or not, at every step.
TEST(DenoiserKernels, RunFormReadsOtherFormatsAsThePixelKernel) {
  constexpr uint32_t kW = 70, kH = 40;
  struct Formats {
    DXGI_FORMAT colourVar, normalDepth, albedo, additional;
  };
  for (const Formats& f : {Formats{kRGBA32F, kRGBA32F, kRGBA16F, kRGBA16F},
                           Formats{kRGBA16F, kRGBA32F, kRGBA32F, kRGBA16F},
                           Formats{kRGBA32F, kRGBA16F, kRGBA16F, kRGBA32F}}) {
    SCOPED_TRACE(::testing::Message() << "formats " << int(f.colourVar) << " " << int(f.normalDepth) << " "
                                    << int(f.albedo) << " " << int(f.additional));
    HostTexture colourVar(kW, kH, f.colourVar), normalDepth(kW, kH, f.normalDepth), counter(kW, kH, kR16F),
        albedo(kW, kH, f.albedo), additional(kW, kH, f.additional);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    colourVar.fill([&](uint32_t, uint32_t) { return swd::float4(u(random), u(random), u(random), u(random) * 0.1f); });
    normalDepth.fill([&](uint32_t x, uint32_t y) {
      return surface({0, 0, 1}, 1.0f + 0.125f * float((x + y) % 3), x < 30 ? 1.0f : (y % 9 == 0 ? 0.0f : 2.0f));
    });
    albedo.fill([&](uint32_t x, uint32_t) {
      return x % 4 == 0 ? swd::float4(0, 0.5f, 1, 1) : swd::float4(u(random), 0.75f, 0.25f, 1);
    });
    additional.fill([](uint32_t x, uint32_t y) {
      return (x + y) % 7 == 0 ? swd::float4(0.25f, 0.125f, 0, 0) : swd::float4(0.0f);
    });
    const SpatialViews v{colourVar.view(), normalDepth.view(), counter.view(),
                         albedo.view(),    additional.view(),  kPoint.state()};
    uint64_t draw = 50;
    for (int iteration : {0, 1, 2, 3, 4}) {
      const SpatialConstants k{1, iteration, 5, 0.5f, 0, 0};
      ++draw;
      for (uint32_t y = 0; y < kH; ++y)
        for (uint64_t d : {uint64_t(0), draw}) {
          std::vector<swd::float4> run(kW);
          spatialRun(v, k, 0, y, kW, run.data(), 0, d);
          for (uint32_t x = 0; x < kW; ++x) {
            swd::float4 pixel;
            spatialKernel(v, k, {swd::uint2(x, y), swd::float2(0.0f)}, &pixel);
            for (int c = 0; c < 4; ++c)
              ASSERT_NEAR(run[x][c], pixel[c], 1e-5f * std::fabs(pixel[c]) + 1e-7f)
                  << "channel " << c << " iteration " << iteration << " at " << x << "," << y
                  << (d ? " kept" : "");
          }
        }
    }
  }
}

// Within one draw a thread keeps the wavelet's tap rows for the rows below: rows shaded
// in the rasteriser's order, split where a quad's diagonal splits them, give the bits
// of runs shaded alone, over more rows than the kept entries hold; a new draw over
// changed texels sees the change.
TEST(DenoiserKernels, TapRowsKeptThroughADrawGiveTheSameBits) {
  constexpr uint32_t kW = 600, kH = 80;
  HostTexture colourVar(kW, kH, kRGBA16F), normalDepth(kW, kH, kRGBA32F), counter(kW, kH, kR16F),
      albedo(kW, kH, kRGBA32F), additional(kW, kH, kRGBA32F);
  std::mt19937 random(9);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  auto noise = [&](uint32_t, uint32_t) {
    return swd::float4(u(random), u(random), u(random), u(random) * 0.1f);
  };
  colourVar.fill(noise);
  normalDepth.fill([&](uint32_t x, uint32_t y) {
    return surface({0, 0, 1}, 1.0f + 0.01f * float((x + y) % 7), x < 300 ? 1.0f : 2.0f);
  });
  albedo.fill([](uint32_t, uint32_t) { return swd::float4(0.8f, 0.7f, 0.6f, 1); });
  const SpatialViews v{colourVar.view(), normalDepth.view(), counter.view(),
                       albedo.view(),    additional.view(),  kPoint.state()};
  uint64_t draw = 1000;
  for (int pass = 0; pass < 2; ++pass) {
    for (MultiplyAdd arithmetic : {MultiplyAdd::fusedWhereAvailable, MultiplyAdd::separate})
      for (int iteration : {0, 1, 2, 3, 4}) {
        const SpatialConstants k{1, iteration, 5, 0.5f, 0, 0};
        ++draw;
        for (uint32_t y = 0; y < kH; ++y) {
          const uint32_t split = 37 + y * 6;  // the diagonal
          for (auto [x0, n] : {std::pair<uint32_t, uint32_t>{0, split}, {split, kW - split}}) {
            std::vector<swd::float4> kept(n), alone(n);
            spatialRun(v, k, x0, y, n, kept.data(), 0, draw, arithmetic);
            spatialRun(v, k, x0, y, n, alone.data(), 0, 0, arithmetic);
            ASSERT_EQ(std::memcmp(kept.data(), alone.data(), n * sizeof(swd::float4)), 0)
                << "pass " << pass << (arithmetic == MultiplyAdd::separate ? " separate" : "")
                << " iteration " << iteration << " row " << y << " from " << x0;
          }
        }
      }
    colourVar.fill(noise);  // the next draws read other texels
  }
}

// The temporal pass's run form reads each neighbourhood texel once for a run and shades
// lane groups whose taps line up; it must give the kernel's targets to the bit: short and
// long histories, taps off the image, other instances, turned and equal normals (equal
// ones skip the decoding), runs at the borders.
TEST(DenoiserKernels, TemporalRunIsTheKernelToTheBit) {
  constexpr uint32_t kW = 41, kH = 9;
  HostTexture history(kW, kH, kRGBA16F), moments(kW, kH, kRG16F), counter(kW, kH, kR16F),
      velocity(kW, kH, kRG32F), colour(kW, kH, kRGBA16F), previous(kW, kH, kRGBA32F),
      current(kW, kH, kRGBA32F);
  std::mt19937 random(21);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  // Now and then a texel not finite, or a firefly past what the moments' halves square.
  const float specials[] = {NAN, INFINITY, -INFINITY, 300.0f, 60000.0f};
  auto special = [&](uint32_t x, uint32_t y, uint32_t every) { return (x * 5 + y * 3) % every == 0; };
  history.fill([&](uint32_t x, uint32_t y) {
    swd::float4 c(u(random), u(random), u(random), 0.1f);
    if (special(x, y, 13)) c[int(y % 3)] = specials[x % 3];
    return c;
  });
  moments.fill([&](uint32_t x, uint32_t y) {
    return special(x, y, 17) ? swd::float4(specials[y % 3], 1, 0, 0)
                             : swd::float4(u(random), u(random), 0, 0);
  });
  counter.fill([&](uint32_t x, uint32_t y) {
    if (special(x, y, 19)) return swd::float4(NAN, 0, 0, 0);
    return swd::float4(x % 3 == 0 ? 0.0f : float(x % 9) + u(random) * 20, 0, 0, 0);
  });
  velocity.fill([&](uint32_t, uint32_t) { return swd::float4(u(random) * 6 - 3, u(random) * 4 - 2, 0, 0); });
  colour.fill([&](uint32_t x, uint32_t y) {
    swd::float4 c(u(random), u(random), u(random), 1);
    if (special(x, y, 11)) c[int(x % 3)] = specials[(x + y) % 5];
    return c;
  });
  const swd::float3 up{0, 0, 1}, tilted = swd::normalize(swd::float3{0.3f, 0.1f, 1.0f});
  current.fill([&](uint32_t x, uint32_t y) {
    return surface(x < 20 ? up : tilted, 2.0f, (x + y) % 13 == 0 ? 0.0f : 1.0f + float(x / 30));
  });
  previous.fill([&](uint32_t x, uint32_t y) {
    const swd::float3 n =
        y % 3 == 0 ? tilted : (y % 3 == 1 ? up : swd::normalize(swd::float3{u(random), 0.2f, 1.0f}));
    return surface(n, 2.0f + (x % 7 == 0 ? 0.5f : 0.01f * u(random)),
                   x % 11 == 0 ? 3.0f : 1.0f + float(x / 30));
  });
  const TemporalViews v{history.view(), moments.view(),  counter.view(), velocity.view(),
                        colour.view(),  previous.view(), current.view(), kPoint.state()};
  // Velocities between pixels, then of whole pixels (whose taps read one texel), a still
  // camera, and whole rows between columns.
  for (int motion = 0; motion < 4; ++motion) {
    if (motion > 0)
      velocity.fill([&](uint32_t, uint32_t) {
        const float dx = u(random) * 6 - 3, dy = u(random) * 4 - 2;
        return motion == 1   ? swd::float4(std::floor(dx), std::floor(dy), 0, 0)
               : motion == 2 ? swd::float4(0.0f)
                             : swd::float4(dx, std::floor(dy), 0, 0);
      });
    for (const TemporalConstants k :
         {TemporalConstants{1, 0, 0}, TemporalConstants{1, 1, 0}, TemporalConstants{0, 0, 0}})
      for (uint32_t y = 0; y < kH; ++y)
        for (auto [x0, n] : {std::pair<uint32_t, uint32_t>{0, kW}, {0, 1}, {40, 1}, {5, 17}})
          for (int lanes : {1, 4, 8}) {
            if (lanes == 8 && !__builtin_cpu_supports("avx2")) continue;
            std::vector<swd::float4> run(size_t(n) * 3);
            temporalRun(v, k, x0, y, n, run.data(), lanes);
            for (uint32_t i = 0; i < n; ++i) {
              swd::float4 pixel[3];
              temporalKernel(v, k, {swd::uint2(x0 + i, y), swd::float2(0.0f)}, pixel);
              ASSERT_EQ(std::memcmp(pixel, &run[size_t(i) * 3], sizeof pixel), 0)
                  << "motion " << motion << ", enabled " << k.enabled << ", " << lanes << " lanes at "
                  << x0 + i << "," << y;
              // Every target texel holds in its half.
              for (int t = 0; t < 3; ++t)
                for (int c = 0; c < 4; ++c) ASSERT_LE(std::fabs(pixel[t][c]), 65504.0f) << t << " " << c;
            }
          }
  }
}

// The lanes' half floats are the texel loads' to the bit, for every half.
TEST(DenoiserKernels, LaneHalfFloatsAreTheLoadersToTheBit) {
  for (uint32_t h = 0; h < 0x10000; h += simd::kLanes) {
    simd::vi in;
    for (int j = 0; j < simd::kLanes; ++j) in[j] = int32_t(h + j);
    float got[simd::kLanes];
    simd::storeu(got, simd::halfToFloat(in));
    for (int j = 0; j < simd::kLanes; ++j) {
      const float want = swd::halfToFloat(uint16_t(h + j));
      ASSERT_EQ(std::memcmp(&got[j], &want, 4), 0) << std::hex << h + j;
    }
  }
}

// Rows of texels converted once for a run are Load's texels to the bit, for every half in
// every channel of the half formats, at any start and length; the processor's conversion
// (where it has F16C) declines rows with a NaN, which Load keeps as it is.
TEST(PostRows, TexelRowsAreTheLoadersTexelsToTheBit) {
  for (auto [format, channels] : {std::pair{kRGBA16F, 4}, {kRG16F, 2}, {kR16F, 1}}) {
    const uint32_t w = 256, h = 65536 / 256 / uint32_t(channels);
    HostTexture t(w, h, format);
    for (uint32_t i = 0; i < 65536; ++i) {
      const uint16_t half = uint16_t(i);
      std::memcpy(t.bytes.data() + size_t(i) * 2, &half, 2);
    }
    TexelRows rows;
    for (auto [c0, c1] : {std::pair{0, 255}, {3, 3}, {5, 12}, {1, 254}}) {
      rows.fill(t.view(), 0, int(h) - 1, c0, c1);
      for (int r = 0; r < int(h); ++r)
        for (int c = c0; c <= c1; ++c) {
          const swd::float4 want = t.view().Load({c, r, 0});
          ASSERT_EQ(std::memcmp(&rows.at(r, c), &want, sizeof want), 0)
              << channels << " channels, texel " << c << "," << r << " of columns " << c0 << " to " << c1;
        }
    }
    if (!swd::processorHasF16C()) continue;
    std::vector<swd::float4> out(w);
    // Row 0 holds the smallest halves, no NaN; the last row the negative NaNs.
    EXPECT_TRUE(halfTexelsF16C(t.bytes.data(), int(w), channels, out.data()));
    EXPECT_FALSE(
        halfTexelsF16C(t.bytes.data() + size_t(h - 1) * t.layout.rowPitch, int(w), channels, out.data()));
  }
}

// The kernels' floor to an integer is std::floor's over the integers' range: integers and
// their neighbours, both signs, zeros, tiny and large values.
TEST(PostKernels, FloorToIntIsTheLibrarysFloor) {
  std::vector<float> values = {0.0f,        -0.0f,        1e-30f,        -1e-30f,
                               0.5f,        -0.5f,        8388607.5f,    -8388607.5f,
                               16777217.0f, -16777217.0f, 2147483520.0f, -2147483648.0f};
  for (int i = -300; i <= 300; ++i)
    for (float f : {float(i), float(i) * 0.37f, float(i) * 4099.3f})
      values.insert(values.end(), {f, std::nextafter(f, -INFINITY), std::nextafter(f, INFINITY)});
  for (float v : values) ASSERT_EQ(floorToInt(v), int(std::floor(v))) << v;
}

// The lanes' exponential against std::exp over the weights' range, to its underflow.
TEST(DenoiserKernels, LaneExponentialIsWithinAFewUlp) {
  float worst = 0.0f;
  for (float x = 0.0f; x > -87.0f; x -= 0.00137f) {
    float in[simd::kLanes], got[simd::kLanes];
    for (int j = 0; j < simd::kLanes; ++j) in[j] = x - 0.0001f * float(j);
    simd::storeu(got, simd::expNonPositive(simd::loadu(in)));
    for (int j = 0; j < simd::kLanes; ++j) {
      const float want = std::exp(in[j]);
      worst = std::max(worst, std::fabs(got[j] - want) / want);
    }
  }
  EXPECT_LT(worst, 5e-7f);
  float edge[8] = {-87.4f, -100.0f, -INFINITY, 0.0f, -0.0f, -1e-30f, NAN, -87.29f}, got[8];
  for (int j = 0; j < 8; j += simd::kLanes)
    simd::storeu(got + j, simd::expNonPositive(simd::loadu(edge + j)));
  EXPECT_EQ(got[0], 0.0f);
  EXPECT_EQ(got[1], 0.0f);
  EXPECT_EQ(got[2], 0.0f);
  EXPECT_EQ(got[3], 1.0f);
  EXPECT_EQ(got[4], 1.0f);
  EXPECT_EQ(got[5], 1.0f);
  EXPECT_TRUE(std::isnan(got[6]));
  EXPECT_NEAR(got[7], std::exp(-87.29f), 1e-6f * std::exp(-87.29f));
}

// Highlight burn takes the limit of an infinite colour: x / (1 + x) tends to 1, b x
// to infinity; large finite colours as before.
TEST(DisplayTransform, BurnOfInfiniteColourIsItsLimit) {
  struct Case {
    float v, burn, expected;
  } cases[] = {
      {INFINITY, 0.0f, 1.0f},
      {INFINITY, 0.35f, INFINITY},
      {INFINITY, 1.0f, INFINITY},
      {65504.0f, 0.0f, 65504.0f / 65505.0f},
      {65504.0f, 0.35f, 0.35f * 65504.0f + 0.65f * (65504.0f / 65505.0f)},
      {65504.0f, 1.0f, 65504.0f},
      {1e30f, 0.0f, 1.0f},
      {1e30f, 0.35f, 0.35e30f},
      {1e30f, 1.0f, 1e30f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.v << " burn " << c.burn);
    EXPECT_FLOAT_EQ(displayBurn(c.v, c.burn), c.expected);
  }
  // Shown, an infinite channel is white under every burn.
  DisplayTransformParams d{};
  d.exposure = {1, 1, 1, 0};
  for (float burn : {0.0f, 0.35f, 1.0f}) {
    d.hilightBurn = burn;
    const swd::float3 shown =
        displayTransform(swd::float3(INFINITY, 0.5f, 0.0f), d, [](uint32_t) { return swd::float3(0.0f); });
    EXPECT_GT(shown.x, 0.999f) << burn;
  }
}

TEST(PostKernels, TAAConvergesToTheMeanWithAStillCamera) {
  constexpr uint32_t kSide = 16;
  HostTexture colour(kSide, kSide, kRGBA16F), velocity(kSide, kSide, kRG16F);
  HostTexture history[2] = {{kSide, kSide, kRGBA16F}, {kSide, kSide, kRGBA16F}};
  HostTexture output(kSide, kSide, kRGBA16F);
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 0.2f);
  for (int frame = 1; frame <= 60; ++frame) {
    colour.fill([&](uint32_t, uint32_t) {
      float v = 0.6f + noise(random);
      return swd::float4(v, v, v, 1);
    });
    const int cur = frame % 2;
    TAAViews v{colour.view(), velocity.view(), history[1 - cur].view(), kPoint.state(), kBilinear.state()};
    runKernel(taaKernel, v, TAAConstants{1, frame}, {&history[cur], &output});
  }
  double sum = 0, sumSq = 0;
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x) {
      double o = output.get(x, y).x;
      sum += o;
      sumSq += o * o;
    }
  const double mean = sum / (kSide * kSide), spread = std::sqrt(sumSq / (kSide * kSide) - mean * mean);
  EXPECT_NEAR(mean, 0.6, 0.02);
  EXPECT_LT(spread, 0.2 / 3.0);
}

// A bloom pyramid over an image with one bright spot: with bloom on, only pixels near the
// spot change.
TEST(PostKernels, BloomChangesOnlyTheSurroundingsOfBrightPixels) {
  constexpr uint32_t kW = 128, kH = 96;
  HostTexture image(kW, kH, kRGBA16F);
  image.fill([](uint32_t x, uint32_t y) {
    if (x >= 30 && x < 33 && y >= 40 && y < 43) return swd::float4(20, 18, 16, 1);
    return swd::float4(0.2f + 0.5f * x / kW, 0.4f, 0.9f * y / kH, 1);
  });
  std::vector<std::unique_ptr<HostTexture>> down, up;
  uint32_t w = kW, h = kH;
  std::vector<std::pair<uint32_t, uint32_t>> levels;
  while (w > 2 || h > 2) {
    levels.push_back({w, h});
    w = std::max(w / 2, 2u);
    h = std::max(h / 2, 2u);
  }
  const int n = std::min<int>(5, int(levels.size()) - 1);
  for (auto [lw, lh] : levels) {
    down.push_back(std::make_unique<HostTexture>(lw, lh, kRGBA16F));
    up.push_back(std::make_unique<HostTexture>(lw, lh, kRGBA16F));
  }
  for (int i = 0; i < n; ++i) {
    BloomDownViews v{i == 0 ? image.view() : down[i]->view(), kPoint.state(), kBilinear.state()};
    runKernel(bloomDownKernel, v, BloomDownConstants{i, 1.0f}, {down[i + 1].get()});
  }
  for (int i = n - 1; i >= 0; --i) {
    BloomUpViews v{i == 0 ? image.view() : down[i]->view(), i + 1 == n ? down[n]->view() : up[i + 1]->view(),
                   kPoint.state(), kBilinear.state()};
    runKernel(bloomUpKernel, v, BloomUpConstants{0.5f}, {up[i].get()});
  }
  int changedNear = 0;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const bool changed = up[0]->get(x, y).x != image.get(x, y).x;
      const float dx = float(x) - 31.0f, dy = float(y) - 41.0f;
      const bool near = dx * dx + dy * dy < 80.0f * 80.0f;
      if (!near) {
        EXPECT_FALSE(changed) << x << "," << y;
      }
      changedNear += changed;
    }
  EXPECT_GT(changedNear, 100);
}

// The final pass grades with the table the loader made, as the CPU evaluation does.
// The combine pass's run form converts the rows it reads once; it must give the kernel's
// targets to the bit, with the denoisers' image or the raw one, blending to a frozen image
// or not, for runs of any length and position.
TEST(PostKernels, CombineRunIsTheKernelToTheBit) {
  constexpr uint32_t kW = 37, kH = 5;
  HostTexture denoised(kW, kH, kRGBA16F), raw(kW, kH, kRGBA16F), frozen(kW, kH, kRGBA16F),
      velocity(kW, kH, kRG32F);
  std::mt19937 random(29);
  std::uniform_real_distribution<float> u(-1.0f, 2.0f);
  // Now and then a channel not a number, infinite or past the half range.
  const float specials[] = {NAN, INFINITY, -INFINITY, 65504.0f, -65504.0f};
  for (HostTexture* t : {&denoised, &raw, &frozen, &velocity})
    t->fill([&](uint32_t x, uint32_t y) {
      swd::float4 c(u(random), u(random), u(random), u(random));
      if ((x + 3 * y) % 7 == 0) c[int(x % 3)] = specials[(x + y) % 5];
      return c;
    });
  const CombineViews v{denoised.view(), velocity.view(), {}, {}, {}, {}, raw.view(),
                       frozen.view(),   kPoint.state()};
  for (int enabled : {1, 0})
    for (float blend : {0.0f, 0.4f, 1.5f}) {
      const CombineConstants k{enabled, blend};
      for (uint32_t y = 0; y < kH; ++y)
        for (auto [x0, n] : {std::pair<uint32_t, uint32_t>{0, kW}, {3, 13}, {36, 1}}) {
          std::vector<swd::float4> run(2 * n);
          combineRun(v, k, x0, y, n, run.data());
          for (uint32_t i = 0; i < n; ++i) {
            swd::float4 pixel[2];
            combineKernel(v, k, {swd::uint2(x0 + i, y), swd::float2(0.0f)}, pixel);
            ASSERT_EQ(std::memcmp(pixel, &run[2 * i], sizeof pixel), 0)
                << "enabled " << enabled << ", blend " << blend << " at " << x0 + i << "," << y;
            // What the passes after it read is finite and in the half range.
            for (int c = 0; c < 3; ++c) ASSERT_LE(std::fabs(pixel[0][c]), 65504.0f);
          }
        }
    }
}

// The composition's run form samples the rows of a run once; it must give the kernel's
// pixels to the bit: blending the overlay and the gizmos or not, marked active pixels (a
// maximum filter left to the sampler), coordinates off the pixel centres and past the
// borders, runs of any length and position.
TEST(PostKernels, ComposeRunIsTheKernelToTheBit) {
  constexpr uint32_t kW = 45, kH = 9;
  constexpr DXGI_FORMAT kRGBA8 = DXGI_FORMAT_R8G8B8A8_UNORM;
  HostTexture image(kW, kH, kRGBA8), overlay(kW, kH, kRGBA8), gizmos(kW, kH, kRGBA8),
      noise(kW, kH, DXGI_FORMAT_R32_FLOAT);
  std::mt19937 random(23);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (HostTexture* t : {&image, &overlay, &gizmos, &noise})
    t->fill([&](uint32_t, uint32_t) { return swd::float4(u(random), u(random), u(random), u(random)); });
  const HostSampler linear(D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT),
      maximum(D3D12_FILTER_MAXIMUM_MIN_LINEAR_MAG_MIP_POINT);
  const ComposeViews v{image.view(),  overlay.view(), noise.view(),
                       gizmos.view(), linear.state(), maximum.state()};
  for (int flags = 0; flags < 8; ++flags) {
    const ComposeConstants k{flags & 1, (flags >> 2) & 1, (flags >> 1) & 1, 0.5f};
    for (uint32_t y = 0; y < kH; ++y)
      for (auto [x0, n] : {std::pair<uint32_t, uint32_t>{0, kW}, {3, 13}, {44, 1}})
        for (float jitter : {0.0f, 1e-4f, -0.37f}) {
          std::vector<swd::float2> uvs(n);
          for (uint32_t i = 0; i < n; ++i)
            uvs[i] = {(float(x0 + i) + 0.5f + jitter) / float(kW), (float(y) + 0.5f - jitter) / float(kH)};
          std::vector<swd::float4> run(n);
          composeRun(v, k, x0, y, n, uvs.data(), run.data());
          for (uint32_t i = 0; i < n; ++i) {
            swd::float4 pixel;
            composeKernel(v, k, {swd::uint2(x0 + i, y), uvs[i]}, &pixel);
            ASSERT_EQ(std::memcmp(&pixel, &run[i], sizeof pixel), 0)
                << "flags " << flags << ", jitter " << jitter << " at " << x0 + i << "," << y;
          }
        }
  }
}

// The final pass's run form takes the exposure's scale and the source row once; it must
// give the kernel's pixels to the bit: with and without overscan, burn, exposure and a
// colour table, debug views, colours below the sRGB knee, negative, infinite and NaN.
TEST(PostKernels, FinalRunIsTheKernelToTheBit) {
  constexpr uint32_t kW = 53, kH = 7;
  std::vector<swd::float3> entries;
  for (int i = 0; i < 27; ++i)
    entries.push_back({float(i % 3) * 0.45f, float(i / 3 % 3) * 0.3f + 0.05f, 1.0f - float(i / 9) * 0.4f});
  swd::Descriptor lutView{};
  lutView.kind = swd::DescriptorKind::Srv;
  lutView.dimension = swd::ViewDimension::Buffer;
  lutView.stride = 12;
  lutView.count = entries.size();
  lutView.data = reinterpret_cast<uint8_t*>(entries.data());
  HostTexture source(kW, kH, kRGBA16F), albedo(kW, kH, kRGBA32F);
  std::mt19937 random(17);
  std::uniform_real_distribution<float> u(-0.2f, 3.0f);
  source.fill([&](uint32_t x, uint32_t y) {
    if (x == 5 && y == 2) return swd::float4(NAN, INFINITY, -INFINITY, 1);
    return swd::float4(u(random), u(random) * 0.002f, u(random), 1);
  });
  albedo.fill([&](uint32_t, uint32_t) { return swd::float4(u(random), u(random), u(random), 1); });
  FinalViews v{};
  v.tex = source.view();
  v.texAlbedo = albedo.view();
  v.lutData = swd::StructuredBuffer<swd::float3>(&lutView);
  v.point = kPoint.state();
  v.bilinear = kBilinear.state();
  for (uint32_t overscan : {0u, 2u})
    for (float burn : {1.0f, 0.3f})
      for (int table : {0, 1})
        for (int debug : {int(kDebugNone), int(kDebugAlbedo), int(kDebugDepth)}) {
          FinalConstants k{};
          k.overscan[0] = overscan, k.overscan[1] = overscan / 2;
          k.hilightBurn = burn;
          k.shouldApplyLUT = table;
          k.lutAmount = 0.75f;
          k.lutIs3D = 1;
          k.lutSideSize = 3;
          k.lutDomainMin = {0, 0, 0, 0};
          k.lutCubeSideInv = {2, 2, 2, 0};
          k.exposure = {1.0f, 0.9f, 1.1f, burn < 1.0f ? 1.5f : 0.0f};
          k.debugTextureId = debug;
          for (uint32_t y = 0; y < kH; ++y)
            for (auto [x0, n] : {std::pair<uint32_t, uint32_t>{0, kW}, {3, 13}, {52, 1}}) {
              std::vector<swd::float2> uvs(n);
              for (uint32_t i = 0; i < n; ++i)
                uvs[i] = {(float(x0 + i) + 0.5f) / float(kW), (float(y) + 0.5f) / float(kH)};
              std::vector<swd::float4> run(n);
              finalRun(v, k, x0, y, n, uvs.data(), run.data());
              for (uint32_t i = 0; i < n; ++i) {
                swd::float4 pixel;
                finalKernel(v, k, {swd::uint2(x0 + i, y), uvs[i]}, &pixel);
                ASSERT_EQ(std::memcmp(&pixel, &run[i], sizeof pixel), 0)
                    << "overscan " << overscan << ", burn " << burn << ", table " << table << ", debug "
                    << debug << " at " << x0 + i << "," << y;
              }
            }
        }
}

TEST(PostKernels, FinalPassAppliesTheTableAsTheLoaderEvaluatesIt) {
  zedx::ColorLUT lut;
  std::string path = ::testing::TempDir() + "final_grade.cube";
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "LUT_3D_SIZE 5\n");
    for (int b = 0; b < 5; ++b)
      for (int g = 0; g < 5; ++g)
        for (int r = 0; r < 5; ++r)
          std::fprintf(f, "%f %f %f\n", 0.1 + 0.8 * (g / 4.0), 0.2 + 0.5 * (r / 4.0) * (b / 4.0),
                       1.0 - b / 4.0);
    std::fclose(f);
  }
  ASSERT_TRUE(zedx::loadLUTFile(lut, path.c_str(), zedx::kLUTSpaceLinear));
  std::vector<swd::float3> entries;
  for (const auto& e : lut.entries) entries.push_back({e.r, e.g, e.b});
  swd::Descriptor lutView{};
  lutView.kind = swd::DescriptorKind::Srv;
  lutView.dimension = swd::ViewDimension::Buffer;
  lutView.stride = 12;
  lutView.count = entries.size();
  lutView.data = reinterpret_cast<uint8_t*>(entries.data());

  constexpr uint32_t kSide = 32;
  HostTexture source(kSide, kSide, kRGBA16F), target(kSide, kSide, DXGI_FORMAT_R8G8B8A8_UNORM);
  source.fill(
      [](uint32_t x, uint32_t y) { return swd::float4(x / 31.0f, y / 31.0f, (x * y % 31) / 31.0f, 1); });
  FinalViews v{};
  v.tex = source.view();
  v.lutData = swd::StructuredBuffer<swd::float3>(&lutView);
  v.point = kPoint.state();
  v.bilinear = kBilinear.state();
  FinalConstants k{};
  k.hilightBurn = 1.0f;
  k.shouldApplyLUT = 1;
  k.lutAmount = 1.0f;
  k.lutIs3D = lut.is3D;
  k.lutSideSize = lut.side;
  k.lutDomainMin = {lut.domainMin[0], lut.domainMin[1], lut.domainMin[2], 0};
  k.lutCubeSideInv = {lut.scale[0], lut.scale[1], lut.scale[2], 0};
  k.exposure = {1, 1, 1, 0};
  runKernel(finalKernel, v, k, {&target});
  float worst = 0;
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x) {
      swd::float4 s = source.get(x, y);
      float encoded[3] = {s.x, s.y, s.z};
      zedx::linearToSrgb(encoded);
      float graded[3];
      zedx::evaluateLUT(lut, encoded, graded);
      swd::float4 t = target.get(x, y);
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::fabs(t[c] - std::clamp(graded[c], 0.0f, 1.0f)));
    }
  EXPECT_LE(worst, 1.0f / 255.0f);
}

// A render smaller than a tile still has one tile, which sees every pixel.
// The motion blur's run form shades lane groups of pixels; it must give the kernel's
// values to the bit: still and moving tiles, samples past the borders, samples in front
// and behind, a NaN tile and an infinite velocity, runs of any length and position;
// velocities at random, and regions moving as one (whose samples move as fast as their
// centres) beside still ones; alone and with the rows kept through a draw.
TEST(PostKernels, MotionBlurRunIsTheKernelToTheBit) {
  constexpr uint32_t kW = 90, kH = 20, kTile = 8;
  uint64_t draw = 5000;
  for (DXGI_FORMAT velocityFormat : {kRG32F, kRG16F})
    for (bool asOne : {false, true}) {
      HostTexture velocity(kW, kH, velocityFormat), tiles(12, 3, kRG16F), colour(kW, kH, kRGBA16F),
          normalDepth(kW, kH, kRGBA32F);
      std::mt19937 random(11);
      std::uniform_real_distribution<float> u(-1.0f, 1.0f);
      velocity.fill([&](uint32_t x, uint32_t y) {
        if (x == 40 && y == 7) return swd::float4(INFINITY, 0, 0, 0);
        if (asOne) return x < 50 ? swd::float4(5.5f, -2.25f, 0, 0) : swd::float4(0.0f);
        return swd::float4(u(random) * 12.0f, u(random) * 6.0f, 0, 0);
      });
      tiles.fill([&](uint32_t x, uint32_t y) {
        if (x == 3 && y == 1) return swd::float4(NAN, 1, 0, 0);
        if ((x + y) % 4 == 0) return swd::float4(0.1f, 0.2f, 0, 0);  // still
        return swd::float4(u(random) * 20.0f, u(random) * 10.0f, 0, 0);
      });
      colour.fill(
          [&](uint32_t, uint32_t) { return swd::float4(u(random) + 1, u(random) + 1, u(random) + 1, 1); });
      normalDepth.fill([&](uint32_t, uint32_t) { return swd::float4(0, 0, 2.0f + u(random), 1); });
      const MotionBlurViews v{velocity.view(), tiles.view(), colour.view(), normalDepth.view(),
                              kBilinear.state()};
      for (const MotionBlurConstants k :
           {MotionBlurConstants{0.5f, 30.0f, kTile}, MotionBlurConstants{0.01f, 30.0f, kTile},
            MotionBlurConstants{2.0f, 60.0f, kTile}}) {
        draw += 16;  // a draw for these constants and textures
        for (uint32_t y = 0; y < kH; ++y)
          for (auto [x0, n] : {std::pair<uint32_t, uint32_t>{0, kW}, {3, 13}, {85, 5}, {7, 1}, {30, 17}}) {
            for (int lanes : {4, 8}) {
              if (lanes == 8 && !__builtin_cpu_supports("avx2")) continue;
              std::vector<swd::float4> run(n), kept(n);
              motionBlurRun(v, k, x0, y, n, run.data(), lanes);
              // Within a draw, with the rows kept from the runs before.
              motionBlurRun(v, k, x0, y, n, kept.data(), lanes, draw + uint64_t(lanes));
              ASSERT_EQ(std::memcmp(run.data(), kept.data(), n * sizeof(swd::float4)), 0)
                  << lanes << " lanes, exposure " << k.exposureTime << ", rows kept through a draw, row " << y
                  << " from " << x0;
              for (uint32_t i = 0; i < n; ++i) {
                swd::float4 pixel;
                motionBlurKernel(v, k, {swd::uint2(x0 + i, y), swd::float2(0.0f)}, &pixel);
                ASSERT_EQ(std::memcmp(&pixel, &run[i], sizeof pixel), 0)
                    << lanes << " lanes, exposure " << k.exposureTime << (asOne ? ", moving as one" : "")
                    << " at " << x0 + i << "," << y << ": " << pixel.x << " vs " << run[i].x;
              }
            }
          }
      }
    }
}

// The run forms of the bloom passes and TAA take the pixels' texture coordinates
// as the rasteriser interpolates them; they must give the kernels' values to the bit:
// levels of odd sizes, coordinates off the pixel centres, history past the borders,
// runs of any length and position, and a wrapping sampler they leave to the kernel.
TEST(PostKernels, BloomAndTAARunsAreTheKernelsToTheBit) {
  constexpr uint32_t kW = 77, kH = 23;
  HostTexture large(kW, kH, kRGBA16F), small(kW / 2, kH / 2, kRGBA16F), velocity(kW, kH, kRG16F);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  large.fill([&](uint32_t, uint32_t) { return swd::float4(u(random), u(random), u(random), 1); });
  small.fill([&](uint32_t x, uint32_t) {
    return swd::float4(u(random) * 4, x % 5 == 0 ? 0.0f : u(random), u(random), 1);
  });
  // A level as large as the image puts samples on texel centres (weights of zero),
  // beside a texel of infinities that a zero weight must leave out.
  HostTexture twin(kW, kH, kRGBA16F);
  twin.fill([&](uint32_t x, uint32_t y) {
    return x == 9 && y == 5 ? swd::float4(INFINITY, -INFINITY, 1, 1)
                            : swd::float4(u(random), u(random), 0.5f, 1);
  });
  velocity.fill([&](uint32_t x, uint32_t y) {
    if (x == 3 && y == 4) return swd::float4(NAN, 0, 0, 0);
    return swd::float4((u(random) - 0.5f) * 30.0f, (u(random) - 0.5f) * 10.0f, 0, 0);
  });
  HostSampler wrapping(D3D12_FILTER_MIN_MAG_MIP_LINEAR);
  wrapping.d.sampler.AddressU = D3D12_TEXTURE_ADDRESS_MODE_WRAP;
  for (const HostSampler* sampler : {&kBilinear, const_cast<const HostSampler*>(&wrapping)}) {
    const BloomUpViews bloom{large.view(), small.view(), kPoint.state(), sampler->state()};
    const BloomUpViews bloomTwin{large.view(), twin.view(), kPoint.state(), sampler->state()};
    const TAAViews taa{large.view(), velocity.view(), small.view(), kPoint.state(), sampler->state()};
    for (uint32_t y = 0; y < kH; ++y)
      for (auto [x0, n] : {std::pair<uint32_t, uint32_t>{0, kW}, {3, 13}, {70, 7}, {7, 1}, {30, 17}})
        for (float jitter : {0.0f, 1e-4f, -0.37f}) {
          std::vector<swd::float2> uvs(n);
          for (uint32_t i = 0; i < n; ++i)
            uvs[i] = {(float(x0 + i) + 0.5f + jitter) / float(kW),
                      (float(y) + 0.5f - jitter * 0.5f) / float(kH)};
          std::vector<swd::float4> bloomRun(n), taaRunOut(2 * n), downRun(n), twinRun(n);
          const BloomDownViews down{small.view(), kPoint.state(), sampler->state()};
          const BloomDownConstants downK{int(y % 2), 0.6f};
          bloomDownRun(down, downK, x0, y, n, uvs.data(), downRun.data());
          bloomUpRun(bloom, BloomUpConstants{0.7f}, x0, y, n, uvs.data(), bloomRun.data());
          bloomUpRun(bloomTwin, BloomUpConstants{0.7f}, x0, y, n, uvs.data(), twinRun.data());
          taaRun(taa, TAAConstants{1, 5}, x0, y, n, uvs.data(), taaRunOut.data());
          for (uint32_t i = 0; i < n; ++i) {
            const PassPixel p{swd::uint2(x0 + i, y), uvs[i]};
            swd::float4 b, t[2];
            bloomUpKernel(bloom, BloomUpConstants{0.7f}, p, &b);
            taaKernel(taa, TAAConstants{1, 5}, p, t);
            ASSERT_EQ(std::memcmp(&b, &bloomRun[i], sizeof b), 0) << "bloom at " << x0 + i << "," << y;
            bloomUpKernel(bloomTwin, BloomUpConstants{0.7f}, p, &b);
            ASSERT_EQ(std::memcmp(&b, &twinRun[i], sizeof b), 0)
                << "bloom of a twin at " << x0 + i << "," << y;
            bloomDownKernel(down, downK, p, &b);
            ASSERT_EQ(std::memcmp(&b, &downRun[i], sizeof b), 0) << "bloom down at " << x0 + i << "," << y;
            ASSERT_EQ(std::memcmp(t, &taaRunOut[2 * i], sizeof t), 0) << "TAA at " << x0 + i << "," << y;
          }
        }
  }
}

// The tile maximum's run form reads half velocities eight at a time; it must give the
// kernel's tiles to the bit: the first of equally long velocities in row order (across
// lanes, rows and the columns past the last group of eight), none longer than 0, NaN and
// infinite velocities, last tiles that take the columns and rows the division leaves.
TEST(PostKernels, TileMaxRunIsTheKernelToTheBit) {
  for (auto [w, h, tile] : {std::tuple{93u, 45u, 8u}, {40u, 16u, 40u}, {7u, 5u, 40u}, {130u, 70u, 40u}}) {
    HostTexture velocity(w, h, kRG16F);
    std::mt19937 random(w);
    std::uniform_int_distribution<int> pick(0, 9);
    velocity.fill([&](uint32_t x, uint32_t y) {
      switch (pick(random)) {
        case 0:
          return swd::float4(3, 4, 0, 0);  // as long as the next three
        case 1:
          return swd::float4(-4, 3, 0, 0);
        case 2:
          return swd::float4(0, -5, 0, 0);
        case 3:
          return swd::float4(5, -0.0f, 0, 0);
        case 4:
          return swd::float4(NAN, 1, 0, 0);
        case 5:
          return swd::float4(0, 0, 0, 0);
        case 6:
          return (x + y) % 13 == 0 ? swd::float4(-INFINITY, 2, 0, 0) : swd::float4(-0.0f, 0, 0, 0);
        default:
          return swd::float4(float(int(x % 7) - 3), float(int(y % 5) - 2) * 0.5f, 0, 0);
      }
    });
    const TileMaxViews v{velocity.view(), kBilinear.state()};
    const TileMaxConstants k{tile};
    const uint32_t tilesX = std::max(w / tile, 1u), tilesY = std::max(h / tile, 1u);
    for (uint32_t y = 0; y < tilesY; ++y) {
      std::vector<swd::float4> run(tilesX + 1);
      tileMaxRun(v, k, 0, y, tilesX + 1, run.data());  // one past the last tile as well
      for (uint32_t x = 0; x <= tilesX; ++x) {
        swd::float4 pixel;
        tileMaxKernel(v, k, {swd::uint2(x, y), swd::float2(0.0f)}, &pixel);
        ASSERT_EQ(std::memcmp(&pixel, &run[x], sizeof pixel), 0)
            << w << " x " << h << " in tiles of " << tile << ", tile " << x << "," << y << ": " << pixel.x
            << "," << pixel.y << " vs " << run[x].x << "," << run[x].y;
      }
    }
    // Only zero-length velocities: none is taken.
    velocity.fill([](uint32_t x, uint32_t) { return swd::float4(x % 2 ? -0.0f : 0.0f, 0, 0, 0); });
    swd::float4 none;
    const swd::float4 zero(0.0f);
    tileMaxRun(v, k, 0, 0, 1, &none);
    EXPECT_EQ(std::memcmp(&none, &zero, sizeof none), 0);
  }
}

TEST(PostKernels, TileMaximumOfARenderSmallerThanATile) {
  HostTexture velocity(30, 20, kRG16F), tiles(1, 1, kRG16F);
  velocity.fill([](uint32_t x, uint32_t y) {
    return (x == 29 && y == 19) ? swd::float4(-6, 2, 0, 0) : swd::float4(1, 0, 0, 0);
  });
  runKernel(tileMaxKernel, TileMaxViews{velocity.view(), kBilinear.state()}, TileMaxConstants{40}, {&tiles});
  EXPECT_FLOAT_EQ(tiles.get(0, 0).x, -6.0f);
  EXPECT_FLOAT_EQ(tiles.get(0, 0).y, 2.0f);
}

}  // namespace
}  // namespace post
