#pragma once
// The GPU scene: the one object that holds everything the renderer core draws: the
// devices and pool it works with, the plug-in host, the material, shading-graph and gizmo
// managers, the two top-level structures with the moving-instance registry, the object
// tree with its selections, the light records, the animated transforms, the view and the
// background deletion of parsed scenes. It lives across loads, which empty and refill it.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/asset_search_paths.h"
#include "foundation/critical_section.h"
#include "foundation/name_index_pool.h"
#include "foundation/sequence.h"
#include "foundation/stopwatch.h"
#include "foundation/table.h"
#include "foundation/thread_manager.h"
#include "renderer/gpu/view_params.h"
#include "renderer/lights/gpu_lights.h"
#include "renderer/lights/light_texture.h"
#include "renderer/lights/sun_light_source.h"
#include "renderer/scene/animated_transforms.h"
#include "renderer/scene/gizmo_manager.h"
#include "renderer/scene/light_records.h"
#include "renderer/scene/object_tree.h"
#include "renderer/scene/scene_import_records.h"
#include "renderer/scene/scene_settings.h"
#include "renderer/scene/scene_camera.h"
#include "renderer/scene/selection_set.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/memory_report.h"
#include "renderer/scene/blas_wrapper.h"
#include "renderer/materials/material_records.h"
#include "renderer/scene/mesh_load_stats.h"
#include "renderer/scene/moving_instances_buffers.h"
#include "renderer/scene/noise_tables.h"
#include "renderer/scene/scene_device_record.h"
#include "renderer/scene/shader_binding_table.h"
#include "renderer/scene/tlas_wrapper.h"
#include "renderer/scene/walk_navigation.h"
#include "renderer/gpu/light_overlay_entry.h"
#include "renderer/shaders/hlsl_records.h"
#include "renderer/textures/texture_handle.h"

class ShadingGraphManager;
class MaterialManager;
class DefaultPluginManager;
class LocalPluginManager;
namespace ZUtils {
class ZethPlugin;
class ZethScene;
class ZethPluginRenderer;
class ZethDistributedRenderer;
}  // namespace ZUtils

namespace zedx {

class DevicePipelineSet;
class AsyncTaskManager;
class ImportServices;
class ZethPluginMap;
class TextureManager;

// Binds the scene to the renderer-core library: the plug-in renderer and distributed
// renderer (made by the import services; absent without them), the live-link server's
// state, the local plug-in manager and the parser scene.
struct PluginHostLink {
  ZUtils::ZethPluginRenderer* pluginRenderer = nullptr;
  ZUtils::ZethDistributedRenderer* distributedRenderer = nullptr;
  bool serverRunning = false;
  uint32_t serverPort = 0;
  LocalPluginManager* localPlugins = nullptr;
  ZUtils::ZethScene* parserScene = nullptr;
  ImportServices* services = nullptr;

  // "connected" while a live-link client is, else "not connected".
  const char* connectionState() const;
};

// The scene-side copy of the camera part of the settings block.
struct SceneView {
  ViewParams params;
  float filmGate = 36.0f;  // millimetres
  // Copied to and from the settings block as they are.
  float cameraValues[9] = {0.01f, 10.0f, 5.0f, 1.0f, 10.0f, 8.0f, 300.0f, 200.0f, 8.0f};
  int32_t bladeCount = 5;
  ZUtils::Color whiteBalance{1, 1, 1};
  SceneView();
};

// The viewport-sized pick record: one object id per pixel.
struct PickBuffers {
  ZE::Table<int32_t, -1> ids;
  ZUtils::HashMap<int32_t, int32_t> map{10, 0.8f, 0.25f};
  ZE::Table<Device*> devices;
  ObjectTree* tree = nullptr;
  ComRef<ID3D12Resource> idBuffer;
  ComRef<ID3D12Resource> idReadback;
  int32_t height = 0;
  int32_t width = 0;

