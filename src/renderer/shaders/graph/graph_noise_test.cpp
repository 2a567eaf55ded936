// Gradient noise over the scene's noise table, and the jitter table of placed
// mapped textures.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "renderer/shaders/graph/graph_layout.h"
#include "renderer/shaders/graph/testing/eval_bed.h"
#include "renderer/textures/testing/texture_files.h"
#include "renderer/textures/testing/texture_testing.h"

namespace zedx::graph {
namespace {

using swd::float3;

TEST(GradientNoise, ZeroOnTheLattice) {
  GradientNoise n(testing::sceneNoiseTable());
  for (int x = -300; x <= 300; x += 7)
    for (int y = -20; y <= 20; y += 3)
      for (int z : {-257, -1, 0, 1, 255, 256, 100000})
        EXPECT_EQ(n.noise(float3(float(x), float(y), float(z))), 0.0f) << x << " " << y << " " << z;
}

TEST(GradientNoise, RepeatsEvery256) {
  GradientNoise n(testing::sceneNoiseTable());
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-40.0f, 40.0f);
  float largest = 0.0f;
  for (int i = 0; i < 2000; ++i) {
    // Fractions of a few bits, which survive the shift by 256 exactly.
    float3 p(std::round(d(rng) * 64) / 64, std::round(d(rng) * 64) / 64, std::round(d(rng) * 64) / 64);
    float v = n.noise(p);
    largest = std::fmax(largest, std::fabs(v));
    EXPECT_EQ(v, n.noise(p + float3(256.0f, 0.0f, 0.0f)));
    EXPECT_EQ(v, n.noise(p + float3(0.0f, -256.0f, 512.0f)));
  }
  // It is noise, not zero, and stays about within [-1, 1].
  EXPECT_GT(largest, 0.2f);
  EXPECT_LT(largest, 1.5f);
}

TEST(GradientNoise, StaysFinite) {
  GradientNoise n(testing::sceneNoiseTable());
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float x : {0.5f, -1e30f, 1e30f, 3.4e38f, -3.4e38f, 1e-40f, inf, -inf, nan}) {
    float3 p(x, 0.25f, -x);
    EXPECT_TRUE(std::isfinite(n.noise(p))) << x;
    EXPECT_TRUE(std::isfinite(n.fbm(p, 16.0f))) << x;
    EXPECT_TRUE(std::isfinite(n.turbulence(p, 1e9f))) << x;
    EXPECT_TRUE(std::isfinite(n.fbm(p, nan))) << x;
  }
  EXPECT_EQ(n.noise(float3(nan, 0.5f, 0.5f)), 0.0f);
  // Without a table there is no noise.
  EXPECT_EQ(GradientNoise().noise(float3(0.3f, 0.4f, 0.5f)), 0.0f);
}

TEST(GradientNoise, OctavesAddHalvedNoise) {
  GradientNoise n(testing::sceneNoiseTable());
  float3 p(1.3f, 2.7f, 0.4f);
  EXPECT_EQ(n.fbm(p, 1.0f), n.noise(p));
  EXPECT_FLOAT_EQ(n.fbm(p, 2.0f), n.noise(p) + 0.5f * n.noise(p * 2.0f));
  EXPECT_FLOAT_EQ(n.fbm(p, 1.5f), n.noise(p) + 0.25f * n.noise(p * 2.0f));
  EXPECT_FLOAT_EQ(n.turbulence(p, 2.0f), std::fabs(n.noise(p)) + 0.5f * std::fabs(n.noise(p * 2.0f)));
  EXPECT_EQ(n.fbm(p, 0.0f), 0.0f);
}

