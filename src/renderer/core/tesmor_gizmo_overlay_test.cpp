// The viewport overlay through the core: the move gizmo's arrows in their palette colours
// in the composed image, the hovered arrow in the hover colour, the highlight of a hovered
// object (a mask bit of the main structure, refitted), and the light markers' targets.
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "renderer/gpu/view_params.h"
#include "renderer/scene/gizmo_manager.h"
#include "renderer/scene/gizmo_maths.h"
#include "renderer/shaders/post/raster_gizmo_shaders.h"

namespace zedx {
namespace {

using testing::CoreRig;
using ZUtils::Transform;
using ZUtils::Vector;

constexpr int kWidth = 320, kHeight = 180;

class GizmoOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.plainSettings();
    CoreSettings* s = rig.core->readSettings();
    s->view.currentTool = 7;
    rig.core->applySettings();
    ASSERT_TRUE(rig.load("primitives"));
    // From the front left and above, so that all three arrows show.
    lookAt({-5, -7, 4}, {0, 0, 0.5f});
    ASSERT_TRUE(rig.frames(1));
  }
  Scene& scene() { return rig.core->scene(); }
  GizmoManager& g() { return *scene().gizmos; }
  void lookAt(const Vector& eye, const Vector& target) {
    using namespace gizmo_maths;
    ViewParams& v = scene().view.params;
    const Vector f = normalize(sub(target, eye));
    const Vector x = normalize(cross(f, Vector{0, 0, 1}));
    const Vector y = cross(x, f);
    v.axisX = {x.x, x.y, x.z};
    v.axisY = {y.x, y.y, y.z};
    v.axisZ = {-f.x, -f.y, -f.z};
    v.position = {eye.x, eye.y, eye.z};
    v.changed = 1;
  }
  void mouse(int x, int y, bool down) {
    Transform out;
    uint8_t flag = 0;
    IdList removed, added;
    g().onMouse(x, y, down, kSelectReplace, out, flag, removed, added);
    scene().gizmoTLAS->uploadInstances();
    scene().mainTLAS->uploadInstances();
    scene().submitAndWaitAll();
  }
  void useTool(int tool) {
    CoreSettings* s = rig.core->readSettings();
    s->view.currentTool = tool;
    rig.core->applySettings();
  }
  bool pixelOf(const Vector& p, int& x, int& y) {
    return projectToPixel(scene().view.params, {p.x, p.y, p.z}, &x, &y);
  }
  // The pixel `units` gizmo units along a world axis from the gizmo's centre.
  bool alongAxis(const Vector& axis, float units, int& x, int& y) {
    const float scale = g().screenScale.v[0].x;
    return pixelOf(gizmo_maths::add(g().gizmoPosition, gizmo_maths::mul(axis, units * scale)), x, y);
  }
  // The read-back is blue, green, red, alpha.
  static bool near(const uint8_t* p, const swd::float4& c) {
    for (int k = 0; k < 3; ++k)
      if (std::abs(int(p[2 - k]) - int(std::lround(c[k] * 255.0f))) > 1) return false;
    return true;
  }
  // Whether a pixel within two of (x, y) shows the colour.
  bool shows(const std::vector<uint8_t>& image, int x, int y, const swd::float4& c) {
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const int px = x + dx, py = y + dy;
        if (px < 0 || py < 0 || px >= kWidth || py >= kHeight) continue;
        if (near(&image[(size_t(py) * kWidth + size_t(px)) * 4], c)) return true;
      }
    return false;
  }
  void selectCylinder() {
    int x, y;
    ASSERT_TRUE(pixelOf({0, 0, 0.3f}, x, y));
    mouse(x, y, false);
    mouse(x, y, true);
    mouse(x, y, false);
    ASSERT_TRUE(scene().instanceSelection.count() == 1);
  }

  CoreRig rig{kWidth, kHeight, 1};
};

