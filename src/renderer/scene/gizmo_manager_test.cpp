// The gizmo on the built-in "primitives" scene at 320 x 180: handles after the build, the
// palette and constant block, settings and camera copies, placement on the selection,
// hover and drags as mouse calls with pixel coordinates, and the overlay entry 0 draws.
#include "renderer/scene/testing/scene_rig.h"  // the plug-in headers before the Direct3D ones

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "renderer/gpu/view_params.h"
#include "renderer/scene/gizmo_maths.h"
#include "renderer/scene/testing/builtin_importer.h"
#include "renderer/scene/material_ref.h"

namespace zedx {
namespace {

using testing::BuiltinImporter;
using testing::SceneRig;
using ZUtils::Transform;
using ZUtils::Vector;

// The scene's setViewportSize takes the height first and then the width, the reverse of
// GizmoManager::setViewportSize; the rig takes width first. Swapping the two would compile, since
// all of them are integers.
constexpr uint32_t kWidth = 320, kHeight = 180;
constexpr float kPi = 3.14159265358979f;

// Fixture that owns a complete renderer on the built-in scene and drives the gizmo as the
// application would: settings through setMode, selection through select, the cursor through mouse.
// Those three end with sync, so the next pick traces against the transforms and masks the last
// step produced. The pipelines and the rig are built before the camera is copied to the gizmo,
// which places its handles by that copy.
class Gizmo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s().loadScene("/scenes/primitives.zescene", kImportAll, false, nullptr, nullptr, nullptr, nullptr,
                              false)
                    .ok());
    s().setViewportSize(int32_t(kHeight), int32_t(kWidth));
    ASSERT_TRUE(rig.dispatch->buildPipelines());
    ASSERT_TRUE(rig.rebuild());
    HLSLCameraData camera{};
    s().view.params.update(camera);
    syncCamera();
    sync();
  }
  Scene& s() { return rig.scene(); }
  GizmoManager& g() { return *s().gizmos; }
  // The view parameters hold the field of view in degrees and the gizmo wants radians, so 60 would
  // arrive as about 1.047. The camera axes become v[0] to v[2] of the matrix and the eye position
  // the offset. Calling this again with an unmoved camera is expected to be free.
  void syncCamera() {
    const ViewParams& v = s().view.params;
    Transform view;
    view.m.v[0] = {v.axisX.x, v.axisX.y, v.axisX.z};
    view.m.v[1] = {v.axisY.x, v.axisY.y, v.axisY.z};
    view.m.v[2] = {v.axisZ.x, v.axisZ.y, v.axisZ.z};
    view.offs = {v.position.x, v.position.y, v.position.z};
    g().setCamera(v.fov * kPi / 180.0f, view);
  }
  // What the frame step does before a trace: instance uploads of both structures.
  void sync() {
    // Both structures are uploaded, as a drag moves the object in the main one and the handles in
    // the gizmo one. Waiting for the queue makes the new state visible to a pick that follows at
    // once.
    s().gizmoTLAS->uploadInstances();
    s().mainTLAS->uploadInstances();
    s().submitAndWaitAll();
  }
  // Returns the index of the first tree node with this name that also has an object; a node
  // without one (objectId below 0) is passed over even if the name matches. The name index is
  // tested before it is used, because unnamed nodes carry a negative one.
  int32_t nodeOf(const char* name) {
    ObjectTree& t = s().objectTree;
    for (int32_t i = 0; i < t.nodes.count(); ++i) {
      const int32_t n = t.nodes[i].nameIndex;
      if (n >= 0 && t.names[n].c_str() && std::string(t.names[n].c_str()) == name && t.nodes[i].objectId >= 0)
        return i;
    }
    return -1;
  }
  // Turns a name into the instance id that the structures, the pre-selection and the highlight
  // work with. selectObjects takes node indices instead, so the two must not be mixed. The name
  // has to exist in the scene.
  int32_t instanceOf(const char* name) { return s().objectTree.node(nodeOf(name)).objectId; }
  // The first list of selectObjects is what to deselect, the second what to select. Passing null
  // for the first keeps earlier objects selected, so two calls in a row build up a selection of
  // two.
  void select(const char* name) {
    IdList ids;
    ids.append(nodeOf(name));
    s().selectObjects(nullptr, &ids);
    sync();
  }
  // Starts from default settings on each call, so a navigation state, colour or alternative handle
  // set earlier in a test is reset as well as the mode.
  void setMode(int32_t mode, bool local = false) {
    GizmoSettings settings;
    settings.mode = mode;
    settings.localSpace = local ? 1 : 0;
    g().update(settings);
    sync();
  }
  bool pixelOf(const Vector& p, int& x, int& y) { return projectToPixel(s().view.params, {p.x, p.y, p.z}, &x, &y); }
  // The pixel of a point along a handle's local axis, `units` gizmo units from the centre.
  void handlePixel(const Vector& axis, float units, int& x, int& y) {
    // Turns gizmo units into world units with the current screen scale: at a scale of 0.01, 40
    // units lie 0.4 from the centre. The axis is taken as a world direction, so a local-space test
    // has to pass the turned axis. A failed assertion here leaves this helper but does not stop
    // the calling test.
    const float scale = g().screenScale.v[0].x;
    const Vector p = gizmo_maths::add(g().gizmoPosition, gizmo_maths::mul(axis, units * scale));
    ASSERT_TRUE(pixelOf(p, x, y));
  }
  // Moves (x, y) to the nearest pixel within 5 whose gizmo hit is the handle.
  bool onHandle(int32_t handle, int& x, int& y) {
    // Searches squares of growing radius, so the first match is the closest by the larger of its x
    // and y distances. Radius 0 probes the given pixel itself. On failure x and y keep their
    // values. The handle must already be visible and uploaded, otherwise no ray can find it.
    const int32_t instance = g().handleInstance(handle);
    for (int r = 0; r <= 5; ++r)
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
          if (s().findHitAtPixel(x + dx, y + dy, 1).id == instance) {
            x += dx;
            y += dy;
            return true;
          }
    return false;
  }
  // Clears the four outputs before the call, so what a test reads afterwards comes from this one
  // event. That is how the tests tell the result of the release from that of the moves before it.
  // A test that must see an untouched output calls onMouse directly.
  bool mouse(int x, int y, bool down, int32_t mode = kSelectReplace) {
    out = Transform{};
    flag = 0;
    removed.setCount(0);
    added.setCount(0);
    const bool moved = g().onMouse(x, y, down, mode, out, flag, removed, added);
    sync();
    return moved;
  }
  Transform worldOf(const char* name) { return s().objectTree.worldTransform(nodeOf(name)); }

  // Declared before the rig because the rig is constructed with its address; members are destroyed
  // in reverse order, so the importer also outlives the rig.
  BuiltinImporter importer;
  SceneRig rig{&importer, kWidth, kHeight};
  Transform out;
  uint8_t flag = 0;
  IdList removed, added;
};