  PickBuffers(int32_t h, int32_t w, const ZE::Table<Device*>& deviceTable, ObjectTree* objectTree);
  void resize(int32_t h, int32_t w);
  // Copies the rectangle of the raster-gizmo id target into the id table.
  void readRasterGizmoIds(int32_t x0, int32_t x1, int32_t y0, int32_t y1);
  // Lays the markers' ids over a picked grid: every marker pixel of a rectangle, or the
  // marker pixel nearest a single pixel within 10 pixels, as its node's movable id.
  void mergeRasterGizmoIds(ZE::Table<int32_t, -1>& grid, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                           int32_t gridWidth);
};

// What a pick found under one pixel: the instance id (negative for a miss), the geometry
// index, the distance, the ray's direction and the world normal facing it.
struct HitRecord {
  int32_t id = -1;
  int32_t secondId = 2147483647;
  float distance = 3.40282347e38f;
  float direction[3] = {0, 0, 0};
  float normal[3] = {0, 0, 0};
};

// What the temporal passes read of the colour table.
struct LUTInfo {
  GpuAllocationHandle buffer;
  uint32_t entryCount = 0;
  int32_t frame = 0;
};

// What a caller hands to the ray dispatches.
struct RayDispatchDesc {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t aaSampleIdx = 0;
  ZE::Table<int32_t> devices;
};

class Scene {
 public:
  // Bottom-level builds execute after this many meshes, or earlier once their temporary
  // memory reaches kBLASFlushBytes.
  static constexpr int kBLASBatchMeshes = 100;
  static constexpr uint64_t kBLASFlushBytes = 0x40000000;

  // The pipeline set, texture manager and IES cache are borrowed and may be null. The main
  // structure reads the scene's own material manager unless other records are given. The
  // import services, when given, make the plug-in host's renderers.
  Scene(const ZE::Table<Device*>& devices, DevicePipelineSet* pipelines, ZUtils::ThreadManager* threadManager,
        TextureManager* textureManager, PhotometricFileManager* iesCache, const MaterialRecords* materials = nullptr,
        ImportServices* importServices = nullptr);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Fills the scene from a .zescene file, a .zemesh/.abc proxy, the live link's scene
  // (fromLiveLink) or nothing (a null path: an empty scene). Mask 255 replaces the
  // scene; other masks append. outNode gets the import's root node, outBounds what the
  // load added (min x, y, z, max x, y, z).
  ZUtils::ErrorCode loadScene(const char* path, uint32_t importMask, bool compact, LoadProgressFunction progress,
                              void* progressUser, int32_t* outNode, float* outBounds, bool fromLiveLink);
  // The import's conversions through the import services ("No scene importer" without).
  ZUtils::ErrorCode parseScene(const char* path, SceneImportContext& context);
  ZUtils::ErrorCode createPlugins(ZUtils::ZethScene* parsed, const char* path, SceneImportContext& context);
  std::shared_ptr<ProxyRecord> getLoadedZEMesh(const char* path, SceneImportContext& context,
                                               ZUtils::ErrorCode& error);
  // The next asset id; the clear starts it at 0.
  int32_t assetCounter = 0;
  // The grey BRDF of proxy files, given a slot by the first proxy after a clear.
  int32_t proxyBRDF = 2147483647;

  // Empties the loaded scene; the managers stay, empty and usable.
  void clear(int32_t newBrokenState);
  void setAssetSearchFolders(const char* path);
  void addAssetSearchFolder(const char* name);
  void setViewportSize(int32_t height, int32_t width);
  void reportProcessMemory();

  // Deletes a parsed scene in the background (one deletion at a time).
  class DeleteSceneThread : public ZUtils::ThreadProcedure {
   public:
    DeleteSceneThread();
    ~DeleteSceneThread() override;
    DeleteSceneThread(const DeleteSceneThread&) = delete;
    DeleteSceneThread& operator=(const DeleteSceneThread&) = delete;
    void run(void* data) override;
    const char* getName() override { return "DeleteSceneThread"; }
    // Counts the run before it is handed to the pool, so that waitIdle sees it even
    // before it has begun.
    void start(ZUtils::ThreadManager* threads, ZUtils::ZethScene* parsed);
    // Returns once every started deletion has finished.
    void waitIdle();
    int64_t startedRuns() const { return started_.load(); }
    int64_t finishedRuns() const { return finished_.load(); }

