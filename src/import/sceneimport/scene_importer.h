#pragma once
// The scene import: a .zescene parsed by the renderer core's parser and turned into the
// GPU scene (settings, lights and environment through their managers, nodes as object-tree
// entries and instances of shared meshes), and .zemesh/.abc proxies loaded on every
// worker. The scene calls it through `ImportServices`; each operation takes the scene.

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "foundation/ref_string.h"
#include "import/sceneimport/loaded_geometry.h"
#include "renderer/scene/import_services.h"
#include "zeth/math_types.h"

class PluginManager;

namespace ZUtils {
class ZethPlugin;
}

namespace zedx {

class ZethPluginMap;
class Scene;
class TesmorZethDistributedRenderer;

// While an instancer is converted: its kind (1 Instancer, 2 Instancer2 under a Node) and,
// on the live link, its dependency number and the GPU instances made under it (the
// context's dependencyId and instancerRecord). The previous kind comes back at the end.
class InstancerScope {
 public:
  // A number of -1 takes one from the scene's allocator on the live link and files it as
  // the owner's dependency (kind 3).
  void begin(Scene& scene, SceneImportContext& context, int32_t kind, ZUtils::ZethPlugin* owner, int32_t number);
  // Files the instances under the number in the asset (live link).
  void end(Scene& scene);

 private:
  SceneImportContext* context_ = nullptr;
  int32_t savedKind_ = 0;
};

class SceneImporter : public ImportServices {
 public:
  SceneImporter() = default;
  ~SceneImporter() override = default;
  SceneImporter(const SceneImporter&) = delete;
  SceneImporter& operator=(const SceneImporter&) = delete;

  // The live link: the renderer objects over the scene's live-link scene, their lock and
  // state, and the change collection of the per-frame step.
  ZUtils::ZethPluginRenderer* createPluginRenderer(Scene& scene) override;
  ZUtils::ZethDistributedRenderer* createDistributedRenderer(ZUtils::ZethScene* parserScene) override;
  bool clientConnected(ZUtils::ZethDistributedRenderer* renderer) override;
  ZUtils::ErrorCode doneServer() override;
  void releasePendingNodes(ZUtils::ZethDistributedRenderer* renderer) override;
  bool hasLiveLink(ZUtils::ZethDistributedRenderer* renderer) override;
  bool tryLockLiveLink(ZUtils::ZethDistributedRenderer* renderer) override;
  void unlockLiveLink(ZUtils::ZethDistributedRenderer* renderer) override;
  LiveLinkStatus liveLinkStatus(ZUtils::ZethDistributedRenderer* renderer) override;
  void collectChanges(ZUtils::ZethDistributedRenderer* renderer, LiveLinkChangeBatch& batch) override;
  LiveLinkState* dependencies(ZUtils::ZethDistributedRenderer* renderer) override;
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
  // The live-link renderer of a context from the live link (null otherwise); sets the
  // context's record of it when missing.
  static TesmorZethDistributedRenderer* liveLinkOf(SceneImportContext& context);

  ZUtils::ErrorCode parseScene(Scene& scene, const char* path, SceneImportContext& context) override;
  // A conversion never fails as a whole: converters log their skips.
  ZUtils::ErrorCode createPlugins(Scene& scene, ZUtils::ZethScene* parsed, const char* path,
                                  SceneImportContext& context) override;
  std::shared_ptr<ProxyRecord> getLoadedZEMesh(Scene& scene, const char* path, SceneImportContext& context,
                                               ZUtils::ErrorCode& error) override;

  // Scene settings: the import scale and up direction of the file (a full load also
  // stores units, rate and up axis in the scene), the exporting host, the frame range.
  static void loadUnitsInfo(Scene& scene, const ZethPluginMap& map, float& scale, ZUtils::Vector& up, bool full);
  static void loadRenderEngineInfo(Scene& scene, const ZethPluginMap& map);
  static void loadOutputSettings(Scene& scene, const ZethPluginMap& map);
  static void printPluginStats(Scene& scene, const ZethPluginMap& map);

