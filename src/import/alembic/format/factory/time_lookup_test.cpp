// Floor, ceiling and nearest lookups over the four samplings of mesh_animated.abc: on a
// sample, within the 1e-5 s tolerance of one, between two, before the first, after the last.
#include <gtest/gtest.h>

#include "import/alembic/format/factory/i_factory.h"
#include "import/alembic/format/geom/abc_geom.h"

using namespace Alembic::AbcGeom;

namespace {

// Still on a sample: 4e-6 s lies inside the 1e-5 s tolerance, so a time shifted by this much
// either way must resolve to the same index.
constexpr double kWithin = 0.4e-5;
// Three times the tolerance, so the time falls between samples, yet far below 0.01 s, the smallest
// gap in the table, so the neighbour stays out of reach.
constexpr double kOutside = 3e-5;

TEST(TimeLookup, FloorCeilAndNearOverTheReferenceSamplings) {
  IArchive archive = Alembic::AbcCoreFactory::IFactory().getArchive(std::string(PROSKET_ALEMBIC_DATA) +
                                                                    "/mesh_animated.abc");
  ASSERT_EQ(archive.getNumTimeSamplings(), 4u);
  // Row s lists the times expected of time sampling s; row 2 repeats its pair 0 and 0.01 s shifted
  // by 1/24 s.
  const std::vector<std::vector<double>> expectedTimes = {
      {0.0}, {1 / 24.0, 2 / 24.0, 3 / 24.0}, {0.0, 0.01, 1 / 24.0, 1 / 24.0 + 0.01}, {0.0, 0.5, 2.0}};
  for (uint32_t s = 0; s < 4; ++s) {
    TimeSamplingPtr sampling = archive.getTimeSampling(s);
    const std::vector<double>& times = expectedTimes[s];
    const auto n = static_cast<index_t>(times.size());
    // Stops on a mismatch, because n is the sample count passed to each lookup below.
    ASSERT_EQ(archive.getMaxNumSamplesForTimeSamplingIndex(s), s == 2 ? 4 : n) << s;
    for (index_t i = 0; i < n; ++i) {
      const double t = times[static_cast<std::size_t>(i)];
      EXPECT_NEAR(sampling->getSampleTime(i), t, 1e-12) << s << " " << i;
      for (double on : {t, t + kWithin, t - kWithin}) {
        EXPECT_EQ(sampling->getFloorIndex(on, n).first, i) << s << " floor on " << on;
        EXPECT_EQ(sampling->getCeilIndex(on, n).first, i) << s << " ceil on " << on;
        EXPECT_EQ(sampling->getNearIndex(on, n).first, i) << s << " near on " << on;
      }
      // The last sample has no successor, so these checks cover the n - 1 gaps.
      if (i + 1 < n) {
        const double next = times[static_cast<std::size_t>(i + 1)];
        EXPECT_EQ(sampling->getFloorIndex(t + kOutside, n).first, i) << s;
        EXPECT_EQ(sampling->getCeilIndex(t + kOutside, n).first, i + 1) << s;
        EXPECT_EQ(sampling->getFloorIndex(next - kOutside, n).first, i) << s;
        EXPECT_EQ(sampling->getCeilIndex(next - kOutside, n).first, i + 1) << s;
        // Nearest changes sides halfway: between 0.5 and 2 s, 0.4 of the gap is 1.1 s and goes to
        // 0.5, while 0.6 is 1.4 s and goes to 2.
        EXPECT_EQ(sampling->getNearIndex(t + 0.4 * (next - t), n).first, i) << s;
        EXPECT_EQ(sampling->getNearIndex(t + 0.6 * (next - t), n).first, i + 1) << s;
      }
    }
    // Outside the sampled range all three lookups clamp, even floor before the first sample and
    // ceiling after the last: for row 3, -1 s gives index 0 and 3 s gives index 2.
    for (auto lookup :
         {&TimeSampling::getFloorIndex, &TimeSampling::getCeilIndex, &TimeSampling::getNearIndex}) {
      EXPECT_EQ(((*sampling).*lookup)(times.front() - 1.0, n), std::make_pair(index_t(0), times.front()))
          << s;
      auto last = ((*sampling).*lookup)(times.back() + 1.0, n);
      EXPECT_EQ(last.first, n - 1) << s;
      EXPECT_NEAR(last.second, times.back(), 1e-12) << s;
    }
  }
}

TEST(TimeLookup, SelectorsReadTheSampleTheLookupNames) {
  IArchive archive = Alembic::AbcCoreFactory::IFactory().getArchive(std::string(PROSKET_ALEMBIC_DATA) +
                                                                    "/mesh_animated.abc");
  IObject heterogeneous = archive.getTop().getChild("heterogeneous");
  IPolyMeshSchema mesh = IPolyMesh(heterogeneous).getSchema();
  EXPECT_EQ(mesh.getTopologyVariance(), kHeterogenousTopology);
  // The point count tells which sample was read, since it differs in all three.
  struct Case {
    double t;
    ISampleSelector::TimeIndexBias bias;
    std::size_t points;
  };
  // Acyclic samples at 0, 0.5 and 2 s hold 3, 6 and 9 points.
  const Case cases[] = {
      {1.0, ISampleSelector::kFloorIndex, 6}, {1.0, ISampleSelector::kCeilIndex, 9},
      {1.0, ISampleSelector::kNearIndex, 6},  {1.5, ISampleSelector::kNearIndex, 9},
      {-3.0, ISampleSelector::kCeilIndex, 3}, {0.5 - kWithin, ISampleSelector::kFloorIndex, 6}};
  // At 1 s the neighbours are 0.5 and 2 s away in time by 0.5 and 1 s, so nearest reads 6 points;
  // at 1.5 s the distances swap and it reads 9. The last case lies just before 0.5 s, where floor
  // must snap forward to 6 points instead of falling back to 3.
  for (const Case& c : cases)
    EXPECT_EQ(mesh.getValue(ISampleSelector(c.t, c.bias)).getPositions()->size(), c.points)
        << c.t << " " << c.bias;
}

}  // namespace
