// The replay of a settings document's object changes onto the scene just loaded.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <cstring>

#include "app/app_window.h"
#include "foundation/log.h"

namespace {

// A replayed transform moves the object's instances (or light) too.
class ReplayTransforms : public zedx::ObjectTransformCallback {
 public:
  explicit ReplayTransforms(zedx::Scene& scene) : scene_(scene) {}
  void onObjectTransform(int32_t objectId, const ZUtils::Transform& world) override {
    scene_.setObjectTransform(objectId, world);
  }

 private:
  // Held by reference, so the scene has to outlive this object.
  zedx::Scene& scene_;
};

// The record's object index once it names an object of the scene; -1 when it does not.
template <typename Record>
int32_t matchedIndex(zedx::TesmorCore& core, const Record& record) {
  // The match works on a local copy, as the record itself is const.
  int32_t index = record.index;
  return core.matchChangeRecord(record.name, index) ? index : -1;
}

}  // namespace

// Imports are replayed before any record is matched, and deletions come last, so that no earlier
// step meets an object removed here. A record that matches nothing is skipped, and the others
// still apply.
void TesmorApp::replaySceneChanges(const SceneChanges& changes) {
  if (!core) return;
  ZUtils::Stopwatch watch;
  watch.start();
  zedx::Scene& scene = core->scene();
  zedx::ObjectTree& tree = scene.objectTree;

  for (const SceneImport& import : changes.imports) {
    logMessage("Replaying scene import: %s", import.filename.c_str() ? import.filename.c_str() : "");
    float placement[12];
    // Twelve floats: three axes and a position of three each. The check stops the build if the
    // struct's size ever differs from what memcpy copies.
    static_assert(sizeof placement == sizeof import.transform, "a transform is three axes and a position");
    std::memcpy(placement, &import.transform, sizeof placement);
    appendScene(QString::fromUtf8(import.filename.c_str()), placement, false);
  }
  // Imports are not counted, so a document with imports alone logs no summary but still reaches
  // the notification at the end.
  const int32_t total = changes.transforms.count() + changes.pivots.count() + changes.visibility.count() +
                        changes.lights.count() + changes.materials.count() + changes.deleted.count();
  if (total > 0)
    logMessage(
        "Replaying: %d object position changes; %d pivot changes; %d objects shown/hidden; %d lights changed; "
        "%d materials changed; %d objects deleted",
        int(changes.transforms.count()), int(changes.pivots.count()), int(changes.visibility.count()),
        int(changes.lights.count()), int(changes.materials.count()), int(changes.deleted.count()));

  ReplayTransforms transforms(scene);
  for (const TransformChange& record : changes.transforms) {
    const int32_t index = matchedIndex(*core, record);
    if (index < 0) continue;
    zedx::IdList one;
    one.append(index);
    tree.setWorldTransforms(&one, record.transform, &transforms);
    hierarchy.markFlags(one, HierarchyEntry::kMoved);
  }
  for (const PivotChange& record : changes.pivots) {
    const int32_t index = matchedIndex(*core, record);
    // The node array is indexed directly below, hence the upper bound as well.
    if (index < 0 || index >= tree.nodeCount()) continue;
    tree.nodes[index].pivot = record.pivot;
    // The pivot is set even when the hierarchy has no entry for the object.
    if (HierarchyEntry* entry = hierarchy.find(index)) entry->flags |= HierarchyEntry::kPivotChanged;
  }
  for (const VisibilityChange& record : changes.visibility) {
    const int32_t index = matchedIndex(*core, record);
    if (index < 0) continue;
    zedx::IdList one;
    one.append(index);
    scene.setObjectsVisibility(&one, record.visible ? 1 : 0);
    visibilityApplied(&one, record.visible);
  }
  for (const LightChange& record : changes.lights) {
    const int32_t index = matchedIndex(*core, record);
    if (index < 0) continue;
    // The record names an object, while changeLight wants a position in the list. If the light
    // with uid 42 is at position 3, the search compares 42 and passes on 3.
    for (size_t i = 0; i < lightEntries.size(); ++i) {
      if (lightEntries[i].entry.uid != index) continue;
      // Starting from a copy keeps the fields that the record does not carry; only the enabled
      // flag, colour and intensity are replaced.
      zedx::LightEntry entry = lightEntries[i].entry;
      entry.enabled = record.enabled;
      for (int c = 0; c < 3; ++c) entry.light.color[c] = record.color[c];
      entry.light.intensity = record.intensity;
      scene.changeLight(int32_t(i), entry);
      core->onSceneChanged(false, true);
      lightApplied(int32_t(i), entry);
      // One record changes one light at most, the first with this uid.
      break;
    }
  }
  for (const MaterialChange& record : changes.materials) {
    const int32_t index = matchedIndex(*core, record);
    if (index < 0) continue;
    zedx::IdList one, material;
    one.append(index);
    material.append(record.materialIndex);
    scene.applyMaterial(&one, record.materialIndex);
    // Called with two lists of one element each, the object and its material.
    materialsApplied(one, material);
  }
  for (const DeletedObject& record : changes.deleted) {
    const int32_t index = matchedIndex(*core, record);
    // Deletion goes through the window's object item, so without a window these records have no
    // effect.
    if (index >= 0 && mainWindow) mainWindow->deleteObjectItem(index);
  }
  if (total > 0 || changes.imports.count() > 0) {
    // One notification covers all the records; the light loop also sends its own for each change.
    core->onSceneChanged(true, true);
    // Microseconds to seconds: 2500000 is logged as 2.500s. The time includes the imports.
    logMessage("Scene changes replayed in %.3fs", double(watch.elapsed(ZUtils::kMicroseconds)) * 1e-6);
  }
}
