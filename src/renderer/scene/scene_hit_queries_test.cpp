// Picks, id rectangles and distance probes on the built-in "primitives" scene at 160 x 90,
// checked against rays intersected with the objects' analytic shapes.
#include "renderer/scene/testing/scene_rig.h"  // the plug-in headers before the Direct3D ones

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "renderer/gpu/view_params.h"
#include "renderer/scene/testing/builtin_importer.h"
#include "renderer/shaders/pixel_ray.h"

namespace zedx {
namespace {

using testing::BuiltinImporter;
using testing::BuiltinObject;
using testing::SceneRig;

constexpr uint32_t kWidth = 160, kHeight = 90;

// Solves |origin + t * direction - centre| = radius with halfSize.x as the radius. The quadratic's
// leading term is left out, so the direction must have unit length. The smaller root is returned,
// which is negative when the ray starts inside the sphere.
std::optional<double> hitSphere(const shaders::PixelRay& r, const BuiltinObject& o) {
  double oc[3] = {r.origin.x - o.center.x, r.origin.y - o.center.y, r.origin.z - o.center.z};
  double d[3] = {r.direction.x, r.direction.y, r.direction.z};
  const double b = oc[0] * d[0] + oc[1] * d[1] + oc[2] * d[2];
  const double c = oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - double(o.halfSize.x) * o.halfSize.x;
  const double disc = b * b - c;
  if (disc < 0) return std::nullopt;
  return -b - std::sqrt(disc);
}

// Slab test: each axis gives the interval of t in which the ray is between the box's two faces,
// and the ray hits where all three intervals overlap. Entries at t = 1, 3 and 2 with exits at 6, 5
// and 9 leave 3 to 5, so the result is 3. A ray starting inside the box gets a negative tNear.
std::optional<double> hitBox(const shaders::PixelRay& r, const BuiltinObject& o) {
  const double origin[3] = {r.origin.x, r.origin.y, r.origin.z}, d[3] = {r.direction.x, r.direction.y, r.direction.z};
  const double lo[3] = {o.center.x - o.halfSize.x, o.center.y - o.halfSize.y, o.center.z - o.halfSize.z};
  const double hi[3] = {o.center.x + o.halfSize.x, o.center.y + o.halfSize.y, o.center.z + o.halfSize.z};
  double tNear = -1e300, tFar = 1e300;
  for (int i = 0; i < 3; ++i) {
    // A ray parallel to the faces would divide by zero, and give NaN if it started on a face. Such
    // an axis either rules the box out or sets no limit; a start exactly on a face counts as
    // between them.
    if (d[i] == 0) {
      if (origin[i] < lo[i] || origin[i] > hi[i]) return std::nullopt;
      continue;
    }
    double t0 = (lo[i] - origin[i]) / d[i], t1 = (hi[i] - origin[i]) / d[i];
    // With a negative direction component the high face is reached first.
    if (t0 > t1) std::swap(t0, t1);
    tNear = std::max(tNear, t0);
    tFar = std::min(tFar, t1);
  }
  if (tNear > tFar || tFar < 0) return std::nullopt;
  return tNear;
}

class HitQueries : public ::testing::Test {
 protected:
  void SetUp() override { load("/scenes/primitives.zescene"); }
  // Also called by a test body to replace the scene SetUp loaded. The ASSERT macros return only
  // from this helper, so a caller goes on after a failure here. The viewport takes its height
  // first. The camera block comes last, and the pick test derives its expected rays from it.
  void load(const char* path) {
    ASSERT_TRUE(s().loadScene(path, kImportAll, false, nullptr, nullptr, nullptr, nullptr, false).ok());
    s().setViewportSize(int32_t(kHeight), int32_t(kWidth));
    // The pipelines are built once per fixture; a second load only rebuilds the scene's own data.
    if (!pipelinesBuilt) {
      ASSERT_TRUE(rig.dispatch->buildPipelines());
    }
    pipelinesBuilt = true;
    ASSERT_TRUE(rig.rebuild());
    s().view.params.update(camera);
  }
  Scene& s() { return rig.scene(); }
  // Finds the object id of the first tree node with this name, or -2, which can't equal the id of
  // a real hit. Nodes without a name index or text are skipped, since a std::string must not be
  // made from a null pointer.
  int32_t instanceOf(const char* name) {
    for (int32_t i = 0; i < s().objectTree.nodes.count(); ++i) {
      const int32_t n = s().objectTree.nodes[i].nameIndex;
      if (n >= 0 && s().objectTree.names[n].c_str() && std::string(s().objectTree.names[n].c_str()) == name)
        return s().objectTree.nodes[i].objectId;
    }
    return -2;
  }

