// The typed samplers and their creators over parameters built in memory: the order of the
// types tried, conversions, indices, scopes, extents, probes and the attribute readers.
#include "import/alembic/typed_samplers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "import/alembic/format/memory/memory_archive.h"

namespace {

using namespace Alembic::AbcGeom;
using Alembic::AbcCoreMemory::MemoryArchive;
using Alembic::AbcCoreMemory::MemoryCompound;
using Alembic::AbcCoreMemory::MemoryProperty;
namespace AbcA = Alembic::AbcCoreAbstract;

AbcA::MetaData meta(std::initializer_list<std::pair<const char*, const char*>> entries) {
  AbcA::MetaData m;
  for (const auto& [key, value] : entries) m.set(key, value);
  return m;
}

// A compound "p" of object "o"; the archive opens when first read.
struct Params {
  Params() : compound(builder.top().addChild("o").properties().addCompound("p")) {}
  // Call this after the parameters have been added. The archive is kept in the fixture so that it
  // lives as long as the test; a second call would replace it.
  ICompoundProperty open() {
    archive = builder.open();
    return ICompoundProperty(archive.getTop().getChild("o").getProperties(), "p");
  }
  // An indexed parameter: a compound of ".vals" and ".indices".
  template <class Traits, class T>
  void indexed(const std::string& name, const std::vector<T>& vals, const std::vector<uint32_t>& indices,
               const char* scope = "fvr", uint32_t sampling = 0) {
    // A compound header carries no data type of its own, so matching an indexed parameter relies
    // on podName and podExtent in the metadata.
    AbcA::MetaData m = meta({{"geoScope", scope}, {"podName", Alembic::Util::PODName(Traits::pod_enum)}});
    m.set("podExtent", std::to_string(Traits::extent));
    // The interpretation is a C string; the key is left out when it is empty, as for plain floats.
    if (*Traits::interpretation()) m.set("interpretation", Traits::interpretation());
    MemoryCompound param = compound.addCompound(name, m);
    // The values carry the same metadata as the compound because createGeomParamSampler reads the
    // scope from the value property, not from its parent.
    param.addArray<Traits>(".vals", m, sampling).addSample(vals);
    param.addArray<Uint32TPTraits>(".indices", {}, sampling).addSample(indices);
  }
  // Members are initialised in declaration order, and the constructor builds compound from
  // builder, so builder must stay first.
  MemoryArchive builder;
  MemoryCompound compound;
  IArchive archive;
};

// Default settings; the tests below rely on their typeMask having bit 8 set.
const AlembicReadSettings kSettings;

// C3f is not in the creator's list. The parameter is still found because V3f has the same three
// floats and the interpretation is ignored.
TEST(TypedSamplers, ThreeFloatsWrittenAsRgbReadAsAVector) {
  Params p;
  p.compound.addArray<C3fTPTraits>("Cd").addSample(std::vector<C3f>{{1, 0.5f, 0}, {0, 0, 1}});
  const ICompoundProperty parent = p.open();
  SamplerHandle<VectorSampler> out;
  ASSERT_TRUE(createVectorSampler(kSettings, 0, parent, "Cd", false, false, out));
  // The concrete class shows which entry of the list matched, which the values alone would not.
  EXPECT_NE(dynamic_cast<AbcVectorSampler<V3fTPTraits>*>(out.get()), nullptr);
  EXPECT_EQ(out->getCount(), 2u);
  EXPECT_EQ(out->getValue(0), V3f(1, 0.5f, 0));
}

TEST(TypedSamplers, ByteColoursStayInTheirRangeAndAlphaNeedsItsCreator) {
  Params p;
  p.compound.addArray<C4cTPTraits>("c").addSample(std::vector<C4c>{{10, 20, 30, 255}});
  const ICompoundProperty parent = p.open();
  SamplerHandle<VectorSampler> vector;
  // Without allowColor4 only three-component types are tried, so four bytes match nothing and the
  // handle stays empty.
  EXPECT_FALSE(createVectorSampler(kSettings, 0, parent, "c", false, false, vector));
  EXPECT_FALSE(vector);
  AlembicReadSettings noColours;
  // 7 has bits 1, 2 and 4 but not 8, so the call below fails although it passes allowColor4 as
  // true.
  noColours.typeMask = 7;
  EXPECT_FALSE(createVectorSampler(noColours, 0, parent, "c", true, false, vector));
  ASSERT_TRUE(createVectorSampler(kSettings, 0, parent, "c", true, false, vector));
  // Bytes convert by value: 10 stays 10 and is not divided by 255. Alpha is dropped here and kept
  // by the colour sampler below.
  EXPECT_EQ(vector->getValue(0), V3f(10, 20, 30));
  SamplerHandle<AColorSampler> colour;
  ASSERT_TRUE(createAColorSampler(kSettings, 0, parent, "c", false, colour));
  EXPECT_EQ(colour->getValue(0), C4f(10, 20, 30, 255));
}

TEST(TypedSamplers, ScalarsConvertByValue) {
  Params p;
  // Halves are written as raw 16-bit patterns: 0x3C00 is 1.0 and 0x7C00 is positive infinity.
  p.compound.addArray("h", AbcA::DataType(Alembic::Util::kFloat16POD, 1))
      .addSample(std::vector<uint16_t>{0x3C00, 0x7C00});
  // 2^63 does not fit a signed 64-bit integer, so reading it as signed would turn it negative.
  p.compound.addArray<Uint64TPTraits>("u64").addSample(std::vector<uint64_t>{uint64_t{1} << 63});
  p.compound.addArray<Int8TPTraits>("i8").addSample(std::vector<int8_t>{-5});
  // 251 has the same bits as the -5 above, so the pair shows that signed and unsigned bytes are
  // told apart.
  p.compound.addArray<Uint8TPTraits>("u8").addSample(std::vector<uint8_t>{251});
  p.compound.addArray<Float64TPTraits>("d").addSample(std::vector<double>{0.1});
  const ICompoundProperty parent = p.open();
  // EXPECT is used because ASSERT cannot return from a lambda that yields a float. A failed lookup
  // gives -1, which no check below expects.
  auto first = [&](const char* name, uint64_t i = 0) {
    SamplerHandle<ScalarSampler> out;
    EXPECT_TRUE(createScalarSampler(kSettings, 0, parent, name, false, out)) << name;
    return out ? out->getValue(static_cast<int32_t>(i)) : -1.0f;
  };
  EXPECT_EQ(first("h"), 1.0f);
  EXPECT_EQ(first("h", 1), std::numeric_limits<float>::infinity());
  EXPECT_FLOAT_EQ(first("u64"), 9.223372e18f);
  EXPECT_EQ(first("i8"), -5.0f);
  EXPECT_EQ(first("u8"), 251.0f);
  EXPECT_EQ(first("d"), 0.1f);
}

TEST(TypedSamplers, ArrayExtentGroupsAFlatArray) {
  struct Case {
    const char* text;
    // nullptr means the key is absent, as opposed to present but empty; both give 1. " +2" shows
    // that white space and a plus sign are skipped, "x" has no digits, and "7" and "-1" lie
    // outside 1 to 4.
    int extent;
  } cases[] = {{"3", 3}, {"7", 0}, {nullptr, 1}, {"", 1}, {" +2", 2}, {"x", 0}, {"-1", 0}};
  for (const Case& c : cases) {
    Params p;
    const AbcA::MetaData m = c.text ? meta({{"arrayExtent", c.text}}) : AbcA::MetaData();
    p.compound.addArray<Float32TPTraits>("f", m).addSample(std::vector<float>(300, 1.0f));
    const ICompoundProperty parent = p.open();
    SamplerHandle<ScalarSampler> out;
    // No case expects -5, so an extent that was never written would show.
    int extent = -5;
    ASSERT_TRUE(createScalarSampler(kSettings, 0, parent, "f", false, out, nullptr, nullptr, &extent));
    // The count stays at 300 for every extent: the sampler does not group elements, it only
    // reports the extent for the caller to apply.
    EXPECT_EQ(out->getCount(), 300u);
    EXPECT_EQ(extent, c.extent) << (c.text ? c.text : "(none)");
  }
}

TEST(TypedSamplers, IndexedParametersHandOverTheirIndicesAndScope) {
  Params p;
  // Four indices point into two values, so the two sizes can be told apart below.
  p.indexed<V2fTPTraits>("st", std::vector<V2f>{{0, 0}, {1, 1}}, {0, 1, 1, 0});
  p.compound.addArray<V2fTPTraits>("plain", meta({{"geoScope", "vtx"}})).addSample(std::vector<V2f>{{0, 0}});
  p.compound.addArray<V2fTPTraits>("odd", meta({{"geoScope", "abc"}})).addSample(std::vector<V2f>{{0, 0}});
  p.compound.addArray<V2fTPTraits>("none").addSample(std::vector<V2f>{{0, 0}});
  const ICompoundProperty parent = p.open();
  SamplerHandle<Vector2Sampler> out;
  IUInt32ArrayProperty indices;
  int scope = -1;
  ASSERT_TRUE(makeUVSampler<V2fTPTraits>(kSettings, 0, parent, "st", false, out, &indices, &scope));
  EXPECT_TRUE(indices.valid());
  EXPECT_EQ(indices.getValue()->size(), 4u);
  // The sampler counts stored values, not indices; applying the indices is left to the caller.
  EXPECT_EQ(out->getCount(), 2u);
  EXPECT_EQ(out->getValue(1), V2f(1, 1));
  EXPECT_EQ(scope, 4);
  IUInt32ArrayProperty untouched;
  ASSERT_TRUE(makeUVSampler<V2fTPTraits>(kSettings, 0, parent, "plain", false, out, &untouched, &scope));
  // A plain array has no index property, so the output is not assigned even though a pointer was
  // passed.
  EXPECT_FALSE(untouched.valid());
  EXPECT_EQ(scope, 3);
  ASSERT_TRUE(makeUVSampler<V2fTPTraits>(kSettings, 0, parent, "odd", false, out, nullptr, &scope));
  // An unknown scope text gives 127, which keeps it distinct from a missing scope, checked next as
  // 0.
  EXPECT_EQ(scope, 127);
  ASSERT_TRUE(makeUVSampler<V2fTPTraits>(kSettings, 0, parent, "none", false, out, nullptr, &scope));
  EXPECT_EQ(scope, 0);
  // Doubles are not floats: the sampler held so far stays.
  Vector2Sampler* held = out.get();
  EXPECT_FALSE(makeUVSampler<V2dTPTraits>(kSettings, 0, parent, "none", false, out, nullptr, &scope));
  // The type check comes before the handle is reset, so a refused call does not replace the
  // sampler already held.
  EXPECT_EQ(out.get(), held);
  EXPECT_FALSE(makeUVSampler<V2fTPTraits>(kSettings, 0, parent, "missing", false, out));
}

// Blending is requested on purpose: initialisation has to cope with having no sample at all, let
// alone a pair.
TEST(TypedSamplers, AParameterWithoutSamplesGivesAnEmptySampler) {
  Params p;
  p.compound.addArray<V3fTPTraits>("v");
  const ICompoundProperty parent = p.open();
  SamplerHandle<VectorSampler> out;
  ASSERT_TRUE(createVectorSampler(kSettings, 0, parent, "v", false, true, out));
  EXPECT_EQ(out->getCount(), 0u);
}

TEST(TypedSamplers, StringsAreCopiedAndNeverBlended) {
  Params p;
  // One sample per second starting at 0, so the two samples added below lie at 0 and 1.
  const uint32_t sampling = p.builder.addTimeSampling(TimeSampling(1.0, 0.0));
  p.compound.addArray<StringTPTraits>("s", {}, sampling).addStrings({"a", "bc"}).addStrings({"x", "yz"});
  const ICompoundProperty parent = p.open();
  SamplerHandle<StringSampler> out;
  int extent = 0;
  ASSERT_TRUE(createStringSampler(kSettings, 0.0, parent, "s", out, nullptr, nullptr, &extent));
  EXPECT_EQ(out->getCount(), 2u);
  EXPECT_EQ(out->getValue(1), "bc");
  // extent started at 0, so the 1 was written by the call: it is the result for a missing
  // "arrayExtent".
  EXPECT_EQ(extent, 1);
  // Between samples without blending the lookup reads the later one whole.
  ASSERT_TRUE(createStringSampler(kSettings, 0.5, parent, "s", out));
  EXPECT_EQ(out->getValue(0), "x");
  EXPECT_EQ(out->getValue(1), "yz");
}

TEST(TypedSamplers, BlendingConvertsBothSamplesFirst) {
  Params p;
  const uint32_t sampling = p.builder.addTimeSampling(TimeSampling(1.0, 0.0));
  p.compound.addArray<C3cTPTraits>("c", {}, sampling)
      .addSample(std::vector<C3c>{{0, 100, 200}})
      .addSample(std::vector<C3c>{{200, 100, 0}});
  const ICompoundProperty parent = p.open();
  SamplerHandle<VectorSampler> out;
  ASSERT_TRUE(createVectorSampler(kSettings, 0.25, parent, "c", false, true, out));
  // At 0.25 the later sample weighs a quarter: 0 * 0.75 + 200 * 0.25 = 50, 100 stays 100, and 200
  // * 0.75 + 0 * 0.25 = 150.
  EXPECT_EQ(out->getValue(0), V3f(50, 100, 150));
}

TEST(TypedSamplers, ProbesUseTheCreatorsMatching) {
  Params p;
  // The three plain parameters get no samples, since the probes look at headers alone.
  p.compound.addArray<Int16TPTraits>("i");
  p.compound.addArray<V2dTPTraits>("uvd");
  p.compound.addArray<StringTPTraits>("s");
  p.indexed<V2fTPTraits>("st", std::vector<V2f>{{0, 0}}, {0});
  const ICompoundProperty parent = p.open();
  EXPECT_TRUE(isScalarGeomParam(*parent.getPropertyHeader("i")));
  EXPECT_FALSE(isScalarGeomParam(*parent.getPropertyHeader("s")));
  EXPECT_TRUE(isVector2GeomParam(*parent.getPropertyHeader("uvd")));
  // An indexed parameter is a compound, so this probe matches through its metadata and not through
  // an array data type.
  EXPECT_TRUE(isVector2GeomParam(*parent.getPropertyHeader("st")));
  EXPECT_FALSE(isVector2GeomParam(*parent.getPropertyHeader("i")));
}

// Each rejected name fails for a different reason: "interpreted" has an interpretation that strict
// matching refuses, "doubles" has another number type and "missing" has no header.
TEST(TypedSamplers, FloatParametersByNameMatchStrictly) {
  struct Case {
    const char* name;
    bool found;
  } cases[] = {{".radius", true}, {"interpreted", false}, {"doubles", false}, {"missing", false}};
  MemoryArchive builder;
  MemoryCompound schema = builder.top().addChild("o").properties().addCompound("s");
  MemoryCompound arb = schema.addCompound(".arbGeomParams");
  arb.addArray<Float32TPTraits>(".radius").addSample(std::vector<float>{0.5f});
  arb.addArray<Float32TPTraits>("interpreted", meta({{"interpretation", "width"}})).addSample(std::vector<float>{1});
  arb.addArray<Float64TPTraits>("doubles").addSample(std::vector<double>{1});
  // A schema without ".arbGeomParams" takes the early return, before any parameter name is looked
  // up.
  MemoryArchive bare;
  bare.top().addChild("o").properties().addCompound("s");
  const IArchive archive = builder.open(), bareArchive = bare.open();
  const ICompoundProperty opened(archive.getTop().getChild("o").getProperties(), "s");
  for (const Case& c : cases) EXPECT_EQ(findFloatGeomParam(opened, c.name).valid(), c.found) << c.name;
  EXPECT_FALSE(findFloatGeomParam(ICompoundProperty(bareArchive.getTop().getChild("o").getProperties(), "s"), ".radius")
                   .valid());
}

TEST(TypedSamplers, MatrixRowsBecomeAxesAndOffset) {
  Imath::M44d m;
  m.makeIdentity();
  // An off-diagonal entry makes the index order visible: a transposed copy would put the 2 in
  // columns[1][0].
  m[0][1] = 2;
  m[3][0] = 1, m[3][1] = 2, m[3][2] = 3;
  m[0][3] = 9;  // ignored
  const ZUtils::MeshTransformKey key = matrixToTransform(m);
  EXPECT_EQ(key.columns[0][1], 2.0f);
  EXPECT_EQ(key.columns[1][1], 1.0f);
  EXPECT_EQ(key.offset[0], 1.0);
  EXPECT_EQ(key.offset[1], 2.0);
  EXPECT_EQ(key.offset[2], 3.0);
}

TEST(AttributeReaders, ArraysBlendTheirFirstValueAndScalarsSkipZero) {
  Params p;
  const uint32_t sampling = p.builder.addTimeSampling(TimeSampling(1.0, 0.0));
  // The array holds 2 at time 0 and 4 at time 1.
  p.compound.addArray<Float32TPTraits>("f", {}, sampling).addSample(std::vector<float>{2}).addSample(
      std::vector<float>{4});
  p.compound.addArray<Uint16TPTraits>("u16").addSample(std::vector<uint16_t>{65535});
  p.compound.addScalar<Uint8TPTraits>("u8").addValue(uint8_t{200});
  // The first sample is zero and the later one is not, so the read at time 0 below shows that the
  // first alone decides.
  p.compound.addScalar<Float32TPTraits>("zero", {}, sampling).addValue(0.0f).addValue(3.0f);
  p.compound.addArray<Float32TPTraits>("empty").addSample(std::vector<float>{});
  const ICompoundProperty parent = p.open();
  float f = -1;
  ASSERT_EQ(readArrayAttributeValue<Float32TPTraits>(kSettings, &f, 0.25, parent, *parent.getPropertyHeader("f"), true),
            1);
  // 2 * 0.75 + 4 * 0.25 = 2.5.
  EXPECT_FLOAT_EQ(f, 2.5f);
  ASSERT_EQ(readArrayAttributeValue<Float32TPTraits>(kSettings, &f, 0.25, parent, *parent.getPropertyHeader("f"),
                                                     false),
            1);
  EXPECT_EQ(f, 4.0f);  // without blending, the later sample
  // On a stored sample the second is not read.
  ASSERT_EQ(readArrayAttributeValue<Float32TPTraits>(kSettings, &f, 1.0, parent, *parent.getPropertyHeader("f"), true),
            1);
  EXPECT_EQ(f, 4.0f);
  uint16_t u16 = 0;
  ASSERT_EQ(readArrayAttributeValue<Uint16TPTraits>(kSettings, &u16, 0, parent, *parent.getPropertyHeader("u16"),
                                                    false),
            1);
  // The value comes back in its own element type, so the largest 16-bit number survives without a
  // detour through float.
  EXPECT_EQ(u16, 65535);
  uint8_t u8 = 0;
  ASSERT_EQ(readScalarAttributeValue<Uint8TPTraits>(kSettings, &u8, 0, parent, *parent.getPropertyHeader("u8"), false),
            1);
  EXPECT_EQ(u8, 200);
  // Both failing reads below share this variable, so the final check covers them together.
  float untouched = 7;
  EXPECT_EQ(readScalarAttributeValue<Float32TPTraits>(kSettings, &untouched, 0, parent,
                                                      *parent.getPropertyHeader("zero"), true),
            0);
  // This property does have a sample, but one without elements, so the read stops at the size
  // check and not at the sample count.
  EXPECT_EQ(readArrayAttributeValue<Float32TPTraits>(kSettings, &untouched, 0, parent,
                                                     *parent.getPropertyHeader("empty"), true),
            0);
  EXPECT_EQ(untouched, 7);
}

}  // namespace
