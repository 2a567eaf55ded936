// The hair and particle voxels: the reference curves and points, width sources, vertex
// counts, velocities read, derived and carried, materials, texture coordinates, ids and
// the reduced channel sets of a preview build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "import/alembic/alembic_hair.h"
#include "import/alembic/alembic_particle.h"
#include "import/alembic/format/factory/i_factory.h"
#include "import/alembic/strand_test_util.h"

using namespace alembic_test;
using ZUtils::AlembicMeshFile;
using ZUtils::MeshVoxel;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<V3f> line(int n, float y = 0) {
  std::vector<V3f> p;
  for (int i = 0; i < n; ++i) p.emplace_back(static_cast<float>(i), y, 0.0f);
  return p;
}

TEST(AlembicHairParticles, ReferenceCurvesAndPointsGiveTheirChannels) {
  AlembicMeshFile file;
  ASSERT_EQ(openText(file.init(reference("curves_points.abc").c_str())), "");
  ASSERT_EQ(file.getNumVoxels(), 3);
  EXPECT_EQ(file.getVoxelFlags(0) & 0x1f, ZUtils::kVoxelHair);
  EXPECT_EQ(file.getVoxelFlags(1) & 0x1f, ZUtils::kVoxelParticles);

  // What the archive holds, read straight from its schemas.
  const IArchive archive = Alembic::AbcCoreFactory::IFactory().getArchive(reference("curves_points.abc"));
  const ICurvesSchema curves = ICurves(archive.getTop().getChild("hair")).getSchema();
  const IPointsSchema points = IPoints(archive.getTop().getChild("particles")).getSchema();
  const auto hairP = curves.getPositionsProperty().getValue();
  const auto hairV = curves.getVelocitiesProperty().getValue();
  const auto hairW = curves.getWidthsParam().getValueProperty().getValue();
  const auto pointV = points.getVelocitiesProperty().getValue();
  const auto pointW = points.getWidthsParam().getValueProperty().getValue();

  double t;
  float s;
  file.frameTime(0, &t, &s);
  MeshVoxel* hair = file.getVoxel(0, nullptr);
  ASSERT_TRUE(hair);
  EXPECT_EQ(channelValues<int32_t>(hair, 15), (std::vector<int32_t>{4, 4, 4}));
  const auto p14 = channelValues<float>(hair, 14), r16 = channelValues<float>(hair, 16),
             v17 = channelValues<float>(hair, 17);
  ASSERT_EQ(p14.size(), 36u);
  ASSERT_EQ(r16.size(), 12u);
  ASSERT_EQ(v17.size(), 36u);
  for (std::size_t i = 0; i < 12; ++i) {
    // Schema widths are diameters: halved into radii.
    EXPECT_FLOAT_EQ(r16[i], (*hairW)[i] * 0.5f);
    for (int k = 0; k < 3; ++k) {
      EXPECT_FLOAT_EQ(v17[3 * i + k], (*hairV)[i][k] * s);
      // The one sample lies at 0 and t is past it: the sample is held, not carried on.
      EXPECT_GT(t, 0.0);
      EXPECT_FLOAT_EQ(p14[3 * i + k], (*hairP)[i][k]);
    }
  }
  EXPECT_EQ(hair->getChannel(15)->dependentId, 0);
  EXPECT_EQ(hair->getChannel(16)->dependentId, 15);

  MeshVoxel* particles = file.getVoxel(1, nullptr);
  ASSERT_TRUE(particles);
  EXPECT_EQ(channelValues<int32_t>(particles, 55), (std::vector<int32_t>{10, 11, 12, 13}));
  const auto r31 = channelValues<float>(particles, 31), v32 = channelValues<float>(particles, 32);
  ASSERT_EQ(r31.size(), 4u);
  ASSERT_EQ(v32.size(), 12u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(r31[i], (*pointW)[i] * 0.5f);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(v32[3 * i + k], (*pointV)[i][k] * s);
  }
  EXPECT_EQ(channelValues<int32_t>(particles, 35), std::vector<int32_t>(4, channelValues<int32_t>(particles, 35)[0]));
  file.releaseVoxel(hair, nullptr);
  file.releaseVoxel(particles, nullptr);
}

