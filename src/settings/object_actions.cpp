// The core first: its thread and Direct3D headers come before Qt's keyword macros.
#include "renderer/core/tesmor_core.h"

#include "settings/object_actions.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "renderer/materials/material_manager.h"
#include "renderer/scene/material_ref.h"
#include "renderer/scene/object_transform.h"
#include "settings/edit_listener.h"

namespace {

// Null stands for the current selection in the scene and listener calls, so an action without a
// list works on what is selected when it runs, not when it was built.
const zedx::IdList* listOrSelection(const std::optional<zedx::IdList>& ids) {
  return ids ? &*ids : nullptr;
}

// Equal as sets of ids with their repeats: same length, the same values once sorted.
bool sameIds(const zedx::IdList& a, const zedx::IdList& b) {
  if (a.count() != b.count()) return false;
  // Sorting copies leaves the recorded order alone and makes repeats count: {3, 3, 5} and {3, 5,
  // 5} have the same length but differ.
  std::vector<int32_t> x(a.begin(), a.end()), y(b.begin(), b.end());
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  return x == y;
}

zedx::IdList single(int32_t value) {
  zedx::IdList list;
  list.append(value);
  return list;
}

// The flag word's reference kind (bits 24 to 26); the bits above are the instance's own.
constexpr uint32_t kReferenceKindMask = 0x7000000;
constexpr uint32_t kReferenceInvalidBit = 0x1000000;
constexpr uint32_t kReferenceRecordMask = 0xFFFFFF;

}  // namespace

// Selection.

SelectObjectsAction::SelectObjectsAction(zedx::TesmorCore* core, zedx::IdList&& ids, int32_t mode,
                                         EditListener* listener)
    : core_(core), ids_(std::move(ids)), mode_(mode), listener_(listener) {}

std::unique_ptr<SelectObjectsAction> SelectObjectsAction::applied(zedx::TesmorCore* core,
                                                                  zedx::IdList&& removed,
                                                                  zedx::IdList&& added,
                                                                  EditListener* listener) {
  // The empty list and the replace mode are never read: with applied_ set, redo takes the branch
  // that replays the two recorded lists.
  auto action = std::make_unique<SelectObjectsAction>(core, zedx::IdList(), zedx::kSelectReplace, listener);
  action->applied_ = true;
  action->removed_ = std::move(removed);
  action->added_ = std::move(added);
  return action;
}

void SelectObjectsAction::applyFirst(zedx::Scene& scene) {
  zedx::ObjectTree& tree = scene.objectTree;
  // The tree writes the ids that leave and join straight into this action while the recorders are
  // set. They are reset right after, or later selection changes would still write into these
  // lists, even once the action is gone.
  tree.deselectedRecorder = &removed_;
  tree.selectedRecorder = &added_;
  tree.updateSelection(tree.selection, ids_, mode_);
  tree.deselectedRecorder = nullptr;
  tree.selectedRecorder = nullptr;
  zedx::SelectionSet change(&scene);
  scene.collectInstances(ids_, change);
  // The highlight goes off while the instance selection still holds its old members and comes back
  // on with the new ones, so the change has to stay between the two calls.
  if (scene.gizmos) scene.gizmos->updateSelectionHighlight(false);
  scene.instanceSelection.select(change, mode_, nullptr, nullptr);
  if (scene.gizmos) {
    scene.gizmos->updateSelectionHighlight(true);
    scene.gizmos->refresh();
  }
}

int32_t SelectObjectsAction::redo() {
  if (!applied_) {
    applied_ = true;
    if (core_) applyFirst(core_->scene());
    // The outcome is now in the two lists, so the request is no longer needed. Equal lists cancel
    // out, which means the selection stayed as it was. Without a core both are empty, and the
    // action is discarded too.
    ids_.clear();
    if (sameIds(removed_, added_)) flags |= kDiscard;
  } else if (core_) {
    // Replaying the recorded difference rather than the mode keeps a repeated toggle from
    // depending on the state it finds.
    core_->scene().selectObjects(&removed_, &added_);
  }
  if (listener_) listener_->selectionApplied(removed_, added_);
  return 0;
}

int32_t SelectObjectsAction::undo() {
  if (core_) core_->scene().selectObjects(&added_, &removed_);
  if (listener_) listener_->selectionApplied(added_, removed_);
  return 0;
}

// Object moves.

