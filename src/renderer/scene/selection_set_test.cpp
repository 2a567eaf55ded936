/*
 * Checks the selection set against a small scene with boxes, a ball, a lamp and a panel, and its
 * plain id operations without a scene. The fixture writes sets as strings of letters, which its
 * helpers turn into scene ids or object-tree nodes. A table of cases runs select() in each mode,
 * and the other tests follow the last id, the world bounds and the translation of ids to nodes.
 */
#include "renderer/scene/selection_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "renderer/scene/testing/scene_rig.h"

namespace zedx {
namespace {

using testing::SceneRig;

IdList ids(std::initializer_list<int32_t> values) {
  IdList out;
  for (int32_t v : values) out.append(v);
  return out;
}

// Returns an ordered copy, so that comparisons don't depend on the hash map's walk order.
std::set<int32_t> members(const SelectionSet& set) {
  std::set<int32_t> out;
  for (auto it = set.ids.begin(); !it.atEnd(); ++it) out.insert(it.key());
  return out;
}

template <class List>
std::set<int32_t> asSet(const List& list) {
  return std::set<int32_t>(list.begin(), list.end());
}

// Each test gets a freshly built scene; the assertion in SetUp() keeps the test body from running
// when the scene could not be built.
class SelectionSetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig.buildSmallScene()); }
  Scene& scene() { return rig.scene(); }
  // Movable ids by letter: a, b the boxes, c the ball (the panel's shape, no node of its
  // own), l the lamp, p the panel.
  int32_t id(char c) {
    const auto& s = rig.small;
    switch (c) {
      case 'a': return s.box0;
      case 'b': return s.box1;
      case 'c': return s.ballInstance;
      // The inverse of the mapping in computeBounds(): a light with index 2 has id -102, and
      // -(-102) - 100 gives 2 again.
      case 'l': return -100 - s.lamp;
      default: return -100 - s.panel;
    }
  }
  int32_t node(char c) {
    const auto& s = rig.small;
    switch (c) {
      case 'a': return s.box0Node;
      case 'b': return s.box1Node;
      case 'l': return s.lampNode;
      case 'p': return s.panelNode;
      default: return -1;
    }
  }
  SelectionSet make(const char* letters) {
    SelectionSet set(&scene());
    for (const char* c = letters; *c; ++c) set.insert(id(*c));
    // insert() leaves the last id alone, so it is set here to the final letter, as a click would;
    // an empty string keeps -1.
    if (*letters) set.lastId = id(letters[strlen(letters) - 1]);
    return set;
  }
  std::set<int32_t> nodes(const char* letters) {
    std::set<int32_t> out;
    // Letters without a node are left out, as resolveObjectIds() drops their ids: "acp" gives the
    // nodes of a and p only.
    for (const char* c = letters; *c; ++c)
      if (node(*c) >= 0) out.insert(node(*c));
    return out;
  }
  std::set<int32_t> movable(const char* letters) {
    std::set<int32_t> out;
    for (const char* c = letters; *c; ++c) out.insert(id(*c));
    return out;
  }
  SceneRig rig;
};

// The changed flag compares whole sets when adding, so adding "a" to "abl" counts as a change
// though the members stay the same, and the added table still lists a. Mode 9 is no known mode and
// must leave the set alone.
TEST_F(SelectionSetTest, SelectInEveryModeWithItsTables) {
  struct Case {
    const char* current;
    const char* change;
    int32_t mode;
    bool changed;
    const char* after;
    const char* removed;  // as tree nodes: ids without a node are dropped
    const char* added;
  } cases[] = {
      {"ab", "ab", kSelectReplace, false, "ab", "", ""},
      {"ab", "bl", kSelectReplace, true, "bl", "ab", "bl"},
      {"", "acp", kSelectReplace, true, "acp", "", "ap"},
      {"ab", "", kSelectToggle, false, "ab", "", ""},
      {"ab", "bl", kSelectToggle, true, "al", "b", "l"},
      {"abl", "a", kSelectAdd, true, "abl", "", "a"},
      {"ab", "ab", kSelectAdd, false, "ab", "", ""},
      {"a", "bc", kSelectAdd, true, "abc", "", "b"},
      {"ab", "lp", kSelectRemove, false, "ab", "", ""},
      {"abl", "bp", kSelectRemove, true, "al", "bp", ""},
      {"ab", "l", 9, false, "ab", "", ""},
  };
  for (const Case& c : cases) {
    SelectionSet current = make(c.current);
    SelectionSet change = make(c.change);
    IdList removed, added;
    removed.append(77);  // tables are emptied before they are filled
    added.append(77);
    const bool changedNow = current.select(change, c.mode, &removed, &added);
    SCOPED_TRACE(std::string(c.current) + " <" + std::to_string(c.mode) + "> " + c.change);
    EXPECT_EQ(changedNow, c.changed);
    EXPECT_EQ(members(current), movable(c.after));
    if (c.changed || c.mode == kSelectToggle) {
      EXPECT_EQ(asSet(removed), nodes(c.removed));
      EXPECT_EQ(asSet(added), nodes(c.added));
    }
  }
}

