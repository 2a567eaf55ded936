/*
 * Sets up, empties and tears down the scene and runs its small services: asset folders, viewport
 * size, background deletion and submitting to the devices. The constructor calls build for the
 * device records and managers, then makes the plug-in host; a throw on the way ends in
 * releaseOwned, which the destructor also calls after clear. clear empties the contents but keeps
 * the managers, so the scene can be filled again. Members hold plain pointers to one another,
 * which is why the orders of creation and deletion count.
 */
#include "renderer/scene/scene.h"

#include <algorithm>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "plugin/plugin_manager_impl.h"
#include "plugin/plugins_folder.h"
#include "renderer/gpu/async_task_manager.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/materials/material_manager.h"
#include "renderer/materials/shading_graph_manager.h"
#include "renderer/scene/import_services.h"
#include "zeth/dr_library.h"
#include "zeth/plugin_renderer.h"
#include "zeth/distributed_renderer.h"
#include "zeth/scene.h"

namespace zedx {
namespace {

// Submit-and-wait of one device per pool item.
class SubmitAndWaitAllMT : public ZUtils::MultiThreaded {
 public:
  explicit SubmitAndWaitAllMT(const ZE::Table<Device*>& devices) : devices_(devices) {}
  int run(std::atomic<int32_t>*, std::atomic<int32_t>*, int threadIndex, int) override {
    if (threadIndex >= 0 && threadIndex < devices_.count()) submitAndWait(*devices_[threadIndex]);
    return 0;
  }
  const char* getName() override { return "SubmitAndWaitAllMT"; }

  static void submitAndWait(Device& device) {
    device.cmdWrapper->executeAndSignal();
    device.cmdWrapper->waitForGpu();
  }

