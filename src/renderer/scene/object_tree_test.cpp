/*
 * Builds small object trees with no scene attached and checks them in two groups: structure
 * (links, paths, id lookups, removal, selection, clearing) and moves (world transforms, locals and
 * pivots). Each test owns its tree, so node indices start at 0 and can be written as literals.
 * Structural checks compare the returned indices with the tree's child links and its path and id
 * maps, which have to agree after every edit. Move checks go through the world transform, so a
 * stale local often shows only when a parent is moved afterwards. The Recorder stands in for the
 * receiver of moved instances and lights, and counts calls to catch nodes that are reported twice.
 */
#include "renderer/scene/object_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace zedx {
namespace {

using ZUtils::RefString;
using ZUtils::Transform;
using ZUtils::Vector;

// Copies any container with begin and end into a vector, so that gtest can compare it in order and
// print it on failure. Tests where the order is not part of the contract build a set or multiset
// instead.
template <class List>
std::vector<int32_t> items(const List& list) {
  return std::vector<int32_t>(list.begin(), list.end());
}

IdList ids(std::initializer_list<int32_t> values) {
  IdList out;
  for (int32_t v : values) out.append(v);
  return out;
}

// A list that lives until a few more have been made.
const IdList* list(std::initializer_list<int32_t> values) {
  // A ring of eight lists: the ninth call reuses the first slot, so a returned pointer must not be
  // kept across eight further calls. The moves take a pointer, and this lets a test pass a literal
  // list without naming a local.
  static IdList kept[8];
  static int next = 0;
  IdList& out = kept[next++ % 8];
  out.setCount(0);
  for (int32_t v : values) out.append(v);
  return &out;
}

Transform moved(float x, float y, float z) {
  Transform tm;
  tm.offs = {x, y, z};
  return tm;
}

// The entries of m.v are the images of the axes, that is, the columns: at 90 degrees x goes to (0,
// 1, 0) and y to (-1, 0, 0). The expected values in the move tests rest on this convention.
Transform turnZ(float degrees, Vector offset = {}) {
  const float a = degrees * 3.14159265f / 180.0f;
  Transform tm;
  tm.m.v[0] = {std::cos(a), std::sin(a), 0};
  tm.m.v[1] = {-std::sin(a), std::cos(a), 0};
  tm.offs = offset;
  return tm;
}

// Largest absolute difference over the nine matrix floats and the three of the offset. It walks
// all twelve from the first one, so it relies on the matrix and offs lying next to each other
// without padding.
float difference(const Transform& a, const Transform& b) {
  const float* x = &a.m.v[0].x;
  const float* y = &b.m.v[0].x;
  float worst = 0;
  for (int k = 0; k < 12; ++k) worst = std::max(worst, std::fabs(x[k] - y[k]));
  return worst;
}

// A null path, as returned for node -1, becomes an empty string, because std::string must not be
// built from a null pointer.
std::string path(const ObjectTree& tree, int32_t n) {
  RefString p = tree.getNodePath(n);
  return p.c_str() ? p.c_str() : "";
}

// The default object id -1 makes a group. The transform is a world transform even under a parent:
// the move tests read it back unchanged through worldTransform.
int32_t add(ObjectTree& tree, const char* name, int32_t parent, int32_t objectId = -1, Transform tm = {}) {
  return tree.addObject(tm, Vector{}, RefString(name), parent, objectId);
}

TEST(ObjectTree, ChildLinksBecomeAListInOrder) {
  ObjectTree tree(nullptr);
  const int32_t root = add(tree, "root", -1);
  const int32_t a = add(tree, "a", root);
  EXPECT_EQ(tree.node(root).childLink, a);
  const int32_t b = add(tree, "b", root);
  // The second child turns the direct link into a list reference. A link of -2 means
  // childLists[0], since 2 - 2 is 0, and -3 means childLists[1]; the first child has to be carried
  // over into the list ahead of the second.
  ASSERT_LE(tree.node(root).childLink, -2);
  EXPECT_EQ(items(*tree.childLists[-tree.node(root).childLink - 2]), (std::vector<int32_t>{a, b}));
  const int32_t c = add(tree, "c", root);
  IdList children;
  tree.childrenOf(root, children);
  EXPECT_EQ(items(children), (std::vector<int32_t>{a, b, c}));
}

TEST(ObjectTree, GroupPathsCreateTheMissingParentsOnce) {
  ObjectTree tree(nullptr);
  const int32_t leaf = tree.getOrCreateGroup("top/middle/leaf");
  EXPECT_EQ(tree.nodeCount(), 3);
  EXPECT_EQ(path(tree, leaf), "top/middle/leaf");
  EXPECT_EQ(tree.findByName("top/middle"), tree.node(leaf).parent);
  EXPECT_EQ(tree.getOrCreateGroup("top/middle/leaf"), leaf);
  // Only "other" is missing, so exactly one node is added. The first call used indices 0 to 2,
  // which makes the new one 3.
  EXPECT_EQ(tree.getOrCreateGroup("top/other"), 3);
  EXPECT_EQ(tree.node(3).parent, tree.findByName("top"));
  EXPECT_EQ(tree.nodeCount(), 4);
}

TEST(ObjectTree, PathsOfSiblingsAndUnnamedNodes) {
  ObjectTree tree(nullptr);
  const int32_t root = add(tree, "root", -1);
  const int32_t first = add(tree, "twin", root, 5);
  const int32_t second = add(tree, "twin", root, 6);
  // The path is built from the node's own names and parents, so the second twin still reports it
  // although the map entry belongs to the first.
  EXPECT_EQ(path(tree, second), "root/twin");
  EXPECT_EQ(tree.findByName("root/twin"), first) << "the first node keeps a shared path";
  const int32_t unnamed = add(tree, "", root);
  const int32_t below = add(tree, "below", unnamed);
  EXPECT_EQ(path(tree, below), "root/below") << "an unnamed node adds nothing to paths";
  EXPECT_EQ(tree.findByName(""), -1);
  EXPECT_EQ(tree.findByName(nullptr), -1);
  EXPECT_EQ(path(tree, -1), "");
  EXPECT_TRUE(tree.getNodePath(-1).isNull());
  // An unnamed root is not entered: its empty path names nothing.
  const uint32_t paths = tree.pathToNode.size();
  add(tree, "", -1);
  EXPECT_EQ(tree.pathToNode.size(), paths);
}

TEST(ObjectTree, IdMapAndLightLookups) {
  ObjectTree tree(nullptr);
  const int32_t group = add(tree, "g", -1);
  // Light ids are stored as -100 minus the light index, here -103, which keeps them apart from
  // instances (0 and up) and from the group value -1. findLightNode takes the plain index 3.
  const int32_t light = add(tree, "light", group, -100 - 3);
  const int32_t instance = add(tree, "mesh", group, 12);
  EXPECT_EQ(tree.findLightNode(3), light);
  EXPECT_EQ(tree.findLightNode(4), -1);
  EXPECT_EQ(tree.findObjectNode(12), instance);
  EXPECT_EQ(tree.findObjectNode(-1), -1) << "groups are not in the id map";
}

TEST(ObjectTree, RemovingANodeHandsEachChildToItsParentOnce) {
  ObjectTree tree(nullptr);
  const int32_t root = add(tree, "root", -1);
  const int32_t keep = add(tree, "keep", root);
  const int32_t mid = add(tree, "mid", root, 7);
  const int32_t c1 = add(tree, "c1", mid, 1);
  const int32_t c2 = add(tree, "c2", mid, -105);
  const int32_t c3 = add(tree, "c3", mid);
  int32_t light = -1, instance = -1;
  tree.removeNode(mid, &light, &instance);
  EXPECT_EQ(instance, 7);
  EXPECT_EQ(light, -1);
  IdList children;
  tree.childrenOf(root, children);
  // A multiset keeps duplicates, so a child handed over twice would fail here, while the order
  // among the children stays open.
  std::multiset<int32_t> seen(children.begin(), children.end());
  EXPECT_EQ(seen, (std::multiset<int32_t>{keep, c1, c2, c3}));
  for (int32_t c : {c1, c2, c3}) EXPECT_EQ(tree.node(c).parent, root);
  // The node keeps its slot and is only flagged, so the indices of the others do not shift; its
  // object id, however, has to leave the id map.
  EXPECT_EQ(tree.node(mid).removed, 1u);
  EXPECT_EQ(tree.findObjectNode(7), -1);

  // A removed root's children become roots.
  tree.removeNode(root, &light, &instance);
  for (int32_t c : {keep, c1, c2, c3}) EXPECT_EQ(tree.node(c).parent, -1);
  // Out of range: nothing.
  tree.removeNode(99, &light, &instance);
  tree.removeNode(-1, &light, &instance);
}

TEST(ObjectTree, RemovedNodesChildrenAreFoundByTheirNewPaths) {
  ObjectTree tree(nullptr);
  const int32_t top = tree.getOrCreateGroup("a/b");
  const int32_t c = add(tree, "c", top, 3);
  const int32_t d = add(tree, "d", c);
  const int32_t b = top;
  // Guards the checks below: if the full path were not found before the removal, not finding it
  // afterwards would prove nothing.
  ASSERT_EQ(tree.findByName("a/b/c/d"), d);
  tree.removeNode(b, nullptr, nullptr);
  EXPECT_EQ(tree.findByName("a/b/c"), -1) << "old keys out";
  EXPECT_EQ(tree.findByName("a/b/c/d"), -1);
  EXPECT_EQ(tree.findByName("a/b"), -1);
  EXPECT_EQ(tree.findByName("a/c"), c) << "the moved sub-tree is keyed by the paths documents store";
  EXPECT_EQ(tree.findByName("a/d"), -1);
  // The grandchild matters as well: its parent did not change, yet its path did, so re-keying has
  // to cover the whole sub-tree and not just the direct children.
  EXPECT_EQ(tree.findByName("a/c/d"), d);
  EXPECT_EQ(path(tree, d), "a/c/d");
}

TEST(ObjectTree, ReKeyingKeepsAnExistingNodeOfTheSamePath) {
  ObjectTree tree(nullptr);
  const int32_t a = add(tree, "a", -1);
  const int32_t existing = add(tree, "c", a);
  const int32_t b = add(tree, "b", a);
  const int32_t moved = add(tree, "c", b);
  // Lifts the second "c" from "a/b/c" to "a/c", a path that the existing node already holds.
  tree.removeNode(b, nullptr, nullptr);
  EXPECT_EQ(tree.findByName("a/c"), existing) << "insert-if-absent";
  // Removing the first one does not take the key of the other with it... and removing
  // the node that does not own a shared key leaves it.
  tree.removeNode(moved, nullptr, nullptr);
  EXPECT_EQ(tree.findByName("a/c"), existing);
}

TEST(ObjectTree, RemovingASubtreeReportsLightsAndInstances) {
  ObjectTree tree(nullptr);
  const int32_t root = add(tree, "root", -1);
  const int32_t group = add(tree, "group", root);
  const int32_t lamp = add(tree, "lamp", group, -100 - 2);
  const int32_t box = add(tree, "box", group, 4);
  const int32_t inner = add(tree, "inner", box);
  const int32_t ball = add(tree, "ball", inner, 9);
  const int32_t other = add(tree, "other", root, 5);
  IdList nodes, lights, instances;
  tree.removeSubtree(group, &nodes, &lights, &instances);
  // The start node itself is reported along with everything below it, including objects that hang
  // under other objects, such as the ball under a group under the box.
  EXPECT_EQ(std::set<int32_t>(nodes.begin(), nodes.end()), (std::set<int32_t>{group, lamp, box, inner, ball}));
  // Lights are reported by plain index: the id -102 comes out as 2.
  EXPECT_EQ(items(lights), (std::vector<int32_t>{2}));
  EXPECT_EQ(std::set<int32_t>(instances.begin(), instances.end()), (std::set<int32_t>{4, 9}));
  for (const char* gone : {"root/group", "root/group/lamp", "root/group/box", "root/group/box/inner/ball"})
    EXPECT_EQ(tree.findByName(gone), -1) << gone;
  EXPECT_EQ(tree.findByName("root/other"), other);
  IdList children;
  tree.childrenOf(root, children);
  EXPECT_EQ(items(children), (std::vector<int32_t>{other}));
  EXPECT_EQ(tree.findObjectNode(9), -1);
  EXPECT_EQ(tree.findLightNode(2), -1);
  // The walk's marks have to be emptied again, because the table is a shared member and leftovers
  // would affect the next walk.
  EXPECT_EQ(tree.visited.count(), 0);
  nodes.setCount(0);
  // The node count is the first index past the end, so the call has to leave the lists alone.
  tree.removeSubtree(tree.nodeCount(), &nodes, &lights, &instances);
  EXPECT_EQ(nodes.count(), 0);
}

TEST(ObjectTree, WalksFollowLongChainsWithoutRecursion) {
  ObjectTree tree(nullptr);
  int32_t at = add(tree, "n", -1);
  const int32_t top = at;
  // Linked by hand: adding under a parent would compute 100000 ever longer paths.
  for (int i = 0; i < 100000; ++i) {
    const int32_t next = add(tree, "", -1, i % 7 == 0 ? i : -1);
    // Both directions are set by hand: the parent index here and the child link through linkChild.
    // The walks below descend by the child links.
    tree.nodes[next].parent = at;
    tree.linkChild(at, next);
    at = next;
  }
  IdList pairs;
  tree.collectNodeIds(top, pairs);
  // Two entries per node, its index and then its object id. Entries 2 and 3 therefore belong to
  // node 1, which got object id 0 in the first round of the loop.
  EXPECT_EQ(pairs.count(), 2 * tree.nodeCount());
  EXPECT_EQ(pairs[2], 1);
  EXPECT_EQ(pairs[3], 0);
  // collectSubtree works with the visited marks, so they are sized to the node count and zeroed
  // before the call.
  tree.visited.setCount(tree.nodeCount());
  std::fill(tree.visited.begin(), tree.visited.end(), uint8_t(0));
  IdList objects;
  tree.collectSubtree(top, objects, true);
  // Ids were given to i = 0, 7, 14 and so on up to 99995, which is 100000 / 7 rounded up, or
  // 14286. The groups between them are walked through but not collected.
  EXPECT_EQ(objects.count(), (100000 + 6) / 7);
}

TEST(ObjectTree, SelectionEditsRecordWhatTheyChange) {
  ObjectTree tree(nullptr);
  SelectionSet& set = tree.selection;
  IdList deselected, selected;
  set.addIds(ids({1, 2, 3}));
  // Attached only after the initial ids are in, so the lists hold just the changes made by
  // updateSelection.
  tree.deselectedRecorder = &deselected;
  tree.selectedRecorder = &selected;
  tree.updateSelection(set, ids({3, 4}), kSelectReplace);
  EXPECT_EQ(std::set<int32_t>(deselected.begin(), deselected.end()), (std::set<int32_t>{1, 2, 3}));
  EXPECT_EQ(items(selected), (std::vector<int32_t>{3, 4})) << "also an id that is in both";
  EXPECT_EQ(set.count(), 2);
  EXPECT_EQ(set.lastId, 4);

  deselected.setCount(0);
  selected.setCount(0);
  // The selection is {3, 4} here: 4 is a member and goes off, 5 is not and goes on, which leaves
  // {3, 5}.
  tree.updateSelection(set, ids({4, 5}), kSelectToggle);
  EXPECT_EQ(items(deselected), (std::vector<int32_t>{4}));
  EXPECT_EQ(items(selected), (std::vector<int32_t>{5}));
  EXPECT_EQ(set.lastId, 5);
  tree.updateSelection(set, ids({5}), kSelectToggle);
  EXPECT_EQ(set.lastId, -1) << "toggling the last id off clears it";

  deselected.setCount(0);
  selected.setCount(0);
  // 3 is already selected and 6 is given twice, so only one real change may be recorded.
  tree.updateSelection(set, ids({3, 6, 6}), kSelectAdd);
  EXPECT_EQ(items(selected), (std::vector<int32_t>{6}));
  // 8 is not selected; removing it changes nothing and must not be recorded.
  tree.updateSelection(set, ids({3, 8}), kSelectRemove);
  EXPECT_EQ(items(deselected), (std::vector<int32_t>{3}));
  // The recorders are plain pointers to lists local to this test; with them set to null, edits go
  // on unrecorded.
  tree.deselectedRecorder = tree.selectedRecorder = nullptr;

  // 7 is no known mode, and the selection has to stay as it was.
  tree.updateSelection(set, ids({9}), 7);
  EXPECT_FALSE(set.contains(9));
  tree.updateSelection(set, ids({9}), kSelectAdd);
  tree.updateSelection(set, ids({6, 9}), kSelectRemove);
  EXPECT_TRUE(set.empty());
}

TEST(ObjectTree, ClearEmptiesEverything) {
  ObjectTree tree(nullptr);
  const int32_t g = tree.getOrCreateGroup("x/y");
  add(tree, "a", g, 1);
  add(tree, "b", g, 2);
  tree.selection.addIds(ids({1}));
  tree.clear();
  EXPECT_EQ(tree.nodeCount(), 0);
  EXPECT_EQ(tree.childLists.count(), 0);
  EXPECT_EQ(tree.worldRecords.count(), 0);
  EXPECT_TRUE(tree.idToNode.empty());
  EXPECT_TRUE(tree.pathToNode.empty());
  EXPECT_TRUE(tree.selection.empty());
  EXPECT_EQ(tree.selection.lastId, -1);
  // Indices restart after a clear: "x" becomes 0 and "y" 1. A leftover path entry would return an
  // index into the emptied table.
  EXPECT_EQ(tree.getOrCreateGroup("x/y"), 1) << "a fresh tree";
}

// Records every callback.
struct Recorder : ObjectTransformCallback {
  std::map<int32_t, Transform> last;
  int calls = 0;
  void onObjectTransform(int32_t id, const Transform& world) override {
    last[id] = world;
    ++calls;
  }
};

TEST(ObjectMoves, AChildOfAMovedParentFollowsOnce) {
  ObjectTree tree(nullptr);
  const int32_t parent = add(tree, "p", -1, 1, moved(1, 0, 0));
  const int32_t child = add(tree, "c", parent, 2, moved(1, 1, 0));
  Recorder rec;
  // The child is listed before its parent on purpose. It must end at z = 5: moving it for itself
  // and again with its parent would give 10, whichever comes first. Two calls mean one report per
  // object.
  tree.moveNodes(list({child, parent}), moved(0, 0, 5), 0, &rec);
  EXPECT_LE(difference(tree.worldTransform(child), moved(1, 1, 5)), 1e-6f);
  EXPECT_EQ(rec.calls, 2);
  EXPECT_LE(difference(rec.last[2], moved(1, 1, 5)), 1e-6f);
}

TEST(ObjectMoves, AGrandchildOfAMovedNodeIsNotMovedTwice) {
  ObjectTree tree(nullptr);
  const int32_t top = add(tree, "t", -1, -1);
  const int32_t mid = add(tree, "m", top, -1, moved(0, 1, 0));
  const int32_t low = add(tree, "l", mid, 3, moved(0, 2, 0));
  // The node between the two is not selected, so looking only at the direct parent would miss that
  // the lowest one already follows the top. It would then be moved twice, to x = 8 instead of 4.
  tree.moveNodes(list({top, low}), moved(4, 0, 0), 0, nullptr);
  EXPECT_LE(difference(tree.worldTransform(low), moved(4, 2, 0)), 1e-6f);
  (void)mid;
}

TEST(ObjectMoves, WorldTurnAboutAPivotKeepsThePivotInPlace) {
  ObjectTree tree(nullptr);
  const int32_t n = tree.addObject(turnZ(20, {3, 1, 2}), Vector{1, 2, 0.5f}, RefString("n"), -1, 0);
  const Transform before = tree.worldTransform(n);
  // The pivot is given in the node's own coordinates, so its world position is the matrix times
  // the pivot plus the offset. A turn about the world origin would shift this point.
  const Vector pivot = before.m * Vector{1, 2, 0.5f} + before.offs;
  tree.moveNodes(list({n}), turnZ(50), 0, nullptr);
  const Transform after = tree.worldTransform(n);
  const Vector moved = after.m * Vector{1, 2, 0.5f} + after.offs;
  EXPECT_NEAR(moved.x, pivot.x, 1e-5f);
  EXPECT_NEAR(moved.y, pivot.y, 1e-5f);
  EXPECT_NEAR(moved.z, pivot.z, 1e-5f);
}

TEST(ObjectMoves, ALocalMoveFollowsTheFirstAxisWhateverTheScale) {
  ObjectTree tree(nullptr);
  Transform start = turnZ(90, {1, 1, 1});
  start.m.v[0] = {0, 3, 0};  // scaled by 3 along its first axis
  const int32_t n = tree.addObject(start, Vector{}, RefString("n"), -1, 0);
  tree.moveNodes(list({n}), moved(1, 0, 0), 1, nullptr);
  // The first axis points along world y with length 3. A local step of 1 uses its direction only,
  // so y goes from 1 to 2; using the scaled axis would give 4.
  EXPECT_NEAR(tree.worldTransform(n).offs.x, 1.0f, 1e-6f);
  EXPECT_NEAR(tree.worldTransform(n).offs.y, 2.0f, 1e-6f);
}

TEST(ObjectMoves, ANonFiniteDeltaMovesNothing) {
  ObjectTree tree(nullptr);
  const int32_t n = add(tree, "n", -1, 0, moved(1, 2, 3));
  Recorder rec;
  Transform bad = moved(NAN, 0, 0);
  tree.moveNodes(list({n}), bad, 0, &rec);
  // Makes the offset finite again, so that the infinite matrix entry is the only reason for the
  // second call, now in local mode, to be refused.
  bad = moved(0, 0, 0);
  bad.m.v[1].y = INFINITY;
  tree.moveNodes(list({n}), bad, 1, &rec);
  EXPECT_EQ(rec.calls, 0);
  EXPECT_EQ(difference(tree.worldTransform(n), moved(1, 2, 3)), 0.0f);
}

TEST(ObjectMoves, ASingularParentKeepsTheChildsLocal) {
  ObjectTree tree(nullptr);
  const int32_t parent = add(tree, "p", -1, -1, moved(0, 0, 1));
  const int32_t child = add(tree, "c", parent, 5, moved(2, 0, 1));
  const DecomposedTransform before = tree.node(child).local;
  Transform flatten;
  // Squashes the z axis to nothing. The parent's world matrix then has no inverse, and no local
  // can be worked out for the child from its world transform.
  flatten.m.v[2] = {0, 0, 0};
  tree.moveNodes(list({parent}), flatten, 0, nullptr);
  tree.moveNodes(list({child}), moved(1, 0, 0), 0, nullptr);
  const DecomposedTransform after = tree.node(child).local;
  // The earlier local has to survive, and the finite checks catch values that come from dividing
  // by a zero determinant or scale.
  EXPECT_EQ(after.t, before.t);
  for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::isfinite(after.r[c].x) && std::isfinite(after.s[c].x));
}

