// The smaller device children: descriptor heaps, pipeline states, query heaps, fences.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <swd/shader.h>

#include "com_object.h"
#include "handles.h"
#include "interface_stubs.h"
#include "root_signature.h"

namespace swd {

// Holds the state behind the smaller objects a device creates. Descriptor and query heaps own flat
// arrays sized once in the constructor, a pipeline state is a record of public fields, and a fence
// pairs its value with the events armed on it. Descriptor handles are plain addresses into the
// heap's array, so descriptorAt is only a cast, and a handle is good just as long as its heap
// lives. A heap of 0 descriptors still gets one slot.
class DescriptorHeap final : public DeviceChild<D3D12DescriptorHeapStubs<ID3D12DescriptorHeap>,
                                                ID3D12Pageable, ID3D12DescriptorHeap> {
 public:
  DescriptorHeap(Device* device, const D3D12_DESCRIPTOR_HEAP_DESC& desc)
      : DeviceChild(device), desc_(desc), descriptors_(std::max<uint32_t>(1, desc.NumDescriptors)) {
    // Each slot records how many slots are left from itself to the end: a heap of 4 holds 4, 3, 2,
    // 1. Code given only a descriptor's address can thus tell how far a table may reach.
    for (size_t i = 0; i < descriptors_.size(); ++i)
      reinterpret_cast<Descriptor*>(&descriptors_[i])->heapRemaining = uint32_t(descriptors_.size() - i);
  }
  D3D12_DESCRIPTOR_HEAP_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }
  D3D12_CPU_DESCRIPTOR_HANDLE STDMETHODCALLTYPE GetCPUDescriptorHandleForHeapStart() override {
    return {reinterpret_cast<SIZE_T>(descriptors_.data())};
  }
  // The GPU handle is the same address: tables resolve straight to the descriptors.
  D3D12_GPU_DESCRIPTOR_HANDLE STDMETHODCALLTYPE GetGPUDescriptorHandleForHeapStart() override {
    // A heap that shaders cannot see has no GPU address, and 0 says so.
    if (!(desc_.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE)) return {0};
    return {reinterpret_cast<UINT64>(descriptors_.data())};
  }

 private:
  // Raw storage for one descriptor; its size is the step between neighbouring handles.
  struct alignas(16) Slot {
    uint8_t bytes[kDescriptorSize];
  };
  D3D12_DESCRIPTOR_HEAP_DESC desc_;
  // Must not be resized after construction, since handed-out handles point into it.
  std::vector<Slot> descriptors_;
};

inline Descriptor* descriptorAt(D3D12_CPU_DESCRIPTOR_HANDLE h) {
  return reinterpret_cast<Descriptor*>(h.ptr);
}
// Writes a view into a heap slot; the slot keeps its place in the heap.
inline void writeDescriptor(Descriptor* slot, const DescriptorFields& view) {
  static_cast<DescriptorFields&>(*slot) = view;
}

struct InputElement {
  std::string semantic;
  uint32_t semanticIndex;
  DXGI_FORMAT format;
  uint32_t slot;
  uint32_t offset;
  bool perInstance;
  uint32_t stepRate;
};

// The destructor releases the root signature, so whoever stores one here must give the pipeline
// its own reference.
class PipelineState final
    : public DeviceChild<D3D12PipelineStateStubs<ID3D12PipelineState>, ID3D12Pageable, ID3D12PipelineState> {
 public:
  explicit PipelineState(Device* device) : DeviceChild(device) {}
  ~PipelineState() override {
    if (rootSignature) rootSignature->Release();
  }

  bool compute = false;
  const ShaderEntry* cs = nullptr;
  const ShaderEntry* vs = nullptr;
  const ShaderEntry* ps = nullptr;
  RootSignature* rootSignature = nullptr;  // held
  std::vector<InputElement> inputLayout;
  D3D12_BLEND_DESC blend{};
  D3D12_RASTERIZER_DESC rasterizer{};
  D3D12_DEPTH_STENCIL_DESC depthStencil{};
  D3D12_PRIMITIVE_TOPOLOGY_TYPE topologyType{};
  uint32_t renderTargetCount = 0;
  DXGI_FORMAT rtvFormats[8]{};
  DXGI_FORMAT dsvFormat{};
  // All bits set lets every sample be written.
  uint32_t sampleMask = 0xFFFFFFFF;
};

inline PipelineState* asPipeline(ID3D12PipelineState* p) {
  return static_cast<PipelineState*>(p);
}

class QueryHeap final
    : public DeviceChild<D3D12QueryHeapStubs<ID3D12QueryHeap>, ID3D12Pageable, ID3D12QueryHeap> {
 public:
  QueryHeap(Device* device, const D3D12_QUERY_HEAP_DESC& desc)
      : DeviceChild(device), desc(desc), values(std::max<uint32_t>(1, desc.Count) * slotWords(desc.Type)) {}
  // The number of 64-bit words one query takes. Pipeline statistics are 11 counters, so 3 such
  // queries need 33 words, while 3 timestamps need 3.
  static uint32_t slotWords(D3D12_QUERY_HEAP_TYPE t) {
    return t == D3D12_QUERY_HEAP_TYPE_PIPELINE_STATISTICS ? sizeof(D3D12_QUERY_DATA_PIPELINE_STATISTICS) / 8
           : t == D3D12_QUERY_HEAP_TYPE_SO_STATISTICS     ? 2
                                                          : 1;
  }
  D3D12_QUERY_HEAP_DESC desc;
  std::vector<uint64_t> values;
};

// The value is atomic so that it can be read without the lock, but changes go under the mutex to
// stay in step with the list of armed events.
class Fence final
    : public DeviceChild<D3D12Fence1Stubs<ID3D12Fence1>, ID3D12Pageable, ID3D12Fence, ID3D12Fence1> {
 public:
  Fence(Device* device, uint64_t initial, D3D12_FENCE_FLAGS flags)
      : DeviceChild(device), value_(initial), flags_(flags) {}
  ~Fence() override;
  UINT64 STDMETHODCALLTYPE GetCompletedValue() override;
  HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64 value, HANDLE event) override;
  HRESULT STDMETHODCALLTYPE Signal(UINT64 value) override;
  D3D12_FENCE_FLAGS STDMETHODCALLTYPE GetCreationFlags() override { return flags_; }
  // Blocks until the fence reaches `value`.
  void waitFor(uint64_t value);

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  std::atomic<uint64_t> value_;  // changed under mutex_; read without it
  D3D12_FENCE_FLAGS flags_;
  std::vector<std::pair<uint64_t, ArmedEvent>> events_;  // armed, not yet due
};

// Valid only for fences made by this library, as the cast is not checked.
inline Fence* asFence(ID3D12Fence* f) {
  return static_cast<Fence*>(f);
}

}  // namespace swd