TEST_F(Gizmo, NoHandleIsVisibleAfterTheBuild) {
  for (int32_t h = 1; h <= GizmoManager::kHandleCount; ++h) {
    ASSERT_GE(g().handleInstance(h), 0) << h;
    EXPECT_EQ(g().instanceMask(g().handleInstance(h)), 0u) << h;
    EXPECT_EQ(g().handleOfInstance(g().handleInstance(h)), h);
  }
  for (int32_t instance : g().placementInstances) {
    EXPECT_EQ(g().instanceMask(instance), 0u);
    EXPECT_EQ(g().handleOfInstance(instance), 0) << "the placement marker is no handle";
  }
  EXPECT_EQ(g().handleOfInstance(12345), 0);
  // Palette indices of the handle table.
  const int32_t palette[24] = {0, 1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 7, 10, 1, 2, 3, 4, 5, 6, 7, 15, 16, 17, 16};
  // Entry 0 of the table is filler, as handles are numbered from 1. Handles 1, 8 and 13, the first
  // of each tool, all expect colour 1.
  for (int32_t h = 1; h <= 23; ++h) EXPECT_EQ(g().handlePalette(h), palette[h]) << h;
}

TEST_F(Gizmo, PaletteAndConstantBlock) {
  // Index 18 equals kPaletteSize and -1 lies below the range; both must give transparent black
  // instead of reading outside the table. Entry 10 is inside the range and has that same value.
  struct Entry {
    int index;
    swd::float4 colour;
  } const cases[] = {{0, {1, 1, 0, 1}},         {1, {1, 0.05f, 0, 1}}, {3, {0, 0.1f, 1, 1}},
                     {10, {0, 0, 0, 0}},        {12, {1, 1, 0, 0.5f}}, {16, {0.47f, 0.71f, 0.82f, 0.8f}},
                     {17, {0.76f, 0.77f, 0.78f, 0.8f}}, {18, {0, 0, 0, 0}}, {-1, {0, 0, 0, 0}}};
  for (const Entry& e : cases) {
    const swd::float4 c = GizmoManager::paletteColour(e.index);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c[k], e.colour[k]) << e.index;
  }
  // The block is copied to the constant buffer as raw bytes, so its size is pinned: 320 bytes are
  // twenty 16-byte rows. A new field has to be matched on the shader side.
  static_assert(sizeof(HLSLGizmoGlobals) == 320);
  GizmoSettings settings;
  settings.mode = 2;
  settings.highlighting = 1;  // outlining, inner contours and shadowing are on by default
  settings.highlightColour[0] = 0.5f;
  settings.selectionColour[3] = 0.75f;
  g().update(settings);
  HLSLGizmoGlobals block;
  g().fillGlobals(block);
  // Four switches are on, the three defaults and highlighting, and together they fill the four low
  // bits: 1 + 2 + 4 + 8 = 15.
  EXPECT_EQ(block.highlightMode, 15);
  // The two configurable colours land in palette slots 9 and 13, while slot 1 keeps its fixed
  // colour. Index 3 of the settings array is the w component.
  EXPECT_EQ(block.palette[9].x, 0.5f);
  EXPECT_EQ(block.palette[13].w, 0.75f);
  EXPECT_EQ(block.palette[1].x, 1.0f);
  EXPECT_EQ(block.hoveredID, -1);
  EXPECT_EQ(block.selectX0, -1) << "no band";
  // Navigation without a tool, and a suppressed highlight, switch it off.
  settings.mode = 0;
  settings.navigationState = 1;
  g().update(settings);
  g().fillGlobals(block);
  EXPECT_EQ(block.highlightMode, 0);
  settings.mode = 2;
  g().update(settings);
  g().highlightSuppressed = 1;
  g().fillGlobals(block);
  EXPECT_EQ(block.highlightMode, 0);
  g().highlightSuppressed = 0;
  // The block reached the device's "Gizmo Globals CB".
  g().uploadGlobals();
  HLSLGizmoGlobals onDevice;
  void* mapped = nullptr;
  // Reads the buffer back through a mapping; a null read range tells Direct3D that the whole
  // resource may be read.
  ID3D12Resource* cb = s().perDevice[0].gizmoGlobalsCB.get();
  ASSERT_TRUE(cb && SUCCEEDED(cb->Map(0, nullptr, &mapped)));
  std::memcpy(&onDevice, mapped, sizeof onDevice);
  cb->Unmap(0, nullptr);
  // The navigation state is still 1 here, left from the case above, so this also shows that
  // navigation alone does not switch the highlight off while a tool is active.
  EXPECT_EQ(onDevice.highlightMode, 15);
  EXPECT_EQ(onDevice.palette[7].y, 0.75f);
}