TEST(ObjectMoves, AReparentedChildKeepsItsPlaceWhenItsNewParentMoves) {
  ObjectTree tree(nullptr);
  const int32_t top = add(tree, "top", -1, -1, moved(0, 0, 0));
  const int32_t mid = add(tree, "mid", top, -1, turnZ(90, {5, 0, 0}));
  const int32_t child = add(tree, "child", mid, 4, turnZ(90, {6, 1, 0}));
  const Transform world = tree.worldTransform(child);
  tree.removeNode(mid, nullptr, nullptr);
  EXPECT_LE(difference(tree.worldTransform(child), world), 1e-6f);
  // Moving the new parent shows whether the local was recomputed on removal. Relative to mid the
  // child's offset was (1, -1, 0); kept under top, it would land at (1, -1, 2) instead of (6, 1,
  // 2).
  tree.moveNodes(list({top}), moved(0, 0, 2), 0, nullptr);
  Transform expected = world;
  expected.offs.z += 2;
  EXPECT_LE(difference(tree.worldTransform(child), expected), 1e-5f);
}

TEST(ObjectMoves, SetWorldTransformsPlacesNodesAndPropagates) {
  ObjectTree tree(nullptr);
  const int32_t parent = add(tree, "p", -1, 1, moved(1, 0, 0));
  const int32_t child = add(tree, "c", parent, 2, moved(1, 1, 0));
  Recorder rec;
  tree.setWorldTransforms(list({parent}), turnZ(90, {0, 0, 3}), &rec);
  // The child sits at (0, 1, 0) relative to its parent. The quarter turn takes that to (-1, 0, 0),
  // and the parent's new offset adds z = 3.
  EXPECT_LE(difference(tree.worldTransform(child), turnZ(90, {-1, 0, 3})), 1e-5f);
  EXPECT_EQ(rec.calls, 2);
  tree.setWorldTransforms(list({child}), moved(7, 7, 7), nullptr);
  EXPECT_LE(difference(tree.worldTransform(child), moved(7, 7, 7)), 1e-6f);
  tree.moveNodes(list({parent}), moved(1, 0, 0), 0, nullptr);
  EXPECT_LE(difference(tree.worldTransform(child), moved(8, 7, 7)), 1e-5f) << "its local was updated";
}