TEST_F(GizmoOverlay, ArrowTipsInTheirColoursAndTheHoveredArrowInTheHoverColour) {
  selectCylinder();
  useTool(2);
  ASSERT_TRUE(rig.frames(2));
  const Vector axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  int tips[3][2];
  std::vector<uint8_t> image = rig.beauty();
  ASSERT_FALSE(image.empty());
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(alongAxis(axes[k], 64, tips[k][0], tips[k][1]));
    EXPECT_TRUE(shows(image, tips[k][0], tips[k][1], GizmoManager::paletteColour(1 + k)))
        << "arrow " << k << " at " << tips[k][0] << ", " << tips[k][1];
  }
  // Without a tool nothing of it is laid over the image.
  useTool(0);
  ASSERT_TRUE(rig.frames(2));
  image = rig.beauty();
  for (int k = 0; k < 3; ++k)
    EXPECT_FALSE(shows(image, tips[k][0], tips[k][1], GizmoManager::paletteColour(1 + k))) << k;
  // Hovering the x arrow turns it palette 0; the others keep theirs.
  useTool(2);
  ASSERT_TRUE(rig.frames(1));
  int x, y;
  ASSERT_TRUE(alongAxis(axes[0], 40, x, y));
  mouse(x, y, false);
  ASSERT_EQ(g().activeHandle, 1);
  ASSERT_TRUE(rig.frames(2));
  image = rig.beauty();
  EXPECT_TRUE(shows(image, tips[0][0], tips[0][1], GizmoManager::paletteColour(0)));
  EXPECT_FALSE(shows(image, tips[0][0], tips[0][1], GizmoManager::paletteColour(1)));
  EXPECT_TRUE(shows(image, tips[2][0], tips[2][1], GizmoManager::paletteColour(3)));
}

TEST_F(GizmoOverlay, AHoveredObjectIsHighlightedAfterTheRefit) {
  // The select tool: the hover sets only the highlight bit of the sphere's mask.
  ASSERT_TRUE(rig.frames(2));
  int x, y;
  ASSERT_TRUE(pixelOf({-1.5f, 0, 0.6f}, x, y));
  std::vector<uint8_t> before = rig.beauty();
  ASSERT_FALSE(before.empty());
  mouse(x, y, false);
  ASSERT_TRUE(g().preSelection.contains(scene().objectTree.node(4).objectId) ||
              !g().preSelection.empty());
  ASSERT_TRUE(rig.frames(2));
  std::vector<uint8_t> after = rig.beauty();
  // The highlight colour (0, 1, 1) at a quarter: blue (byte 0) rises over the green sphere.
  const size_t at = (size_t(y) * kWidth + size_t(x)) * 4;
  EXPECT_GT(int(after[at]) - int(before[at]), 40) << "the overlay sees the refitted mask";
  // Away from it nothing changed but the noise.
  ASSERT_TRUE(pixelOf({-3, 0, 0.5f}, x, y));
  const size_t cube = (size_t(y) * kWidth + size_t(x)) * 4;
  EXPECT_LT(std::abs(int(after[cube]) - int(before[cube])), 40);
}

}  // namespace
}  // namespace zedx

