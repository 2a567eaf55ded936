// The object edits on the renderer core's built-in "primitives" scene: selections that
// change nothing and toggles taken back, moves and pivot moves undone in both spaces, a
// move that cannot be undone, materials given back one by one or at once (also under a
// selected group), and visibility undone. CTest runs it again on two adapters.
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include "plugin/plugin_manager_impl.h"
#include "zeth/scene.h"
#include "zeth/zeth_plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>

#include "renderer/gpu/testing/captured_log.h"
#include "renderer/materials/material_manager.h"
#include "renderer/materials/plugin_load_context.h"
#include "settings/object_actions.h"
#include "settings/testing/recording_listener.h"
#include "settings/undo_stack.h"

namespace {

using settings::testing::RecordingListener;

zedx::IdList ids(std::initializer_list<int32_t> values) {
  zedx::IdList list;
  for (int32_t v : values) list.append(v);
  return list;
}

// Rows v[0] to v[2] say where the x, y and z axes go: at 90 degrees x goes to (0, 1, 0) and y to
// (-1, 0, 0).
ZUtils::Transform turnAboutZ(float degrees, ZUtils::Vector offset) {
  const float r = degrees * float(M_PI) / 180.0f, c = std::cos(r), s = std::sin(r);
  ZUtils::Transform t;
  t.m.v[0] = {c, s, 0};
  t.m.v[1] = {-s, c, 0};
  t.m.v[2] = {0, 0, 1};
  t.offs = offset;
  return t;
}

void expectNear(const ZUtils::Transform& a, const ZUtils::Transform& b, float tolerance) {
  // Walks the nine matrix floats and then the three of the offset as one run, which relies on the
  // transform being laid out without gaps.
  const float* x = &a.m.v[0].x;
  const float* y = &b.m.v[0].x;
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(x[k], y[k], tolerance) << "float " << k;
}

// Edits go through a stack and a listener that are new for each test, while the core is shared by
// the suite. The node ids are looked up again after each load, in a fixed order that the tests
// index by.
class ObjectEdits : public ::testing::Test {
 protected:
  // One core for the suite (making one is most of a test's time); each test loads the
  // scene afresh.
  static void SetUpTestSuite() {
    rig_ = new zedx::testing::CoreRig(32, 16);
    rig_->plainSettings();
  }
  static void TearDownTestSuite() {
    delete rig_;
    rig_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(rig.load("primitives"));
    for (const char* name : {"floor", "cube", "sphere", "cylinder", "cone", "torus"}) {
      const int32_t node = tree().findByName((std::string("primitives/") + name).c_str());
      ASSERT_GE(node, 0) << name;
      nodes.push_back(node);
    }
    group = tree().findByName("primitives");
    ASSERT_GE(group, 0);
  }
  zedx::Scene& scene() { return rig.core->scene(); }
  zedx::ObjectTree& tree() { return scene().objectTree; }
  // The node must have a mesh instance, so the group does not qualify.
  zedx::TLASInstance& instanceOf(int32_t node) {
    return *scene().mainTLAS->findInstance(tree().node(node).objectId);
  }
  // All five low bits of the instance mask must be set; one cleared bit makes the object count as
  // hidden.
  bool visible(int32_t node) { return (instanceOf(node).mask & 0x1F) == 0x1F; }
  // Recorded without the applied option, so recordEdit runs the first redo, and that is what makes
  // the selection.
  RecordResult select(zedx::IdList list, int32_t mode) {
    return recordEdit(
        stack, std::make_unique<SelectObjectsAction>(rig.core.get(), std::move(list), mode, &listener));
  }
  std::vector<int32_t> selection() {
    zedx::IdList list;
    tree().selection.getIds(list);
    std::vector<int32_t> out(list.begin(), list.end());
    // Sorted so that comparisons do not depend on the order of selecting. The expected lists name
    // the cube before the sphere, which needs its id to be the smaller.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Five diffuse BRDFs m0 to m4, converted by the scene's material manager as a scene
  // file's would be: material-list positions 0 to 4.
  void listMaterials() {
    MaterialManager* materials = scene().materials;
    ASSERT_NE(materials, nullptr);
    DefaultPluginManager* plugins = newDefaultPluginManager();
    ASSERT_NE(plugins->loadLibrary(PROSKET_SHELLDESCS_LIB, nullptr, nullptr), nullptr);
    {
      // The inner block ends the parsed scene's life before the plugin manager it was built on is
      // released.
      ZUtils::ZethScene parsed(plugins, nullptr, ZUtils::ZethScene::modeParsing);
      std::string text;
      for (int i = 0; i < 5; ++i)
        text += "BRDFDiffuse m" + std::to_string(i) + " { color = Color(0.2, 0.2, 0." + std::to_string(i) +
                "); }\n";
      ASSERT_EQ(parsed.parseText(text.data(), text.size(), "/builtin/materials.zescene"), 0);
      // Each description becomes a record id, which is then turned back into a list position. The
      // check pins m0 to position 0 and so on, because the tests name materials by position.
      for (int i = 0; i < 5; ++i) {
        const std::string name = "m" + std::to_string(i);
        int32_t id = MaterialManager::kUnassigned;
        materials->getMaterialIndex(id, ZUtils::zethPluginOf(parsed.findInstanceByName(name.c_str())),
                                    PluginLoadContext());
        ASSERT_EQ(materials->findIndexById(uint32_t(id)), i);
      }
    }
    plugins->release();
    materials->dirty = 1;
  }
  // Goes straight to the scene, so a test's starting materials leave no entry on the stack and no
  // report with the listener.
  void giveMaterials(std::initializer_list<std::pair<int32_t, int32_t>> nodeMaterials) {
    for (auto [node, material] : nodeMaterials) {
      const zedx::IdList one = ids({node});
      scene().applyMaterial(&one, material);
    }
  }
  std::vector<int32_t> materialsOf(std::initializer_list<int32_t> list) {
    std::vector<int32_t> out;
    for (int32_t node : list) out.push_back(currentMaterialIndex(scene(), node));
    return out;
  }

  static zedx::testing::CoreRig* rig_;
  // Bound when gtest constructs the fixture, which happens after SetUpTestSuite has made the core.
  zedx::testing::CoreRig& rig = *rig_;
  RecordingListener listener;
  UndoStack stack{UndoStack::kSceneLimit};
  std::vector<int32_t> nodes;  // floor, cube, sphere, cylinder, cone, torus
  int32_t group = -1;
};

zedx::testing::CoreRig* ObjectEdits::rig_ = nullptr;

// One entry that does change the selection comes first, then four requests that leave it as it is.
// Each is applied by its first redo, found to change nothing and kept off the stack, so the size
// stays 1.
TEST_F(ObjectEdits, ASelectionThatChangesNothingIsDiscarded) {
  const int32_t cube = nodes[1], sphere = nodes[2];
  EXPECT_EQ(select(ids({cube, sphere}), zedx::kSelectReplace), RecordResult::kPushed);
  EXPECT_EQ(selection(), (std::vector<int32_t>{cube, sphere}));
  EXPECT_EQ(scene().instanceSelection.count(), 2);
  // In turn: the same pair in the other order, a member added again, an object removed that was
  // not selected, and nothing added.
  const struct Case {
    zedx::IdList list;
    int32_t mode;
  } cases[] = {
      {ids({sphere, cube}), zedx::kSelectReplace},
      {ids({cube}), zedx::kSelectAdd},
      {ids({nodes[3]}), zedx::kSelectRemove},
      {ids({}), zedx::kSelectAdd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(select(c.list, c.mode), RecordResult::kDiscarded);
    EXPECT_EQ(stack.size(), 1);
    EXPECT_EQ(selection(), (std::vector<int32_t>{cube, sphere}));
    EXPECT_EQ(scene().instanceSelection.count(), 2);
  }
  EXPECT_EQ(listener.reports[0],
            "selection -[] +[" + std::to_string(cube) + "," + std::to_string(sphere) + "]");
  EXPECT_EQ(listener.reports.size(), 5u) << "every application is reported, discarded or not";
}

// The selection runs from the cube to cube and sphere, then to nothing, as the second toggle drops
// both. The undos walk back through the same states, and the redos must reach the empty one again
// from the recorded lists.
TEST_F(ObjectEdits, TogglingTwiceIsTwoEntriesAndUndoingBothRestoresTheSelection) {
  const int32_t cube = nodes[1], sphere = nodes[2];
  select(ids({cube}), zedx::kSelectReplace);
  const int32_t cubeInstance = tree().node(cube).objectId;
  EXPECT_EQ(select(ids({sphere}), zedx::kSelectToggle), RecordResult::kPushed);
  EXPECT_EQ(select(ids({sphere, cube}), zedx::kSelectToggle), RecordResult::kPushed);
  EXPECT_EQ(selection(), (std::vector<int32_t>{}));
  EXPECT_EQ(stack.size(), 3);
  EXPECT_EQ(stack.undoText(), "Select Objects");
  stack.undo();
  EXPECT_EQ(selection(), (std::vector<int32_t>{cube, sphere}));
  stack.undo();
  EXPECT_EQ(selection(), (std::vector<int32_t>{cube}));
  EXPECT_EQ(scene().instanceSelection.count(), 1);
  EXPECT_TRUE(scene().instanceSelection.contains(cubeInstance));
  stack.redo();
  stack.redo();
  EXPECT_EQ(selection(), (std::vector<int32_t>{}));
  EXPECT_EQ(scene().instanceSelection.count(), 0);

  // A click selection arrives applied, with what left and what joined.
  const zedx::IdList clicked = ids({nodes[5]});
  // As with a real click, the scene changes first and the action follows. The applied option keeps
  // recordEdit from running redo, so the undo is the action's first call on the scene.
  scene().selectObjects(nullptr, &clicked);
  EXPECT_EQ(
      recordEdit(stack, SelectObjectsAction::applied(rig.core.get(), ids({}), ids({nodes[5]}), &listener),
                 {.applied = true}),
      RecordResult::kPushed);
  stack.undo();
  EXPECT_EQ(selection(), (std::vector<int32_t>{}));
  EXPECT_TRUE(rig.frames(1));
}

// Each round moves the selection directly in the scene, records the move as already applied, then
// undoes, redoes and undoes it, comparing world transforms. The cases cross world and local axes
// with a pivot at zero and one off the origin, since the turn is about the pivot.
TEST_F(ObjectEdits, MovesAreUndoneToTheirTransformsInBothSpaces) {
  const int32_t cube = nodes[1], torus = nodes[5];
  select(ids({cube, torus}), zedx::kSelectReplace);
  // The cube turned about x first, so that its own axes differ from the world's.
  const zedx::IdList cubeOnly = ids({cube});
  // The two rows set below have unit length (0.64 + 0.36 = 1) and are at right angles, a turn of
  // about 37 degrees about x; v[0] keeps its default.
  ZUtils::Transform tilt;
  tilt.m.v[1] = {0, 0.8f, 0.6f};
  tilt.m.v[2] = {0, -0.6f, 0.8f};
  scene().moveObjects(&cubeOnly, tilt, 0);
  const struct Case {
    int32_t space;
    ZUtils::Vector pivot;
  } cases[] = {{0, {}}, {1, {}}, {0, {0.5f, -0.25f, 1}}, {1, {0.5f, -0.25f, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "space " << c.space << " pivot x " << c.pivot.x);
    tree().nodes[cube].pivot = c.pivot;
    const ZUtils::Transform cubeBefore = tree().worldTransform(cube),
                            torusBefore = tree().worldTransform(torus);
    // The gizmo drag moves the selection; the action comes afterwards.
    const ZUtils::Transform delta = turnAboutZ(90, {1, 2, 3});
    scene().moveObjects(nullptr, delta, c.space);
    const ZUtils::Transform cubeMoved = tree().worldTransform(cube);
    listener.reports.clear();
    auto move = std::make_unique<MoveObjectsAction>(rig.core.get(), std::nullopt, delta, c.space, &listener);
    ASSERT_EQ(recordEdit(stack, std::move(move), {.applied = true}), RecordResult::kPushed);
    EXPECT_EQ(stack.undoText(), "Move Objects");
    EXPECT_TRUE(listener.reports.empty()) << "an applied move is not applied again";
    stack.undo();
    expectNear(tree().worldTransform(cube), cubeBefore, 1e-5f);
    expectNear(tree().worldTransform(torus), torusBefore, 1e-5f);
    stack.redo();
    expectNear(tree().worldTransform(cube), cubeMoved, 1e-5f);
    // One report comes from the undo and one from the redo. The undo after this check puts the
    // objects back for the next case.
    EXPECT_EQ(listener.reports, (std::vector<std::string>{"transforms selection", "transforms selection"}));
    stack.undo();
  }

  // Pivots go back the same way, listed or on the selection.
  for (int32_t space : {0, 1}) {
    const ZUtils::Vector before = tree().node(cube).pivot;
    const ZUtils::Vector offset{0.25f, 0.5f, -1};
    for (bool listed : {false, true}) {
      std::optional<zedx::IdList> which;
      if (listed) which = ids({cube});
      // The scene has to read the list here, before std::move hands it to the action. Unlisted,
      // the offset goes to the whole selection.
      scene().movePivots(listed ? &*which : nullptr, offset, space);
      recordEdit(
          stack,
          std::make_unique<MovePivotsAction>(rig.core.get(), std::move(which), offset, space, &listener),
          {.applied = true});
      EXPECT_EQ(stack.undoText(), "Move Pivots");
      stack.undo();
      const ZUtils::Vector after = tree().node(cube).pivot;
      EXPECT_NEAR(after.x, before.x, 1e-5);
      EXPECT_NEAR(after.y, before.y, 1e-5);
      EXPECT_NEAR(after.z, before.z, 1e-5);
    }
  }
  EXPECT_TRUE(rig.frames(1));
}

// Three deltas without a usable inverse are flagged by the constructor, before recordEdit sees
// them. The one entry on the stack is the selection made first.
TEST_F(ObjectEdits, AMoveThatCannotBeUndoneLeavesNoEntry) {
  select(ids({nodes[1]}), zedx::kSelectReplace);
  ZUtils::Transform flat;
  flat.m.v[2] = {0, 0, 0};
  ZUtils::Transform notANumber;
  // The matrix itself inverts here; it is the offset that fails the finite check.
  notANumber.offs.x = NAN;
  ZUtils::Transform tiny;  // invertible in double, but its inverse overflows a float
  for (auto& v : tiny.m.v) v = {v.x * 1e-40f, v.y * 1e-40f, v.z * 1e-40f};
  for (const ZUtils::Transform& delta : {flat, notANumber, tiny}) {
    // A new log for each delta, so the count of 1 is that delta's own warning.
    zedx::testing::CapturedLog log;
    auto move = std::make_unique<MoveObjectsAction>(rig.core.get(), std::nullopt, delta, 0, &listener);
    EXPECT_TRUE(move->isDiscarded());
    EXPECT_EQ(log.count("Move cannot be undone: singular transform"), 1);
    EXPECT_EQ(recordEdit(stack, std::move(move), {.applied = true}), RecordResult::kDiscarded);
    EXPECT_EQ(stack.size(), 1);
  }
  // Scaled down but invertible: recorded.
  ZUtils::Transform small;
  for (auto& v : small.m.v) v = {v.x * 1e-3f, v.y * 1e-3f, v.z * 1e-3f};
  EXPECT_EQ(recordEdit(stack,
                       std::make_unique<MoveObjectsAction>(rig.core.get(), std::nullopt, small, 0, &listener),
                       {.applied = true}),
            RecordResult::kPushed);
}

// The starting materials 1, 1, 2 and 1, 1, 1 lead undo down its two paths, one assignment for each
// object or a single one for all. Both must give the same result in the scene; the listener's
// report tells them apart.
TEST_F(ObjectEdits, MaterialsComeBackOneByOneOrInOneAssignment) {
  listMaterials();
  const int32_t cube = nodes[1], sphere = nodes[2], cylinder = nodes[3];
  const struct Case {
    std::vector<int32_t> before;
    bool uniform;
  } cases[] = {
      {{1, 1, 2}, false},
      {{1, 1, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uniform);
    giveMaterials({{cube, c.before[0]}, {sphere, c.before[1]}, {cylinder, c.before[2]}});
    // In the second round these three are selected already, so this leaves no new entry. The
    // reports are cleared afterwards so that only the assignment's own remain.
    select(ids({cube, sphere, cylinder}), zedx::kSelectReplace);
    listener.reports.clear();
    auto assign = std::make_unique<ApplyMaterialAction>(rig.core.get(), 4, &listener);
    // The pointer stays usable after the move because the pushed action lives on in the stack.
    ApplyMaterialAction* action = assign.get();
    ASSERT_EQ(recordEdit(stack, std::move(assign)), RecordResult::kPushed);
    EXPECT_EQ(stack.undoText(), "Apply Material");
    EXPECT_EQ(materialsOf({cube, sphere, cylinder}), (std::vector<int32_t>{4, 4, 4}));
    EXPECT_EQ(action->isUniform(), c.uniform);
    // One material for all, or each object's own in the order of the objects.
    const std::string objects = settings::testing::idText(&action->ids());
    zedx::IdList own;
    // The action orders its objects by depth and walk, so the expected materials are built in that
    // order rather than in that of the test's list.
    for (int32_t node : action->ids()) own.append(c.before[node == cube ? 0 : node == sphere ? 1 : 2]);
    const std::string undoReport = c.uniform ? "[1]" : settings::testing::idText(&own);
    stack.undo();
    EXPECT_EQ(materialsOf({cube, sphere, cylinder}), c.before);
    stack.redo();
    EXPECT_EQ(materialsOf({cube, sphere, cylinder}), (std::vector<int32_t>{4, 4, 4}));
    EXPECT_EQ(listener.reports, (std::vector<std::string>{"materials " + objects + " [4]",
                                                          "materials " + objects + " " + undoReport,
                                                          "materials " + objects + " [4]"}));
  }
  EXPECT_TRUE(rig.frames(1));
}

// Only the group is selected, so the assignment reaches the six objects through the tree. Their
// materials 0, 1, 1, 2, 3, 0 differ, so undo goes one by one; the group itself has no instance and
// is not among the recorded ids.
TEST_F(ObjectEdits, AMaterialGivenToAGroupComesBackToEachObject) {
  listMaterials();
  giveMaterials({{nodes[0], 0}, {nodes[1], 1}, {nodes[2], 1}, {nodes[3], 2}, {nodes[4], 3}, {nodes[5], 0}});
  select(ids({group}), zedx::kSelectReplace);
  auto assign = std::make_unique<ApplyMaterialAction>(rig.core.get(), 4, &listener);
  ApplyMaterialAction* action = assign.get();
  recordEdit(stack, std::move(assign));
  EXPECT_EQ(action->ids().count(), 6) << "every object under the group";
  for (int32_t node : nodes) EXPECT_EQ(currentMaterialIndex(scene(), node), 4);
  stack.undo();
  EXPECT_EQ(materialsOf({nodes[0], nodes[1], nodes[2], nodes[3], nodes[4], nodes[5]}),
            (std::vector<int32_t>{0, 1, 1, 2, 3, 0}));
  EXPECT_EQ(currentMaterialIndex(scene(), group), -1) << "a group has no material of its own";
  // One below the valid node range, then one past its end.
  EXPECT_EQ(currentMaterialIndex(scene(), -1), -1);
  EXPECT_EQ(currentMaterialIndex(scene(), tree().nodeCount()), -1);
}

// The sphere is hidden beforehand without an entry. Undo shows both objects because it sets the
// opposite state for the whole list and keeps no earlier state for each.
TEST_F(ObjectEdits, HidingTwoOfWhichOneWasHiddenAndUndoingShowsBoth) {
  const int32_t cube = nodes[1], sphere = nodes[2];
  const zedx::IdList sphereOnly = ids({sphere});
  scene().setObjectsVisibility(&sphereOnly, 0);
  ASSERT_TRUE(visible(cube));
  ASSERT_FALSE(visible(sphere));
  auto hide = std::make_unique<ShowHideObjectsAction>(rig.core.get(), ids({cube, sphere}), false, &listener);
  EXPECT_EQ(recordEdit(stack, std::move(hide)), RecordResult::kPushed);
  EXPECT_EQ(stack.undoText(), "Objects Visibility");
  EXPECT_FALSE(visible(cube));
  stack.undo();
  EXPECT_TRUE(visible(cube));
  EXPECT_TRUE(visible(sphere));
  const std::string list = "[" + std::to_string(cube) + "," + std::to_string(sphere) + "]";
  EXPECT_EQ(listener.reports, (std::vector<std::string>{"hide " + list, "show " + list}));

  // Without a list it hides the selection current at each redo and undo.
  select(ids({nodes[4]}), zedx::kSelectReplace);
  // Only the cone is selected, so the cube shown by the earlier undo has to stay visible.
  recordEdit(stack, std::make_unique<ShowHideObjectsAction>(rig.core.get(), std::nullopt, false, &listener));
  EXPECT_FALSE(visible(nodes[4]));
  EXPECT_TRUE(visible(cube));
  EXPECT_EQ(listener.reports.back(), "hide selection");
  stack.undo();
  EXPECT_TRUE(visible(nodes[4]));
  EXPECT_TRUE(rig.frames(1));
}

}  // namespace