TEST_F(Gizmo, UnchangedSettingsAndCameraCostNothing) {
  setMode(2);
  select("cube");
  const int64_t uploads = g().globalsUploads, updates = g().instanceUpdates;
  // The copy is taken from the manager's own settings so that it is equal in every byte, padding
  // included, which is what the comparison looks at.
  GizmoSettings same = g().settings;
  g().update(same);
  syncCamera();
  EXPECT_EQ(g().globalsUploads, uploads);
  EXPECT_EQ(g().instanceUpdates, updates);
  // A moved camera re-places the handles.
  s().view.params.position.x += 0.5f;
  syncCamera();
  EXPECT_GT(g().instanceUpdates, updates);
}

TEST_F(Gizmo, ModeShowsItsHandles) {
  select("sphere");
  struct Case {
    int32_t mode;
    int first, last;
  } const cases[] = {{2, 1, 7}, {5, 1, 7}, {3, 8, 12}, {4, 13, 19}, {1, 0, -1}, {0, 0, -1}};
  // A case of 0 to -1 is an empty range: no h satisfies both bounds, so every handle is expected
  // hidden. The inner loop stops at 19 because the navigation markers follow the navigation state
  // and not the mode.
  for (const Case& c : cases) {
    setMode(c.mode);
    for (int32_t h = 1; h <= 19; ++h) {
      const bool shown = h >= c.first && h <= c.last;
      EXPECT_EQ(g().instanceMask(g().handleInstance(h)), shown ? 31u : 0u) << "mode " << c.mode << " handle " << h;
    }
  }
  // Without a selection nothing shows.
  setMode(2);
  IdList ids;
  ids.append(nodeOf("sphere"));
  s().selectObjects(&ids, nullptr);
  for (int32_t h = 1; h <= 7; ++h) EXPECT_EQ(g().instanceMask(g().handleInstance(h)), 0u);
}

TEST_F(Gizmo, SwitchingTheToolClearsTheHoverAndAOnePixelBandIsNone) {
  setMode(2);
  select("cylinder");
  int x, y;
  handlePixel({1, 0, 0}, 40, x, y);
  ASSERT_TRUE(onHandle(1, x, y));
  mouse(x, y, false);
  ASSERT_EQ(g().activeHandle, 1);
  // The hover left a one-pixel rectangle: the block carries no band.
  HLSLGizmoGlobals block;
  g().fillGlobals(block);
  EXPECT_EQ(block.selectX0, -1);
  EXPECT_EQ(block.selectX1, -1);
  EXPECT_EQ(block.selectY0, -1);
  EXPECT_EQ(block.selectY1, -1);
  // Put in by hand, because hovering a handle left no object there; otherwise the check that the
  // tool switch empties the pre-selection would prove nothing.
  g().preSelection.insert(instanceOf("cube"));
  setMode(3);
  EXPECT_EQ(g().activeHandle, 0);
  EXPECT_TRUE(g().preSelection.empty());
  for (int32_t h = 1; h <= 7; ++h) EXPECT_EQ(g().instanceMask(g().handleInstance(h)), 0u) << h;
  for (int32_t h = 8; h <= 12; ++h) EXPECT_EQ(g().instanceMask(g().handleInstance(h)), 31u) << h;
}