   private:
    win::CRITICAL_SECTION lock_;
    void* data_ = nullptr;
    std::atomic<int64_t> started_{0};
    std::atomic<int64_t> finished_{0};
    std::mutex doneLock_;
    std::condition_variable done_;
  };
  // Logs "Deleting scene asynchronously..." and starts the deletion of the parsed scene.
  void deleteSceneAsync(ZUtils::ZethScene* parsed);

  // Edits (the GUI thread's changes of a loaded scene).
  void collectInstances(const IdList& objects, SelectionSet& out);
  void selectObjects(const IdList* deselect, const IdList* select);
  void syncObjectSelection(const IdList& remove, const IdList& add, IdList& out);
  void resolveObjectIds(IdList& ids);
  void moveObjects(const IdList* objects, const ZUtils::Transform& transform, int32_t mode);
  void setObjectTransform(int32_t id, const ZUtils::Transform& world);
  void movePivots(const IdList* objects, const ZUtils::Vector& offset, int32_t mode);
  void setObjectsVisibility(const IdList* objects, uint8_t mode);
  void deleteObjects(int32_t object, bool withChildren, IdList& deleted);
  void changeLight(int32_t index, const LightEntry& entry);
  void applyMaterial(const IdList* objects, int32_t materialIndex);
  void evaluateAnimatedTransforms(int32_t frameA, int32_t frameB, float blend);
  // Removes the removed nodes from the object tree's selection (recording those actually
  // removed), then adds the added ones.
  void applyTreeSelectionChange(const IdList& removed, const IdList& added, IdList* recorder);

  // Walk navigation: the per-frame step (true when the camera moved or turned) and the
  // collision queries it asks the GPU.
  bool updateWalkNavigation();
  WalkQueryResult walkGroundQuery(const ZUtils::Vector& position, const ZUtils::Vector& direction, float radius,
                                  float height);
  WalkQueryResult walkFullQuery(const ZUtils::Vector& top, const ZUtils::Vector& bottom,
                                const ZUtils::Vector& direction, float moveDistance, float radius, float height);
  ZUtils::Vector walkMoveDirection(bool falling, bool* stopped);
  bool applyTurnKeys();
  bool pushFloorHistory(float distance);
  float castProbeRays(const ZUtils::Vector& top, const ZUtils::Vector& bottom, const ZUtils::Vector& direction,
                      int32_t samples);
  // The key setters of the core: OR the bits in or clear them; an empty mask restarts its timer.
  void setMoveKeys(uint32_t bits, bool down);
  void setTurnKeys(uint32_t bits, bool down);
  WalkState walk;

  // Light records.
  int32_t allocateLight();
  void resetLight(LightRecord& record);
  void clearLights();
  LightRecord* lightRecord(int32_t index) const { return lights.find(index); }
  // Adds (index -1) or updates one light from its plug-in; false for a skipped one.
  bool loadLight(int32_t index, ZUtils::ZethPlugin* plugin, SceneImportContext& progress, bool* instanceChanged,
                 bool* instancesChanged);
  // The environment and the global light level of a parsed scene; may add a sun light.
  void loadEnvironment(const ZethPluginMap& plugins, SceneImportContext& progress, const ZUtils::Vector& up,
                       bool fromMax);

  // Executes every device's direct command list and waits for it (one pool item per
  // device with two or more).
  void submitAndWaitAll();
  // Merges the pending meshes and copies their geometry to every device; waits.
  void copyGeometryToGPU(const ZE::Table<BLASWrapper*>& pending);
  // Builds the pending meshes' structures in batches; `peak` receives the temporary
  // memory of the fullest batch. False when a build fails.
  bool buildBLAS(const ZE::Table<BLASWrapper*>& pending, GpuMemoryUsage& peak, bool allowCompaction);

