#pragma once
// The recording of one mesh's bottom-level build: one work item per device, each writing
// only its own device's entries and time slots. Items on the pool append to the shared
// temporaries under their critical section.

#include <atomic>
#include <cstdint>

#include "foundation/table.h"
#include "foundation/thread_manager.h"
#include "renderer/scene/blas_wrapper.h"

namespace zedx {

class ScheduleBLAS_MT : public ZUtils::MultiThreaded {
 public:
  ScheduleBLAS_MT(ZE::Table<BLASWrapper::DeviceState>& perDevice, const ZE::Table<BLASGeometry*>& geometries,
                  TableOfTmpResources& temporaries, const ZUtils::RefString& meshName,
                  BLASWrapper::BuildType type, bool allowCompaction, bool useTransforms, bool onPool);

  int run(std::atomic<int32_t>* stop, std::atomic<int32_t>* done, int threadIndex, int threadCount) override;
  const char* getName() override { return "ScheduleBLAS_MT"; }
  // Records device d's build.
  void runItem(int d);

  ZE::Table<int64_t, 0> createNanoseconds;
  ZE::Table<int64_t, 0> recordNanoseconds;
  std::atomic<bool> failed{false};

 private:
  // An upload buffer handed to the temporaries, mapped for writing; null (reported) on
  // failure. The buffer and its address are left in the out parameters.
  void* mappedTemporary(Device& device, uint64_t size, const char* suffix, const char* mapText,
                        ID3D12Resource** buffer, D3D12_GPU_VIRTUAL_ADDRESS* address);

  ZE::Table<BLASWrapper::DeviceState>& perDevice_;
  const ZE::Table<BLASGeometry*>& geometries_;
  TableOfTmpResources& temporaries_;
  const ZUtils::RefString& meshName_;
  BLASWrapper::BuildType type_;
  bool allowCompaction_;
  bool useTransforms_;
  bool onPool_;
};

}  // namespace zedx
