#pragma once
// The recording of a top-level structure's full build: one work item per device, each
// using only its own device's buffers and command list. Device 0's item alone writes the
// instances' placement and the wrapper's instance-data record count.

#include <atomic>
#include <cstdint>

#include "foundation/thread_manager.h"
#include "renderer/scene/tlas_wrapper.h"

namespace zedx {

class ScheduleTLAS_MT : public ZUtils::MultiThreaded {
 public:
  ScheduleTLAS_MT(TLASWrapper& wrapper, int32_t tlasInstanceCount, int largestDerivedCount);

  int run(std::atomic<int32_t>* stop, std::atomic<int32_t>* done, int threadIndex, int threadCount) override;
  const char* getName() override { return "ScheduleTLAS_MT"; }
  void runItem(int d);

  std::atomic<bool> error{false};

 private:
  struct Entry {
    D3D12_GPU_VIRTUAL_ADDRESS blas;
    uint32_t hitGroupBase;
    int32_t firstEntry;
  };
  // False (reported) when a map failed.
  bool writeDescriptions(int d, D3D12_RAYTRACING_INSTANCE_DESC* descs, int32_t* largestId);
  bool writeInstanceData(int d, int32_t largestId);

  ZE::Table<TLASWrapper::DeviceBuffers>& perDevice_;
  TLASWrapper& wrapper_;
  const TLASWrapper::MeshMap& meshMap_;
  int32_t tlasInstanceCount_;
  int largestDerivedCount_;
  const ZUtils::RefString& name_;
};

}  // namespace zedx