  // For tests: the temporary bytes that make a batch execute early.
  void setBLASFlushBytes(uint64_t bytes) { blasFlushBytes_ = bytes; }

  // The scene's side of every frame. Applies the live link's pending batch: 0 when
  // nothing was applied or the step failed, else the kFrame* bits of what changed.
  enum FrameChange : uint32_t {
    kFrameCamera = 1,
    kFrameLights = 2,
    kFrameInstances = 4,
    kFrameMaterials = 16,
  };
  uint32_t processPendingNodes();
  void uploadPerFrameData(float sampleOffset, bool shiftCamera, bool firstDeviceOnly);
  // rowStride is written as 0 whatever the block holds.
  void uploadControlData(const HLSLControlData& block, bool firstDeviceOnly);
  static constexpr size_t kDebugDataBytes = 96;
  void uploadDebugData(const void* block);
  // Null for a kind outside 0-9.
  ComRef<ID3D12Resource> getFrameResource(bool current, int kind, int d) const;
  void getLUTInfo(LUTInfo& out) const;
  void releaseLUTData();
  void getLightOverlayData(ZE::Table<LightOverlayEntry>& out) const;
  // The object ids of instancers: popped from the free list, else fresh.
  int32_t takeObjectId();
  void freeObjectId(int32_t id);
  InstanceNode* takeInstanceNode();
  void returnInstanceNode(InstanceNode* node);
  HLSLPerFrameData perFrameData{};
  int32_t frameCounter = 0;
  uint32_t lutEntryCount = 0;
  int32_t nextObjectId = 0;
  // How often the step tries the live link's lock, a millisecond apart.
  static constexpr int kLiveLinkLockTries = 30;

  // Device 0's short queries. Rectangles are inclusive and clamped to the render size; a
  // hit-mode rectangle of more than 32 pixels empties the table and answers false.
  static constexpr int32_t kQueryIds = 2;
  static constexpr float kNoHitDistance = 9.99999988e26f;
  bool findHitsInRect(ZE::Table<HitRecord>& out, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t flags);
  HitRecord findHitAtPixel(int32_t x, int32_t y, int32_t flags);
  bool readInstanceIdsInRect(ZE::Table<int32_t, -1>& image, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                             int32_t imageWidth);
  bool pickIdsInRect(ZE::Table<int32_t, -1>& image, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                     int32_t imageWidth);
  float findMinDistance(const ZUtils::Vector& p1, const ZUtils::Vector& p2, const ZUtils::Vector& direction,
                        int32_t samples);

  // The summed-area importance map of a texture (mode 0 environments, 1 light textures),
  // W x H texels plus the spare columns and rows; the empty handle when it failed.
  TextureHandle buildEnvironmentImportanceMap(const TextureHandle& source, uint32_t width, uint32_t height,
                                              uint32_t mode);
  // Sees each pass's control block and dispatch size (tests).
  std::function<void(const HLSLControlData&, uint32_t, uint32_t)> onImportanceMapPass;

  // The shaders' view of the scene (per-device resources, descriptor heaps, tables).
  static constexpr int kFixedTableSize = 63;
  static constexpr uint32_t kDescriptorsPerGeometry = 4;
  // Device 0's outputs of both sets; every other device makes its own.
  bool createConstantBuffers(const OutputSet sets[kOutputSets]);
  bool createDescriptorHeaps();
  void bindResources();
  bool validateDeviceResources();
  void writeFrameResourceViews(int d, D3D12_CPU_DESCRIPTOR_HANDLE& cursor, uint32_t increment);
  bool buildSamplerTables();
  ComRef<ID3D12RootSignature> createSceneLocalRootSignature(int d, bool local);
  ComRef<ID3D12RootSignature> createGeometryLocalRootSignature(int d);
  // Fills every device's shader-table record from its pipeline entry (until the core does).
  void collectShaderIdentifiers();
  // Ray dispatch over the devices' shader tables.
  void rebuildShaderTables();
  void dispatchRays(const RayDispatchDesc& desc, int entry, bool timestamps, const uint32_t* rows);
  void dispatchRaysSplit(const RayDispatchDesc& desc, int entry);
  // The rows of each listed device; shares of 0 everywhere are dealt as 1 each.
  void splitRows(const RayDispatchDesc& desc, ZE::Table<uint32_t>& rows);
  // Each device's control block: the split fills its first eight words and writes it
  // whole; queries set the rest.
  HLSLControlData& controlBlock(int d) { return lastControl_[d]; }