// Which width parameter a voxel reads and whether it halves it.
TEST(AlembicHairParticles, WidthSourcesAndHalving) {
  enum Source { kNone, kSchema, kRadius, kPscale, kIndexedShort };
  struct Case {
    Source source;
    float hairRadius, particleRadius;  // of a stored value 2, width settings 3
  };
  const Case cases[] = {
      {kNone, 3, 3},       // the setting itself, not halved
      {kSchema, 3, 3},     // 2 x 3 x 0.5
      {kRadius, 6, 6},     // radii already
      {kPscale, 3, 6},     // halved for hair only
      {kIndexedShort, 3, 3},  // values that are not one per vertex: the setting
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.source));
    MemoryArchive builder;
    Strands hair = addCurves(builder.top(), "hair", {{line(4), {4}}});
    Strands points = addPoints(builder.top(), "points", {{line(4), {1, 2, 3, 4}}});
    for (auto [strands, schemaName] : {std::pair{&hair, "width"}, std::pair{&points, ".widths"}}) {
      switch (c.source) {
        case kSchema:
          addFloats(strands->geom, schemaName, std::vector<float>(4, 2.0f));
          break;
        case kRadius:
          addFloats(strands->arb, ".radius", std::vector<float>(4, 2.0f));
          break;
        case kPscale:
          addFloats(strands->arb, "pscale", std::vector<float>(4, 2.0f));
          break;
        case kIndexedShort: {
          AbcA::MetaData m = metaOf({{"geoScope", "vtx"}, {"podName", "float32_t"}, {"podExtent", "1"}});
          MemoryCompound param = strands->geom.addCompound(schemaName, m);
          param.addArray<Float32TPTraits>(".vals", m).addSample(std::vector<float>{2.0f, 2.0f});
          param.addArray<Uint32TPTraits>(".indices").addSample(std::vector<uint32_t>{0, 1, 0, 1});
          break;
        }
        default:
          break;
      }
    }
    AlembicMeshFile file;
    file.setFloatSettingA(3.0f);
    file.setFloatSettingB(3.0f);
    ASSERT_EQ(openText(file.initArchive(builder.open(), "w.abc")), "");
    Built h(file, 0, 0.0, 0.04f), p(file, 1, 0.0, 0.04f);
    ASSERT_TRUE(h);
    ASSERT_TRUE(p);
    EXPECT_EQ(channelValues<float>(h.voxel, 16), std::vector<float>(4, c.hairRadius));
    EXPECT_EQ(channelValues<float>(p.voxel, 31), std::vector<float>(4, c.particleRadius));
  }
}

TEST(AlembicHairParticles, VertexCountsMustFitThePositions) {
  struct Case {
    std::vector<int32_t> counts;
    bool builds;
  };
  const Case cases[] = {
      {{4, 4}, true},        // all of them
      {{4, 3}, true},        // one left over
      {{4, 5}, false},       // one more than there are
      {{4, -1, 4}, false},   // a negative count would reach channel 15
      {{4, 0}, false},       // a strand without vertices
      {{2147483647, 2147483647}, false},  // a sum past 32 bits
  };
  for (const Case& c : cases) {
    MemoryArchive builder;
    addCurves(builder.top(), "hair", {{line(8), c.counts}});
    AlembicMeshFile file;
    ASSERT_EQ(openText(file.initArchive(builder.open(), "c.abc")), "");
    Built h(file, 0, 0.0, 0.04f);
    EXPECT_EQ(static_cast<bool>(h), c.builds) << testing::PrintToString(c.counts);
    if (h) {
      EXPECT_EQ(channelValues<int32_t>(h.voxel, 15), c.counts);
    }
  }
}