TEST(ObjectMoves, PivotMovesInWorldAndLocalAxes) {
  ObjectTree tree(nullptr);
  Transform start = turnZ(90, {1, 1, 1});
  start.m.v[0] = {0, 2, 0};
  const int32_t n = tree.addObject(start, Vector{}, RefString("n"), -1, 0);
  // World mode: the displacement goes back through the matrix. The first axis is (0, 2, 0), so a
  // world step of 2 along y is a pivot step of 1 along x.
  tree.movePivot(n, Vector{0, 2, 0}, 0);
  const Transform w = tree.worldTransform(n);
  const Vector p = tree.node(n).pivot;
  const Vector world = w.m * p;
  EXPECT_NEAR(world.y, 2.0f, 1e-6f) << "a world displacement moves the pivot's world position by itself";
  // The step is already along the node's axes: 4 divided by the stretch of 2 adds 2 to the pivot's
  // x, which was 1.
  tree.movePivot(n, Vector{4, 0, 0}, 1);
  EXPECT_NEAR(tree.node(n).pivot.x, 1.0f + 2.0f, 1e-6f) << "mode 1 divides by the stretch only";
  // An unknown mode and node indices just outside either end have to be ignored without touching
  // the table.
  tree.movePivot(n, Vector{1, 0, 0}, 7);
  tree.movePivot(-1, Vector{1, 0, 0}, 0);
  tree.movePivot(tree.nodeCount(), Vector{1, 0, 0}, 0);
}

TEST(ObjectMoves, UpdateLocalTransformsFollowsWorldRecords) {
  ObjectTree tree(nullptr);
  const int32_t parent = add(tree, "p", -1, 1, moved(1, 0, 0));
  const int32_t child = add(tree, "c", parent, 2, moved(1, 1, 0));
  tree.setNodeTransform(child, moved(5, 5, 5), Vector{1, 0, 0}, 2);
  // Called on the parent, this rebuilds the child's local from the world transform just set. With
  // its old local, the child would land at (1, 2, 0) after the move below, not at (5, 6, 5).
  tree.updateLocalTransforms(parent);
  tree.moveNodes(list({parent}), moved(0, 1, 0), 0, nullptr);
  EXPECT_LE(difference(tree.worldTransform(child), moved(5, 6, 5)), 1e-6f);
}

}  // namespace
}  // namespace zedx
