#include "renderer/scene/scene.h"

#include "renderer/core/command_wrapper.h"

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

Scene::Scene(const ZE::Table<Device*>& deviceTable, DevicePipelineSet* pipelineSet,
             ZUtils::ThreadManager* threads, TextureManager* textures, IESProfileCache* ies,
             const MaterialRecords* materials)
    : threadManager(threads),
      textureManager(textures),
      iesCache(ies),
      pipelines(pipelineSet),
      devices(deviceTable),
      movingInstancesBuffers(deviceTable) {
  resources = &noResources_;
  stats.reset();
  perDevice.setCount(devices.count());
  lastControl_.setCount(devices.count());
  for (int d = 0; d < devices.count(); ++d) {
    perDevice[d] = SceneDeviceRecord{};
    lastControl_[d] = HLSLControlData{};
    UINT64 frequency = 0;
    if (devices[d]->cmdWrapper && devices[d]->cmdWrapper->getQueue() &&
        SUCCEEDED(devices[d]->cmdWrapper->getQueue()->GetTimestampFrequency(&frequency)))
      perDevice[d].timestampFreq = frequency;
  }
  shaderTable.init(devices);
  gizmoTLAS = new TLASWrapper(devices, ZUtils::RefString("Gizmo TLAS"), nullptr, nullptr);
  mainTLAS = new TLASWrapper(devices, ZUtils::RefString("Main TLAS"), materials ? materials : &defaultMaterials_,
                             &movingInstancesBuffers);
}

Scene::~Scene() {
  delete mainTLAS;
  delete gizmoTLAS;
}

void Scene::submitAndWaitAll() {
  if (devices.count() < 2 || !threadManager) {
    for (Device* device : devices) SubmitAndWaitAllMT::submitAndWait(*device);
    return;
  }
  SubmitAndWaitAllMT job(devices);
  threadManager->runMultiThreaded(devices.count(), &job, nullptr, 0);
}

}  // namespace zedx