namespace zedx {
namespace {

class LightMarkers : public GizmoOverlay {
 protected:
  int32_t nodeNamed(const char* name) {
    ObjectTree& t = scene().objectTree;
    for (int32_t i = 0; i < t.nodes.count(); ++i) {
      const int32_t n = t.nodes[i].nameIndex;
      if (n >= 0 && t.names[n].c_str() && std::string(t.names[n].c_str()) == name) return i;
    }
    return -1;
  }
  int32_t addLight(int32_t uid, const Vector& at) {
    const int32_t i = scene().allocateLight();
    LightRecord& light = *scene().lights[i];
    light.entry.light.type = kLightOmni;
    light.entry.uid = uid;
    light.transform.offs = at;
    return i;
  }
  // The id target as the picks read it.
  std::vector<int32_t> ids() {
    PickBuffers& p = *scene().pickBuffers;
    p.readRasterGizmoIds(0, kWidth - 1, 0, kHeight - 1);
    return std::vector<int32_t>(p.ids.items(), p.ids.items() + p.ids.count());
  }
};

TEST_F(LightMarkers, NoLightsLeaveBothTargetsClear) {
  useTool(2);
  ASSERT_TRUE(rig.frames(2));
  RasterGizmoPass* pass = rig.core->rasterGizmos();
  ASSERT_TRUE(pass && pass->ready());
  EXPECT_EQ(pass->markersDrawn, 0);
  for (int32_t id : ids()) ASSERT_EQ(id, -1);
}

TEST_F(LightMarkers, AMarkerCarriesItsNodeAndAHoverNearItTakesIt) {
  const int32_t cone = nodeNamed("cone");
  ASSERT_GE(cone, 0);
  const Vector at{-1, -1, 2.5f};
  addLight(cone, at);
  useTool(2);
  ASSERT_TRUE(rig.frames(2));
  const std::vector<int32_t> grid = ids();
  int cx, cy;
  ASSERT_TRUE(pixelOf(at, cx, cy));
  int count = 0, mx = -1, my = -1;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const int32_t id = grid[size_t(y) * kWidth + size_t(x)];
      if (id == -1) continue;
      ASSERT_EQ(id, cone);
      ++count;
      // A cube of half-extent 25 display pixels: no line strays farther from its centre.
      EXPECT_LE(std::abs(x - cx), 2 * 25 + 1);
      EXPECT_LE(std::abs(y - cy), 2 * 25 + 1);
      if (mx < 0) mx = x, my = y;
    }
  EXPECT_GT(count, 50) << "twelve edges drawn";
  // The marker shows in the composed image in the unselected colour.
  const std::vector<uint8_t> image = rig.beauty();
  ASSERT_FALSE(image.empty());
  const uint8_t* p = &image[(size_t(my) * kWidth + size_t(mx)) * 4];
  EXPECT_NEAR(p[2], std::lround(post::kMarkerUnselected[0] * 255), 1);
  // Hovering three pixels off the line with the select tool takes the marker: its node's
  // instance, the cone's, though the sky is behind.
  useTool(7);
  ASSERT_TRUE(rig.frames(1));
  const int32_t coneInstance = scene().objectTree.node(cone).objectId;
  const int hx = std::min(mx + 3, kWidth - 1);
  mouse(hx, my, false);
  EXPECT_TRUE(g().preSelection.contains(coneInstance));
  // Without the light the same pixel is the ray-traced answer again.
  mouse(2, kHeight - 2, false);
  scene().lights.remove(scene().lights.count() - 1);
  ASSERT_TRUE(rig.frames(1));
  mouse(hx, my, false);
  EXPECT_FALSE(g().preSelection.contains(coneInstance));
}

// Every light's marker each frame, in list order: of two lights at one point only the later
// one's id shows; a third, apart and selected, keeps its own id and colour.
TEST_F(LightMarkers, ManyLightsMarkedInListOrderEachWithItsOwnIdAndColour) {
  const Vector at{-2, -1, 2.5f}, apart{1.5f, -1, 2.5f};
  int ax, ay, bx, by;
  ASSERT_TRUE(pixelOf(at, ax, ay));
  ASSERT_TRUE(pixelOf(apart, bx, by));
  ASSERT_GT(std::abs(ax - bx), 4 * 25 + 8) << "the markers do not meet";
  addLight(7, at);
  addLight(8, at);
  addLight(9, apart);
  scene().pickBuffers->map.insert(9);
  useTool(2);
  ASSERT_TRUE(rig.frames(2));
  RasterGizmoPass* pass = rig.core->rasterGizmos();
  const int64_t before = pass->markersDrawn;
  ASSERT_TRUE(rig.frames(1));
  EXPECT_EQ(pass->markersDrawn - before, 3);
  const std::vector<int32_t> grid = ids();
  const std::vector<uint8_t> image = rig.beauty();
  ASSERT_FALSE(image.empty());
  int counts[3] = {0, 0, 0};
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const int32_t id = grid[size_t(y) * kWidth + size_t(x)];
      if (id == -1) continue;
      ASSERT_TRUE(id >= 7 && id <= 9) << id;
      ++counts[id - 7];
      const int cx = id == 9 ? bx : ax, cy = id == 9 ? by : ay;
      EXPECT_LE(std::abs(x - cx), 2 * 25 + 1);
      EXPECT_LE(std::abs(y - cy), 2 * 25 + 1);
      const uint8_t* p = &image[(size_t(y) * kWidth + size_t(x)) * 4];
      const float* colour = id == 9 ? post::kMarkerSelected : post::kMarkerUnselected;
      ASSERT_NEAR(p[2], std::lround(colour[0] * 255), 1) << "pixel " << x << "," << y;
      ASSERT_NEAR(p[1], std::lround(colour[1] * 255), 1) << "pixel " << x << "," << y;
    }
  EXPECT_EQ(counts[0], 0) << "the later marker covers the earlier";
  EXPECT_GT(counts[1], 50);
  EXPECT_GT(counts[2], 50);
}