 private:
  const ZE::Table<Device*>& devices_;
};

}  // namespace

const char* PluginHostLink::connectionState() const {
  if (services && distributedRenderer && services->clientConnected(distributedRenderer)) return "connected";
  return "not connected";
}

SceneView::SceneView() {
  params.changed = 1;
  params.width = 640;
  params.height = 480;
  params.axisX = {1, 0, 0};
  params.axisY = {0, 0, 1};
  params.axisZ = {0, -1, 0};
  params.position = {0, 0, 0};
  params.fov = 60.0f;
}

PickBuffers::PickBuffers(int32_t h, int32_t w, const ZE::Table<Device*>& deviceTable, ObjectTree* objectTree)
    : devices(deviceTable), tree(objectTree) {
  resize(h, w);
}

void PickBuffers::resize(int32_t h, int32_t w) {
  height = h;
  width = w;
  // Negative sizes count as zero here, so the table becomes empty while height and width keep the
  // values as given.
  ids.setCount(int(int64_t(std::max(h, 0)) * int64_t(std::max(w, 0))));
}

Scene::Scene(const ZE::Table<Device*>& deviceTable, DevicePipelineSet* pipelineSet,
             ZUtils::ThreadManager* threads, TextureManager* textures, PhotometricFileManager* ies,
             const MaterialRecords* materialRecords, ImportServices* importServices)
    : threadManager(threads),
      textureManager(textures),
      iesCache(ies),
      pipelines(pipelineSet),
      movingInstancesBuffers(deviceTable) {
  auxDevices.setStep(100);
  stats.reset();
  // The context takes the addresses of members, not their values: mainTLAS is still null here, and
  // the pointer to it shows the structure once build has made it.
  animation.mainManager = &mainTLAS;
  animation.renderView = &view.params;
  animation.lights = &lights;
  animation.tree = &objectTree;
  for (ZUtils::Stopwatch& clock : clocks) clock.start();
  resources = &noResources_;
  try {
    devices = deviceTable;
    build(materialRecords);
    // The plug-in host: the local manager and parser scene always, the renderers through
    // the import services.
    pluginHostLink = new PluginHostLink();
    // The link is stored in the member before it is filled, so that releaseOwned finds the parts
    // already made if a later step throws.
    pluginHostLink->services = importServices;
    pluginHostLink->localPlugins = new LocalPluginManager(pluginManager);
    pluginHostLink->parserScene = new ZUtils::ZethScene(pluginHostLink->localPlugins, nullptr, 0);
    if (importServices) {
      pluginHostLink->distributedRenderer = importServices->createDistributedRenderer(pluginHostLink->parserScene);
      pluginHostLink->pluginRenderer = importServices->createPluginRenderer(*this);
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the parts made so far
    // are released here before the exception goes on.
    releaseOwned();
    throw;
  }
}

void Scene::build(const MaterialRecords* materialRecords) {
  perDevice.setCount(devices.count());
  lastControl_.setCount(devices.count());
  for (int d = 0; d < devices.count(); ++d) {
    perDevice[d] = SceneDeviceRecord{};
    lastControl_[d] = HLSLControlData{};
    // A device without a queue ends the construction, whereas a failed frequency query is merely
    // reported and leaves timestampFreq at its default.
    if (!devices[d]->cmdWrapper || !devices[d]->cmdWrapper->getQueue()) throw ComError(E_POINTER);
    UINT64 frequency = 0;
    const HRESULT hr = devices[d]->cmdWrapper->getQueue()->GetTimestampFrequency(&frequency);
    if (SUCCEEDED(hr))
      perDevice[d].timestampFreq = frequency;
    else
      reportD3DError("devices[i]->cmdWrapper->getQueue()->GetTimestampFrequency(&perDevice[i].timestampFreq)", hr);
  }
  perDevicePointers.setCount(devices.count());
  for (void*& p : perDevicePointers) p = nullptr;
  // Two threads fewer than the default, but at least one: a default of 8 gives 6, a default of 2
  // gives 1.
  if (threadManager) asyncTasks = new AsyncTaskManager(threadManager, std::max(1, ZUtils::getDefaultThreadCount() - 2));

  // From here the order follows the constructor arguments: the shading graphs take the plug-in
  // manager, the materials take the shading graphs, and the main structure takes the materials.
  // Made too early, a user would be handed a null pointer.
  pluginManager = new DefaultPluginManager();
  {
    ZUtils::Stopwatch watch;
    watch.start();
    char pattern[260];
    pluginPatternBesideProgram(pattern, int(sizeof pattern));
    pluginManager->loadLibraries(pattern, nullptr, nullptr);
    const int types = pluginManager->enumPluginDescs(nullptr);
    if (types == 0)
      logMessage("Error: Failed to load Zeth plugins from %s!", pattern);
    else
      logMessage("Loading %d Zeth plugins took %d ms.", types, int(watch.elapsed(ZUtils::kMilliseconds)));
  }
  shadingGraphs = new ShadingGraphManager(pluginManager, textureManager);
  shadingGraphs->setDevices(devices);
  shadingGraphs->registerAllNodeTypes();
  shadingGraphs->resolveCommonParamIndices();
  materials = new MaterialManager(devices, &materialNames, textureManager, shadingGraphs);
  gizmos = new GizmoManager(this);
  pickBuffers = new PickBuffers(view.params.height, view.params.width, devices, &objectTree);

  shaderTable.init(devices);
  gizmoTLAS = new TLASWrapper(devices, ZUtils::RefString("Gizmo TLAS"), nullptr, nullptr);
  mainTLAS = new TLASWrapper(devices, ZUtils::RefString("Main TLAS"), materialRecords ? materialRecords : materials,
                             &movingInstancesBuffers);
}

// Runs for a finished scene and for one whose constructor threw, so the pointers may be null. They
// are cleared after deletion, which lets a second call pass over them.
void Scene::releaseOwned() {
  // A parsed scene being deleted in the background uses the plug-in managers: it ends first.
  deleteSceneThread.waitIdle();
  if (PluginHostLink* link = pluginHostLink) {
    if (link->serverRunning) {
      // A failure to stop the server is dropped, since the teardown goes on either way.
      ZUtils::ErrorCode ignored = link->services ? link->services->doneServer() : ZUtils::doneServer();
      ignored.reset();
    }
    // The distributed renderer was made with the parser scene, and the parser scene with the local
    // plug-in manager, so the deletions run from user to used.
    delete link->pluginRenderer;
    delete link->distributedRenderer;
    delete link->parserScene;
    delete link->localPlugins;
    delete link;
    pluginHostLink = nullptr;
  }
  if (gizmos) gizmos->releaseBuffers();
  delete gizmos;
  gizmos = nullptr;
  // The material manager's slots hold graphs of the shading-graph manager: it goes first.
  delete materials;
  materials = nullptr;
  delete shadingGraphs;
  shadingGraphs = nullptr;
  delete asyncTasks;
  asyncTasks = nullptr;
  if (pluginManager) pluginManager->release();
  pluginManager = nullptr;
  delete pickBuffers;
  pickBuffers = nullptr;
  delete mainTLAS;
  mainTLAS = nullptr;
  delete gizmoTLAS;
  gizmoTLAS = nullptr;
}

Scene::~Scene() {
  // Clearing comes first because it still works on the managers and structures that releaseOwned
  // deletes.
  clear(0);
  releaseOwned();
  for (InstanceNode* node : freeInstanceNodes_) delete node;
}

void Scene::clear(int32_t newBrokenState) {
  // Command lists still running may read the buffers released below, so the devices are waited for
  // before anything is emptied.
  for (Device* device : devices)
    if (device->cmdWrapper) device->cmdWrapper->waitForGpu();
  if (loadedAsset) loadedAsset->clearMeshes();
  freeIndices.setCount(0);
  activeIndices = 0;
  furtherIndex = -1;
  nextObjectId = 0;
  perFrameData.camPrevFrame = HLSLCameraData{};
  recordPool.freeAll();
  loadedAssets.clear();
  loadedAsset.reset();
  assetCounter = 0;
  proxyBRDF = 2147483647;
  for (SceneDeviceRecord& record : perDevice) record.loadedMeshCount = 0;
  if (mainTLAS) mainTLAS->clear();
  if (gizmoTLAS) gizmoTLAS->clear();
  movingInstancesBuffers.reset();
  stats.reset();
  animTracks.clear();
  for (auto* target : lightTargets) delete target;
  lightTargets.setCount(0);
  for (auto* target : objectTargets) delete target;
  objectTargets.setCount(0);
  animation.cameraChanged = 0;
  animation.lightsChanged = 0;
  instanceSelection.clear();
  objectTree.clear();
  sceneBounds = BoundingBox{};
  clearLights();
  for (float& m : lightMultipliers) m = 1.0f;
  environment = EnvironmentDesc{};
  if (materials) materials->clear();
  if (shadingGraphs) shadingGraphs->clear();
  // The pool is destroyed and rebuilt in place because the material manager was given its address
  // in build. This waits until the materials themselves have been cleared.
  materialNames.~NameIndexPool();
  new (&materialNames) NameIndexPool();
  brokenState = newBrokenState;
  logMessage("Scene cleared.");
}

int Scene::loadPluginLibraries(const char* pattern) {
  if (!pluginManager) return 0;
  pluginManager->loadLibraries(pattern, nullptr, nullptr);
  if (shadingGraphs) shadingGraphs->rereadPluginDescriptors();
  return pluginManager->enumPluginDescs(nullptr);
}

void Scene::addAssetSearchFolder(const char* name) {
  const char* folder = assetFolders.sceneFolder.c_str();
  if (!folder || !*folder)
    assetFolders.searchFolders.append(ZUtils::RefString(name));
  else
    assetFolders.searchFolders.append(ZUtils::joinPaths(folder, name));
}

void Scene::setAssetSearchFolders(const char* path) {
  std::lock_guard guard(assetFolders.lock);
  // The scene folder has to be settled before the names are added, as addAssetSearchFolder reads
  // it. A path of room.zescene has no directory part, so the folder becomes "." and the five names
  // are joined to that.
  assetFolders.sceneFolder = path && *path ? ZUtils::getDirectoryPart(path) : ZUtils::RefString();
  // A bare file name lies in the current folder: its assets are searched from there too.
  // (An empty path, the live link's scene, keeps names as they are.)
  const char* folder = assetFolders.sceneFolder.c_str();
  if (path && *path && (!folder || !*folder)) assetFolders.sceneFolder = ZUtils::RefString(".");
  assetFolders.searchFolders.setCount(0);
  assetFolders.cache.clear();
  for (const char* name : {"assets", "maps", "proxy", "textures", "zeth_proxy"}) addAssetSearchFolder(name);
}

void Scene::setViewportSize(int32_t height, int32_t width) {
  view.params.width = width;
  view.params.height = height;
  view.params.changed = 1;
  // The gizmo manager takes the width first, unlike this method and the pick buffers.
  if (gizmos) gizmos->setViewportSize(width, height);
  if (pickBuffers) pickBuffers->resize(height, width);
}

void Scene::reportProcessMemory() {
  if (devices.count() == 0 || !devices[0]->adapter) throw ComError(E_POINTER);
  DXGI_QUERY_VIDEO_MEMORY_INFO local{}, shared{};
  devices[0]->adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &local);
  devices[0]->adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL, &shared);
  logVideoMemory("Process Dedicated | ", local);
  logVideoMemory("Process Shared    | ", shared);
}