TEST_F(Gizmo, PlacementFollowsTheSelection) {
  setMode(2);
  select("cube");
  select("torus");
  auto near = [](const Vector& a, const Vector& b) {
    return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f;
  };
  EXPECT_TRUE(near(g().gizmoPosition, {3, 0, 0.5f})) << "the last selected";
  IdList torus;
  torus.append(nodeOf("torus"));
  s().selectObjects(&torus, nullptr);
  EXPECT_TRUE(near(g().gizmoPosition, {-3, 0, 0.5f})) << "the first remaining";
  // A child of a selected group: the group's pivot.
  IdList group;
  group.append(s().objectTree.node(nodeOf("cube")).parent);
  // This changes the tree's selection directly and bypasses selectObjects, so the gizmo has to be
  // refreshed by hand before its position is read.
  s().objectTree.updateSelection(s().objectTree.selection, group, kSelectAdd);
  g().refresh();
  EXPECT_TRUE(near(g().gizmoPosition, {0, 0, 0}));
}

TEST_F(Gizmo, MirroredObjectGetsARightHandedFrame) {
  setMode(2, true);
  select("sphere");
  Transform mirror;
  // Negating one axis gives the object a frame with determinant -1. A rotation frame must have +1,
  // so the gizmo may not simply copy the object's axes; the 0.99 leaves room for rounding.
  mirror.m.v[0] = {-1, 0, 0};
  s().moveObjects(nullptr, mirror, 1);
  g().refresh();
  EXPECT_GT(gizmo_maths::determinant(g().gizmoRotation), 0.99f);
}

TEST_F(Gizmo, NavigationMarkersChangeOnlyWithTheState) {
  GizmoSettings settings;
  settings.navigationState = 1;
  settings.navigationPoint = {1, 2, 0};
  g().update(settings);
  g().updateNavigationMarker();
  EXPECT_EQ(g().instanceMask(g().handleInstance(20)), 31u);
  EXPECT_EQ(g().instanceMask(g().handleInstance(22)), 0u);
  // Kept as a copy, so that the later comparison is against the old position and not against the
  // live instance. Only the point changes in between, and the marker must stay until the state
  // does.
  const Vector at = s().gizmoTLAS->findInstance(g().handleInstance(20))->transform.offs;
  settings.navigationPoint = {4, 4, 0};
  g().update(settings);
  g().updateNavigationMarker();
  EXPECT_EQ(s().gizmoTLAS->findInstance(g().handleInstance(20))->transform.offs, at);
  settings.navigationState = 2;
  g().update(settings);
  g().updateNavigationMarker();
  EXPECT_EQ(g().instanceMask(g().handleInstance(20)), 0u);
  EXPECT_EQ(g().instanceMask(g().handleInstance(23)), 31u);
}

TEST_F(Gizmo, HoverHighlightsTheArrowAndADragMovesAlongIt) {
  setMode(2);
  select("cylinder");
  sync();
  int x, y;
  handlePixel({1, 0, 0}, 40, x, y);  // on the x arrow's shaft
  ASSERT_TRUE(onHandle(1, x, y));
  EXPECT_FALSE(mouse(x, y, false));
  ASSERT_EQ(g().activeHandle, 1);
  // The hover colour is palette entry 0, written into the instance's flag word as a material
  // reference. The handle's own entry, 1 for this arrow, has to come back when the hover ends.
  EXPECT_EQ(s().gizmoTLAS->findInstance(g().handleInstance(1))->flagWord, encodeMaterialRef(0)) << "hover colour";
  // A press without movement applies nothing.
  const Transform before = worldOf("cylinder");
  EXPECT_FALSE(mouse(x, y, true));
  EXPECT_FALSE(mouse(x, y, false));
  EXPECT_EQ(out, Transform{});
  EXPECT_EQ(worldOf("cylinder"), before);
  // Twenty pixels to the right.
  mouse(x, y, false);
  mouse(x, y, true);
  EXPECT_TRUE(mouse(x + 20, y, true));
  mouse(x + 20, y, false);
  // These values come from the release, since the helper cleared those of the move. The release
  // thus reports the whole drag, which is what an undo step needs. The exact zeros on y and z show
  // that the motion is confined to the axis.
  EXPECT_GT(out.offs.x, 0.1f);
  EXPECT_EQ(out.offs.y, 0.0f);
  EXPECT_EQ(out.offs.z, 0.0f);
  const Transform after = worldOf("cylinder");
  EXPECT_NEAR(after.offs.x - before.offs.x, out.offs.x, 1e-5f);
  // Hovering elsewhere gives the arrow its own colour back.
  mouse(2, 2, false);
  EXPECT_EQ(g().activeHandle, 0);
  EXPECT_EQ(s().gizmoTLAS->findInstance(g().handleInstance(1))->flagWord, encodeMaterialRef(1));
}

