/*
 * Checks which stored properties a typed property class accepts and which values it then reads.
 * The first test calls the static match functions on hand-built headers, with no archive involved.
 * The other two store samples through an in-memory archive builder, open it as an archive and read
 * through typed properties, so they cover the path from stored sample to typed value.
 */
#include "import/alembic/format/abc/typed_properties.h"

#include <gtest/gtest.h>

#include "import/alembic/format/memory/memory_archive.h"

using namespace Alembic::Abc;

namespace {

// The default type is an array; passing kScalarProperty changes the kind and nothing else, so a
// rejection can be put down to the kind alone.
AbcA::PropertyHeader arrayHeader(PlainOldDataType pod, uint8_t extent, const char* interpretation,
                                 AbcA::PropertyType type = AbcA::kArrayProperty) {
  AbcA::MetaData metaData;
  // An empty interpretation leaves the key out of the metadata instead of storing an empty value.
  if (*interpretation) metaData.set("interpretation", interpretation);
  return AbcA::PropertyHeader("p", type, metaData, AbcA::DataType(pod, extent),
                              std::make_shared<AbcA::TimeSampling>());
}

struct MatchCase {
  const char* what;
  AbcA::PropertyHeader header;
  bool (*matches)(const AbcA::PropertyHeader&, SchemaInterpMatching);
  SchemaInterpMatching matching;
  bool expected;
};

TEST(TypedArrayPropertyMatches, PodExtentAndInterpretation) {
  const auto point = arrayHeader(kFloat32POD, 3, "point");
  const auto rgb = arrayHeader(kFloat32POD, 3, "rgb");
  const auto rgba = arrayHeader(kFloat32POD, 4, "rgba");
  // Rows come in near-identical pairs to isolate one rule: kNoMatching forgives a different
  // interpretation (point read as vector) but not a different POD, nor extent 3 against 4 for
  // types that have an interpretation.
  const MatchCase cases[] = {
      {"point as vector, strict", point, &IV3fArrayProperty::matches, kStrictMatching, false},
      {"point as vector, none", point, &IV3fArrayProperty::matches, kNoMatching, true},
      {"point as point, strict", point, &IP3fArrayProperty::matches, kStrictMatching, true},
      {"rgb as rgba, strict", rgb, &IC4fArrayProperty::matches, kStrictMatching, false},
      {"rgb as rgba, none", rgb, &IC4fArrayProperty::matches, kNoMatching, false},
      {"rgba as rgb, none", rgba, &IC3fArrayProperty::matches, kNoMatching, false},
      {"rgb as rgb, strict", rgb, &IC3fArrayProperty::matches, kStrictMatching, true},
      {"doubles as floats, none", arrayHeader(kFloat64POD, 3, "point"), &IV3fArrayProperty::matches,
       kNoMatching, false},
      {"three floats as one, none", arrayHeader(kFloat32POD, 3, ""), &IFloatArrayProperty::matches,
       kNoMatching, true},
      {"floats with an interpretation, strict", arrayHeader(kFloat32POD, 1, "foo"),
       &IFloatArrayProperty::matches, kStrictMatching, false},
      {"a scalar is no array", arrayHeader(kFloat32POD, 3, "point", AbcA::kScalarProperty),
       &IP3fArrayProperty::matches, kNoMatching, false},
  };
  for (const MatchCase& c : cases) EXPECT_EQ(c.matches(c.header, c.matching), c.expected) << c.what;
}

TEST(TypedArraySample, ValuesWithoutInterpretationViewWiderPoints) {
  Alembic::AbcCoreMemory::MemoryArchive builder;
  builder.top().addChild("o").properties().addArray<V3fTPTraits>("v").addSample(
      std::vector<V3f>{{1, 2, 3}, {4, 5, 6}});
  IArchive archive = builder.open();
  ICompoundProperty properties = archive.getTop().getChild("o").getProperties();
  // The float type has extent 1, so two stored triples are seen as 2 * 3 = 6 floats, and index 5
  // is the last component of the second triple.
  FloatArraySamplePtr floats = IFloatArrayProperty(properties, "v", kNoMatching).getValue();
  ASSERT_EQ(floats->size(), 6u);
  EXPECT_EQ((*floats)[5], 6.0f);
  // A type with an interpretation must match the extent exactly.
  EXPECT_THROW(IV2fArrayProperty(properties, "v", kNoMatching), Alembic::Util::Exception);
}

TEST(TypedScalarProperty, SelectorsClampAndTimeLookupsUseTheSampling) {
  Alembic::AbcCoreMemory::MemoryArchive builder;
  // One sample per time unit starting at 0 puts the values 10, 20 and 30 at times 0, 1 and 2.
  const uint32_t sampling = builder.addTimeSampling(AbcA::TimeSampling(1.0, 0.0));
  builder.top()
      .addChild("o")
      .properties()
      .addScalar<Int32TPTraits>("n", {}, sampling)
      .addValue(10)
      .addValue(20)
      .addValue(30);
  IArchive archive = builder.open();
  IInt32Property n(archive.getTop().getChild("o").getProperties(), "n");
  // With three samples, index 99 clamps to 2 and index -5 clamps to 0.
  EXPECT_EQ(n.getValue(ISampleSelector(index_t(99))), 30);
  EXPECT_EQ(n.getValue(ISampleSelector(index_t(-5))), 10);
  // Without an explicit mode the nearest sample wins: 1.6 is closer to time 2 than to 1. Floor
  // takes 1.6 down to index 1, and ceil takes 1.4 up to index 2.
  EXPECT_EQ(n.getValue(ISampleSelector(1.6)), 30);
  EXPECT_EQ(n.getValue(ISampleSelector(1.6, ISampleSelector::kFloorIndex)), 20);
  EXPECT_EQ(n.getValue(ISampleSelector(1.4, ISampleSelector::kCeilIndex)), 30);
}

}  // namespace