  ZE::Table<SceneDeviceRecord> perDevice;
  ShaderBindingTable shaderTable;
  PluginHostLink* pluginHostLink = nullptr;
  AsyncTaskManager* asyncTasks = nullptr;
  DefaultPluginManager* pluginManager = nullptr;
  // Plug-in libraries loaded after construction (a folder of the caller's): the shading
  // graphs' node types read their descriptors again. Answers the number of types known.
  int loadPluginLibraries(const char* pattern);
  ZE::Table<Device*> auxDevices;
  std::shared_ptr<LoadedAsset> loadedAsset;
  ZE::Table<int32_t> freeIndices;
  int32_t activeIndices = 0;
  int32_t furtherIndex = -1;
  ZUtils::AssetSearchPaths assetFolders;
  EnvironmentDesc environment;
  ZUtils::SequenceST<ZUtils::Transform, 50000> recordPool;
  ZUtils::HashMap<const char*, std::shared_ptr<LoadedAsset>> loadedAssets{10, 0.8f, 0.25f};
  DeleteSceneThread deleteSceneThread;
  NameIndexPool materialNames;
  ShadingGraphManager* shadingGraphs = nullptr;
  MaterialManager* materials = nullptr;
  GizmoManager* gizmos = nullptr;
  PickBuffers* pickBuffers = nullptr;
  SelectionSet instanceSelection{this};
  ObjectTree objectTree{this};
  SceneView view;
  SceneCameraRecord camera;
  BoundingBox sceneBounds;
  double outputScale = 1.0;
  AnimatedTransformTracks animTracks;
  ZE::Table<AnimDestination<ZUtils::Transform>*, -1> lightTargets;
  ZE::Table<AnimDestination<ZUtils::Transform>*, -1> objectTargets;
  AnimDstRenderViewTransform renderViewTarget;
  AnimationContext animation;
  ZE::Table<void*> perDevicePointers;
  // Walk navigation, copied to the settings block.
  bool walkCollisions = false;
  bool walkGravity = true;
  float walkSpeed = 2.0f;
  float gravity = 9.81f;
  float avatarHeight = 1.8f;
  float stepHeightRatio = 0.3f;
  float heightTolerance = 0.1f;
  ZUtils::Stopwatch clocks[4];
  bool instancesChanged = false;
  bool lightsChanged = false;
  bool lightTexturesDirty = false;
  bool shadowBuffersDirty = false;
  LightTable lights;
  // GPU lights: records, tree and buffers, rebuilt from the light records; the settings
  // and units the core writes; the sky model and baked light textures when present.
  void updateGPULights(bool muted);
  void updateGPULight(LightRecord& light, ZE::Table<HLSLLightData, 0>& records, const float globalLevel[3],
                      bool force);
  void allocateShadowRayBuffers();
  // One light's record again (the sky bake after the sun changed); false without one.
  bool refreshGPULight(LightRecord& light);
  GpuLightContext gpuLightContext();
  GpuLights gpuLights;
  GpuLightSettings lightSettings;
  SunLightSource* sunLightSource = nullptr;
  // Without a source of its own the scene's sun lights take their sky model's sun, in the
  // scene's colour space (`settings.rgbColorSpace`, as the sky bake).
  SkySunLightSource skySunLightSource;
  BakedLightTextures* bakedLightTextures = nullptr;
  // Light textures of rectangle and disc lights by key, rendered by entry 5 (true: the
  // GPU records are refreshed, false: the lights are marked changed); the sun's sky.
  bool bakeLightTextures(bool updateGPULights);
  LightTextureMap lightTextureSets;
  LightTextureLookup lightTextureLookup{lightTextureSets};
  bool lightTexturesEnabled = true;
  SunCachedData* ensureSkyBaker(LightRecord& light) { return light.ensureSunCachedData(); }
  // The environment's sun-and-sky texture (baked when the sun changed): its slot, -1 when
  // the environment has no live sun or the bake failed.
  int32_t bakeSkyTexture();
  bool outOfMemory = false;
  LightShapeMeshes lightShapes;
  float lightMultipliers[4] = {1, 1, 1, 1};
  float lightThreshold = 0.001f;
  bool lightFlags[2] = {true, true};
  ZUtils::HashMap<int32_t, int32_t> lightMaps[2];
  SceneResourceSource* resources = nullptr;
  int32_t brokenState = 0;
  bool rayDispatchOff = false;
  bool overlayRedraw = false;
  int32_t outputSet = 0;
  uint32_t renderWidth = 0;
  uint32_t renderHeight = 0;
  ComRef<ID3D12Resource> pickReadback;
  ZE::Table<int32_t, 0> haltonPrimes;
  ZE::Table<uint32_t, 0> haltonPermutations;
  int32_t fixedTableSize = 0;
  uint32_t descriptorsPerGeometry = 0;

