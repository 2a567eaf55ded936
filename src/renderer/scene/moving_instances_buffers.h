#pragma once
// Previous-frame instance records for motion vectors, kept only for instances that have
// ever moved: the registry maps such an instance to a dense slot (slots are never reused
// during a scene's life), and per device a copy pass fills the previous-frame buffer from
// the current instance records before the frame's instance upload overwrites them.

#include <swd/d3d12.h>

#include <cstdint>

#include "foundation/hash_map.h"
#include "foundation/table.h"
#include "renderer/gpu/com_ref.h"
#include "renderer/gpu/compute_pipeline.h"
#include "renderer/gpu/device.h"

namespace zedx {

class MovingInstancesBuffers {
 public:
  // Descriptor offsets in the scene table: the current instance records, then the views
  // this registry writes (previous-frame records, slot ids).
  static constexpr int kInstancesOffset = 29;
  static constexpr int kViewsOffset = 30;
  static constexpr uint32_t kRecordBytes = 140;

  struct PerDevice {
    ComRef<ID3D12Resource> prevFrame;
    ComRef<ID3D12Resource> ids;
    D3D12_CPU_DESCRIPTOR_HANDLE viewHandle{};
    ComputePipeline copyPass;
    ComRef<ID3D12DescriptorHeap> heap;
    bool idsReadable = false;  // the id buffer is in GENERIC_READ
  };

  explicit MovingInstancesBuffers(const ZE::Table<Device*>& devices);
  ~MovingInstancesBuffers();
  MovingInstancesBuffers(const MovingInstancesBuffers&) = delete;
  MovingInstancesBuffers& operator=(const MovingInstancesBuffers&) = delete;

  // Rebuilds the buffers after the registry grew, uploads the slot ids and runs the copy
  // pass on every device. False when a buffer could not be created (tried again next time).
  bool update();
  void bindViews(int d, ID3D12DescriptorHeap* heap, D3D12_CPU_DESCRIPTOR_HANDLE viewHandle);
  void uploadIds();
  // The scene's clear: an empty registry, no buffers, no passes to run.
  void reset();

  // Makes device d's copy pass from the embedded shader over the root signature.
  bool createCopyPass(int d, ID3D12RootSignature* rootSignature);
  // The scene table's layout for the copy pass: one table at the heap's start with
  // t18, u19 and t20 at offsets 29, 30 and 31.
  static ComRef<ID3D12RootSignature> createCopyRootSignature(ID3D12Device* device);

  int32_t entryCount() const { return int32_t(registry.size()); }
  int32_t capacity() const { return capacity_; }
  PerDevice& perDevice(int d) { return perDevice_[d]; }

  // Instance id → slot; filled by the main top-level structure.
  ZUtils::HashMap<int32_t, int32_t> registry{10, 0.8f, 0.25f};
  bool changed = false;

 private:
  void writeViews(int d);

  ZE::Table<Device*> devices_;
  int32_t capacity_ = 0;
  ZE::Table<PerDevice> perDevice_;
};

}  // namespace zedx
