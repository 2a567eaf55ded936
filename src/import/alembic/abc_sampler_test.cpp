/*
 * Tests the sampler base through a small concrete vector sampler, using archives built in memory.
 * A fixture writes one vector property with two samples at chosen times and opens it; each test
 * then calls init once and checks the blend flag, the weight, the element count or the values. The
 * number of samples fetched comes from a counter on the archive builder, which shows when the
 * second sample was left alone.
 */
#include "import/alembic/abc_sampler.h"

#include <gtest/gtest.h>

#include "import/alembic/format/memory/memory_archive.h"
#include "import/alembic/samplers.h"

namespace {

using namespace Alembic::AbcGeom;
using Alembic::AbcCoreMemory::MemoryArchive;

class TestVectorSampler : public VectorSampler, public AbcSampler<V3fTPTraits> {
 public:
  uint64_t getCount() const override { return count(); }
  Imath::V3f getValue(int32_t i) const override {
    // Without blending the second sample may be null or shorter than the first, so b falls back to
    // a and the second pointer is not dereferenced.
    const V3f& a = (*firstSample())[static_cast<std::size_t>(i)];
    const V3f b = blend() ? (*secondSample())[static_cast<std::size_t>(i)] : a;
    return {mix(a.x, b.x), mix(a.y, b.y), mix(a.z, b.z)};
  }
};

// Each component gets a different multiple, so swapped components would show. The value 2 gives
// (2, 4, 8), and a quarter of the way from zero that is (0.5, 1, 2), exact in float.
std::vector<V3f> points(std::size_t count, float value) {
  return std::vector<V3f>(count, V3f(value, 2 * value, 4 * value));
}

// Two samples of one vector property "v", at the given times.
struct TwoSamples {
  TwoSamples(double firstTime, double secondTime, std::size_t firstCount, std::size_t secondCount) {
    const uint32_t sampling = builder.addTimeSampling(
        TimeSampling(TimeSamplingType(TimeSamplingType::kAcyclic), {firstTime, secondTime}));
    builder.top()
        .addChild("o")
        .properties()
        .addArray<V3fTPTraits>("v", {}, sampling)
        .addSample(points(firstCount, 0.0f))
        .addSample(points(secondCount, 2.0f));
    archive = builder.open();
    property = IV3fArrayProperty(archive.getTop().getChild("o").getProperties(), "v");
  }
  // Declared first and so destroyed last, after the archive and the property opened from it.
  MemoryArchive builder;
  IArchive archive;
  IV3fArrayProperty property;
};

TEST(AbcSampler, BlendsTwoSamplesOfEqualSize) {
  TwoSamples samples(0.0, 1.0, 3, 3);
  TestVectorSampler sampler;
  sampler.init(AlembicReadSettings{}, 0.25, true, samples.property);
  EXPECT_EQ(sampler.blend(), 1);
  EXPECT_DOUBLE_EQ(sampler.weight(), 0.25);
  ASSERT_EQ(sampler.getCount(), 3u);
  EXPECT_EQ(sampler.getValue(2), Imath::V3f(0.5f, 1.0f, 2.0f));
}

TEST(AbcSampler, SamplesOfDifferentSizeAreNotBlended) {
  TwoSamples samples(0.0, 1.0, 10, 12);
  TestVectorSampler sampler;
  // Both samples are fetched here, but 10 and 12 elements cannot be paired, so the first sample
  // stands alone while the weight keeps its 0.25.
  sampler.init(AlembicReadSettings{}, 0.25, true, samples.property);
  EXPECT_EQ(sampler.blend(), 0);
  EXPECT_DOUBLE_EQ(sampler.weight(), 0.25);
  EXPECT_EQ(sampler.getCount(), 10u);
  EXPECT_EQ(sampler.getValue(9), Imath::V3f(0, 0, 0));
}

TEST(AbcSampler, TheSecondSampleIsReadOnlyWhenItChangesTheResult) {
  struct Case {
    const char* what;
    double t;
    bool blend;
    uint64_t reads;
  };
  // Samples 1000 s apart: 0.0002 s after the first is a weight of 2e-7.
  const Case cases[] = {
      {"blending, weight below 1e-6", 0.0002, true, 1},
      {"blending, weight above 1e-6", 1.0, true, 2},
      {"not blending", 1.0, false, 1},
      {"on a sample", 0.0, true, 1},
  };
  for (const Case& c : cases) {
    TwoSamples samples(0.0, 1000.0, 3, 3);
    // Taken after the fixture has opened the archive, so the difference counts only what init
    // fetches.
    const uint64_t before = samples.builder.sampleReads();
    TestVectorSampler sampler;
    sampler.init(AlembicReadSettings{}, c.t, c.blend, samples.property);
    EXPECT_EQ(samples.builder.sampleReads() - before, c.reads) << c.what;
    EXPECT_EQ(sampler.blend(), c.reads == 2 ? 1 : 0) << c.what;
  }
}

// Both properties make init return before it assigns anything, so the defaults of a new sampler
// are what is checked.
TEST(AbcSampler, NothingIsReadFromAnInvalidOrEmptyProperty) {
  MemoryArchive builder;
  builder.top().addChild("o").properties().addArray<V3fTPTraits>("empty");
  IArchive archive = builder.open();
  for (const IV3fArrayProperty& property :
       {IV3fArrayProperty(), IV3fArrayProperty(archive.getTop().getChild("o").getProperties(), "empty")}) {
    TestVectorSampler sampler;
    sampler.init(AlembicReadSettings{}, 0.0, true, property);
    EXPECT_EQ(sampler.getCount(), 0u);
    EXPECT_EQ(sampler.blend(), 0);
    EXPECT_FALSE(sampler.firstSample());
    EXPECT_FALSE(sampler.secondSample());
  }
}

TEST(BlendComponent, WeightsAreNarrowedBeforeTheSinglePrecisionSum) {
  // One third has no exact float form, so the expected sum must narrow both weights the same way
  // to compare equal.
  const double weight = 1.0 / 3.0;
  const float expected = 3.0f * static_cast<float>(1.0 - weight) + 6.0f * static_cast<float>(weight);
  EXPECT_EQ(blendComponent(3.0f, 6.0f, weight), expected);
  EXPECT_EQ(blendComponent(2.0f, 4.0f, 0.5), 3.0f);
  EXPECT_EQ(blendComponent(2.0f, 4.0f, 0.0), 2.0f);
}

}  // namespace
