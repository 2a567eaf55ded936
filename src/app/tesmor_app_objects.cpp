// The object and light edits the interface asks for (show, hide, select, materials,
// lights, deletion) and the actions' callbacks that keep the application's records,
// selection and light list in step with the scene.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <map>

#include "app/app_window.h"
#include "settings/object_actions.h"
#include "settings/scene_props.h"

namespace {

// Turns edits from the interface into actions and keeps the application's own records in step with
// the scene. A typical handler builds an action, runs its redo() and puts it on the scene's undo
// stack only if that returned 0. The actions receive the application itself, whose callbacks then
// update hierarchy, selectedIds and lightEntries and, for most edits, the window. Deletion takes
// another path: it changes the scene directly, and a user's deletion empties the undo stack.
zedx::IdList idListOf(const MovableUidTable& table) {
  zedx::IdList ids;
  for (zedx::MovableUID id : table) ids.append(id);
  return ids;
}

}  // namespace

// Applies an edit and records it on the scene stack; one that applied nothing or changed
// nothing goes.
static void applyAndRecord(TesmorApp& app, std::unique_ptr<Action> action) {
  // The edit takes effect here, before it is recorded. On a nonzero result the action dies with
  // its unique_ptr and the undo stack stays as it was.
  if (action->redo() != 0) return;
  app.pushAction(std::move(action), false);
}

void TesmorApp::onMaterialSelectBy(int row) {
  // Counted also when no object uses the material.
  telemetryFeatureUsed(&rirevezora::telemetrics::tesmor::FeaturesUsed::set_select_by_mtl);
  if (!core) return;
  // Matches against the materialIndex kept in the records, which materialsApplied updates, so the
  // search does not touch the scene.
  zedx::IdList ids;
  hierarchy.forEach([&](const HierarchyEntry& entry) {
    if (entry.materialIndex == row) ids.append(entry.objectIndex);
  });
  // An empty list with kSelectReplace would clear the selection, as clearSelection does; a
  // material without objects leaves it alone instead.
  if (ids.count() == 0) return;
  applyAndRecord(*this, std::make_unique<SelectObjectsAction>(core.get(), std::move(ids), zedx::kSelectReplace, this));
}

void TesmorApp::onMaterialAssignToSelection(int row) {
  if (!core) return;
  applyAndRecord(*this, std::make_unique<ApplyMaterialAction>(core.get(), row, this));
}

void TesmorApp::onObjectsSelectionChanged(const MovableUidTable& selected, const MovableUidTable& deselected) {
  if (!core) return;
  // Both halves of a selection change become one undo entry. Deselecting 4 while selecting 7 gives
  // two steps inside one MultiAction; selecting 7 alone gives a plain SelectObjectsAction. The
  // removal is placed first.
  std::vector<std::unique_ptr<Action>> steps;
  if (deselected.count())
    steps.push_back(std::make_unique<SelectObjectsAction>(core.get(), idListOf(deselected), zedx::kSelectRemove, this));
  if (selected.count())
    steps.push_back(std::make_unique<SelectObjectsAction>(core.get(), idListOf(selected), zedx::kSelectAdd, this));
  if (steps.empty()) return;
  if (steps.size() == 1)
    applyAndRecord(*this, std::move(steps.front()));
  else
    applyAndRecord(*this, std::make_unique<MultiAction>(std::move(steps)));
}

void TesmorApp::onObjectsToggleVisibility(MovableUidTable& objects, bool visible) {
  if (!core) return;
  // The ids are copied out before the caller's table is emptied. The table is cleared even if the
  // action then applies nothing, but stays untouched when there is no core.
  zedx::IdList ids = idListOf(objects);
  objects.clear();
  applyAndRecord(*this, std::make_unique<ShowHideObjectsAction>(core.get(), std::move(ids), visible, this));
}

void TesmorApp::clearSelection() {
  if (!core) return;
  applyAndRecord(*this, std::make_unique<SelectObjectsAction>(core.get(), zedx::IdList(), zedx::kSelectReplace, this));
}