// A placed bitmap draws its jitter from the table its node carries: changing one
// entry moves the texture in exactly that entry's cell.
// The four-lane noise answers noise() of each point, for points on and off the lattice,
// negative, beyond 2^24 and not finite, mixed in one call; the octave sums built on it
// answer the sequential sum.
TEST(GradientNoise, FourLanesAnswerEachPointsNoise) {
  GradientNoise n(testing::sceneNoiseTable());
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> coord(-600.0f, 600.0f);
  const std::vector<float3> special = {{0, 0, 0},       {-1, 3, 255},       {-0.5f, -1e-8f, 256.5f},
                                       {3e7f, 1, 2},    {1, -5e9f, 0.25f},  {inf, 0, 0},
                                       {0, nan, 1},     {1e-30f, -inf, 2},  {16777215.5f, 0.5f, 0}};
  for (int i = 0; i < 20000; ++i) {
    float3 p[4];
    for (int l = 0; l < 4; ++l)
      p[l] = i % 7 == 0 && l == i % 4 ? special[size_t(i / 7) % special.size()]
                                      : float3(coord(rng), coord(rng), coord(rng));
    float out[4];
    n.noise4(p, out);
    for (int l = 0; l < 4; ++l) ASSERT_EQ(out[l], n.noise(p[l])) << p[l].x << " " << p[l].y << " " << p[l].z;
  }
  for (float octaves : {1.0f, 2.5f, 4.0f, 7.0f, 16.0f}) {
    const float3 p(coord(rng), coord(rng), coord(rng));
    float sum = 0, amplitude = 1, frequency = 1;
    for (int k = 0; float(k) < octaves; ++k) {
      sum += std::fmin(octaves - float(k), 1.0f) * amplitude * n.noise(p * frequency);
      amplitude *= 0.5f;
      frequency *= 2.0f;
    }
    EXPECT_EQ(n.fbm(p, octaves), sum) << octaves;
  }
}

// The prepared table answers what the plain table does, lane by lane and for the
// octaves' frequencies, on the lattice's edges, past 2^24 and for a table whose words
// are not a permutation nor finite gradients; equal contents share one preparation.
TEST(GradientNoise, PreparedTableAnswersThePlainTable) {
  std::vector<uint32_t> odd(testing::sceneNoiseTable(), testing::sceneNoiseTable() + kNoiseTableWords);
  odd[3] = 0xFFFFFF07u;  // not a permutation value
  odd[256 + 3 * 7 + 1] = std::bit_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN());
  odd[256 + 3 * 9] = std::bit_cast<uint32_t>(3e38f);
  const NoiseLattice* scene = prepareNoiseLattice(testing::sceneNoiseTable());
  ASSERT_NE(scene, nullptr);
  EXPECT_TRUE(scene->tame);
  std::vector<uint32_t> copy(testing::sceneNoiseTable(), testing::sceneNoiseTable() + kNoiseTableWords);
  EXPECT_EQ(prepareNoiseLattice(copy.data()), scene);
  EXPECT_EQ(prepareNoiseLattice(nullptr), nullptr);
  const NoiseLattice* oddLattice = prepareNoiseLattice(odd.data());
  ASSERT_NE(oddLattice, nullptr);
  EXPECT_NE(oddLattice, scene);
  EXPECT_FALSE(oddLattice->tame);

  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> coord(-300.0f, 300.0f);
  std::uniform_int_distribution<int> cell(-300, 300);
  for (const uint32_t* table : {testing::sceneNoiseTable(), static_cast<const uint32_t*>(odd.data())}) {
    const GradientNoise plain(table), prepared(table, prepareNoiseLattice(table));
    for (int i = 0; i < 20000; ++i) {
      float3 p[4];
      for (int l = 0; l < 4; ++l) {
        switch ((i + l) % 5) {
          case 0: p[l] = float3(coord(rng), coord(rng), coord(rng)); break;
          case 1: p[l] = float3(float(cell(rng)), coord(rng), float(cell(rng))); break;  // on cell faces
          case 2: p[l] = float3(coord(rng), coord(rng), 0.0f); break;
          case 3: p[l] = float3(float(cell(rng)) + 0.5f, -1e-9f, 255.999f); break;
          default: p[l] = float3(coord(rng), coord(rng), coord(rng)); break;
        }
      }
      if (i % 97 == 0) p[i % 4] = i % 2 ? float3(2e7f, 0.5f, 1.0f) : float3(0.5f, i % 3 ? nan : inf, 0.0f);
      float a[4], b[4];
      prepared.noise4(p, a);
      plain.noise4(p, b);
      for (int l = 0; l < 4; ++l) {
        ASSERT_EQ(a[l], b[l]) << p[l].x << " " << p[l].y << " " << p[l].z;
        ASSERT_EQ(a[l], plain.noise(p[l]));
      }
      const swd::float4 frequency(1.0f, 3.0f, 9.0f, 27.0f);
      prepared.octaves4(p[0], frequency.x, frequency.y, frequency.z, frequency.w, a);
      for (int l = 0; l < 4; ++l)
        ASSERT_EQ(a[l], plain.noise(float3(p[0].x * frequency[l], p[0].y * frequency[l], p[0].z * frequency[l])));
    }
  }
}

