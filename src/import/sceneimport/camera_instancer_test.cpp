// Camera and instancer import on small scene files: the view, lens and exposure from the
// camera plug-ins, and instancer items placed at time 0 with their layout (time instancing,
// additional parameters, visibility), nested Instancer2s and short items.
#include "import/sceneimport/scene_import_test_util.h"  // the plug-in headers before the Direct3D ones

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "renderer/gpu/testing/captured_log.h"

namespace zedx {
namespace {

using testing::CapturedLog;
using testing::ImportBed;

const std::string kTriangle = std::string(testing::kTriangleMesh) + "Node item { geometry = tri; visible = 0; }\n";

// Writes a transform as scene text: a diagonal matrix with the scale, then the offset. tm(5) is
// the identity moved by 5 along x, while tm(1, 0, 0, 0) has a zero matrix and serves as a velocity
// of 1 along x.
std::string tm(float x, float y = 0, float z = 0, float scale = 1) {
  auto n = [](float v) { return std::to_string(v); };
  return "Transform(Matrix(Vector(" + n(scale) + ",0,0), Vector(0," + n(scale) + ",0), Vector(0,0," + n(scale) +
         ")), Vector(" + n(x) + "," + n(y) + "," + n(z) + "))";
}
// The scale of 0 matters: with the default of 1 the velocity would carry an identity matrix even
// though its offset is zero.
const std::string kStill = tm(0, 0, 0, 0);  // a velocity of nothing

// Goes from the tree path to the node's object id and from there to the instance in the main TLAS,
// whose offset it returns. The two failures stay apart in a test's output: -999 means no node has
// that path, -998 that the node has no instance.
ZUtils::Vector placed(ImportBed& bed, const std::string& path) {
  const ObjectTree& tree = bed.scene().objectTree;
  const int32_t node = tree.findByName(path.c_str());
  if (node < 0) return {-999, -999, -999};
  TLASInstance* instance = bed.scene().mainTLAS->findInstance(tree.node(node).objectId);
  return instance ? instance->transform.offs : ZUtils::Vector{-998, -998, -998};
}

TEST(CameraImport, RenderViewFieldOfViewAndItsSkips) {
  // The text gives radians and the view keeps degrees. 1.0 becomes 57.3, 3.5 (more than pi) falls
  // back to 75 degrees, and 0.000001 is raised to 1.75e-5 radians, about 0.001 degrees. A view
  // with dont_affect_settings is passed over, so b's 1.5 decides, or nothing does when no other
  // view exists.
  const struct {
    std::string views;
    float fov;  // degrees; < 0: the view stays as it was
  } cases[] = {
      {"RenderView v { fov = 3.5; }\n", 75.0f},
      {"RenderView v { fov = 1.0; }\n", 1.0f * 180.0f / 3.1415927f},
      {"RenderView v { fov = 0.000001; }\n", 1.75e-5f * 180.0f / 3.1415927f},
      {"RenderView a { fov = 0.5; dont_affect_settings = 1; }\nRenderView b { fov = 1.5; }\n", 1.5f * 180.0f / 3.1415927f},
      {"RenderView a { fov = 0.5; dont_affect_settings = 1; }\n", -1},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    ImportBed bed;
    // No case yields 33, so finding it after the load proves that the view was left alone.
    bed.scene().view.params.fov = 33.0f;
    ASSERT_TRUE(bed.load(bed.write("view.zescene", c.views)).ok()) << c.views;
    // The line is logged once per load, also when the only view is skipped or when there are two.
    EXPECT_EQ(log.count("Loading camera."), 1);
    if (c.fov < 0) {
      EXPECT_FLOAT_EQ(bed.scene().view.params.fov, 33.0f);
      EXPECT_EQ(bed.scene().view.params.physical.filmWidth, 36.0f);
    } else {
      EXPECT_NEAR(bed.scene().view.params.fov, c.fov, 1e-4) << c.views;
      EXPECT_EQ(bed.scene().camera.useFov, 1);
    }
  }
}

TEST(CameraImport, PhysicalCameraInSceneUnits) {
  ImportBed bed;
  // Set before the load, so that the file's exposure_value of 9 would show if it were taken.
  bed.scene().camera.exposureValue = 4.5f;
  // With 0.01 m to the scene unit, a 36 mm film is 0.036 / 0.01 = 3.6 units and the 40 mm focal
  // length 4. The dof settings contradict the camera on purpose, to show which of the two wins.
  const std::string file =
      "SettingsUnitsInfo units { meters_scale = 0.01; }\n"
      "RenderView v { fov = 1; transform = " + tm(1, 2, 3) + "; }\n"
      "SettingsCameraDof dof { on = 1; aperture = 2; rotation = 1; }\n"
      "CameraPhysical c { film_width = 36; focal_length = 40; exposure = 1; exposure_value = 9; f_number = 4; "
      "use_dof = 0; blades_rotation = 90; white_balance = Color(1, 0.5, 0.25); }\n";
  ASSERT_TRUE(bed.load(bed.write("physical.zescene", file)).ok());
  const HLSLPhysicalCameraData& lens = bed.scene().view.params.physical;
  EXPECT_NEAR(lens.filmWidth, 3.6f, 1e-5);
  EXPECT_NEAR(lens.focalLength, 4.0f, 1e-5);
  // The physical camera's depth of field replaces the settings'.
  EXPECT_EQ(lens.cameraTypeAndFlags & 0x10, 0);
  // The camera's 90 degrees arrive as pi / 2, not the settings' rotation of 1.
  EXPECT_NEAR(lens.sidesRotationRad, 3.1415927f / 2, 1e-5);
  EXPECT_EQ(bed.scene().camera.exposureMode, 1);
  EXPECT_FLOAT_EQ(bed.scene().camera.exposureValue, 4.5f);  // kept: exposure is not 2
  EXPECT_FLOAT_EQ(bed.scene().camera.fNumber, 4.0f);
  EXPECT_EQ(bed.scene().camera.whiteBalance, (ZUtils::Color{1, 0.5f, 0.25f}));
  EXPECT_EQ(bed.scene().camera.useFov, 0);
  // The position still comes from the RenderView's transform, although the lens comes from the
  // physical camera.
  EXPECT_EQ(bed.scene().view.params.position.z, 3.0f);
  // The lens's own field of view: 2 atan(film / 2 v), v the thin-lens image distance at
  // the camera's focus distance (its target distance, in scene units).
  const double d = lens.focusDist;
  // At a focus distance of 4 or less the formula below would divide by zero or turn negative, so
  // the test stops here.
  ASSERT_GT(d, 4.0);
  // For example, d = 200 gives v = 800 / 196 = 4.08 and a field of view of about 47.6 degrees, a
  // little under the 48.5 of a lens focused at infinity.
  const double v = 4.0 * d / (d - 4.0);
  EXPECT_NEAR(bed.scene().view.params.fov, 2 * std::atan(3.6 / (2 * v)) * 180 / 3.1415927, 1e-3);
}

TEST(CameraImport, AVeryWideLensStopsAt178Degrees) {
  ImportBed bed;
  // 2 atan(36 / 0.002) is almost 180 degrees; the computed angle is held at 3.1101768 radians,
  // which is 178.2 degrees.
  ASSERT_TRUE(bed.load(bed.write("wide.zescene", "CameraPhysical c { film_width = 36; focal_length = 0.001; }\n")).ok());
  EXPECT_NEAR(bed.scene().view.params.fov, 3.1101768f * 180 / 3.1415927f, 1e-3);
  // A field of view given outright skips that limit: 3.5 radians stay about 200.5 degrees, where a
  // RenderView with the same value gets 75.
  ImportBed fov;
  ASSERT_TRUE(fov.load(fov.write("fov.zescene", "CameraPhysical c { specify_fov = 1; fov = 3.5; }\n")).ok());
  EXPECT_NEAR(fov.scene().view.params.fov, 3.5f * 180 / 3.1415927f, 1e-3);  // as given
  EXPECT_EQ(fov.scene().camera.useFov, 1);
}

TEST(InstancerImport, ItemsAreMovedToTimeZeroAndNamedByPosition) {
  CapturedLog log;
  ImportBed bed;
  // The leading 2.0 is the time the items were written for. The first item stands at 5 with a
  // velocity of 1, so at time 0 it is at 5 - 2 * 1 = 3; the second is still and keeps its offset.
  // Its two nodes become 1_0 and 1_1, the second number counting the nodes within an item.
  const std::string file = std::string(kTriangle) + "Instancer inst { instances = List(2.0, List(0, " + tm(5) + ", " +
                           tm(1, 0, 0, 0) + ", item), List(1, " + tm(0, 4) + ", " + kStill + ", item, item)); }\n";
  ASSERT_TRUE(bed.load(bed.write("inst.zescene", file)).ok());
  EXPECT_EQ(log.count("Instancer plugins found: 1"), 1);
  const ZUtils::Vector first = placed(bed, "inst/0_0");
  EXPECT_EQ(first, (ZUtils::Vector{3, 0, 0}));
  EXPECT_EQ(placed(bed, "inst/1_0"), (ZUtils::Vector{0, 4, 0}));
  EXPECT_EQ(placed(bed, "inst/1_1"), (ZUtils::Vector{0, 4, 0}));
  // One node from the first item and two from the second; the hidden source node adds none of its
  // own.
  EXPECT_EQ(bed.scene().mainTLAS->instanceCount(), 3);
}

TEST(InstancerImport, LayoutOfAdditionalParametersAndVisibility) {
  // Each option changes which fields stand between the velocity and the node: a flag word with its
  // values, a visibility number, or two time fields. Flags of 0 bring no values, so the node
  // follows at once. Flags of 3 call for more than the single 7 that is there, which makes that
  // item short.
  const struct {
    std::string options;
    std::string items;
    int instances;
  } cases[] = {
      // F = 0x22: the value for 0x2, then the material override; the node after them.
      {"use_additional_params = 1;", "List(0, " + tm(1) + ", " + kStill + ", 34, 7, mtl, item)", 1},
      {"use_additional_params = 1;", "List(0, " + tm(1) + ", " + kStill + ", 0, item)", 1},
      {"use_visibility = 1;", "List(0, " + tm(1) + ", " + kStill + ", 0, item), List(1, " + tm(2) + ", " + kStill + ", 1, item)", 1},
      {"use_time_instancing = 1;", "List(0, " + tm(1) + ", " + kStill + ", 0, 0.0, item)", 1},
      // Items shorter than their layout are skipped.
      {"use_additional_params = 1;", "List(0, " + tm(1) + ", " + kStill + ", 3, 7)", 0},
      {"", "List(0, " + tm(1) + ")", 0},
      {"visible = 0;", "List(0, " + tm(1) + ", " + kStill + ", item)", 0},
  };
  for (const auto& c : cases) {
    CapturedLog log;
    ImportBed bed;
    const std::string file = std::string(kTriangle) + "MtlSingleBRDF mtl { }\nInstancer inst { " + c.options +
                             " instances = List(0.0, " + c.items + "); }\n";
    // A short item costs only itself: the load still succeeds.
    ASSERT_TRUE(bed.load(bed.write("layout.zescene", file)).ok()) << c.items;
    EXPECT_EQ(bed.scene().mainTLAS->instanceCount(), c.instances) << c.options << " " << c.items;
    if (c.options == "use_visibility = 1;") {
      // The count alone would not tell which item survived; this shows it is the one whose
      // visibility is 1.
      EXPECT_EQ(placed(bed, "inst/1_0"), (ZUtils::Vector{2, 0, 0}));
    }
    // Zero instances has two causes here, and a hidden instancer must not be reported as having
    // short items.
    const bool isShort = c.instances == 0 && c.options != "visible = 0;";
    EXPECT_EQ(log.count("Instancer 'inst': 1 item(s) shorter than their layout skipped"), isShort ? 1 : 0) << c.items;
  }
}

TEST(InstancerImport, NestedInstancer2IsPlacedUnderTheItem) {
  ImportBed bed;
  // The inner item sits at (0, 1, 0). Through the outer item at x = 5 it lands at (5, 1, 0), and
  // through the node at z = 8 at (0, 1, 8). The holder is hidden, yet the outer instancer places
  // what it holds.
  const std::string file = std::string(kTriangle) + "Instancer2 inner { use_time_instancing = 0; instances = List(0.0, List(0, " +
                           tm(0, 1) + ", " + kStill + ", item)); }\n" + "Node holder { geometry = inner; visible = 0; }\n" +
                           "Instancer outer { instances = List(0.0, List(0, " + tm(5) + ", " + kStill + ", holder)); }\n" +
                           "Node shown { geometry = inner; transform = " + tm(0, 0, 8) + "; }\n";
  ASSERT_TRUE(bed.load(bed.write("nested.zescene", file)).ok());
  EXPECT_EQ(bed.scene().mainTLAS->instanceCount(), 2);
  bool nested = false, underNode = false;
  const ObjectTree& tree = bed.scene().objectTree;
  for (int32_t i = 0; i < tree.nodeCount(); ++i) {
    // Nodes without an object have no instance to look up, and the lookup's result is dereferenced
    // unchecked.
    if (tree.node(i).objectId < 0) continue;
    const ZUtils::Vector at = bed.scene().mainTLAS->findInstance(tree.node(i).objectId)->transform.offs;
    nested |= at == ZUtils::Vector{5, 1, 0};
    underNode |= at == ZUtils::Vector{0, 1, 8};
  }
  EXPECT_TRUE(nested);
  EXPECT_TRUE(underNode);
}

}  // namespace
}  // namespace zedx
