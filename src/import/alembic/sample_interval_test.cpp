/*
 * Checks findSampleInterval with a table of lookups on samples one second apart, then once on
 * uneven times. A result is two sample selectors and a weight: the first selector names the sample
 * to read, the second the upper end of the interval, and the weight is the signed distance from
 * the first sample in units of the spacing. In the table's rows of weight 0 both selectors name
 * the one held sample.
 */
#include "import/alembic/sample_interval.h"

#include <gtest/gtest.h>

namespace {

using Alembic::AbcCoreAbstract::TimeSampling;

// Uniform samples at 0, 1, 2, ... seconds.
const auto kSecondSteps = std::make_shared<TimeSampling>(1.0, 0.0);

struct IntervalCase {
  const char* what;
  uint64_t samples;
  double t;
  int32_t sampleMode;
  bool blend;
  // Expected first selector: an index, or (index -1) a time.
  Alembic::Util::index_t firstIndex;
  double firstTime;
  Alembic::Util::index_t secondIndex;
  // Negative when the first selector names the later sample: at 0.25 with sample 1 chosen it is
  // 0.25 - 1 = -0.75.
  double weight;
};

TEST(FindSampleInterval, CasesOfTheLookup) {
  const IntervalCase cases[] = {
      // Outside the samples the sample is held (weight 0): nothing moves along its velocity.
      {"one sample, after it, not blending", 1, 2.0, 0, false, 0, 0, 0, 0.0},
      {"one sample, after it, blending", 1, 2.0, 0, true, 0, 0, 0, 0.0},
      {"a count of 0 is one sample", 0, 2.0, 0, false, 0, 0, 0, 0.0},
      {"between, blending", 2, 0.25, 0, true, 0, 0, 1, 0.25},
      {"between, later sample", 2, 0.25, 0, false, 1, 0, 1, -0.75},
      {"between, nearer sample", 2, 0.25, 1, false, -1, 0.0, 1, 0.25},
      {"between, nearer sample of a tie", 2, 0.5, 1, false, -1, 0.0, 1, 0.5},
      {"between, nearer sample is the later", 2, 0.75, 1, false, -1, 1.0, 1, -0.25},
      {"nearly on the later sample, not blending", 2, 0.99995, 0, false, 1, 0, 1, 0.0},
      {"nearly on the later sample, blending", 2, 0.99995, 0, true, 1, 0, 1, 0.0},
      {"just after a sample", 2, 0.00005, 0, false, 0, 0, 0, 0.0},
      {"just after a sample, blending", 2, 0.00005, 0, true, 0, 0, 0, 0.0},
      {"before the first, not blending", 2, -0.5, 0, false, 0, 0, 0, 0.0},
      {"before the first, blending", 2, -0.5, 0, true, 0, 0, 0, 0.0},
      {"after the last, not blending", 2, 3.0, 0, false, 1, 0, 1, 0.0},
      {"after the last, nearer sample mode", 2, 3.0, 1, false, 1, 0, 1, 0.0},
      {"after the last, blending", 2, 3.0, 1, true, 1, 0, 1, 0.0},
  };
  for (const IntervalCase& c : cases) {
    const SampleInterval interval =
        findSampleInterval(AlembicReadSettings{c.sampleMode, 255}, c.t, c.blend, kSecondSteps, c.samples);
    EXPECT_EQ(interval.first.getRequestedIndex(), c.firstIndex) << c.what;
    // A selector made from a time reports index -1, so its time and rounding rule are compared
    // instead; in the other rows firstTime is not looked at.
    if (c.firstIndex < 0) {
      EXPECT_EQ(interval.first.getRequestedTime(), c.firstTime) << c.what;
      EXPECT_EQ(interval.first.getRequestedTimeIndexBias(), Alembic::Abc::ISampleSelector::kNearIndex)
          << c.what;
    }
    EXPECT_EQ(interval.second.getRequestedIndex(), c.secondIndex) << c.what;
    // This comparison tolerates only a few units in the last place, so the rows at 0.99995 and
    // 0.00005 pass only with the weight snapped to 0.
    EXPECT_DOUBLE_EQ(interval.weight, c.weight) << c.what;
  }
}

TEST(FindSampleInterval, AcyclicTimesUseTheirOwnSpacing) {
  using Alembic::AbcCoreAbstract::TimeSamplingType;
  auto acyclic = std::make_shared<TimeSampling>(TimeSamplingType(TimeSamplingType::kAcyclic),
                                                std::vector<double>{0.0, 0.5, 2.0});
  // 1.25 lies between 0.5 and 2.0, giving (1.25 - 0.5) / (2.0 - 0.5) = 0.5.
  SampleInterval interval = findSampleInterval(AlembicReadSettings{}, 1.25, true, acyclic, 3);
  EXPECT_EQ(interval.first.getRequestedIndex(), 1);
  EXPECT_EQ(interval.second.getRequestedIndex(), 2);
  EXPECT_DOUBLE_EQ(interval.weight, 0.5);
}

}  // namespace
