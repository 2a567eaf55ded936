// The software device: one per adapter, creating every object of the API.
#pragma once

#include <memory>
#include <mutex>

#include "com_object.h"
#include "interface_stubs.h"

namespace swd {

// Declares the device through which an application creates its D3D12 objects: queues, command
// lists, pipelines, heaps, resources, fences and state objects. Creation calls hand back a COM
// pointer through riid and out and report failure as an HRESULT, while view and sampler calls
// write into a CPU descriptor handle and return nothing. Hints about residency and power are
// accepted and ignored. Methods of the interface that are not overridden fall to the stub base.
// The device carries its own atomic reference count, a pointer to its adapter record and a lazily
// started worker pool.
struct AdapterRecord;
class WorkerPool;

// The debug layer (ID3D12Debug::EnableDebugLayer or SWD_DEBUG=1) checks barriers.
bool debugLayerEnabled();
// Neither function takes a device, so the setting belongs to the process and not to one Device.
// Switch the layer on before creating the device it should watch, as the debug layer test does.
void enableDebugLayer();

// A method left out below is answered by the stubs: OpenExistingHeapFromAddress, for example,
// returns E_NOTIMPL and logs one line however often it is called. Overriding a method here
// replaces its stub. The list names the whole chain from ID3D12Device to ID3D12Device5 because
// each version has its own IID that a caller may ask for.
class Device final : public Object<D3D12Device5Stubs<ID3D12Device5>, ID3D12Device, ID3D12Device1,
                                   ID3D12Device2, ID3D12Device3, ID3D12Device4, ID3D12Device5> {
 public:
  explicit Device(AdapterRecord* adapter);
  // Declared here and defined out of line because WorkerPool is incomplete in this header. The
  // unique_ptr to it can be destroyed only where the full type is visible, so defaulting this
  // inline would break files that include just this header.
  ~Device() override;

  // Returns the new count, so the first call on a fresh device gives 2. The increment is
  // unconditional: it would lift a count of 0 to 1 without noticing, so the caller must already
  // hold a reference.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;
  bool tryAddRef();

  AdapterRecord* adapter() const { return adapter_; }
  // The workers of this device's heavy commands, started on first use.
  WorkerPool& pool();
  // The same once started, else null.
  WorkerPool* startedPool();

  // One node, so bit 0 is the one meaningful bit in the node masks that other calls take.
  UINT STDMETHODCALLTYPE GetNodeCount() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid,
                                               void** out) override;
  HRESULT STDMETHODCALLTYPE CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid,
                                                   void** out) override;
  HRESULT STDMETHODCALLTYPE CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc,
                                                        REFIID riid, void** out) override;
  HRESULT STDMETHODCALLTYPE CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc,
                                                       REFIID riid, void** out) override;
  HRESULT STDMETHODCALLTYPE CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type,
                                              ID3D12CommandAllocator* allocator, ID3D12PipelineState* initial,
                                              REFIID riid, void** out) override;
  // Unlike CreateCommandList, this takes no allocator and no initial pipeline, so the list cannot
  // record until Reset gives it an allocator.
  HRESULT STDMETHODCALLTYPE CreateCommandList1(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type,
                                               D3D12_COMMAND_LIST_FLAGS flags, REFIID riid,
                                               void** out) override;
  // The size must equal that of the feature's struct; one byte less gives E_INVALIDARG. For some
  // features data is input as well as output: the caller fills in the format or the highest root
  // signature version before the call.
  HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) override;
  HRESULT STDMETHODCALLTYPE CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID riid,
                                                 void** out) override;
  // Callers step through a heap with this value: the third descriptor lies at the start handle
  // plus twice the increment.
  UINT STDMETHODCALLTYPE GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE type) override;
  HRESULT STDMETHODCALLTYPE CreateRootSignature(UINT nodeMask, const void* blob, SIZE_T size, REFIID riid,
                                                void** out) override;
  void STDMETHODCALLTYPE CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC* desc,
                                                  D3D12_CPU_DESCRIPTOR_HANDLE dst) override;
  void STDMETHODCALLTYPE CreateShaderResourceView(ID3D12Resource* resource,
                                                  const D3D12_SHADER_RESOURCE_VIEW_DESC* desc,
                                                  D3D12_CPU_DESCRIPTOR_HANDLE dst) override;
  void STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D12Resource* resource, ID3D12Resource* counter,
                                                   const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc,
                                                   D3D12_CPU_DESCRIPTOR_HANDLE dst) override;
  void STDMETHODCALLTYPE CreateRenderTargetView(ID3D12Resource* resource,
                                                const D3D12_RENDER_TARGET_VIEW_DESC* desc,
                                                D3D12_CPU_DESCRIPTOR_HANDLE dst) override;
  void STDMETHODCALLTYPE CreateDepthStencilView(ID3D12Resource* resource,
                                                const D3D12_DEPTH_STENCIL_VIEW_DESC* desc,
                                                D3D12_CPU_DESCRIPTOR_HANDLE dst) override;
  void STDMETHODCALLTYPE CreateSampler(const D3D12_SAMPLER_DESC* desc,
                                       D3D12_CPU_DESCRIPTOR_HANDLE dst) override;
  // The two range lists need not be split alike, but their totals must match. Destinations of 3
  // and 1 can be filled from sources of 2 and 2, and the third descriptor then comes from the
  // second source range. A null size array means ranges of one descriptor.
  void STDMETHODCALLTYPE CopyDescriptors(UINT dstCount, const D3D12_CPU_DESCRIPTOR_HANDLE* dstStarts,
                                         const UINT* dstSizes, UINT srcCount,
                                         const D3D12_CPU_DESCRIPTOR_HANDLE* srcStarts, const UINT* srcSizes,
                                         D3D12_DESCRIPTOR_HEAP_TYPE type) override;
  void STDMETHODCALLTYPE CopyDescriptorsSimple(UINT count, D3D12_CPU_DESCRIPTOR_HANDLE dst,
                                               D3D12_CPU_DESCRIPTOR_HANDLE src,
                                               D3D12_DESCRIPTOR_HEAP_TYPE type) override;
  D3D12_RESOURCE_ALLOCATION_INFO STDMETHODCALLTYPE
  GetResourceAllocationInfo(UINT mask, UINT count, const D3D12_RESOURCE_DESC* descs) override;
  D3D12_RESOURCE_ALLOCATION_INFO STDMETHODCALLTYPE
  GetResourceAllocationInfo1(UINT mask, UINT count, const D3D12_RESOURCE_DESC* descs,
                             D3D12_RESOURCE_ALLOCATION_INFO1* infos) override;
  D3D12_HEAP_PROPERTIES STDMETHODCALLTYPE GetCustomHeapProperties(UINT mask, D3D12_HEAP_TYPE type) override;
  HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES* props,
                                                    D3D12_HEAP_FLAGS flags, const D3D12_RESOURCE_DESC* desc,
                                                    D3D12_RESOURCE_STATES state,
                                                    const D3D12_CLEAR_VALUE* clear, REFIID riid,
                                                    void** out) override;
  HRESULT STDMETHODCALLTYPE CreateCommittedResource1(const D3D12_HEAP_PROPERTIES* props,
                                                     D3D12_HEAP_FLAGS flags, const D3D12_RESOURCE_DESC* desc,
                                                     D3D12_RESOURCE_STATES state,
                                                     const D3D12_CLEAR_VALUE* clear,
                                                     ID3D12ProtectedResourceSession* session, REFIID riid,
                                                     void** out) override;
  HRESULT STDMETHODCALLTYPE CreateHeap(const D3D12_HEAP_DESC* desc, REFIID riid, void** out) override;
  HRESULT STDMETHODCALLTYPE CreateHeap1(const D3D12_HEAP_DESC* desc, ID3D12ProtectedResourceSession* session,
                                        REFIID riid, void** out) override;
  HRESULT STDMETHODCALLTYPE CreatePlacedResource(ID3D12Heap* heap, UINT64 offset,
                                                 const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES state,
                                                 const D3D12_CLEAR_VALUE* clear, REFIID riid,
                                                 void** out) override;
  HRESULT STDMETHODCALLTYPE CreateReservedResource(const D3D12_RESOURCE_DESC* desc,
                                                   D3D12_RESOURCE_STATES state,
                                                   const D3D12_CLEAR_VALUE* clear, REFIID riid,
                                                   void** out) override;
  HRESULT STDMETHODCALLTYPE CreateSharedHandle(ID3D12DeviceChild* object,
                                               const SECURITY_ATTRIBUTES* attributes, DWORD access,
                                               LPCWSTR name, HANDLE* handle) override;
  HRESULT STDMETHODCALLTYPE OpenSharedHandle(HANDLE handle, REFIID riid, void** out) override;
  // Does not read the object list, so no residency is tracked and Evict below has nothing to undo.
  HRESULT STDMETHODCALLTYPE MakeResident(UINT, ID3D12Pageable* const*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Evict(UINT, ID3D12Pageable* const*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CreateFence(UINT64 initial, D3D12_FENCE_FLAGS flags, REFIID riid,
                                        void** out) override;
  // Reports a working device whatever happened before, so a caller that polls this after a failed
  // call learns no cause from it.
  HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return S_OK; }
  // Row pitch and row size differ by the API's 256-byte pitch rule: a row of 100 RGBA8 texels
  // holds 400 bytes, but its layout has a pitch of 512. Copy code must step by the pitch and copy
  // the row size.
  void STDMETHODCALLTYPE GetCopyableFootprints(const D3D12_RESOURCE_DESC* desc, UINT first, UINT count,
                                               UINT64 base, D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts,
                                               UINT* rows, UINT64* rowSizes, UINT64* total) override;
  HRESULT STDMETHODCALLTYPE CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* desc, REFIID riid,
                                            void** out) override;
  HRESULT STDMETHODCALLTYPE SetStablePowerState(BOOL) override { return S_OK; }
  LUID STDMETHODCALLTYPE GetAdapterLuid() override;
  HRESULT STDMETHODCALLTYPE CreateStateObject(const D3D12_STATE_OBJECT_DESC* desc, REFIID riid,
                                              void** out) override;
  // Callers size the result and scratch buffers from this answer before they record a build, so it
  // must never be smaller than what the build writes.
  void STDMETHODCALLTYPE GetRaytracingAccelerationStructurePrebuildInfo(
      const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS* inputs,
      D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO* info) override;
  HRESULT STDMETHODCALLTYPE SetResidencyPriority(UINT, ID3D12Pageable* const*,
                                                 const D3D12_RESIDENCY_PRIORITY*) override {
    return S_OK;
  }

 private:
  // Takes props and desc by reference where the public calls take pointers, so a null has to be
  // rejected before this is called. It has no parameter for a heap, an offset or a clear value.
  HRESULT createResource(const D3D12_HEAP_PROPERTIES& props, D3D12_HEAP_FLAGS flags,
                         const D3D12_RESOURCE_DESC& desc, D3D12_RESOURCE_STATES state, REFIID riid,
                         void** out);

  // Starts at 1, which is the creator's own reference: no AddRef is needed after construction, and
  // one Release balances it. Atomic because COM callers may count from several threads.
  std::atomic<ULONG> refs_{1};
  AdapterRecord* adapter_;
  std::mutex poolMutex_;
  // Null until the pool is started, which lets startedPool() answer without starting it. As the
  // last member it is destroyed first, while the mutex and the other fields still exist.
  std::unique_ptr<WorkerPool> pool_;
};

}  // namespace swd