void TesmorApp::onObjectsDelete(zedx::MovableUID object, bool withChildren, bool isUserAction) {
  if (!core) return;
  zedx::Scene& scene = core->scene();
  zedx::ObjectTree& tree = scene.objectTree;
  // The range is tested before node() is asked. A node already marked removed is skipped, so
  // deleting the same object twice does nothing the second time.
  if (object < 0 || object >= tree.nodeCount() || tree.node(object).removed) return;
  // The paths are taken while the nodes still hang in the tree.
  std::map<int32_t, ZUtils::RefString> paths;
  zedx::IdList reached;
  if (withChildren)
    tree.collectSubtree(object, reached, false);
  else
    reached.append(object);
  for (int32_t id : reached) paths[id] = tree.getNodePath(id);

  // Frames still in flight may use the objects, so the GPUs finish before anything is taken out of
  // the scene.
  core->waitForGpus();
  zedx::IdList deleted;
  scene.deleteObjects(object, withChildren, deleted);
  core->onSceneChanged(true, true);
  // Follows the list deleteObjects filled, not the one collected beforehand. An id that was not
  // foreseen has no stored path, so the tree is asked for it now.
  for (int32_t id : deleted) {
    hierarchy.remove(id);
    selectedIds.erase(id);
    auto path = paths.find(id);
    deletedObjects.append({path != paths.end() ? path->second : tree.getNodePath(id), id});
  }
  // Other deletions still update the records above but leave the undo stack and the window's
  // modified mark as they are.
  if (!isUserAction) return;
  // A deletion cannot be undone, nor can anything before it.
  sceneUndo.clear();
  updateUndoTexts(false);
  if (mainWindow) mainWindow->setSceneModified(true);
}

void TesmorApp::onLightsChange(int lightIndex, const zedx::LightEntry& light) {
  if (!core || lightIndex < 0 || size_t(lightIndex) >= lightEntries.size()) return;
  // A copy, not a reference: lightApplied overwrites this same entry when a change is applied, and
  // the action needs the old value to go back to.
  const zedx::LightEntry before = lightEntries[size_t(lightIndex)].entry;
  // While a group is open the change is handed to it together with the undo stack, and no separate
  // action is made here.
  if (lightGroup.isOpen()) {
    lightGroup.lightChange(sceneUndo, core.get(), lightIndex, before, light, this);
    return;
  }
  auto action = std::make_unique<LightChangeAction>(core.get(), lightIndex, before, light, this);
  if (action->redo() != 0) return;
  // The change is already in the scene at this point; merging only decides how it is recorded.
  // When the top action absorbs it, the new one is dropped, so going from A to B to C can become a
  // single step from A to C.
  if (Action* top = sceneUndo.top(); top && top->mergeWith(action.get()) == 0) return;
  pushAction(std::move(action), false);
}

std::vector<zedx::MovableUID> TesmorApp::selectedObjects() const {
  return std::vector<zedx::MovableUID>(selectedIds.begin(), selectedIds.end());
}

zedx::LightGroups TesmorApp::currentLightGroups() const { return core ? core->scene().lights.groups : zedx::LightGroups(); }

// Samples go back to 1, the lowest value the overlay's slider allows, and the rest to 0. The
// overlay's own aoRadiusBound is a slider limit, not a scene setting, and is not reset.
void TesmorApp::resetAmbientOcclusion() {
  sceneSettings->setAoRadius(0);
  sceneSettings->setAoSamples(1);
  sceneSettings->setAoDistribution(0);
  sceneSettings->setAoFalloff(0);
  sceneSettings->setAoBiasX(0);
  sceneSettings->setAoBiasY(0);
  sceneSettings->setAoBiasZ(0);
  sceneSettings->setAoInvert(0);
  sceneSettings->setAoDoubleSided(0);
}

void TesmorApp::markSelectedRecords(int32_t bits) {
  if (!core) return;
  markHierarchyFlags(nullptr, bits);
}

// The actions' callbacks.