TEST(AlembicHairParticles, HairVelocitiesDerivedReadAndCarried) {
  // A static object derives nothing; a velocities property gives displacement v x s.
  {
    MemoryArchive builder;
    addCurves(builder.top(), "still", {{line(2), {2}}});
    Strands moving = addCurves(builder.top(), "read", {{line(2), {2}}});
    moving.geom.addArray<V3fTPTraits>(".velocities").addSample(std::vector<V3f>{{1, 2, 3}, {kNaN, 0, 0}});
    AlembicMeshFile file;
    ASSERT_EQ(openText(file.initArchive(builder.open(), "v.abc")), "");
    Built still(file, 0, 0.0, 0.5f), read(file, 1, 0.0, 0.5f);
    EXPECT_FALSE(still->getChannel(17));
    // A non-finite component zeroes the whole vector.
    EXPECT_EQ(channelValues<float>(read.voxel, 17), (std::vector<float>{0.5f, 1, 1.5f, 0, 0, 0}));
  }
  // Two samples of the same topology: the difference over the interval, times the multiplier.
  {
    MemoryArchive builder;
    const uint32_t two = acyclic(builder, {0.0, 1.0});
    addCurves(builder.top(), "h", {{line(2), {2}}, {line(2, 1.0f), {2}}}, two);
    AlembicMeshFile file;
    file.setVelocityMultiplier(2.0f);
    ASSERT_EQ(openText(file.initArchive(builder.open(), "d.abc")), "");
    Built h(file, 0, 0.0, 0.25f);
    EXPECT_EQ(channelValues<float>(h.voxel, 17), (std::vector<float>{0, 0.5f, 0, 0, 0.5f, 0}));
  }
  // Changing topology: positions carried from the sample read to the requested time, and
  // left where they are when the interval is empty.
  {
    MemoryArchive builder;
    const uint32_t two = acyclic(builder, {0.0, 1.0});
    Strands h = addCurves(builder.top(), "h", {{line(2), {2}}, {line(3), {3}}}, two);
    auto& v = h.geom.addArray<V3fTPTraits>(".velocities", {}, two);
    v.addSample(std::vector<V3f>(2, V3f(4, 0, 0)));
    v.addSample(std::vector<V3f>(3, V3f(4, 0, 0)));
    AlembicMeshFile file;
    ASSERT_EQ(openText(file.initArchive(builder.open(), "h.abc")), "");
    Built moved(file, 0, 0.25, 0.1f);
    ASSERT_TRUE(moved);
    // The later sample is read, and carried back by 0.75 s.
    EXPECT_FLOAT_EQ(channelValues<float>(moved.voxel, 14)[3], 1.0f - 4 * 0.75f);
    EXPECT_FLOAT_EQ(channelValues<float>(moved.voxel, 17)[0], 0.4f);
    Built still(file, 0, 0.25, 0.0f);
    ASSERT_TRUE(still);
    const auto p = channelValues<float>(still.voxel, 14);
    EXPECT_EQ(p, (std::vector<float>{0, 0, 0, 1, 0, 0, 2, 0, 0}));
  }
}

TEST(AlembicHairParticles, HairMaterialPaths) {
  struct Case {
    const char* scope;
    std::vector<uint32_t> indices;
    std::vector<int32_t> expected;  // empty: no channel 53
  };
  const Case cases[] = {
      {"uni", {1, 0, 1}, {1, 0, 1}},
      {"vtx", {1, 0, 1}, {}},  // per vertex, not per curve
      {"uni", {1, 0}, {}},     // shorter than the strands
      {"uni", {1, 0, 2}, {}},  // a value past the paths
  };
  for (const Case& c : cases) {
    MemoryArchive builder;
    Strands h = addCurves(builder.top(), "h", {{line(6), {2, 2, 2}}});
    AbcA::MetaData m = metaOf({{"geoScope", c.scope}, {"podName", "string"}, {"podExtent", "1"}});
    MemoryCompound param = h.arb.addCompound("shop_materialpath", m);
    param.addArray<StringTPTraits>(".vals", m).addStrings({"/a", "/b"});
    param.addArray<Uint32TPTraits>(".indices").addSample(c.indices);
    AlembicMeshFile file;
    ASSERT_EQ(openText(file.initArchive(builder.open(), "m.abc")), "");
    Built built(file, 0, 0.0, 0.04f);
    ASSERT_TRUE(built);
    EXPECT_EQ(channelValues<int32_t>(built.voxel, 53), c.expected) << c.scope << " " << c.indices.size();
  }
}

TEST(AlembicHairParticles, HairTextureCoordinatesPerCurveAndIndexed) {
  MemoryArchive builder;
  Strands h = addCurves(builder.top(), "h", {{line(5), {2, 3}}});
  h.geom.addArray<V2fTPTraits>("uv_curve", metaOf({{"geoScope", "uni"}})).addSample(std::vector<V2f>{{1, 2}, {3, 4}});
  // Two values spread over five vertices by their indices.
  AbcA::MetaData m = metaOf({{"geoScope", "vtx"}, {"podName", "float32_t"}, {"podExtent", "2"}});
  MemoryCompound param = h.arb.addCompound("st", m);
  param.addArray<V2fTPTraits>(".vals", m).addSample(std::vector<V2f>{{5, 6}, {7, 8}});
  param.addArray<Uint32TPTraits>(".indices").addSample(std::vector<uint32_t>{1, 0, 0, 1, 1});
  AlembicMeshFile file;
  ASSERT_EQ(openText(file.initArchive(builder.open(), "uv.abc")), "");
  Built built(file, 0, 0.0, 0.04f);
  ASSERT_TRUE(built);
  const int curve = file.mapChannelNumber("uv_curve"), st = file.mapChannelNumber("st");
  ASSERT_GE(curve, 0);
  ASSERT_GE(st, 0);
  EXPECT_EQ(channelValues<float>(built.voxel, static_cast<uint16_t>(1000 + curve)),
            (std::vector<float>{1, 2, 0, 1, 2, 0, 3, 4, 0, 3, 4, 0, 3, 4, 0}));
  EXPECT_EQ(channelValues<float>(built.voxel, static_cast<uint16_t>(1000 + st)),
            (std::vector<float>{7, 8, 0, 5, 6, 0, 5, 6, 0, 7, 8, 0, 7, 8, 0}));
  EXPECT_EQ(built->getChannel(static_cast<uint16_t>(1000 + st))->dependentId, 15);
}