TEST_F(LightMarkers, HighlightedLightsDrawHighlightedOverSelectedOrNot) {
  const int32_t cone = nodeNamed("cone");
  ASSERT_GE(cone, 0);
  addLight(cone, {-1, -1, 2.5f});
  useTool(2);
  ASSERT_TRUE(rig.frames(2));
  const std::vector<int32_t> grid = ids();
  int mx = -1, my = -1;
  for (int i = 0; i < kWidth * kHeight && mx < 0; ++i)
    if (grid[size_t(i)] == cone) mx = i % kWidth, my = i / kWidth;
  ASSERT_GE(mx, 0) << "the marker is drawn";
  struct Case {
    bool selected, highlighted;
    const float* colour;
  };
  const Case cases[] = {{false, false, post::kMarkerUnselected},
                        {true, false, post::kMarkerSelected},
                        {false, true, post::kMarkerHighlighted},
                        {true, true, post::kMarkerHighlighted},
                        {false, false, post::kMarkerUnselected}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "selected " << c.selected << " highlighted " << c.highlighted);
    if (c.selected)
      scene().pickBuffers->map.insert(cone);
    else
      scene().pickBuffers->map.erase(cone);
    if (c.highlighted)
      g().lightIconHighlights.insert(cone);
    else
      g().lightIconHighlights.erase(cone);
    ASSERT_TRUE(rig.frames(1));
    const std::vector<uint8_t> image = rig.beauty();
    ASSERT_FALSE(image.empty());
    const uint8_t* p = &image[(size_t(my) * kWidth + size_t(mx)) * 4];  // B, G, R, A
    EXPECT_NEAR(p[2], std::lround(c.colour[0] * 255), 1);
    EXPECT_NEAR(p[1], std::lround(c.colour[1] * 255), 1);
    EXPECT_NEAR(p[0], std::lround(c.colour[2] * 255), 1);
    // The id target is the same whatever the colour.
    EXPECT_EQ(ids()[size_t(my) * kWidth + size_t(mx)], cone);
  }
}