  // Nodes.
  void loadNodes(Scene& scene, const ZethPluginMap& map, SceneImportContext& context);
  void loadNode(Scene& scene, ZUtils::ZethPlugin* node, SceneImportContext& context);
  void addGeometryInstance(Scene& scene, ZUtils::ZethPlugin* node, const ZUtils::RefString& name, int32_t parent,
                           const ZUtils::Transform& instanceTransform, SceneImportContext& context,
                           ZUtils::ZethPlugin* materialOverride);
  static void resolveSceneName(ZUtils::ZethPlugin* plugin, ZUtils::RefString* name, ZUtils::RefString* path);
  static void resolveParentGroup(Scene& scene, ZUtils::RefString& name, int32_t& parent, ZUtils::ZethPlugin* plugin,
                                 const SceneImportContext& context);
  static ZUtils::RefString sceneNameToObjectPath(const char* path, const char* rootPath);

  // Camera and instancers.
  static void loadCamera(Scene& scene, const ZethPluginMap& map, SceneImportContext& context);
  void loadInstancers(Scene& scene, const ZethPluginMap& map, SceneImportContext& context);
  void loadInstancerItems(Scene& scene, ZUtils::ZethPlugin* instancer, const ZUtils::Transform* parent,
                          int32_t number, int32_t count, SceneImportContext& context);

  // Geometry sources.
  LoadedGeometry* loadGeomSource(Scene& scene, ZUtils::ZethPlugin* geometry, SceneImportContext& context,
                                 ZUtils::Transform& transform, ZUtils::ErrorCode& error);
  LoadedGeometry* getStaticMesh(Scene& scene, ZUtils::ZethPlugin* mesh, SceneImportContext& context);
  // The proxy record of a file, null with the error (when given) when it cannot be had;
  // sets the context's current proxy.
  static LoadedGeometry* loadProxyFile(Scene& scene, const char* path, SceneImportContext& context,
                                       ZUtils::ErrorCode* error);

  // Static-mesh tasks queued so far (each plug-in of a file once).
  int staticMeshTasks() const { return staticMeshTasks_.load(); }

 private:
  void createRootGroup(Scene& scene, const char* path, int32_t counter, float scale, const ZUtils::Vector& up,
                       SceneImportContext& context);
  void waitForGeometry(Scene& scene, SceneImportContext& context);
  void finishGeometry(Scene& scene, SceneImportContext& context);
  void collectAnimations(Scene& scene, SceneImportContext& context);

  // Whether an item's nested instancer may be placed: not one being placed already (a
  // cycle) and not past kMaxInstancerNesting levels; each refusal logged once per
  // instancer of the load.
  bool mayNest(ZUtils::ZethPlugin* outer, ZUtils::ZethPlugin* inner, ZUtils::ZethPlugin* node);

  std::atomic<int> staticMeshTasks_{0};
  // The instancers being placed, outermost first, and those whose refusals were logged.
  std::vector<ZUtils::ZethPlugin*> placing_;
  std::unordered_set<ZUtils::ZethPlugin*> cycleLogged_, depthLogged_;
  // Nodes whose singular transform was logged.
  std::unordered_set<ZUtils::ZethPlugin*> singularLogged_;
};

// Instancers placed inside instancers: far beyond what exports nest, and safe on a
// 1 MiB loading stack.
constexpr size_t kMaxInstancerNesting = 256;

// The root group's name: the file name without a ".zescene" of any case.
ZUtils::RefString importRootName(const char* path);
// Both vectors normalised (unless huge), then equal within 1e-6 per component.
bool sameUnitDirection(const ZUtils::Vector& a, const ZUtils::Vector& b);
// Nearest int32, halves away from zero; out of range clamps, not a number gives 0.
int32_t roundToInt32(double value);

}  // namespace zedx