// TexNoise's octaves answer the one-at-a-time sum of noise() in octave order, for every
// octave count (a last group of one to four lanes), with and without inflection, over
// the plain and the prepared table, on surface points (z faces), off them, past 2^24 in
// some octave and not finite.
TEST(GradientNoise, WeightedOctavesAnswerTheOctaveByOctaveSum) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> coord(-300.0f, 300.0f), unit(0.0f, 1.0f);
  const uint32_t* table = testing::sceneNoiseTable();
  const GradientNoise plain(table), prepared(table, prepareNoiseLattice(table));
  for (int i = 0; i < 6000; ++i) {
    float3 p(coord(rng), coord(rng), i % 3 == 0 ? coord(rng) : 0.0f);
    if (i % 97 == 0) p.y = 3e6f;  // past 2^24 from some octave on
    if (i % 89 == 0) p.x = nan;
    const int32_t octaves = 1 + i % 16;
    const bool inflect = i % 5 == 0;
    const float frequency = 0.1f + unit(rng) * 4.0f, frequencyRatio = 1.0f + unit(rng) * 2.0f;
    const float amplitude = (i % 7 == 0 ? -1.0f : 1.0f) * (0.1f + unit(rng)),
                amplitudeRatio = unit(rng) - 0.25f;
    float sum = 0.0f, norm = 0.0f, a = amplitude, f = frequency;
    for (int32_t k = 0; k < octaves; ++k) {
      float v = plain.noise(float3(p.x * f, p.y * f, p.z * f));
      if (inflect) v = 2.0f * std::fabs(v) - 1.0f;
      sum += a * v;
      norm += std::fabs(a);
      a *= amplitudeRatio;
      f *= frequencyRatio;
    }
    for (const GradientNoise* n : {&plain, &prepared}) {
      const GradientNoise::Octaves o = n->weightedOctaves(p.x, p.y, p.z, octaves, frequency, frequencyRatio,
                                                          amplitude, amplitudeRatio, inflect);
      ASSERT_EQ(o.sum, sum) << i << ": " << p.x << " " << p.y << " " << p.z << ", " << octaves << " octaves";
      ASSERT_EQ(o.norm, norm) << i;
    }
  }
}

// The wide lanes give the SSE2 lanes' bits (zero signs included), for points, octaves
// and TexNoise's weighted octaves: points inside cells, on cell faces of z (four lanes
// at once, the near face alone), wrapping at 255, near 2^24, negative and -0, over the
// scene's table and over one whose gradients are not tame.
TEST(GradientNoise, WideLanesGiveTheSse2LanesBits) {
  if (!noiseWideLanes()) GTEST_SKIP() << "no wide lanes on this processor";
  std::vector<uint32_t> odd(testing::sceneNoiseTable(), testing::sceneNoiseTable() + kNoiseTableWords);
  odd[256 + 3 * 11 + 2] = std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity());
  odd[256 + 3 * 40] = std::bit_cast<uint32_t>(-3e38f);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coord(-600.0f, 600.0f), unit(0.0f, 1.0f);
  std::uniform_int_distribution<int> cell(-600, 600);
  struct Sample {
    float3 p[4];
    swd::float4 frequency;
  };
  std::vector<Sample> samples;
  for (int i = 0; i < 40000; ++i) {
    Sample s;
    const int kind = i % 6;
    for (int l = 0; l < 4; ++l) {
      s.frequency[l] = kind == 5 ? unit(rng) * 64.0f : float(1 << (l + i % 3));
      switch (kind) {
        case 0: s.p[l] = float3(coord(rng), coord(rng), coord(rng)); break;
        case 1: s.p[l] = float3(coord(rng), coord(rng), float(cell(rng))); break;  // a z face in every lane
        case 2: s.p[l] = float3(coord(rng), coord(rng), l == 3 ? 0.5f : 0.0f); break;  // one lane off the face
        case 3: s.p[l] = float3(255.0f + unit(rng), -unit(rng), l == 0 ? -0.0f : 255.999f + float(l)); break;
        case 4: s.p[l] = float3(16777000.0f + coord(rng), -16777000.0f, float(cell(rng)) * 0.25f); break;
        default: s.p[l] = float3(coord(rng) * 0.01f, l == 1 ? -0.0f : coord(rng) * 0.01f, l == 2 ? -0.0f : 0.0f); break;
      }
    }
    samples.push_back(s);
  }
  auto bits = [](const float (&v)[4]) {
    return std::vector<uint32_t>{std::bit_cast<uint32_t>(v[0]), std::bit_cast<uint32_t>(v[1]),
                                 std::bit_cast<uint32_t>(v[2]), std::bit_cast<uint32_t>(v[3])};
  };
  for (const uint32_t* table : {testing::sceneNoiseTable(), static_cast<const uint32_t*>(odd.data())}) {
    const GradientNoise n(table, prepareNoiseLattice(table));
    auto run = [&](bool wide) {
      setNoiseWideLanes(wide);
      std::vector<std::vector<uint32_t>> out;
      for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        float a[4], b[4];
        n.noise4(s.p, a);
        n.octaves4(s.p[0], s.frequency.x, s.frequency.y, s.frequency.z, s.frequency.w, b);
        // TexNoise's four octaves from the same point, with and without inflection.
        const GradientNoise::Octaves o =
            n.weightedOctaves(s.p[0].x, s.p[0].y, s.p[0].z, 4, s.frequency.x, 1.5f + s.frequency.w * 0.01f,
                              1.0f - s.frequency.y * 0.01f, 0.5f, i % 3 == 0);
        const float c[4] = {o.sum, o.norm, 0.0f, 0.0f};
        out.push_back(bits(a));
        out.push_back(bits(b));
        out.push_back(bits(c));
      }
      return out;
    };
    const auto narrow = run(false), wide = run(true);
    ASSERT_TRUE(noiseWideLanes());
    for (size_t i = 0; i < narrow.size(); ++i) {
      const Sample& s = samples[i / 3];
      static const char* kWhat[3] = {"points from ", "octaves of ", "weighted octaves of "};
      ASSERT_EQ(wide[i], narrow[i]) << kWhat[i % 3] << s.p[0].x << " " << s.p[0].y << " " << s.p[0].z
                                    << " (sample " << i / 3 << ")";
    }
  }
}

