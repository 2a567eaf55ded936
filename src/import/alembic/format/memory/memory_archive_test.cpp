/*
 * Exercises the in-memory builder through the public reading interface: build an archive, open it
 * and compare what the readers return. The cases cover names and values read back, repeated
 * samples, samples that do not fit their type, and the computed digests.
 */
#include "import/alembic/format/memory/memory_archive.h"

#include <gtest/gtest.h>

#include "import/alembic/format/abc/abc.h"

using namespace Alembic::Abc;
using Alembic::AbcCoreMemory::MemoryArchive;
using Alembic::Util::Exception;

namespace {

TEST(MemoryArchive, ObjectsPropertiesAndSamplesReadBack) {
  MemoryArchive builder("built");
  const uint32_t sampling = builder.addTimeSampling(AbcA::TimeSampling(0.5, 1.0));
  auto& mesh = builder.top().addChild("mesh", AbcA::MetaData());
  mesh.properties()
      .addArray<P3fTPTraits>("P", {}, sampling)
      .addSample(std::vector<V3f>{{1, 2, 3}, {4, 5, 6}});
  mesh.properties().addScalar<StringTPTraits>("label").addStrings({"hello"});

  IArchive archive = builder.open();
  IObject object = archive.getTop().getChild("mesh");
  ASSERT_TRUE(object.valid());
  EXPECT_EQ(object.getFullName(), "/mesh");
  IP3fArrayProperty positions(object.getProperties(), "P");
  ASSERT_TRUE(positions.valid());
  // The sampling was made with spacing 0.5 and start 1.0, so sample 0 lies at 1.0.
  EXPECT_EQ(positions.getTimeSampling()->getSampleTime(0), 1.0);
  P3fArraySamplePtr sample = positions.getValue();
  ASSERT_EQ(sample->size(), 2u);
  EXPECT_EQ((*sample)[1], V3f(4, 5, 6));
  EXPECT_EQ(IStringProperty(object.getProperties(), "label").getValue(), "hello");
}

TEST(MemoryArchive, RepeatedSamplesAreStoredOnceAndCounted) {
  MemoryArchive builder;
  auto compound = builder.top().addChild("a").properties();
  compound.addScalar<Int32TPTraits>("same").addValue(7).addValue(7).addValue(7);
  // Samples 1 and 2 are equal here, so index 2 has to be answered from the sample stored for index
  // 1.
  compound.addScalar<Int32TPTraits>("tail").addValue(1).addValue(2).addValue(2);
  IArchive archive = builder.open();
  ICompoundProperty properties = archive.getTop().getChild("a").getProperties();
  IInt32Property same(properties, "same");
  IInt32Property tail(properties, "tail");
  EXPECT_TRUE(same.isConstant());
  EXPECT_FALSE(tail.isConstant());
  // Taking the difference leaves out whatever was read before this point.
  const uint64_t before = builder.sampleReads();
  EXPECT_EQ(tail.getValue(ISampleSelector(index_t(2))), 2);
  EXPECT_EQ(tail.getValue(ISampleSelector(index_t(0))), 1);
  EXPECT_EQ(builder.sampleReads() - before, 2u);
}

// Two floats are 8 bytes, which cannot be split into 12-byte V3f values, so the array check in
// open() throws before a reader exists.
TEST(MemoryArchive, SamplesThatDoNotFitTheirTypeFailToOpen) {
  MemoryArchive builder;
  builder.top().addChild("a").properties().addArray<V3fTPTraits>("v").addSample(std::vector<float>{1, 2});
  EXPECT_THROW(builder.open(), Exception);
}

// An object's own name does not enter its properties digest, so "one" and "two" agree, while
// "three" differs by a single value.
TEST(MemoryArchive, IdenticalPropertiesGiveIdenticalDigests) {
  MemoryArchive builder;
  for (const char* name : {"one", "two"})
    builder.top().addChild(name).properties().addArray<Int32TPTraits>("n").addSample(
        std::vector<int32_t>{1, 2});
  builder.top().addChild("three").properties().addArray<Int32TPTraits>("n").addSample(
      std::vector<int32_t>{1, 3});
  IObject top = builder.open().getTop();
  Alembic::Util::Digest one, two, three;
  ASSERT_TRUE(top.getChild("one").getPropertiesHash(one));
  ASSERT_TRUE(top.getChild("two").getPropertiesHash(two));
  ASSERT_TRUE(top.getChild("three").getPropertiesHash(three));
  EXPECT_EQ(one, two);
  EXPECT_NE(one, three);
}

}  // namespace
