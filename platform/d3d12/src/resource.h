// Heaps and resources. A resource is CPU memory: its GPU virtual address is the address
// of that memory, and placed resources alias their heap's memory.
#pragma once

#include <atomic>
#include <vector>

#include "com_object.h"
#include "interface_stubs.h"
#include "memory.h"

#include <swd/descriptor.h>

namespace swd {

class Heap final : public DeviceChild<D3D12HeapStubs<ID3D12Heap>, ID3D12Pageable, ID3D12Heap> {
 public:
  Heap(Device* device, const D3D12_HEAP_DESC& desc, Memory* memory);
  ~Heap() override;
  D3D12_HEAP_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }
  // Hands out the pointer without adding a reference; a caller that keeps it beyond the heap's
  // lifetime must retain it.
  Memory* memory() const { return memory_; }

 private:
  D3D12_HEAP_DESC desc_;
  // One reference is held from constructor to destructor, so the block outlives the heap if a
  // placed resource still retains it.
  Memory* memory_;
};

class Resource final
    : public DeviceChild<D3D12ResourceStubs<ID3D12Resource>, ID3D12Pageable, ID3D12Resource> {
 public:
  // `memory` is retained; the resource starts at `offset` in it.
  Resource(Device* device, const D3D12_RESOURCE_DESC& desc, const D3D12_HEAP_PROPERTIES& props,
           D3D12_HEAP_FLAGS flags, Memory* memory, uint64_t offset, D3D12_RESOURCE_STATES state);
  ~Resource() override;

  HRESULT STDMETHODCALLTYPE Map(UINT subresource, const D3D12_RANGE* readRange, void** data) override;
  void STDMETHODCALLTYPE Unmap(UINT subresource, const D3D12_RANGE* writtenRange) override;
  D3D12_RESOURCE_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }
  D3D12_GPU_VIRTUAL_ADDRESS STDMETHODCALLTYPE GetGPUVirtualAddress() override;
  HRESULT STDMETHODCALLTYPE WriteToSubresource(UINT dst, const D3D12_BOX* box, const void* src, UINT rowPitch,
                                               UINT depthPitch) override;
  HRESULT STDMETHODCALLTYPE ReadFromSubresource(void* dst, UINT rowPitch, UINT depthPitch, UINT src,
                                                const D3D12_BOX* box) override;
  HRESULT STDMETHODCALLTYPE GetHeapProperties(D3D12_HEAP_PROPERTIES* props, D3D12_HEAP_FLAGS* flags) override;

  const D3D12_RESOURCE_DESC& desc() const { return desc_; }
  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  // Decides how the resource is addressed: a buffer has a GPU address and a single subresource 0,
  // while a texture reports address 0 and is reached through its layouts.
  bool isBuffer() const { return desc_.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER; }
  const std::vector<SubresourceLayout>& subresources() const { return layouts_; }
  Memory* memory() const { return memory_; }

  // The state the debug mode tracks through barriers.
  std::atomic<D3D12_RESOURCE_STATES> trackedState;

 private:
  D3D12_RESOURCE_DESC desc_;
  D3D12_HEAP_PROPERTIES props_;
  D3D12_HEAP_FLAGS flags_;
  Memory* memory_;
  // Points inside memory_ and is valid only while that reference is held. Two resources whose
  // ranges in one block overlap see each other's writes.
  uint8_t* data_;
  uint64_t size_;
  // Indexed by subresource number and filled once in the constructor; empty for buffers.
  std::vector<SubresourceLayout> layouts_;
};

// An unchecked downcast: the pointer must come from this implementation, as another ID3D12Resource
// would be misread. Null stays null.
inline Resource* asResource(ID3D12Resource* r) {
  return static_cast<Resource*>(r);
}

}  // namespace swd
