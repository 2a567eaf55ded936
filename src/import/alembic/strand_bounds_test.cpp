// Boxes of hair and particle voxels: stored against exact answers, radius margins, the
// 5 percent widening, motion over the interval, non-finite points and the box cache.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "import/alembic/alembic_hair.h"
#include "import/alembic/alembic_particle.h"
#include "import/alembic/format/factory/i_factory.h"
#include "import/alembic/strand_test_util.h"

using namespace alembic_test;
using ZUtils::AlembicMeshFile;
using ZUtils::MeshBox;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<V3f> line(int n) {
  std::vector<V3f> p;
  for (int i = 0; i < n; ++i) p.emplace_back(static_cast<float>(i), 0.0f, 0.0f);
  return p;
}

void expectBox(const MeshBox& b, const MeshBox& expected) {
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(b.min[a], expected.min[a], 1e-5) << "min " << a;
    EXPECT_NEAR(b.max[a], expected.max[a], 1e-5) << "max " << a;
  }
}

MeshBox padded(float x0, float x1, float c) { return box(x0 - c, -c, -c, x1 + c, c, c); }

TEST(AlembicStrandBounds, ReferenceBoxesStoredAndExact) {
  const IArchive archive = Alembic::AbcCoreFactory::IFactory().getArchive(reference("curves_points.abc"));
  const ICurvesSchema curves = ICurves(archive.getTop().getChild("hair")).getSchema();
  const auto stored = curves.getSelfBoundsProperty().getValue();
  AlembicMeshFile file;
  ASSERT_EQ(openText(file.init(reference("curves_points.abc").c_str())), "");
  expectBox(file.getVoxelBBox(0), box(stored.min.x, stored.min.y, stored.min.z, stored.max.x, stored.max.y,
                                      stored.max.z));
  EXPECT_EQ(file.voxel(0)->cachedBoxes(), 1u);

  // Exact: every vertex at t and moved by v x s at the end, widened by the largest radius.
  AlembicMeshFile exact;
  exact.setExactMotionBounds(1);
  ASSERT_EQ(openText(exact.init(reference("curves_points.abc").c_str())), "");
  double t;
  float s;
  exact.frameTime(0, &t, &s);
  const auto p = curves.getPositionsProperty().getValue();
  const auto v = curves.getVelocitiesProperty().getValue();
  const auto w = curves.getWidthsParam().getValueProperty().getValue();
  MeshBox expected;
  float radius = 0;
  for (std::size_t i = 0; i < p->size(); ++i) {
    // The sample at 0 held at t (past it), then moved on over the interval.
    const V3f a = (*p)[i], b = a + (*v)[i] * s;
    expected.extend(&a.x);
    expected.extend(&b.x);
    radius = std::max(radius, (*w)[i] * 0.5f);
  }
  for (int k = 0; k < 3; ++k) expected.min[k] -= radius, expected.max[k] += radius;
  expectBox(exact.getVoxelBBox(0), expected);
}

TEST(AlembicStrandBounds, ExactOrStoredByWidthsAndModes) {
  struct Case {
    bool widths;  // schema widths of 2 (radius 1)
    float width;  // hair and particle width settings
    int mode;
    bool exact;
    float margin;
  };
  const Case cases[] = {
      {false, 1.0f, 0, true, 1.0f},   // no width parameter: exact, margin the setting
      {false, 1.0f, 2, false, 0},     // unless stored boxes are asked for
      {true, 1.0f, 0, false, 0},      // usable widths at 1.0: the stored box
      {true, 1.5f, 0, true, 1.5f},    // 2 x 1.5 x 0.5
      {true, 1.0f, 1, true, 1.0f},    // always exact
      {true, 1.5f, 2, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.widths << " " << c.width << " " << c.mode);
    MemoryArchive builder;
    Strands hair = addCurves(builder.top(), "hair", {{line(4), {4}}});
    Strands points = addPoints(builder.top(), "points", {{line(4), {1, 2, 3, 4}}});
    if (c.widths) {
      addFloats(hair.geom, "width", std::vector<float>(4, 2.0f));
      addFloats(points.geom, ".widths", std::vector<float>(4, 2.0f));
    }
    AlembicMeshFile file;
    file.setFloatSettingA(c.width);
    file.setFloatSettingB(c.width);
    file.setExactMotionBounds(c.mode);
    ASSERT_EQ(openText(file.initArchive(builder.open(), "b.abc")), "");
    const MeshBox expected = c.exact ? padded(0, 3, c.margin) : box(0, 0, 0, 3, 0, 0);
    expectBox(file.voxel(0)->bbox(0.0, 0.04f), expected);
    expectBox(file.voxel(1)->bbox(0.0, 0.04f), expected);
  }
}

TEST(AlembicStrandBounds, ExpandBoundsWidensHairOnly) {
  MemoryArchive builder;
  addCurves(builder.top(), "hair", {{line(3), {3}}}, 0, {Box3d(V3d(0, 0, 0), V3d(2, 4, 10))});
  addPoints(builder.top(), "points", {{line(3), {1, 2, 3}}});
  AlembicMeshFile file;
  file.setExactMotionBounds(2);
  file.setNoHairInstancing(1);
  ASSERT_EQ(openText(file.initArchive(builder.open(), "e.abc")), "");
  expectBox(file.voxel(0)->bbox(0.0, 0.04f), box(-0.1f, -0.2f, -0.5f, 2.1f, 4.2f, 10.5f));
  expectBox(file.voxel(1)->bbox(0.0, 0.04f), box(0, 0, 0, 2, 0, 0));
}

