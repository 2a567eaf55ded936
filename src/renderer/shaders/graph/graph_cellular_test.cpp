// Cellular and simplex noise of the noise module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "renderer/scene/scene_tables_static.h"
#include "renderer/shaders/graph/graph_noise.h"
#include "renderer/shaders/graph/testing/eval_bed.h"

namespace zedx::graph {
namespace {

using swd::float3;

// The cumulative Poisson table the builder writes for a density.
std::vector<float> poisson(double density) {
  // Densities below 0.05 are raised to it. Entry k is the chance of at most k points: for density
  // 1 the table starts 0.368, 0.736, 0.920.
  const double l = std::max(density, 0.05), e = std::exp(l);
  std::vector<float> c(11);
  double sum = 0, fact = 1;
  for (int k = 0; k <= 10; ++k) {
    if (k > 0) fact *= k;
    sum += std::pow(l, k) / (e * fact);
    c[size_t(k)] = float(sum);
  }
  // The chance of more than ten points is folded into the last entry, so the table ends at exactly
  // 1 whatever the rounding.
  c[10] = 1.0f;
  return c;
}

// F1, F2 and F3 over every point of the 9 x 9 x 9 cells around p.
std::tuple<float, float, float> bruteForce(const float3& p, const std::vector<float>& c) {
  float d1 = INFINITY, d2 = INFINITY, d3 = INFINITY;
  const int cx = int(std::floor(p.x)), cy = int(std::floor(p.y)), cz = int(std::floor(p.z));
  // A point within 3 of p is at most three cells away on each axis, so four cells leave a ring to
  // spare for the distances the tests compare exactly.
  for (int x = cx - 4; x <= cx + 4; ++x)
    for (int y = cy - 4; y <= cy + 4; ++y)
      for (int z = cz - 4; z <= cz + 4; ++z)
        for (int k = 0, n = cellPointCount(x, y, z, c.data(), int32_t(c.size())); k < n; ++k) {
          float3 q = cellPoint(x, y, z, k);
          float d = swd::dot(q - p, q - p);
          // The three smallest squared distances stay sorted, shifted from the far end so that
          // none is lost: 1, 4, 9 with a new 2 becomes 1, 2, 4. A tie with d1 lands in d2, so
          // points at equal distances count separately.
          if (d < d1) {
            d3 = d2;
            d2 = d1;
            d1 = d;
          } else if (d < d2) {
            d3 = d2;
            d2 = d;
          } else if (d < d3) {
            d3 = d;
          }
        }
  return {std::sqrt(d1), std::sqrt(d2), std::sqrt(d3)};
}

TEST(CellularNoise, TheBuiltInCubesAreTheScenesTable) {
  ZE::Table<int32_t, 0> scene;
  buildClosestNeighboursTable(scene);
  ASSERT_EQ(scene.count(), kNeighbourCubes * 4);
  const int32_t* ours = builtinNeighbourCubes();
  for (int i = 0; i < kNeighbourCubes * 4; ++i) ASSERT_EQ(ours[i], scene[i]) << i;
}

TEST(CellularNoise, MatchesABruteForceSearch) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coord(-300.0f, 300.0f);
  ZE::Table<int32_t, 0> scene;
  buildClosestNeighboursTable(scene);
  for (double density : {0.05, 0.3, 1.0, 3.0}) {
    const std::vector<float> c = poisson(density);
    // Counts the points compared exactly, so the test cannot pass by meeting only the cap.
    int exact = 0;
    for (int i = 0; i < 3000; ++i) {
      const float3 p(coord(rng), coord(rng), coord(rng));
      const CellularHit h = cellular(p, c.data(), 11, scene.items());
      const CellularHit h3 = cellular3(p, c.data(), 11, scene.items());
      ASSERT_LE(h.f1, h.f2);
      ASSERT_LE(h3.f2, h3.f3);
      auto [b1, b2, b3] = bruteForce(p, c);
      // Within three cells the search is exact; past them both answer the cap.
      if (b2 <= 3.0f) {
        ++exact;
        ASSERT_NEAR(h.f1, b1, 2e-4f) << density << " at " << p.x << " " << p.y << " " << p.z;
        ASSERT_NEAR(h.f2, b2, 2e-4f) << density;
        // Asking for a third distance must not change the first two or the id, hence equality
        // without a tolerance.
        ASSERT_EQ(h3.f1, h.f1);
        ASSERT_EQ(h3.f2, h.f2);
        ASSERT_EQ(h3.id, h.id);
      } else {
        EXPECT_GE(h.f2, 3.0f - 2e-4f);
      }
      if (b3 <= 3.0f) {
        ASSERT_NEAR(h3.f3, b3, 2e-4f) << density;
      }
    }
    // Even at 0.05 points a cell, a ball of radius 3 has the volume of about 113 cells and holds
    // 5.7 points on average, so two are nearly always in reach.
    EXPECT_GT(exact, 2000) << density;
  }
}

// The search walks the table it is given: a bound buffer is the one read, and entries
// outside the 7 x 7 x 7 cubes are passed over rather than followed.
TEST(CellularNoise, SearchesTheGivenTable) {
  const std::vector<float> c = poisson(1.0);
  std::vector<int32_t> own(builtinNeighbourCubes(), builtinNeighbourCubes() + 4 * kNeighbourCubes);
  // Only the cell itself: F1 is that cell's nearest point or the cap.
  std::vector<int32_t> alone(4 * kNeighbourCubes, 0);
  // Entry 0 stays four zeros, the cell itself. The others share its zero offsets and rely on the
  // 100 in their fourth word to be left out; visiting the same cell again would count its points
  // twice.
  for (int i = 1; i < kNeighbourCubes; ++i) alone[size_t(4 * i + 3)] = 100;
  std::vector<int32_t> wild = own;
  // Entries with a positive fourth word get an x offset near INT32_MAX. Adding a cell index such
  // as 1000 to one would overflow, so they have to be rejected before the sum.
  for (int i = 0; i < kNeighbourCubes; ++i)
    if (wild[size_t(4 * i + 3)] > 0) wild[size_t(4 * i)] = INT32_MAX - i;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coord(-1.6e7f, 1.6e7f);
  int differ = 0;
  for (int i = 0; i < 500; ++i) {
    // Even rounds take x over the whole range, just short of 2^24 = 16777216; odd rounds scale it
    // to within 16, as y and z are in both.
    const float3 p(coord(rng) * (i % 2 ? 1e-6f : 1.0f), coord(rng) * 1e-6f, coord(rng) * 1e-6f);
    const CellularHit a = cellular(p, c.data(), 11, own.data()), b = cellular(p, c.data(), 11, nullptr);
    ASSERT_EQ(a.f1, b.f1);
    ASSERT_EQ(a.f2, b.f2);
    const CellularHit l = cellular(p, c.data(), 11, alone.data());
    ASSERT_GE(l.f1, a.f1);
    // Counts how often the one-cell table changes F2, which shows that the bound table is read and
    // not the built-in one.
    differ += l.f2 != a.f2;
    const CellularHit w = cellular3(p, c.data(), 11, wild.data());
    ASSERT_TRUE(std::isfinite(w.f1) && std::isfinite(w.f3));
    ASSERT_GE(w.f1, a.f1);
  }
  EXPECT_GT(differ, 400);
}

TEST(CellularNoise, TheSearchStopsEarly) {
  const std::vector<float> c = poisson(1.0);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> coord(-50.0f, 50.0f);
  int64_t total = 0;
  for (int i = 0; i < 1000; ++i) {
    int32_t searched = 0;
    cellular(float3(coord(rng), coord(rng), coord(rng)), c.data(), 11, nullptr, &searched);
    EXPECT_GT(searched, 0);
    total += searched;
  }
  EXPECT_LT(total / 1000, 120);  // far fewer than the 343 cubes
}

TEST(CellularNoise, PointCountsFollowTheProbabilities) {
  for (double density : {0.5, 1.0, 2.5}) {
    const std::vector<float> c = poisson(density);
    std::vector<int> seen(11, 0);
    const int cells = 40000;
    // The remainder and quotient by 200 visit each cell of a 200 x 200 slab once.
    for (int i = 0; i < cells; ++i) seen[size_t(cellPointCount(i % 200, i / 200, 17, c.data(), 11))]++;
    // Chi-squared over the counts expected at least 5 times, the rest pooled.
    double chi = 0, pooledSeen = 0, pooledWant = 0;
    int bins = 0;
    for (int k = 0; k <= 10; ++k) {
      // Neighbouring cumulative entries differ by the chance of exactly k points. At density 1, k
      // = 6 expects about 20 cells and stands alone, while k = 7 expects about 3 and is pooled.
      const double want = cells * (c[size_t(k)] - (k ? c[size_t(k - 1)] : 0.0f));
      if (want >= 5) {
        chi += (seen[size_t(k)] - want) * (seen[size_t(k)] - want) / want;
        ++bins;
      } else {
        pooledSeen += seen[size_t(k)];
        pooledWant += want;
      }
    }
    if (pooledWant > 0) {
      // The divisor is kept to at least 1, so one stray cell cannot blow up the sum when almost
      // none are expected.
      chi += (pooledSeen - pooledWant) * (pooledSeen - pooledWant) / std::max(pooledWant, 1.0);
      ++bins;
    }
    // Well beyond the 0.999 quantile for up to 10 degrees of freedom (29.6).
    EXPECT_LT(chi, 30.0) << density << " over " << bins << " bins";
  }
}

TEST(CellularNoise, DefinedForEveryInput) {
  const std::vector<float> c = poisson(1.0);
  // 3e38 does not fit an int32_t and 1e9 is past where floats have fractions, so both strain the
  // step from position to cell.
  for (float v : {NAN, INFINITY, -INFINITY, 3e38f, -3e38f, 1e9f}) {
    const CellularHit h = cellular(float3(v, 0.5f, v), c.data(), 11);
    EXPECT_TRUE(std::isfinite(h.f1) && std::isfinite(h.f2));
    EXPECT_LE(h.f1, h.f2);
  }
  // No table: one point per cell.
  EXPECT_EQ(cellPointCount(1, 2, 3, nullptr, 0), 1);
}

TEST(SimplexNoise, ContinuousBoundedAndFinite) {
  GradientNoise n(testing::sceneNoiseTable());
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coord(-1000.0f, 1000.0f);
  double sum = 0, sumAbs = 0;
  const float h = 1e-3f;
  for (int i = 0; i < 100000; ++i) {
    const float3 p(coord(rng), coord(rng), coord(rng));
    const float v = n.simplex(p);
    ASSERT_TRUE(std::isfinite(v));
    ASSERT_LE(std::fabs(v), 1.0f);
    sum += v;
    sumAbs += std::fabs(v);
    // The step is about 1.7e-3 long and may change the value by 0.0401 at most; a larger jump
    // between neighbouring simplices fails here.
    const float3 q = p + float3(h, -h, h);
    ASSERT_LE(std::fabs(n.simplex(q) - v), 40.0f * h + 1e-4f) << p.x << " " << p.y << " " << p.z;
  }
  EXPECT_NEAR(sum / 100000, 0.0, 0.02);
  EXPECT_GT(sumAbs / 100000, 0.1);  // not flat
  for (float v : {NAN, INFINITY, -INFINITY}) EXPECT_EQ(n.simplex(float3(v, 1.5f, 0.2f)), 0.0f);
  EXPECT_TRUE(std::isfinite(n.simplex(float3(1e30f, -1e30f, 7.0f))));
  // Continuous where the lattice indices wrap.
  for (float x : {255.999f, 256.0f, 511.99f, -256.0f})
    EXPECT_NEAR(n.simplex(float3(x, 3.3f, 1.7f)), n.simplex(float3(x + 1e-3f, 3.3f, 1.7f)), 0.05f) << x;
  EXPECT_EQ(GradientNoise().simplex(float3(0.3f)), 0.0f);
}

}  // namespace
}  // namespace zedx::graph
