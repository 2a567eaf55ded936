#pragma once
// A scene on the software adapters (SWD_ADAPTERS) for scene-level tests: the device
// records, a pool that counts the submit-and-wait jobs it runs, the pipeline set and the
// scene with its pipelines, constant buffers, descriptor heaps and shader tables, and a
// small scene made directly: two meshes, three instances, two lights and a group.
//
//   "world" (group)
//     "boxes" (group, moved and turned)
//       "box0"  instance of "Box"
//       "box1"  instance of "Box"
//     "lamp"    light 0, no shape
//     "panel"   light 1, its shape the instance of "Ball"

#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <atomic>
#include <memory>
#include <string>

#include "renderer/gpu/software_devices.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/testing/dispatch_rig.h"

namespace zedx::testing {

// Forwards to a real pool and counts the jobs by name.
class CountingThreadManager : public ZUtils::ThreadManager {
 public:
  CountingThreadManager();
  ~CountingThreadManager() override;
  void terminateAll(int force) override { pool_->terminateAll(force); }
  int runMultiThreaded(int threadCount, ZUtils::MultiThreaded* job, ZUtils::ProgressCallback* progress,
                       int reportProgress) override;
  void setPriority(int priorityIndex) override { pool_->setPriority(priorityIndex); }
  int startThread(ZUtils::ThreadProcedure* procedure, void* data, int threadIndex) override {
    return pool_->startThread(procedure, data, threadIndex);
  }
  int startThread(ZUtils::ThreadProcedure* procedure, void* data) override {
    return pool_->startThread(procedure, data);
  }
  void setStackSize(int bytes) override { pool_->setStackSize(bytes); }
  int currentThreadIndex() override { return pool_->currentThreadIndex(); }
  ZUtils::MemoryTrackedDefaultImpl* getMemoryTracked() override { return pool_->getMemoryTracked(); }

  std::atomic<int> submitJobs{0};
  std::atomic<int> submitParts{0};

 private:
  ZUtils::ThreadManager* pool_;
};

struct SmallScene {
  BLASWrapper* box = nullptr;
  BLASWrapper* ball = nullptr;
  int32_t box0 = -1, box1 = -1, ballInstance = -1;
  int32_t world = -1, boxes = -1, box0Node = -1, box1Node = -1, lampNode = -1, panelNode = -1;
  int32_t lamp = -1, panel = -1;  // light indices
};

class SceneRig {
 public:
  explicit SceneRig(ImportServices* services = nullptr, uint32_t width = 64, uint32_t height = 32);
  ~SceneRig();
  SceneRig(const SceneRig&) = delete;
  SceneRig& operator=(const SceneRig&) = delete;

  // Meshes, structures, pipelines and tables of the small scene; false when a step failed.
  bool buildSmallScene();
  // Rebuilds the main structure, heaps and tables after the caller changed instances.
  bool rebuild();

  Scene& scene() { return *dispatch->scene; }
  int deviceCount() const { return devices.count(); }

  static ZUtils::Transform boxesTransform();
  static ZUtils::Transform box0World();
  static ZUtils::Transform box1World();
  static ZUtils::Transform ballWorld();
  static ZUtils::Transform lampWorld();

  SoftwareDevices devices;
  CountingThreadManager threads;
  std::unique_ptr<DispatchRig> dispatch;
  SmallScene small;
  std::unique_ptr<PrimitiveMeshData> boxData, ballData;
};

}  // namespace zedx::testing