TEST(AlembicStrandBounds, AnInvertedStoredBoxIsEmpty) {
  MemoryArchive builder;
  addCurves(builder.top(), "hair", {{line(3), {3}}}, 0, {Box3d(V3d(0, 1, 0), V3d(2, 0, 1))});
  AlembicMeshFile file;
  file.setExactMotionBounds(2);
  ASSERT_EQ(openText(file.initArchive(builder.open(), "i.abc")), "");
  EXPECT_TRUE(file.voxel(0)->bbox(0.0, 0.04f).empty());
}

TEST(AlembicStrandBounds, MovingHairStoredBoxCoversTheInterval) {
  // The second sample lies 5 above the first: a box of t alone would miss it.
  MemoryArchive builder;
  const uint32_t two = acyclic(builder, {0.0, 1.0});
  std::vector<V3f> up = line(3);
  for (V3f& p : up) p.y = 5;
  addCurves(builder.top(), "hair", {{line(3), {3}}, {up, {3}}}, two);
  AlembicMeshFile file;
  file.setExactMotionBounds(2);
  ASSERT_EQ(openText(file.initArchive(builder.open(), "m.abc")), "");
  expectBox(file.voxel(0)->bbox(0.0, 1.0f), box(0, 0, 0, 2, 5, 0));
  // The exact answer follows the positions to the end of the interval as well.
  AlembicMeshFile exact;
  exact.setExactMotionBounds(1);
  ASSERT_EQ(openText(exact.initArchive(builder.open(), "m.abc")), "");
  expectBox(exact.voxel(0)->bbox(0.0, 1.0f), box(-1, -1, -1, 3, 6, 1));
}

TEST(AlembicStrandBounds, NonFinitePointsAreLeftOut) {
  MemoryArchive builder;
  std::vector<V3f> p = line(3);
  p[1].y = kNaN;
  addCurves(builder.top(), "hair", {{p, {3}}});
  addPoints(builder.top(), "points", {{p, {1, 2, 3}}});
  AlembicMeshFile file;
  file.setExactMotionBounds(1);
  ASSERT_EQ(openText(file.initArchive(builder.open(), "n.abc")), "");
  expectBox(file.voxel(0)->bbox(0.0, 0.04f), padded(0, 2, 1));
  expectBox(file.voxel(1)->bbox(0.0, 0.04f), padded(0, 2, 1));
}

TEST(AlembicStrandBounds, ParticleMotionAndStaticStoredBoxes) {
  MemoryArchive builder;
  const uint32_t two = acyclic(builder, {0.0, 1.0});
  // Constant ids, moving by 4 in x over the second.
  std::vector<V3f> later = line(2);
  for (V3f& q : later) q.x += 4;
  addPoints(builder.top(), "moving", {{line(2), {1, 2}}, {later, {1, 2}}}, two);
  addPoints(builder.top(), "still", {{line(2), {1, 2}}});
  AlembicMeshFile file;
  file.setExactMotionBounds(1);
  ASSERT_EQ(openText(file.initArchive(builder.open(), "p.abc")), "");
  // Derived motion over half a second: 2 on.
  expectBox(file.voxel(0)->bbox(0.0, 0.5f), padded(0, 3, 1));
  AlembicMeshFile stored;
  stored.setExactMotionBounds(2);
  ASSERT_EQ(openText(stored.initArchive(builder.open(), "p.abc")), "");
  expectBox(stored.voxel(0)->bbox(0.0, 0.5f), box(0, 0, 0, 3, 0, 0));
  EXPECT_TRUE(stored.voxel(1)->isStatic());
  expectBox(stored.voxel(1)->bbox(0.0, 0.5f), box(0, 0, 0, 1, 0, 0));
}

TEST(AlembicStrandBounds, TheCacheAnswersRepeatsWithoutReading) {
  MemoryArchive builder;
  addCurves(builder.top(), "hair", {{line(3), {3}}});
  AlembicMeshFile file;
  file.setExactMotionBounds(1);
  ASSERT_EQ(openText(file.initArchive(builder.open(), "c.abc")), "");
  ZUtils::AlembicVoxel* v = file.voxel(0);
  const MeshBox first = v->bbox(0.0, 0.04f);
  const uint64_t reads = builder.sampleReads();
  EXPECT_EQ(v->bbox(0.0, 0.04f), first);
  EXPECT_EQ(builder.sampleReads(), reads);
  EXPECT_EQ(v->bbox(-0.0, 0.04f), first);
  EXPECT_EQ(v->cachedBoxes(), 1u);
  v->bbox(0.0, 0.08f);
  EXPECT_EQ(v->cachedBoxes(), 2u);
  EXPECT_GT(builder.sampleReads(), reads);
  // Settings changed later do not change a cached box.
  file.setFloatSettingA(5.0f);
  EXPECT_EQ(v->bbox(0.0, 0.04f), first);
}

}  // namespace