TEST_F(Gizmo, RingDragAnglesStayWrappedAndAFullCircleReturns) {
  setMode(3);
  select("cylinder");
  g().activeHandle = 10;  // about z: the ring faces the camera edge-on here, so use the view ring
  // Setting the handle directly replaces the hover that would normally choose it; the press then
  // starts the drag with whatever handle is active.
  g().activeHandle = 11;
  int cx, cy;
  ASSERT_TRUE(pixelOf(g().gizmoPosition, cx, cy));
  const int r = 60;
  mouse(cx + r, cy, true);
  // Around the centre in steps; the arc angles stay within [0, 2 pi].
  for (int k = 1; k <= 36; ++k) {
    // One turn in 36 steps of 10 degrees. Pixel rows grow downwards, so the sine is subtracted: at
    // k = 9 the cursor is at (cx, cy - 60), straight above the centre.
    const float a = 2 * kPi * float(k) / 36.0f;
    g().onMouse(cx + int(std::lround(r * std::cos(a))), cy - int(std::lround(r * std::sin(a))), true, 1, out, flag,
                removed, added);
    EXPECT_GE(g().rotatorEndAngle, 0.0f);
    EXPECT_LE(g().rotatorEndAngle, 2 * kPi);
  }
  // Releasing at the press pixel after a full turn must report the identity, so the wrap of the
  // angle may not leave a rest behind.
  mouse(cx + r, cy, false);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(gizmo_maths::at(out.m.v[c], k), c == k ? 1.0f : 0.0f, 1e-5f);
}

TEST_F(Gizmo, ScalingThroughZeroStaysFiniteAndUndoRestores) {
  setMode(4);
  select("cube");
  const Transform before = worldOf("cube");
  int cx, cy;
  ASSERT_TRUE(pixelOf(g().gizmoPosition, cx, cy));
  ASSERT_TRUE(onHandle(19, cx, cy));
  mouse(cx, cy, false);
  ASSERT_EQ(g().activeHandle, 19) << "the centre cube scales uniformly";
  mouse(cx, cy, true);
  // The expected values fit a factor of 1 + dx / 70: -35 pixels give 0.5, -70 give 0 and -105 give
  // -0.5. A zero scale has no inverse, so that step is refused and the object keeps its last
  // finite size, from which the next step can go on.
  EXPECT_TRUE(mouse(cx - 35, cy, true));
  EXPECT_FALSE(mouse(cx - 70, cy, true)) << "a factor of 0 applies nothing";
  EXPECT_TRUE(isFiniteTransform(worldOf("cube")));
  EXPECT_TRUE(mouse(cx - 105, cy, true));
  const Transform flipped = worldOf("cube");
  EXPECT_TRUE(isFiniteTransform(flipped));
  EXPECT_NEAR(flipped.m.v[0].x, -0.5f, 1e-4f);
  mouse(cx - 105, cy, false);
  EXPECT_NEAR(out.m.v[0].x, -0.5f, 1e-4f);
  EXPECT_EQ(g().scaleFactors, (Vector{1, 1, 1}));
  // Undo: the inverse of what the release returned.
  Transform inverse;
  // The release returned a scale of -0.5, whose inverse is -2, and the product is 1 again. Had the
  // zero been applied, no inverse would exist and this assertion would fail.
  ASSERT_TRUE(invertTransform(out, inverse));
  s().moveObjects(nullptr, inverse, 0);
  const Transform back = worldOf("cube");
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(gizmo_maths::at(back.m.v[c], k), gizmo_maths::at(before.m.v[c], k), 1e-5f);
}

TEST_F(Gizmo, ScaleHandleStartsAtOneAndTurnsOrShrinksPastTheCentre) {
  select("cylinder");
  // Both passes use the same object, so each ends by undoing its drag; the second would otherwise
  // start from a scaled cylinder. The plain scaler turns negative beyond the centre, while the
  // alternative one keeps shrinking and stays above 0.
  for (const uint8_t alternative : {uint8_t(0), uint8_t(1)}) {
    GizmoSettings settings;
    settings.mode = 4;
    settings.altScaler = alternative;
    g().update(settings);
    sync();
    int x, y, cx, cy;
    handlePixel({1, 0, 0}, 50, x, y);
    ASSERT_TRUE(onHandle(13, x, y));
    ASSERT_TRUE(pixelOf(g().gizmoPosition, cx, cy));
    mouse(x, y, false);
    ASSERT_EQ(g().activeHandle, 13);
    mouse(x, y, true);
    mouse(x + 10, y, true);
    EXPECT_GT(g().scaleFactors.x, 1.0f);
    mouse(x, y, true);
    // Compared exactly, which holds if the factor is derived from the press pixel on each move; a
    // factor accumulated from move to move could return with a rounding error.
    EXPECT_EQ(g().scaleFactors.x, 1.0f) << "back at the press pixel";
    // Twice 70 pixels inwards: past the centre.
    mouse(x - 140, y, true);
    if (alternative) {
      EXPECT_GT(g().scaleFactors.x, 0.0f);
      EXPECT_LT(g().scaleFactors.x, 0.5f);
    } else {
      EXPECT_LT(g().scaleFactors.x, 0.0f);
    }
    EXPECT_EQ(g().scaleFactors.y, 1.0f);
    EXPECT_EQ(g().scaleFactors.z, 1.0f);
    mouse(x - 140, y, false);
    Transform inverse;
    ASSERT_TRUE(invertTransform(out, inverse));
    s().moveObjects(nullptr, inverse, 0);
    sync();
    EXPECT_NEAR(worldOf("cylinder").m.v[0].x, 1.0f, 1e-4f) << "undone";
  }
}