void TesmorApp::selectionApplied(const zedx::IdList& deselected, const zedx::IdList& selected) {
  MovableUidTable removed, added;
  ZE::Table<int, -1> removedLights, addedLights;
  // Linear search by uid; a light without an entry gives -1, and that -1 is passed on to the
  // window's light lists.
  const auto lightIndexOf = [this](int32_t uid) {
    for (size_t i = 0; i < lightEntries.size(); ++i)
      if (lightEntries[i].entry.uid == uid) return int(i);
    return -1;
  };
  // Deselected ids are handled first, so an id present in both lists ends up selected. An id
  // without a hierarchy record still changes selectedIds and reaches the window.
  for (int32_t id : deselected) {
    selectedIds.erase(id);
    removed.append(id);
    if (HierarchyEntry* entry = hierarchy.find(id)) {
      entry->flags &= ~HierarchyEntry::kSelected;
      if (entry->flags & HierarchyEntry::kLight) removedLights.append(lightIndexOf(id));
    }
  }
  for (int32_t id : selected) {
    selectedIds.insert(id);
    added.append(id);
    if (HierarchyEntry* entry = hierarchy.find(id)) {
      entry->flags |= HierarchyEntry::kSelected;
      if (entry->flags & HierarchyEntry::kLight) addedLights.append(lightIndexOf(id));
    }
  }
  if (mainWindow) mainWindow->updateSelectedObjects(removed, added, removedLights, addedLights);
}

void TesmorApp::visibilityApplied(const zedx::IdList* ids, bool visible) {
  zedx::IdList selection;
  // A null list stands for the scene's current selection. With neither a list nor a core the loop
  // below has nothing to visit.
  if (!ids && core) core->scene().objectTree.selection.getIds(selection);
  for (int32_t id : ids ? *ids : selection) {
    HierarchyEntry* entry = hierarchy.find(id);
    if (!entry) continue;
    // The window is told about the records setVisibility reports, not simply about the ids in the
    // list.
    hierarchy.setVisibility(*entry, visible, [&](const HierarchyEntry& reached) {
      if (mainWindow) mainWindow->updateObjectVisibility(reached.objectIndex, visible);
    });
  }
}

void TesmorApp::materialsApplied(const zedx::IdList& ids, const zedx::IdList& materials) {
  for (int32_t i = 0; i < ids.count(); ++i) {
    HierarchyEntry* entry = hierarchy.find(ids[i]);
    if (!entry) continue;
    // One material is shared by all ids; otherwise they pair up by position. For ids {5, 8, 9},
    // materials {2} gives 2 to each, while {2, 4} gives 2 to 5 and 4 to 8, and 9 keeps its own.
    const int32_t k = materials.count() == 1 ? 0 : i;
    if (k >= materials.count()) continue;
    entry->flags |= HierarchyEntry::kMaterialChanged;
    entry->materialIndex = materials[k];
  }
}

void TesmorApp::lightApplied(int32_t lightIndex, const zedx::LightEntry& entry) {
  if (lightIndex < 0) return;
  if (HierarchyEntry* record = hierarchy.find(entry.uid)) record->flags |= HierarchyEntry::kLightChanged;
  // An index past the end grows the list, and the gap is filled with initialised entries. With 2
  // entries and index 4 the size becomes 5: entries 2 and 3 hold defaults and entry 4 is
  // overwritten below.
  if (size_t(lightIndex) >= lightEntries.size()) {
    SceneLightEntry fresh;
    zedx::initLightEntry(fresh.entry);
    lightEntries.resize(size_t(lightIndex) + 1, fresh);
  }
  lightEntries[size_t(lightIndex)].entry = entry;
  if (mainWindow) mainWindow->reloadLightEditor(lightIndex, entry);
}

void TesmorApp::mirrorScene() { fillHierarchyList(-1); }

void TesmorApp::updateUndoTexts(bool cameraStack) {
  if (!mainWindow) return;
  const UndoStack& stack = cameraStack ? cameraUndo : sceneUndo;
  mainWindow->updateUndoRedoActions(0, cameraStack, stack.undoText(), stack.redoText());
}