// While nothing the markers' draw reads changes, a frame records no draw: the targets keep
// the last one's pixels, and the ids, a click's pick, a rectangle's merge and the composed
// image still show the marker. Each change of what the draw reads (the light, its
// selection or highlight, the camera, the display width) and a recreation of the targets,
// which clears them, draws the marker again as it now is, in a frame or a beauty read-back.
TEST_F(LightMarkers, AnUnchangedFrameKeepsTheMarkersAndEveryChangeDrawsThemAgain) {
  const int32_t cone = nodeNamed("cone");
  ASSERT_GE(cone, 0);
  const int32_t coneInstance = scene().objectTree.node(cone).objectId;
  Vector at{-1.6f, -1, 2.5f};
  const int32_t light = addLight(cone, at);
  useTool(2);
  ASSERT_TRUE(rig.frames(2));
  RasterGizmoPass& pass = *rig.core->rasterGizmos();
  const float* colour = post::kMarkerUnselected;

  auto frame = [&](bool redraws) {
    const int64_t recorded = pass.drawsRecorded, kept = pass.drawsKept;
    ASSERT_TRUE(rig.frames(1));
    EXPECT_EQ(pass.drawsRecorded - recorded, redraws ? 1 : 0) << "draws recorded";
    EXPECT_EQ(pass.drawsKept - kept, redraws ? 0 : 1) << "draws kept";
  };
  // The targets show the cone's marker around `at` in `colour`, `extent` pixels from its
  // centre at most; picks and merges read its pixels.
  int extent = 0;
  auto expectMarker = [&] {
    int cx, cy;
    ASSERT_TRUE(pixelOf(at, cx, cy));
    const int reach = 2 * 25 + 1;
    extent = 0;
    const std::vector<int32_t> grid = ids();
    ASSERT_EQ(grid.size(), size_t(kWidth) * kHeight);
    const std::vector<uint8_t> image = rig.beauty();
    ASSERT_FALSE(image.empty());
    int count = 0, mx = -1, my = -1;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const int32_t id = grid[size_t(y) * kWidth + size_t(x)];
        if (id == -1) continue;
        ASSERT_EQ(id, cone) << "pixel " << x << "," << y;
        ++count;
        ASSERT_LE(std::abs(x - cx), reach) << "pixel " << x << "," << y;
        ASSERT_LE(std::abs(y - cy), reach) << "pixel " << x << "," << y;
        extent = std::max({extent, std::abs(x - cx), std::abs(y - cy)});
        const uint8_t* p = &image[(size_t(y) * kWidth + size_t(x)) * 4];  // B, G, R, A
        for (int k = 0; k < 3; ++k)
          ASSERT_NEAR(p[2 - k], std::lround(colour[k] * 255), 1)
              << "pixel " << x << "," << y << " channel " << k;
        if (mx < 0 || x > mx) mx = x, my = y;
      }
    EXPECT_GT(count, reach) << "twelve edges drawn";
    // A click three pixels right of the marker's rightmost pixel takes its light; a
    // rectangle over the image takes its pixels and no other.
    ZE::Table<int32_t, -1> picked;
    picked.setCount(kWidth * kHeight);
    for (int32_t& v : picked) v = -2;
    const int hx = std::min(mx + 3, kWidth - 1);
    scene().pickBuffers->mergeRasterGizmoIds(picked, hx, hx, my, my, kWidth);
    EXPECT_EQ(picked[my * kWidth + hx], coneInstance);
    picked[my * kWidth + hx] = -2;
    scene().pickBuffers->mergeRasterGizmoIds(picked, 0, kWidth - 1, 0, kHeight - 1, kWidth);
    for (int i = 0; i < kWidth * kHeight; ++i)
      ASSERT_EQ(picked[i], grid[size_t(i)] == cone ? coneInstance : -2)
          << "pixel " << i % kWidth << "," << i / kWidth;
  };

  {
    SCOPED_TRACE("nothing changed");
    frame(false);
    expectMarker();
    frame(false);
  }
  int cx, cy, nx, ny;
  ASSERT_TRUE(pixelOf(at, cx, cy));
  ASSERT_TRUE(pixelOf({2.4f, -1, 2.5f}, nx, ny));
  ASSERT_GT(std::abs(nx - cx), 2 * 51) << "the moved marker leaves the old one's box";
  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"the light moved",
       [&] {
         scene().lights[light]->transform.offs = at = {2.4f, -1, 2.5f};
       }},
      {"the light selected",
       [&] {
         scene().pickBuffers->map.insert(cone);
         colour = post::kMarkerSelected;
       }},
      {"the light highlighted",
       [&] {
         g().lightIconHighlights.insert(cone);
         colour = post::kMarkerHighlighted;
       }},
      {"the camera moved",
       [&] {
         lookAt({-4, -7, 4.5f}, {0, 0, 0.5f});
       }},
      {"the display wider", [&] { rig.core->setGizmoViewport(2 * kWidth, kHeight); }},
      {"the targets made again", [&] { EXPECT_TRUE(rig.core->setResolution(kWidth, kHeight)); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    const int before = extent;
    c.apply();
    frame(true);
    expectMarker();
    if (std::string(c.what) == "the display wider") {
      // One display pixel is half a pixel of the target now.
      EXPECT_LT(extent, before * 3 / 4);
    }
    frame(false);
    expectMarker();
  }
  // A change first drawn by the beauty read-back, then kept by the frame.
  SCOPED_TRACE("unhighlighted, then read back");
  g().lightIconHighlights.erase(cone);
  colour = post::kMarkerSelected;
  const int64_t recorded = pass.drawsRecorded;
  ASSERT_FALSE(rig.beauty().empty());
  EXPECT_EQ(pass.drawsRecorded - recorded, 1);
  frame(false);
  expectMarker();
}

}  // namespace
}  // namespace zedx