TEST_F(Gizmo, LocalSpaceArrowMovesAlongTheObjectsOwnAxis) {
  select("cylinder");
  // Turned 30 degrees about the vertical.
  Transform turn;
  turn.m = axisAngleMatrix({0, 0, 1}, kPi / 6);
  s().moveObjects(nullptr, turn, 1);
  sync();
  setMode(2, true);
  const Vector axis = gizmo_maths::normalize(g().gizmoRotation.v[0]);
  // A turn of 30 degrees gives the x axis a y component of sin 30 = 0.5, well above the limit,
  // whereas the world axis would have 0.
  ASSERT_GT(std::fabs(axis.y), 0.3f) << "the gizmo follows the object's frame";
  int x, y, x2, y2;
  handlePixel(axis, 40, x, y);
  handlePixel(axis, 60, x2, y2);
  ASSERT_TRUE(onHandle(1, x, y));
  mouse(x, y, false);
  ASSERT_EQ(g().activeHandle, 1);
  const Transform before = worldOf("cylinder");
  mouse(x, y, true);
  // The sum is simply (x2, y2), the pixel 60 units out along the arrow, so the cursor follows the
  // arrow's direction on screen.
  mouse(x + (x2 - x), y + (y2 - y), true);
  mouse(x + (x2 - x), y + (y2 - y), false);
  EXPECT_GT(std::fabs(out.offs.x), 0.05f);
  // The reported offset is in the object's own frame, hence x alone, although the object moves in
  // both x and y of the world. The check below compares that world movement with the axis.
  EXPECT_NEAR(out.offs.y, 0.0f, 1e-5f);
  EXPECT_NEAR(out.offs.z, 0.0f, 1e-5f);
  const Transform after = worldOf("cylinder");
  const Vector moved = gizmo_maths::sub(after.offs, before.offs);
  EXPECT_NEAR(std::fabs(gizmo_maths::dot(gizmo_maths::normalize(moved), axis)), 1.0f, 1e-3f);
}

TEST_F(Gizmo, LocalSpaceViewRingReleaseAsksForWorldSpace) {
  setMode(3, true);
  select("cylinder");
  int cx, cy;
  ASSERT_TRUE(pixelOf(g().gizmoPosition, cx, cy));
  for (int32_t handle : {11, 8}) {
    g().activeHandle = handle;
    mouse(cx + 50, cy + 5, true);
    mouse(cx + 40, cy + 30, true);
    mouse(cx + 40, cy + 30, false);
    // The view ring turns about the viewing direction, which is not an axis of the object, so its
    // result is reported in world space even in local mode. Handle 8 keeps the local frame and
    // leaves the flag at 0.
    EXPECT_EQ(flag, handle == 11 ? 1 : 0) << handle;
  }
}

TEST_F(Gizmo, PlacementMarkerOverEmptySpaceSitsAtTheOrigin) {
  g().setPlacementMarker(true, true);
  EXPECT_EQ(g().instanceMask(g().placementInstances[0]), 31u);
  // With the marker on, a plain hover already counts as handled and returns true, unlike a hover
  // over a handle.
  EXPECT_TRUE(mouse(2, 2, false));
  EXPECT_EQ(out, Transform{});
  // Over the floor the marker stands on it, turned to its normal (up).
  int x, y;
  ASSERT_TRUE(pixelOf({5, 5, 0}, x, y));
  EXPECT_TRUE(mouse(x, y, false));
  EXPECT_NEAR(out.offs.z, 0.0f, 1e-3f);
  EXPECT_NEAR(out.m.v[2].z, 1.0f, 1e-4f);
  // Outside the viewport: taken, nothing written.
  out.offs = {9, 9, 9};
  // Calls onMouse directly because the helper would reset the output first and so hide whether the
  // call wrote to it.
  EXPECT_TRUE(g().onMouse(-1, 5, false, 1, out, flag, removed, added));
  EXPECT_EQ(out.offs, (Vector{9, 9, 9}));
  g().setPlacementMarker(false, false);
  EXPECT_EQ(g().instanceMask(g().placementInstances[1]), 0u);
}

}  // namespace
}  // namespace zedx