Scene::DeleteSceneThread::DeleteSceneThread() { ZUtils::CriticalSection::init(&lock_); }

Scene::DeleteSceneThread::~DeleteSceneThread() {
  // Entering and leaving the lock alone misses a run handed to the pool that has not
  // entered it yet: wait until every started run has finished.
  waitIdle();
  ZUtils::CriticalSection::enter(&lock_);
  ZUtils::CriticalSection::leave(&lock_);
  ZUtils::CriticalSection::destroy(&lock_);
}

void Scene::DeleteSceneThread::start(ZUtils::ThreadManager* threads, ZUtils::ZethScene* parsed) {
  started_.fetch_add(1);
  // Without a pool the deletion runs on the caller's thread, and start returns when it is done.
  if (!threads) {
    run(parsed);
    return;
  }
  // A pool that cannot take the run leaves it to the caller, so that no count stays open.
  if (threads->startThread(this, parsed) != 0) run(parsed);
}

void Scene::DeleteSceneThread::waitIdle() {
  std::unique_lock guard(doneLock_);
  done_.wait(guard, [this] { return finished_.load() == started_.load(); });
}

void Scene::DeleteSceneThread::run(void* data) {
  {
    // One object serves all the runs, so this lock makes overlapping pool runs delete one after
    // the other and keeps data_ to a single run at a time.
    ZUtils::CriticalSection::enter(&lock_);
    data_ = data;
    ZUtils::Stopwatch watch;
    watch.start();
    delete static_cast<ZUtils::ZethScene*>(data);
    logMessage("Scene deleted in %.2f seconds.", double(watch.elapsed(ZUtils::kMilliseconds)) / 1000.0);
    data_ = nullptr;
    ZUtils::CriticalSection::leave(&lock_);
  }
  // The count changes under doneLock_ so that a waiter cannot miss the notification between its
  // test and its sleep. Notifying before the lock is released also keeps the destructor's waitIdle
  // from returning while done_ is still in use.
  std::lock_guard guard(doneLock_);
  finished_.fetch_add(1);
  done_.notify_all();
}

void Scene::deleteSceneAsync(ZUtils::ZethScene* parsed) {
  logMessage("Deleting scene asynchronously...");
  deleteSceneThread.start(threadManager, parsed);
}

void Scene::submitAndWaitAll() {
  if (devices.count() < 2 || !threadManager) {
    for (Device* device : devices) SubmitAndWaitAllMT::submitAndWait(*device);
    return;
  }
  SubmitAndWaitAllMT job(devices);
  // One pool item goes to each device. The job lives on this stack and refers to the scene's
  // device table, so the call must not return before the items have finished.
  threadManager->runMultiThreaded(devices.count(), &job, nullptr, 0);
}

}  // namespace zedx