  // Declared before the rig, which keeps company with its address: members are built in this order
  // and destroyed in reverse, so the importer outlives the rig.
  BuiltinImporter importer;
  SceneRig rig{&importer, kWidth, kHeight};
  HLSLCameraData camera{};
  bool pipelinesBuilt = false;
};

TEST_F(HitQueries, APickAtEachObjectsCentreFindsItAtItsDistance) {
  for (const BuiltinObject& object : testing::builtinObjects("primitives")) {
    SCOPED_TRACE(object.name);
    ZUtils::Vector3f centre{object.center.x, object.center.y, object.center.z};
    if (object.shape == BuiltinObject::kPlane) centre = {5, 5, 0};  // open floor behind the objects
    // A torus's centre is its hole: aim at a pixel the id image shows it in.
    if (std::string(object.name) == "torus") {
      ZE::Table<HitRecord> all;
      ASSERT_TRUE(s().findHitsInRect(all, 0, int32_t(kWidth) - 1, 0, int32_t(kHeight) - 1, Scene::kQueryIds));
      int found = -1;
      for (int i = 0; i < all.count() && found < 0; ++i)
        if (all[i].id == instanceOf("torus")) found = i;
      // The records cover the full image row by row, so an index splits into a pixel by the width:
      // record 8050 is column 50, row 50.
      ASSERT_GE(found, 0);
      const HitRecord hit = s().findHitAtPixel(found % int(kWidth), found / int(kWidth), 0);
      EXPECT_EQ(hit.id, instanceOf("torus"));
      continue;
    }
    int x = -1, y = -1;
    ASSERT_TRUE(projectToPixel(s().view.params, centre, &x, &y));
    const HitRecord hit = s().findHitAtPixel(x, y, 0);
    EXPECT_EQ(hit.id, instanceOf(object.name));
    // The expected distance is measured along the ray of the chosen pixel, not towards the exact
    // centre, so rounding to a pixel adds no error.
    const shaders::PixelRay ray = shaders::pixelRay(camera, uint32_t(x), uint32_t(y));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(hit.direction[k], ray.direction[k], 1e-6);
    // The normal faces the ray.
    EXPECT_LT(hit.normal[0] * ray.direction.x + hit.normal[1] * ray.direction.y + hit.normal[2] * ray.direction.z,
              0.0f);
    // Stays empty for a shape without a formula here, and the distance check is then skipped.
    std::optional<double> expected;
    if (object.shape == BuiltinObject::kSphere) expected = hitSphere(ray, object);
    if (object.shape == BuiltinObject::kBox) expected = hitBox(ray, object);
    // The floor lies at z = 0, so origin.z + t * direction.z = 0 gives t. From z = 3 with
    // direction.z = -0.6 that is 5.
    if (object.shape == BuiltinObject::kPlane) expected = -ray.origin.z / ray.direction.z;
    if (expected) {
      EXPECT_NEAR(hit.distance, *expected, 1e-3);
    }
    EXPECT_GE(hit.secondId, 0);
  }
}

TEST_F(HitQueries, APickOverEmptySpaceMisses) {
  // The top row looks over the floor's far edge into nothing.
  const HitRecord miss = s().findHitAtPixel(0, 0, 0);
  EXPECT_LT(miss.id, 0);
  EXPECT_GE(miss.distance, Scene::kNoHitDistance);
  EXPECT_LT(s().findHitAtPixel(0, 0, Scene::kQueryIds).id, 0);
}

TEST_F(HitQueries, RectanglesInHitModeHoldAtMost32Pixels) {
  ZE::Table<HitRecord> hits;
  // A record put in beforehand shows that the refused call empties the table.
  hits.append(HitRecord{});
  // Bounds are inclusive: 6 x 6 is 36 pixels, over the limit. The next call asks for 4 x 8,
  // exactly 32.
  EXPECT_FALSE(s().findHitsInRect(hits, 10, 15, 10, 15, 0));
  EXPECT_EQ(hits.count(), 0);
  EXPECT_TRUE(s().findHitsInRect(hits, 70, 73, 50, 57, 0));
  ASSERT_EQ(hits.count(), 32);
  // Id mode sees the same instances, row-major; it appends after what is there.
  ZE::Table<HitRecord> ids;
  EXPECT_TRUE(s().findHitsInRect(ids, 70, 73, 50, 57, Scene::kQueryIds));
  ASSERT_EQ(ids.count(), 32);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(ids[i].id, hits[i].id) << i;
    EXPECT_EQ(ids[i].secondId, HitRecord{}.secondId);
  }
  // A large rectangle is fine in id mode.
  ids.setCount(0);
  EXPECT_TRUE(s().findHitsInRect(ids, 0, 159, 0, 89, Scene::kQueryIds));
  EXPECT_EQ(ids.count(), int(kWidth * kHeight));
  // Each record is the pixel's own pick.
  const HitRecord single = s().findHitAtPixel(72, 53, 0);
  // Pixel (72, 53) lies 2 columns and 3 rows into a rectangle 4 wide, hence record 14.
  EXPECT_EQ(hits[3 * 4 + 2].id, single.id);
  EXPECT_FLOAT_EQ(hits[3 * 4 + 2].distance, single.distance);
}

TEST_F(HitQueries, RectanglesAreClampedToTheImage) {
  ZE::Table<HitRecord> hits;
  // Unclamped, this would be 8 x 8 = 64 pixels and over the limit of hit mode, so the limit must
  // apply to what is left after clamping.
  EXPECT_TRUE(s().findHitsInRect(hits, 158, 165, 88, 95, 0));
  EXPECT_EQ(hits.count(), 4) << "2 x 2 pixels are inside";
  hits.setCount(0);
  // A rectangle wholly outside the image is a success with no records, not a failure.
  EXPECT_TRUE(s().findHitsInRect(hits, 200, 210, 0, 1, 0));
  EXPECT_EQ(hits.count(), 0);
  EXPECT_TRUE(s().findHitsInRect(hits, -5, -1, 0, 1, Scene::kQueryIds));
  EXPECT_EQ(hits.count(), 0);
  EXPECT_LT(s().findHitAtPixel(-1, 5, 0).id, 0);

  ZE::Table<int32_t, -1> image;
  image.setCount(int(kWidth * kHeight));
  for (int32_t& v : image) v = 7;
  // Only columns 150 to 159 and rows 80 to 89 exist. The image's last entry must be filled, while
  // row 79, just above the rectangle, keeps its 7.
  EXPECT_TRUE(s().readInstanceIdsInRect(image, 150, 170, 80, 100, int32_t(kWidth)));
  EXPECT_EQ(image[int(89 * kWidth + 159)], s().findHitAtPixel(159, 89, 0).id);
  EXPECT_EQ(image[int(79 * kWidth + 159)], 7);
  // A caller's image narrower than the rectangle takes only what fits.
  ZE::Table<int32_t, -1> small;
  small.setCount(4);
  for (int32_t& v : small) v = 7;
  // The image is 2 wide with 4 entries, so it has room for 2 x 2 of the 160 x 90 pixels and must
  // not grow.
  EXPECT_TRUE(s().readInstanceIdsInRect(small, 0, 159, 0, 89, 2));
  EXPECT_EQ(small.count(), 4);
}

TEST_F(HitQueries, IdRectanglesLandInTheImageAtTheirPlace) {
  ZE::Table<int32_t, -1> image;
  image.setCount(int(kWidth * kHeight));
  for (int32_t& v : image) v = 7;
  ASSERT_TRUE(s().pickIdsInRect(image, 60, 100, 40, 60, int32_t(kWidth)));
  // Takes the corners, edge midpoints and centre, so an inclusive bound that is off by one shows
  // up.
  for (int32_t y : {40, 50, 60})
    for (int32_t x : {60, 80, 100}) EXPECT_EQ(image[int(y * kWidth + x)], s().findHitAtPixel(x, y, 0).id) << x << "," << y;
  EXPECT_EQ(image[int(39 * kWidth + 60)], 7);
  EXPECT_EQ(image[int(40 * kWidth + 101)], 7);
}

// Probes are spread from the first point to the second and the least distance wins. Over the cube,
// a start at z = 3 gives 3 - 1 = 2, where the floor alone would give 3. The single-probe case puts
// its second point at height 9, so using that end would not yield 2.
TEST_F(HitQueries, MinimumDistanceAgainstTheFloorAndTheCube) {
  // Down onto the open floor behind the objects.
  EXPECT_NEAR(s().findMinDistance({-5, 5, 2}, {5, 5, 2}, {0, 0, -1}, 32), 2.0f, 1e-4);
  // Along a row over the cube (top at 1): the probe above it is the nearest.
  EXPECT_NEAR(s().findMinDistance({-4, 0, 3}, {-2, 0, 3}, {0, 0, -1}, 3), 2.0f, 1e-4);
  // Upwards nothing is hit; no probes at all neither.
  EXPECT_EQ(s().findMinDistance({-5, 5, 2}, {5, 5, 2}, {0, 0, 1}, 32), Scene::kNoHitDistance);
  EXPECT_EQ(s().findMinDistance({-5, 5, 2}, {5, 5, 2}, {0, 0, -1}, 0), Scene::kNoHitDistance);
  // One probe starts at P1.
  EXPECT_NEAR(s().findMinDistance({-3, 0, 3}, {5, 5, 9}, {0, 0, -1}, 1), 2.0f, 1e-4);
}

// Loads a null path over the scene from SetUp, so hits left over from the earlier scene would fail
// here.
TEST_F(HitQueries, AnEmptySceneHasNothingToFind) {
  load(nullptr);
  EXPECT_EQ(s().findMinDistance({0, 0, 5}, {1, 0, 5}, {0, 0, -1}, 32), Scene::kNoHitDistance);
  EXPECT_LT(s().findHitAtPixel(80, 80, 0).id, 0);
}

}  // namespace
}  // namespace zedx