// The steps build on one another: {a} plus {b, l} makes l the last id, toggling l off leaves {a,
// b} with no last id, and replacing by {p} hands {a, b} to the change set.
TEST_F(SelectionSetTest, SelectWithoutTablesAndTheLastId) {
  SelectionSet current = make("a");
  SelectionSet change = make("bl");
  EXPECT_TRUE(current.select(change, kSelectAdd, nullptr, nullptr));
  EXPECT_EQ(current.lastId, id('l'));
  SelectionSet toggle = make("l");
  EXPECT_TRUE(current.select(toggle, kSelectToggle, nullptr, nullptr));
  EXPECT_EQ(current.lastId, -1) << "toggling the last id off clears it";
  SelectionSet replace = make("p");
  EXPECT_TRUE(current.select(replace, kSelectReplace, nullptr, nullptr));
  EXPECT_EQ(current.lastId, id('p'));
  EXPECT_EQ(members(replace), movable("ab")) << "the change set leaves with the previous selection";
}

TEST_F(SelectionSetTest, BoundsOfInstancesAndLights) {
  // With nothing added the box stays at its inverted default, whose minimum is a huge positive
  // number.
  EXPECT_EQ(make("").computeBounds().min.x, 1e20f);
  const BoundingBox lamp = make("l").computeBounds();
  EXPECT_EQ(lamp.min, SceneRig::lampWorld().offs);
  EXPECT_EQ(lamp.max, SceneRig::lampWorld().offs) << "a single light gives a box of zero size";
  const BoundingBox both = make("lp").computeBounds();
  EXPECT_EQ(both.min.y, -3.0f);
  EXPECT_EQ(both.max.y, 4.0f);
  // The box turned by 30 degrees about z at (-2, 0, 0), edge 1.
  const BoundingBox box = make("a").computeBounds();
  // Half the width of a unit square turned by 30 degrees: 0.5 * (0.866 + 0.5) = 0.683, so the box
  // starts at x = -2.683. The turn is about z, which leaves the half height at 0.5.
  const float half = 0.5f * (std::cos(0.5235988f) + std::sin(0.5235988f));
  EXPECT_NEAR(box.min.x, -2 - half, 1e-5f);
  EXPECT_NEAR(box.max.y, half, 1e-5f);
  EXPECT_NEAR(box.max.z, 0.5f, 1e-5f);
  // An instance whose mesh has an empty box, and an id with no instance, add nothing.
  BLASWrapper* empty = scene().mainTLAS->addMesh(ZUtils::RefString("Empty"));
  const int32_t hollow = scene().mainTLAS->addInstance(empty, nullptr, 0);
  SelectionSet set = make("l");
  set.insert(hollow);
  set.insert(12345);
  EXPECT_EQ(set.computeBounds().min, lamp.min);
  EXPECT_EQ(set.computeBounds().max, lamp.max);
}

// Four ids go in and two nodes come out: the ball has no node of its own and 4242 names nothing.
TEST_F(SelectionSetTest, ResolveObjectIdsKeepsOrderAndDropsTheUnknown) {
  IdList list = ids({id('a'), id('c'), id('p'), 4242});
  scene().resolveObjectIds(list);
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(list[0], node('a'));
  EXPECT_EQ(list[1], node('p'));
}

// These sets have no owner, so only the id bookkeeping is exercised.
TEST(SelectionSetOps, RemoveAndAddKeepTheLastId) {
  SelectionSet set;
  EXPECT_EQ(set.addIds(ids({4, 5, 6})), 3);
  EXPECT_EQ(set.lastId, 6);
  EXPECT_EQ(set.addIds(ids({7, 4})), 1) << "a member is not counted";
  EXPECT_EQ(set.lastId, 4) << "the last element becomes the last id even when it was a member";
  EXPECT_EQ(set.removeId(9), 0);
  set.lastId = 9;
  EXPECT_EQ(set.removeId(9), 0);
  EXPECT_EQ(set.lastId, -1) << "a non-member equal to the last id clears it";
  set.lastId = 5;
  // From {4, 5, 6, 7} only 5 is removed and counted, as 8 is no member; 5 was also the last id,
  // which is therefore cleared.
  EXPECT_EQ(set.removeIds(ids({5, 8})), 1);
  EXPECT_EQ(set.lastId, -1);
  EXPECT_EQ(set.removeIds(IdList{}), 0);
  IdList out;
  out.append(99);
  set.getIds(out);
  EXPECT_EQ(asSet(out), (std::set<int32_t>{4, 6, 7}));
  SelectionSet other;
  other.addIds(ids({4, 6, 7}));
  EXPECT_FALSE(set.differs(other));
  // Swapping 7 for 8 keeps both sets at three members, so the difference must be found by
  // membership and not by size.
  other.removeId(7);
  other.addIds(ids({8}));
  EXPECT_TRUE(set.differs(other));
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.lastId, -1);
}

}  // namespace
}  // namespace zedx