TEST(JitterCache, OneEntryMovesExactlyItsCell) {
  zedx::testing::TextureBed textures(0);
  testing::EvalBed bed(textures.manager.get());
  std::string png = zedx::testing::writePng("graph_jitter.png", 2, 2, [](unsigned, unsigned) { return 0xFF808080u; });
  bed.textures.f = [](int32_t, const swd::float2& uv) { return swd::float4(uv.x, uv.y, 0.0f, 1.0f); };
  ASSERT_EQ(bed.parse("BitmapBuffer buf { file = \"" + png + "\"; }\n"
                      "UVWGenChannel ch { uvw_channel = 1; }\n"
                      "TexBitmap t { bitmap = buf; uvwgen = ch; placement_type = 2; jitter = 1; "
                      "u = 0; v = 0; w = 0.5; h = 0.5; }\n"),
            0);
  testing::CompiledGraph g = bed.compile("t");
  ASSERT_GE(g.first, 0);
  // The MappedTexture record and its table.
  int32_t at = g.first, table = -1, entries = 0;
  while (at < int32_t(g.words.size()) && g.words[size_t(at)] != -1) {
    if (g.words[size_t(at)] == GraphLayout::MappedTexture::kTypeId) {
      entries = g.words[size_t(at + GraphLayout::MappedTexture::jitter_cache.at)];
      table = at + g.words[size_t(at + GraphLayout::MappedTexture::jitter_cache.at + 1)];
    }
    at += g.words[size_t(at + 1)];
  }
  ASSERT_GE(table, 0) << "no placed mapping in the graph";
  ASSERT_EQ(entries, 128);
  auto grid = [&](const testing::CompiledGraph& graph) {
    std::vector<swd::float4> out;
    for (int j = 0; j < 32; ++j)
      for (int i = 0; i < 32; ++i)
        out.push_back(bed.eval(graph, testing::planeContext((i + 0.5f) / 4.0f, (j + 0.5f) / 4.0f)));
    return out;
  };
  const std::vector<swd::float4> before = grid(g);
  for (int32_t k : {0, 9, 63}) {
    testing::CompiledGraph flipped = g;
    float& ju = reinterpret_cast<float&>(flipped.words[size_t(table + 2 * k)]);
    ju += 0.125f;
    const std::vector<swd::float4> after = grid(flipped);
    int changed = 0;
    for (int j = 0; j < 32; ++j)
      for (int i = 0; i < 32; ++i) {
        const int cell = (i / 4) * 8 + (j / 4);
        const bool moved = before[size_t(j * 32 + i)].x != after[size_t(j * 32 + i)].x ||
                           before[size_t(j * 32 + i)].y != after[size_t(j * 32 + i)].y;
        EXPECT_EQ(moved, cell == k) << "entry " << k << " point " << i << "," << j;
        changed += moved;
      }
    EXPECT_EQ(changed, 16) << "entry " << k;
  }
}

}  // namespace
}  // namespace zedx::graph
