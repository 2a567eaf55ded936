#pragma once
// The recording of a top-level structure's full build: one work item per device, each
// using only its own device's buffers and command list. Device 0's item alone writes the
// instances' placement and the wrapper's instance-data record count.

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/thread_manager.h"
#include "renderer/scene/tlas_wrapper.h"

namespace zedx {

class ScheduleTLAS_MT : public ZUtils::MultiThreaded {
 public:
  // With a pool, the items run on the calling thread and spread their instances over it.
  ScheduleTLAS_MT(TLASWrapper& wrapper, int32_t tlasInstanceCount, int largestDerivedCount,
                  ZUtils::ThreadManager* instancePool);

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
  // An instance with entries: where its descriptions go and which group entries they use.
  struct Placement {
    const TLASInstance* instance;
    int32_t id;
    int32_t firstEntry;
    int32_t entries;  // index of the group's first entry in entries_
    int32_t count;
  };
  // What one device's item gathers; items on the pool each have their own.
  struct ItemState {
    ZE::Table<Entry, 0> entries;
    std::vector<Placement> placements;
  };
  class WriteInstances;

  // Walks the groups in mesh-map order: the placements, and device 0's record of them.
  void place(int d, ItemState& item, int32_t* largestId);
  // Writes placements [begin, end): their descriptions and, with records, their records.
  static void write(const ItemState& item, size_t begin, size_t end, D3D12_RAYTRACING_INSTANCE_DESC* descs,
                    uint8_t* records);
  // False (reported) when the buffers could not be had or mapped.
  bool prepareInstanceData(int d, int32_t largestId, uint8_t** mapped);
  void writeAll(const ItemState& item, D3D12_RAYTRACING_INSTANCE_DESC* descs, uint8_t* records);

  ZE::Table<TLASWrapper::DeviceBuffers>& perDevice_;
  TLASWrapper& wrapper_;
  const TLASWrapper::MeshMap& meshMap_;
  int32_t tlasInstanceCount_;
  int largestDerivedCount_;
  const ZUtils::RefString& name_;
  ZUtils::ThreadManager* instancePool_;
  std::vector<ItemState> items_;
};

}  // namespace zedx