bool inverseMove(const ZUtils::Transform& delta, int32_t localSpace, ZUtils::Transform& inverse) {
  ZUtils::Matrix m;
  if (!zedx::invertMatrix(delta.m, m)) return false;
  const ZUtils::Vector& d = delta.offs;
  ZUtils::Transform out;
  out.m = m;
  if (localSpace == 1) {
    // The offset runs through the inverse matrix, summed in double. A quarter turn about z with
    // offset (1, 2, 3) has inverse rows (0, -1, 0), (1, 0, 0), (0, 0, 1), which give (2, -1, 3)
    // and so the offset (-2, 1, -3); world axes would give (-1, -2, -3).
    const double x = double(m.v[0].x) * d.x + double(m.v[1].x) * d.y + double(m.v[2].x) * d.z;
    const double y = double(m.v[0].y) * d.x + double(m.v[1].y) * d.y + double(m.v[2].y) * d.z;
    const double z = double(m.v[0].z) * d.x + double(m.v[1].z) * d.y + double(m.v[2].z) * d.z;
    out.offs = {float(-x), float(-y), float(-z)};
  } else {
    out.offs = {-d.x, -d.y, -d.z};
  }
  // A matrix can invert and still not fit: a scale of 1e-40 has the inverse 1e40, beyond a float's
  // limit of about 3.4e38. The caller's transform is written only on success.
  if (!zedx::isFiniteTransform(out)) return false;
  inverse = out;
  return true;
}

MoveObjectsAction::MoveObjectsAction(zedx::TesmorCore* core, std::optional<zedx::IdList> ids,
                                     const ZUtils::Transform& delta, int32_t localSpace,
                                     EditListener* listener)
    : core_(core), ids_(std::move(ids)), delta_(delta), localSpace_(localSpace), listener_(listener) {
  if (!inverseMove(delta_, localSpace_, inverse_)) {
    flags |= kDiscard;
    logMessage("Warning: Move cannot be undone: singular transform");
  }
}

void MoveObjectsAction::move(const ZUtils::Transform& delta) {
  if (core_) {
    zedx::Scene& scene = core_->scene();
    scene.moveObjects(listOrSelection(ids_), delta, localSpace_);
    // The gizmos are refreshed only when the move acts on the selection; the listener below is
    // told even without a core.
    if (!ids_ && scene.gizmos) scene.gizmos->refresh();
  }
  if (listener_) listener_->transformsApplied(listOrSelection(ids_));
}

int32_t MoveObjectsAction::redo() {
  move(delta_);
  return 0;
}

int32_t MoveObjectsAction::undo() {
  // A discarded move has no usable inverse, so undo leaves the scene and the listener alone.
  if (!isDiscarded()) move(inverse_);
  return 0;
}

// Pivot moves.

MovePivotsAction::MovePivotsAction(zedx::TesmorCore* core, std::optional<zedx::IdList> ids,
                                   const ZUtils::Vector& offset, int32_t localSpace, EditListener* listener)
    : core_(core), ids_(std::move(ids)), offset_(offset), localSpace_(localSpace), listener_(listener) {}

void MovePivotsAction::move(const ZUtils::Vector& offset) {
  if (core_) {
    zedx::Scene& scene = core_->scene();
    scene.movePivots(listOrSelection(ids_), offset, localSpace_);
    if (!ids_ && scene.gizmos) scene.gizmos->refresh();
  }
  if (listener_) listener_->pivotsApplied(listOrSelection(ids_));
}

int32_t MovePivotsAction::redo() {
  move(offset_);
  return 0;
}

int32_t MovePivotsAction::undo() {
  // A pivot move has no turn or scale to invert, so the negated offset in the same space is
  // enough.
  move({-offset_.x, -offset_.y, -offset_.z});
  return 0;
}

// Visibility.

ShowHideObjectsAction::ShowHideObjectsAction(zedx::TesmorCore* core, std::optional<zedx::IdList> ids,
                                             bool visible, EditListener* listener)
    : core_(core), ids_(std::move(ids)), visible_(visible), listener_(listener) {}

void ShowHideObjectsAction::show(bool visible) {
  if (core_) core_->scene().setObjectsVisibility(listOrSelection(ids_), visible ? 1 : 0);
  if (listener_) listener_->visibilityApplied(listOrSelection(ids_), visible);
}

int32_t ShowHideObjectsAction::redo() {
  show(visible_);
  return 0;
}

int32_t ShowHideObjectsAction::undo() {
  show(!visible_);
  return 0;
}

// Materials.