  ZUtils::ThreadManager* threadManager;
  TextureManager* textureManager;
  PhotometricFileManager* iesCache;
  DevicePipelineSet* pipelines;
  ZE::Table<Device*> devices;
  MeshLoadStats stats;
  SceneSettings settings;
  NoiseTables noiseTables;
  MovingInstancesBuffers movingInstancesBuffers;
  TLASWrapper* gizmoTLAS = nullptr;
  TLASWrapper* mainTLAS = nullptr;

 private:
  // Until a material manager exists: every index answers one opaque record.
  class DefaultMaterialRecords : public MaterialRecords {
   public:
    const uint8_t* getRecord(int32_t) const override { return record_; }

   private:
    uint8_t record_[4] = {};
  };

  void dispatchOne(int d, int entry, uint32_t width, uint32_t height);
  // Parts of the per-frame step.
  struct FrameStep;
  void releaseMeshUse(FrameStep& step, BLASWrapper* mesh);
  void dropObject(FrameStep& step, int32_t objectId);
  void freeGeometryRecord(FrameStep& step, GeometryRecord* record);
  void loadInstancerObject(FrameStep& step, ZUtils::ZethPlugin* instancer, const ZUtils::Transform* parent,
                           int32_t mode, int32_t objectId, ZUtils::ZethPlugin* producer);
  ZE::Table<InstanceNode*> freeInstanceNodes_;
  // Dispatches entry 2 on device 0 over w x h and reads `bytes` of the result buffer back.
  void runQuery(const HLSLControlData& control, bool perFrame, uint32_t w, uint32_t h, ID3D12Resource* result,
                ID3D12Resource* readback, void* out, size_t bytes);
  // Load steps after the import: bounds, geometry, structures, materials, the report.
  ZUtils::ErrorCode prepareLoaded(const char* path, uint32_t importMask, bool compact, SceneImportContext& context,
                                  int32_t beforeMeshes, float* outBounds);
  void dropCameraTrack();
  void loadProxy(const char* path, SceneImportContext& context, int32_t* outNode, ZUtils::ErrorCode& result);
  void build(const MaterialRecords* materials);
  void releaseOwned();

  uint64_t blasFlushBytes_ = kBLASFlushBytes;
  DefaultMaterialRecords defaultMaterials_;
  SceneResourceSource noResources_;
  ZE::Table<HLSLControlData> lastControl_;
  bool sharesLogged_ = false;
};

}  // namespace zedx