TEST(AlembicHairParticles, ParticleVelocitiesAndIds) {
  MemoryArchive builder;
  const uint32_t two = acyclic(builder, {0.0, 1.0});
  // Same ids, moving: velocities from the positions, even with a property.
  Strands same = addPoints(builder.top(), "same", {{line(2), {1, 2}}, {line(2, 2.0f), {1, 2}}}, two);
  auto& sv = same.geom.addArray<V3fTPTraits>(".velocities", {}, two);
  sv.addSample(std::vector<V3f>(2, V3f(9, 9, 9)));
  sv.addSample(std::vector<V3f>(2, V3f(9, 9, 9)));
  // Ids that change: nothing derived; the property carries positions to the time.
  Strands changing = addPoints(builder.top(), "changing", {{line(2), {1, 2}}, {line(3), {3, 4, 5}}}, two);
  auto& cv = changing.geom.addArray<V3fTPTraits>(".velocities", {}, two);
  cv.addSample(std::vector<V3f>(2, V3f(2, 0, 0)));
  cv.addSample(std::vector<V3f>{{2, 0, 0}, {kNaN, 1, 1}, {2, 0, 0}});
  // Ids past 32 bits keep their low bits.
  addPoints(builder.top(), "big", {{line(2), {0x100000007ull, 0xffffffffull}}});
  AlembicMeshFile file;
  ASSERT_EQ(openText(file.initArchive(builder.open(), "p.abc")), "");

  Built a(file, 0, 0.0, 0.5f);
  ASSERT_TRUE(a);
  EXPECT_EQ(channelValues<float>(a.voxel, 32), (std::vector<float>{0, 1, 0, 0, 1, 0}));
  Built b(file, 1, 0.25, 0.5f);
  ASSERT_TRUE(b);
  // The sample at 1 is read and carried back by 0.75 s; the vector with a NaN is zeroed, so
  // it moves nothing and its point stays finite.
  EXPECT_EQ(channelValues<float>(b.voxel, 32), (std::vector<float>{1, 0, 0, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(channelValues<float>(b.voxel, 30), (std::vector<float>{-1.5f, 0, 0, 1, 0, 0, 0.5f, 0, 0}));
  Built c(file, 2, 0.0, 0.5f);
  EXPECT_EQ(channelValues<int32_t>(c.voxel, 55), (std::vector<int32_t>{7, -1}));
}

TEST(AlembicHairParticles, PreviewBuildsKeepOnlyTheGeometry) {
  MemoryArchive builder;
  Strands h = addCurves(builder.top(), "h", {{line(2), {2}}});
  h.geom.addArray<V3fTPTraits>(".velocities").addSample(std::vector<V3f>(2, V3f(1, 0, 0)));
  Strands p = addPoints(builder.top(), "p", {{line(2), {1, 2}}});
  p.geom.addArray<V3fTPTraits>(".velocities").addSample(std::vector<V3f>(2, V3f(1, 0, 0)));
  AlembicMeshFile file;
  ASSERT_EQ(openText(file.initArchive(builder.open(), "r.abc")), "");
  file.voxel(0)->meshSetIndex = -1;
  file.setBuildingPreview(1);
  Built hair(file, 0, 0.0, 0.04f), particles(file, 1, 0.0, 0.04f);
  file.setBuildingPreview(0);
  EXPECT_EQ(channelIds(hair.voxel), (std::vector<uint16_t>{14, 15, 47, 50}));
  EXPECT_EQ(channelIds(particles.voxel), (std::vector<uint16_t>{30, 31, 47, 50}));
}

}  // namespace