int32_t currentMaterialIndex(zedx::Scene& scene, int32_t node) {
  const zedx::ObjectTree& tree = scene.objectTree;
  if (node < 0 || node >= tree.nodeCount()) return -1;
  const int32_t instanceId = tree.node(node).objectId;
  if (instanceId < 0) return -1;
  const zedx::TLASInstance* instance = scene.mainTLAS ? scene.mainTLAS->findInstance(instanceId) : nullptr;
  const uint32_t reference = instance ? instance->flagWord : kReferenceInvalidBit;
  int32_t key = MaterialManager::kUnassigned;
  switch (reference & kReferenceKindMask) {
    case zedx::kMaterialRefUnsetBRDF:
    case zedx::kMaterialRefUnsetMaterial:
      return -1;
    case zedx::kMaterialRefBRDF:
      // Materials and BRDFs share one key space. A BRDF's record is complemented, so record 0
      // becomes -1 and record 5 becomes -6, while material records stay at zero or above and
      // cannot collide with them.
      key = ~int32_t(reference & kReferenceRecordMask);
      break;
    case zedx::kMaterialRefMaterial:
      key = int32_t(reference & kReferenceRecordMask);
      break;
    default:
      break;
  }
  return scene.materials ? scene.materials->findIndexById(uint32_t(key)) : -1;
}

zedx::IdList instanceNodesUnder(zedx::Scene& scene, const zedx::IdList& nodes) {
  zedx::ObjectTree& tree = scene.objectTree;
  const int32_t count = tree.nodeCount();
  // One zeroed mark per node, kept across the walks below, so that a node under two of the given
  // roots is collected once.
  tree.visited.setCount(count);
  if (count) std::memset(tree.visited.items(), 0, size_t(count));
  zedx::IdList reached;
  for (int32_t node : nodes) tree.collectSubtree(node, reached, true);
  tree.visited.setCount(0);
  std::vector<std::pair<int32_t, int32_t>> byDepth;  // (depth, node), in the walk's order
  for (int32_t node : reached) {
    if (tree.node(node).objectId < 0) continue;
    int32_t depth = 0;
    // Counts the steps up to the root, which itself has depth 0; the bound on depth ends the loop
    // should the parent links form a ring.
    for (int32_t up = tree.node(node).parent; up >= 0 && depth <= count; up = tree.node(up).parent) ++depth;
    byDepth.push_back({depth, node});
  }
  // A grandchild selected before its parent has depth 2 against 1 and so comes out after it; equal
  // depths keep the walk's order. Undo relies on this, so that a child's own material is the last
  // one set on it.
  std::stable_sort(byDepth.begin(), byDepth.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  zedx::IdList out;
  out.reserve(int(byDepth.size()));
  for (const auto& entry : byDepth) out.append(entry.second);
  return out;
}

ApplyMaterialAction::ApplyMaterialAction(zedx::TesmorCore* core, int32_t material, EditListener* listener)
    : core_(core), material_(material), listener_(listener) {}

// Must run before the new material is assigned, and only once, because it appends. Entry i of
// previous_ belongs to entry i of ids_.
void ApplyMaterialAction::recordPrevious(zedx::Scene& scene) {
  zedx::IdList selected;
  scene.objectTree.selection.getIds(selected);
  ids_ = instanceNodesUnder(scene, selected);
  previous_.reserve(ids_.count());
  for (int32_t node : ids_) {
    const int32_t material = currentMaterialIndex(scene, node);
    // Comparing neighbours is enough to tell whether all are equal: 1, 1, 2 fails at the third.
    if (previous_.count() && material != previous_[previous_.count() - 1]) uniform_ = false;
    previous_.append(material);
  }
}

int32_t ApplyMaterialAction::redo() {
  if (core_) {
    zedx::Scene& scene = core_->scene();
    if (!recorded_) recordPrevious(scene);
    scene.applyMaterial(nullptr, material_);
  }
  recorded_ = true;
  if (listener_) listener_->materialsApplied(ids_, single(material_));
  return 0;
}

int32_t ApplyMaterialAction::undo() {
  if (uniform_) {
    // An empty record also counts as uniform and assigns -1. This single assignment goes to the
    // selection, while the loop below names each recorded node.
    const int32_t material = previous_.count() ? previous_[0] : -1;
    if (core_) core_->scene().applyMaterial(nullptr, material);
    if (listener_) listener_->materialsApplied(ids_, single(material));
    return 0;
  }
  if (core_) {
    for (int32_t i = 0; i < ids_.count(); ++i) {
      const zedx::IdList one = single(ids_[i]);
      core_->scene().applyMaterial(&one, previous_[i]);
    }
  }
  // Here the listener gets one material per id, in the same order, instead of a single one for
  // all.
  if (listener_) listener_->materialsApplied(ids_, previous_);
  return 0;
}
