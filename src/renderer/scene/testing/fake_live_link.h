#pragma once
// A scripted live link for the per-frame step: its lock can be held elsewhere, its state
// is set by the test, each collection hands out the next scripted batch, and every
// converter the step calls is recorded. The converters work on plug-ins the test parsed:
// a geometry plug-in becomes a box ("box" in its name) or a ball, keyed from 100 up in the
// order first seen; a node becomes one instance of its geometry; an instancer makes two
// instances of instancerGeometry. The live link's scene itself is the built-in "primitives".

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "renderer/scene/testing/builtin_importer.h"

namespace zedx::testing {

class FakeLiveLink : public BuiltinImporter {
 public:
  FakeLiveLink();

  bool hasLiveLink(ZUtils::ZethDistributedRenderer*) override { return present; }
  bool tryLockLiveLink(ZUtils::ZethDistributedRenderer* renderer) override;
  void unlockLiveLink(ZUtils::ZethDistributedRenderer* renderer) override;
  LiveLinkStatus liveLinkStatus(ZUtils::ZethDistributedRenderer* renderer) override;
  void collectChanges(ZUtils::ZethDistributedRenderer* renderer, LiveLinkChangeBatch& batch) override;
  void releasePendingNodes(ZUtils::ZethDistributedRenderer* renderer) override;
  void recordObjectDependency(ZUtils::ZethDistributedRenderer* renderer, ZUtils::ZethPlugin* plugin,
                              int32_t objectId) override;
  void removeDependent(ZUtils::ZethDistributedRenderer* renderer, int32_t key) override;
  GeometryRecord* loadGeomSource(Scene& scene, ZUtils::ZethPlugin* geometry, SceneImportContext& context,
                                 ZUtils::Transform& sourceTransform) override;
  void loadNodeGeometry(Scene& scene, ZUtils::ZethPlugin* node, SceneImportContext& context) override;
  void loadInstancerItems(Scene& scene, ZUtils::ZethPlugin* instancer, const ZUtils::Transform* parent,
                          SceneImportContext& context) override;
  void loadCamera(Scene& scene, const ZE::Table<ZUtils::ZethPlugin*>& cameras, SceneImportContext& context) override;
  void loadGeomStaticMesh(Scene& scene, ZUtils::ZethPlugin* geometry, BLASWrapper* mesh, GeometryRecord* record,
                          MeshLoadStats& stats) override;

  // Queues one batch; collections that find none hand out an empty batch.
  void script(std::function<void(LiveLinkChangeBatch&)> fill);
  // The key a geometry plug-in has (assigned when first seen).
  int32_t keyOf(ZUtils::ZethPlugin* geometry);
  std::vector<std::string> converterCalls() const;

  LiveLinkStatus status;
  bool present = true;  // false: the renderer has no live link
  bool lockHeldElsewhere = false;
  int lockTries = 0;
  bool locked = false;
  // What an instancer's two items are instances of.
  ZUtils::ZethPlugin* instancerGeometry = nullptr;
  // The instance each new node got.
  std::map<ZUtils::ZethPlugin*, int32_t> nodeInstances;

 private:
  void note(const std::string& call);
  mutable std::mutex mutex_;
  std::vector<std::string> converterCalls_;
  std::vector<std::function<void(LiveLinkChangeBatch&)>> batches_;
  std::map<ZUtils::ZethPlugin*, int32_t> keys_;
  int32_t nextKey_ = 100;
};

}  // namespace zedx::testing