namespace zedx {
namespace {

class Preselection : public Gizmo {
 protected:
  bool highlighted(const char* name) {
    // The highlight is bit 0x20 of the instance's ray mask, just above the five visibility bits of
    // 31, so it can be set and cleared without hiding the object.
    return (s().mainTLAS->findInstance(instanceOf(name))->mask & GizmoManager::kHighlightBit) != 0;
  }
  // Takes the centre from the scene's built-in description. The name must be listed there; for
  // another name x and y are left as they were.
  void pixelOfObject(const char* name, int& x, int& y) {
    for (const auto& o : testing::builtinObjects("primitives")) {
      if (std::string(o.name) == name) {
        ASSERT_TRUE(pixelOf(o.center, x, y));
      }
    }
  }
};

TEST_F(Preselection, HoverHighlightsAndEmptySpaceClears) {
  setMode(1);
  int x, y;
  pixelOfObject("sphere", x, y);
  mouse(x, y, false);
  EXPECT_TRUE(g().preSelection.contains(instanceOf("sphere")));
  EXPECT_TRUE(highlighted("sphere"));
  HLSLGizmoGlobals block;
  g().fillGlobals(block);
  // The block carries an instance id, not a tree node index.
  EXPECT_EQ(block.hoveredID, instanceOf("sphere"));
  mouse(2, 2, false);
  EXPECT_TRUE(g().preSelection.empty());
  EXPECT_FALSE(highlighted("sphere"));
}

TEST_F(Preselection, ClickSelectsAndAClickOnEmptySpaceDeselects) {
  setMode(1);
  int x, y;
  pixelOfObject("cube", x, y);
  mouse(x, y, false);
  mouse(x, y, true);
  mouse(x, y, false);
  ASSERT_EQ(added.count(), 1);
  EXPECT_TRUE(s().instanceSelection.contains(instanceOf("cube")));
  // The same click again changes nothing.
  mouse(x, y, false);
  mouse(x, y, true);
  // Called while the button is down: the pre-selection already equals the selection, so a replace
  // has nothing to commit and returns false.
  EXPECT_FALSE(g().commitPreselection(kSelectReplace, removed, added));
  mouse(x, y, false);
  // Empty space: everything goes.
  mouse(2, 2, false);
  mouse(2, 2, true);
  mouse(2, 2, false);
  EXPECT_TRUE(s().instanceSelection.empty());
  EXPECT_GE(removed.count(), 1);
  EXPECT_FALSE(highlighted("cube"));
}

TEST_F(Preselection, BandPreviewsEachModeAndShrinkingRemoves) {
  int cx, cy, sx, sy;
  pixelOfObject("cube", cx, cy);
  pixelOfObject("sphere", sx, sy);
  struct Case {
    int32_t mode;
    bool cubeSelected;
    bool cubeLit, sphereLit;  // while the band covers both
  } const cases[] = {
      {kSelectReplace, false, true, true},
      {kSelectToggle, true, false, true},
      {kSelectRemove, true, false, false},
      {kSelectAdd, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    setMode(1);
    IdList all;
    // The selection is edited directly here, which does not touch the highlight bits, so they are
    // cleared and set by hand to match. The ids are collected first because clearing the set would
    // lose them.
    s().instanceSelection.getIds(all);
    for (int32_t id : all) g().setObjectHighlight(id, GizmoManager::kHighlightClear);
    s().instanceSelection.clear();
    if (c.cubeSelected) {
      s().instanceSelection.insert(instanceOf("cube"));
      g().setObjectHighlight(instanceOf("cube"), GizmoManager::kHighlightSet);
    }
    const int top = std::min(cy, sy) - 12, bottom = std::max(cy, sy) + 12;
    mouse(cx - 20, top, false);
    mouse(cx - 20, top, true, c.mode);
    // Drags from left of the cube to right of the sphere, with 12 pixels to spare above and below
    // their centres. The preview shows the result of a release: toggle and remove darken the
    // selected cube, and remove leaves the unselected sphere dark.
    mouse(sx + 10, bottom, true, c.mode);
    EXPECT_EQ(highlighted("cube"), c.cubeLit);
    EXPECT_EQ(highlighted("sphere"), c.sphereLit);
    HLSLGizmoGlobals block;
    g().fillGlobals(block);
    EXPECT_EQ(block.selectX0, cx - 20);
    // Shrinking back over the cube only takes the sphere out of the band.
    mouse(cx + 5, bottom, true, c.mode);
    EXPECT_FALSE(g().preSelection.contains(instanceOf("sphere")));
    EXPECT_TRUE(g().preSelection.contains(instanceOf("cube")));
    EXPECT_FALSE(highlighted("sphere"));
    mouse(cx + 5, bottom, false, c.mode);
    g().fillGlobals(block);
    EXPECT_EQ(block.selectX0, -1) << "the release shrinks the band to a pixel";
  }
}

TEST_F(Preselection, IncrementalStripsMatchFullReads) {
  // Random band paths from one anchor: the strips give what a fresh full read gives.
  uint32_t seed = 12345;
  auto next = [&](int n) {
    // A linear congruential generator that wraps modulo 2 to the 32. The low bits of such a
    // generator repeat quickly, so the lowest eight are dropped. The fixed seed makes a failing
    // path repeatable.
    seed = seed * 1664525u + 1013904223u;
    return int((seed >> 8) % uint32_t(n));
  };
  setMode(1);
  const int ax = 20, ay = 20;
  mouse(ax, ay, false);
  mouse(ax, ay, true);
  int x = ax + 250, y = ay + 150;
  for (int step = 0; step < 12; ++step) {
    // Each step moves the corner by -20 to 20 pixels, and the clamp keeps x within 240 to 319 and
    // y within 160 to 179, so the band stays large compared with a step.
    x = std::clamp(x + next(41) - 20, ax + 220, int(kWidth) - 1);
    y = std::clamp(y + next(41) - 20, ay + 140, int(kHeight) - 1);
    mouse(x, y, true);
    SelectionSet fresh(&s()), none(&s());
    GizmoManager::HandleEntry unused{};
    (void)unused;
    const PickRect keep = g().previousRect;
    // An inverted rectangle contains no pixel, so the whole band counts as new and is read in
    // full. The real rectangle must be put back afterwards, since the next mouse step works out
    // its strips from it.
    g().previousRect = PickRect{int32_t(kWidth), int32_t(kHeight), -1, -1, -1, -1};
    ASSERT_TRUE(g().collectRectangleIds(fresh, none));
    g().previousRect = keep;
    SelectionSet tree(&s());
    for (auto it = fresh.ids.begin(); !it.atEnd(); ++it)
      if (g().isTreeObject(it.key())) tree.insert(it.key());
    EXPECT_FALSE(tree.differs(g().preSelection)) << "step " << step;
  }
  mouse(x, y, false);
}

// The same on a 1920 x 1080 viewport, where bands run to two million pixels: paths that
// grow, shrink and wander from one anchor.
class PreselectionFullHD : public ::testing::Test {
 protected:
  static constexpr int kW = 1920, kH = 1080;
  void SetUp() override {
    ASSERT_TRUE(s().loadScene("/scenes/primitives.zescene", kImportAll, false, nullptr, nullptr, nullptr, nullptr,
                              false)
                    .ok());
    s().setViewportSize(kH, kW);
    ASSERT_TRUE(rig.dispatch->buildPipelines());
    ASSERT_TRUE(rig.rebuild());
    HLSLCameraData camera{};
    s().view.params.update(camera);
    GizmoSettings settings;
    settings.mode = 1;
    s().gizmos->update(settings);
  }
  Scene& s() { return rig.scene(); }
  // Leaves out the upload and the outputs, as this fixture checks only the pre-selection and the
  // number of pixels read.
  void mouse(int x, int y, bool down) {
    Transform out;
    uint8_t flag = 0;
    IdList removed, added;
    s().gizmos->onMouse(x, y, down, kSelectReplace, out, flag, removed, added);
  }
  BuiltinImporter importer;
  SceneRig rig{&importer, kW, kH};
};

TEST_F(PreselectionFullHD, RandomBandPathsMatchFullReads) {
  GizmoManager& g = *s().gizmos;
  const int ax = 60, ay = 40;
  // (seed, steps, largest step right and down, largest step left and up)
  struct Path {
    uint32_t seed;
    int steps, grow, shrink;
  } const paths[] = {{777, 10, 280, 120}, {4242, 24, 350, 250}, {99, 24, 200, 200}};
  for (const Path& path : paths) {
    uint32_t seed = path.seed;
    auto next = [&](int n) {
      seed = seed * 1664525u + 1013904223u;
      return int((seed >> 8) % uint32_t(n));
    };
    mouse(ax, ay, false);
    mouse(ax, ay, true);
    int x = ax + 300, y = ay + 200;
    int incrementalSteps = 0;
    for (int step = 0; step < path.steps; ++step) {
      // For the first path next(401) - 120 gives steps of -120 to 280. The vertical step is scaled
      // by 9/16 to suit the viewport: next(226) - 67 gives -67 to 158.
      x = std::clamp(x + next(path.grow + path.shrink + 1) - path.shrink, ax + 240, kW - 1);
      y = std::clamp(y + next((path.grow + path.shrink) * 9 / 16 + 1) - path.shrink * 9 / 16, ay + 170, kH - 1);
      // Taken anew at each step, so the full read made for the comparison is not charged to the
      // next one.
      const int64_t before = g.pixelsRead;
      mouse(x, y, true);
      // A step counts as incremental if it read fewer pixels than the band holds; a band from (60,
      // 40) to (1059, 539) holds 1000 x 500 = 500000.
      if (g.pixelsRead - before < int64_t(x - ax + 1) * (y - ay + 1)) ++incrementalSteps;
      SelectionSet fresh(&s()), none(&s());
      const PickRect keep = g.previousRect;
      g.previousRect = PickRect{kW, kH, -1, -1, -1, -1};
      ASSERT_TRUE(g.collectRectangleIds(fresh, none));
      g.previousRect = keep;
      SelectionSet tree(&s());
      for (auto it = fresh.ids.begin(); !it.atEnd(); ++it)
        if (g.isTreeObject(it.key())) tree.insert(it.key());
      EXPECT_FALSE(tree.differs(g.preSelection))
          << "seed " << path.seed << " step " << step << " band to " << x << ", " << y;
    }
    // Up to two steps of a path may read the full band, so a path of 10 needs at least 8
    // incremental ones. Without this check, reading everything each time would also pass.
    EXPECT_GE(incrementalSteps, path.steps - 2) << "the steps read strips, not the band";
    mouse(x, y, false);
    // Hovering over empty space drops the pre-selection, so the next path does not start with this
    // one's objects.
    mouse(2, 2, false);
  }
}

}  // namespace
}  // namespace zedx
