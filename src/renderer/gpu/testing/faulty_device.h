/*
 * Lets a test choose, by method name, which device calls report an error while the rest run on a
 * working device. fail and heal edit one table of faults. Apart from QueryInterface, a method that
 * returns an HRESULT first asks injected about its own name and passes its arguments on unchanged
 * when the answer is S_OK. Methods that return nothing, a number, an enum or a struct cannot carry
 * the code, so they forward without looking at the table. A fault has to be set before the call it
 * should hit, and it stays until heal removes it or a new fail replaces it.
 */
#pragma once
// A Direct3D device for failure tests: every call goes to a real device except the
// calls told to fail, which answer their code without reaching it.

#include <swd/d3d12.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace zedx::testing {

// Stands in wherever an ID3D12Device5 is expected. It counts its own references apart from the
// real device's and holds one reference to that device for its whole life. The destructor is
// protected, so an instance has to be made with new and given up through Release; it cannot live
// on the stack. Objects created through it come straight from the real device and are not wrapped,
// so calls on a command list or a resource are not subject to faults.
class FaultyDevice : public ID3D12Device5 {
 public:
  // Holds a reference to the real device.
  explicit FaultyDevice(ID3D12Device5* real) : real_(real) { real_->AddRef(); }

  // The named method answers `code` from its (skip + 1)-th call on.
  void fail(const char* method, HRESULT code, int skip = 0) {
    // The table may be edited while other threads are making device calls; the lock keeps injected
    // from reading an entry that is half written.
    std::lock_guard lock(mutex_);
    // Replaces an earlier fault for the same name, and its skip count with it, so counting starts
    // again from this call and not from the creation of the device. The key is a std::string copy,
    // so the caller's text need not outlive the call. The name must match the method's spelling
    // exactly: a misspelt one, or that of a method which never asks injected, is stored without
    // effect.
    faults_[method] = {code, skip};
  }
  // Later calls to the method reach the real device again. A name that has no fault is ignored, so
  // a test may heal without checking first.
  void heal(const char* method) {
    std::lock_guard lock(mutex_);
    // Drops what was left of the skip count as well; a later fail for this name starts from its
    // own skip.
    faults_.erase(method);
  }
  // Borrowed pointer: no reference is added, so it is good only while this object or another owner
  // keeps the real device alive. Calls made through it pass by the fault table and do not use up
  // skip counts, which lets a test do its own setup while a fault is active.
  ID3D12Device5* real() const { return real_; }

  // Not open to injection: a fault stored under this name is never looked up.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // These interfaces form a single inheritance chain that ends in ID3D12Device5, so one pointer
    // serves for each of them. They must be answered here: if the request were forwarded, the
    // caller would be given the real device and its later calls would miss the faults.
    if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D12Object) || riid == __uuidof(ID3D12Device) ||
        riid == __uuidof(ID3D12Device1) || riid == __uuidof(ID3D12Device2) ||
        riid == __uuidof(ID3D12Device3) || riid == __uuidof(ID3D12Device4) ||
        riid == __uuidof(ID3D12Device5)) {
      *out = static_cast<ID3D12Device5*>(this);
      // A pointer handed out by QueryInterface carries a reference that the caller has to release.
      // It is counted on this object, not on the real device.
      AddRef();
      return S_OK;
    }
    // Any other interface is the real device's to grant or refuse. What comes back then belongs to
    // that device: its reference is counted there, and calls through it do not consult the fault
    // table.
    return real_->QueryInterface(riid, out);
  }
  // Touches only the wrapper's own count. The real device sees a single reference from here
  // however many holders the wrapper has.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because the object may be gone by the time it is returned.
    // The decrement is atomic, so when two threads release the last two references only one of
    // them sees 0 and deletes.
    ULONG left = --refs_;
    // The destructor is virtual, so a derived device is destroyed whole, and it is the destructor
    // that gives back the reference to the real device.
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) override {
    // The pattern shared by the methods that can fail. S_OK is 0 and therefore false, so the call
    // goes on; any other code, success codes such as S_FALSE included, is returned at once. The
    // out parameters are then left as the caller had them, so a caller must look at the result
    // before using them.
    if (HRESULT hr = injected("GetPrivateData")) return hr;
    return real_->GetPrivateData(guid, pDataSize, pData);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) override {
    // Data that gets through is stored on the real device, so it can also be read back through
    // real().
    if (HRESULT hr = injected("SetPrivateData")) return hr;
    return real_->SetPrivateData(guid, DataSize, pData);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) override {
    if (HRESULT hr = injected("SetPrivateDataInterface")) return hr;
    return real_->SetPrivateDataInterface(guid, pData);
  }
  HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) override {
    if (HRESULT hr = injected("SetName")) return hr;
    return real_->SetName(Name);
  }
  // Returns a plain count with no room for an error code, so there is no fault check.
  UINT STDMETHODCALLTYPE GetNodeCount() override { return real_->GetNodeCount(); }
  HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* pDesc, REFIID riid,
                                               void** ppCommandQueue) override {
    // The string has to repeat the method's name exactly, since it is the key that tests pass to
    // fail. When a method is added or renamed, keep the two in step, or its faults will silently
    // never match.
    if (HRESULT hr = injected("CreateCommandQueue")) return hr;
    return real_->CreateCommandQueue(pDesc, riid, ppCommandQueue);
  }
  HRESULT STDMETHODCALLTYPE CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid,
                                                   void** ppCommandAllocator) override {
    if (HRESULT hr = injected("CreateCommandAllocator")) return hr;
    return real_->CreateCommandAllocator(type, riid, ppCommandAllocator);
  }
  HRESULT STDMETHODCALLTYPE CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* pDesc,
                                                        REFIID riid, void** ppPipelineState) override {
    // Graphics, compute, stream-described and ray tracing pipelines are created by different
    // methods, and each is looked up under its own name. To fail pipeline creation whichever way
    // the renderer takes, set a fault for CreateGraphicsPipelineState, CreateComputePipelineState,
    // CreatePipelineState and CreateStateObject.
    if (HRESULT hr = injected("CreateGraphicsPipelineState")) return hr;
    return real_->CreateGraphicsPipelineState(pDesc, riid, ppPipelineState);
  }
  HRESULT STDMETHODCALLTYPE CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* pDesc,
                                                       REFIID riid, void** ppPipelineState) override {
    if (HRESULT hr = injected("CreateComputePipelineState")) return hr;
    return real_->CreateComputePipelineState(pDesc, riid, ppPipelineState);
  }
  HRESULT STDMETHODCALLTYPE CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type,
                                              ID3D12CommandAllocator* pCommandAllocator,
                                              ID3D12PipelineState* pInitialState, REFIID riid,
                                              void** ppCommandList) override {
    // Names are compared whole, so a fault for CreateCommandList leaves CreateCommandList1
    // working, and the other way round. The same holds for the other methods that have a variant
    // ending in 1.
    if (HRESULT hr = injected("CreateCommandList")) return hr;
    return real_->CreateCommandList(nodeMask, type, pCommandAllocator, pInitialState, riid, ppCommandList);
  }
  HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D12_FEATURE Feature, void* pFeatureSupportData,
                                                UINT FeatureSupportDataSize) override {
    // With an injected code the caller's feature structure keeps whatever it was filled with
    // before the call, so code that ignores the result goes on with its own initial values.
    if (HRESULT hr = injected("CheckFeatureSupport")) return hr;
    return real_->CheckFeatureSupport(Feature, pFeatureSupportData, FeatureSupportDataSize);
  }
  HRESULT STDMETHODCALLTYPE CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* pDescriptorHeapDesc,
                                                 REFIID riid, void** ppvHeap) override {
    if (HRESULT hr = injected("CreateDescriptorHeap")) return hr;
    return real_->CreateDescriptorHeap(pDescriptorHeapDesc, riid, ppvHeap);
  }
  UINT STDMETHODCALLTYPE
  GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE DescriptorHeapType) override {
    // Has to be the real device's value: the heaps and handles are the real device's, and callers
    // step from one descriptor to the next by this size.
    return real_->GetDescriptorHandleIncrementSize(DescriptorHeapType);
  }
  HRESULT STDMETHODCALLTYPE CreateRootSignature(UINT nodeMask, const void* pBlobWithRootSignature,
                                                SIZE_T blobLengthInBytes, REFIID riid,
                                                void** ppvRootSignature) override {
    if (HRESULT hr = injected("CreateRootSignature")) return hr;
    return real_->CreateRootSignature(nodeMask, pBlobWithRootSignature, blobLengthInBytes, riid,
                                      ppvRootSignature);
  }
  void STDMETHODCALLTYPE CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC* pDesc,
                                                  D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override {
    // View and sampler creation returns void in Direct3D 12, so no code can be injected here or in
    // the similar methods below. To test a missing view, fail the creation of the resource or of
    // the descriptor heap instead.
    real_->CreateConstantBufferView(pDesc, DestDescriptor);
  }
  void STDMETHODCALLTYPE CreateShaderResourceView(ID3D12Resource* pResource,
                                                  const D3D12_SHADER_RESOURCE_VIEW_DESC* pDesc,
                                                  D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override {
    real_->CreateShaderResourceView(pResource, pDesc, DestDescriptor);
  }
  void STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D12Resource* pResource,
                                                   ID3D12Resource* pCounterResource,
                                                   const D3D12_UNORDERED_ACCESS_VIEW_DESC* pDesc,
                                                   D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override {
    real_->CreateUnorderedAccessView(pResource, pCounterResource, pDesc, DestDescriptor);
  }
  void STDMETHODCALLTYPE CreateRenderTargetView(ID3D12Resource* pResource,
                                                const D3D12_RENDER_TARGET_VIEW_DESC* pDesc,
                                                D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override {
    real_->CreateRenderTargetView(pResource, pDesc, DestDescriptor);
  }
  void STDMETHODCALLTYPE CreateDepthStencilView(ID3D12Resource* pResource,
                                                const D3D12_DEPTH_STENCIL_VIEW_DESC* pDesc,
                                                D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override {
    real_->CreateDepthStencilView(pResource, pDesc, DestDescriptor);
  }
  void STDMETHODCALLTYPE CreateSampler(const D3D12_SAMPLER_DESC* pDesc,
                                       D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override {
    real_->CreateSampler(pDesc, DestDescriptor);
  }
  void STDMETHODCALLTYPE CopyDescriptors(UINT NumDestDescriptorRanges,
                                         const D3D12_CPU_DESCRIPTOR_HANDLE* pDestDescriptorRangeStarts,
                                         const UINT* pDestDescriptorRangeSizes, UINT NumSrcDescriptorRanges,
                                         const D3D12_CPU_DESCRIPTOR_HANDLE* pSrcDescriptorRangeStarts,
                                         const UINT* pSrcDescriptorRangeSizes,
                                         D3D12_DESCRIPTOR_HEAP_TYPE DescriptorHeapsType) override {
    // Descriptor handles are passed on untouched; they came from heaps of the real device, so they
    // need no translation.
    real_->CopyDescriptors(NumDestDescriptorRanges, pDestDescriptorRangeStarts, pDestDescriptorRangeSizes,
                           NumSrcDescriptorRanges, pSrcDescriptorRangeStarts, pSrcDescriptorRangeSizes,
                           DescriptorHeapsType);
  }
  void STDMETHODCALLTYPE CopyDescriptorsSimple(UINT NumDescriptors,
                                               D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptorRangeStart,
                                               D3D12_CPU_DESCRIPTOR_HANDLE SrcDescriptorRangeStart,
                                               D3D12_DESCRIPTOR_HEAP_TYPE DescriptorHeapsType) override {
    real_->CopyDescriptorsSimple(NumDescriptors, DestDescriptorRangeStart, SrcDescriptorRangeStart,
                                 DescriptorHeapsType);
  }
  D3D12_RESOURCE_ALLOCATION_INFO STDMETHODCALLTYPE GetResourceAllocationInfo(
      UINT visibleMask, UINT numResourceDescs, const D3D12_RESOURCE_DESC* pResourceDescs) override {
    // The result is a struct, not an HRESULT, so a fault cannot be reported through it. A test
    // that wants an allocation to fail has to aim at the call that creates the heap or the
    // resource.
    return real_->GetResourceAllocationInfo(visibleMask, numResourceDescs, pResourceDescs);
  }
  D3D12_HEAP_PROPERTIES STDMETHODCALLTYPE GetCustomHeapProperties(UINT nodeMask,
                                                                  D3D12_HEAP_TYPE heapType) override {
    return real_->GetCustomHeapProperties(nodeMask, heapType);
  }
  HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES* pHeapProperties,
                                                    D3D12_HEAP_FLAGS HeapFlags,
                                                    const D3D12_RESOURCE_DESC* pDesc,
                                                    D3D12_RESOURCE_STATES InitialResourceState,
                                                    const D3D12_CLEAR_VALUE* pOptimizedClearValue,
                                                    REFIID riidResource, void** ppvResource) override {
    // With skip a test can break a sequence of allocations at a chosen point. After
    // fail("CreateCommittedResource", E_OUTOFMEMORY, 3) the first three calls reach the real
    // device and the fourth and later ones return E_OUTOFMEMORY, so the cleanup of the three
    // earlier resources can be exercised.
    if (HRESULT hr = injected("CreateCommittedResource")) return hr;
    return real_->CreateCommittedResource(pHeapProperties, HeapFlags, pDesc, InitialResourceState,
                                          pOptimizedClearValue, riidResource, ppvResource);
  }
  HRESULT STDMETHODCALLTYPE CreateHeap(const D3D12_HEAP_DESC* pDesc, REFIID riid, void** ppvHeap) override {
    // Heaps and the resources placed in them have separate faults, so a test can let the heap
    // succeed and fail only CreatePlacedResource, or stop at the heap itself.
    if (HRESULT hr = injected("CreateHeap")) return hr;
    return real_->CreateHeap(pDesc, riid, ppvHeap);
  }
  HRESULT STDMETHODCALLTYPE CreatePlacedResource(ID3D12Heap* pHeap, UINT64 HeapOffset,
                                                 const D3D12_RESOURCE_DESC* pDesc,
                                                 D3D12_RESOURCE_STATES InitialState,
                                                 const D3D12_CLEAR_VALUE* pOptimizedClearValue, REFIID riid,
                                                 void** ppvResource) override {
    if (HRESULT hr = injected("CreatePlacedResource")) return hr;
    return real_->CreatePlacedResource(pHeap, HeapOffset, pDesc, InitialState, pOptimizedClearValue, riid,
                                       ppvResource);
  }
  HRESULT STDMETHODCALLTYPE CreateReservedResource(const D3D12_RESOURCE_DESC* pDesc,
                                                   D3D12_RESOURCE_STATES InitialState,
                                                   const D3D12_CLEAR_VALUE* pOptimizedClearValue, REFIID riid,
                                                   void** ppvResource) override {
    if (HRESULT hr = injected("CreateReservedResource")) return hr;
    return real_->CreateReservedResource(pDesc, InitialState, pOptimizedClearValue, riid, ppvResource);
  }
  HRESULT STDMETHODCALLTYPE CreateSharedHandle(ID3D12DeviceChild* pObject,
                                               const SECURITY_ATTRIBUTES* pAttributes, DWORD Access,
                                               LPCWSTR Name, HANDLE* pHandle) override {
    // On an injected code no handle is created and *pHandle is not written, so there is nothing
    // for the caller to close.
    if (HRESULT hr = injected("CreateSharedHandle")) return hr;
    return real_->CreateSharedHandle(pObject, pAttributes, Access, Name, pHandle);
  }
  HRESULT STDMETHODCALLTYPE OpenSharedHandle(HANDLE NTHandle, REFIID riid, void** ppvObj) override {
    if (HRESULT hr = injected("OpenSharedHandle")) return hr;
    return real_->OpenSharedHandle(NTHandle, riid, ppvObj);
  }
  HRESULT STDMETHODCALLTYPE OpenSharedHandleByName(LPCWSTR Name, DWORD Access,
                                                   /* [annotation][out] */ HANDLE* pNTHandle) override {
    if (HRESULT hr = injected("OpenSharedHandleByName")) return hr;
    return real_->OpenSharedHandleByName(Name, Access, pNTHandle);
  }
  HRESULT STDMETHODCALLTYPE MakeResident(UINT NumObjects, ID3D12Pageable* const* ppObjects) override {
    // An injected failure changes no residency, because the real device never hears of the
    // objects. The same goes for Evict.
    if (HRESULT hr = injected("MakeResident")) return hr;
    return real_->MakeResident(NumObjects, ppObjects);
  }
  HRESULT STDMETHODCALLTYPE Evict(UINT NumObjects, ID3D12Pageable* const* ppObjects) override {
    if (HRESULT hr = injected("Evict")) return hr;
    return real_->Evict(NumObjects, ppObjects);
  }
  HRESULT STDMETHODCALLTYPE CreateFence(UINT64 InitialValue, D3D12_FENCE_FLAGS Flags, REFIID riid,
                                        void** ppFence) override {
    if (HRESULT hr = injected("CreateFence")) return hr;
    return real_->CreateFence(InitialValue, Flags, riid, ppFence);
  }
  HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override {
    // Only the answer is faked: the real device is not removed, and other calls go on working
    // unless they have faults of their own. A test that imitates a lost device usually needs this
    // fault together with one on the call that is meant to discover the loss.
    if (HRESULT hr = injected("GetDeviceRemovedReason")) return hr;
    return real_->GetDeviceRemovedReason();
  }
  void STDMETHODCALLTYPE GetCopyableFootprints(const D3D12_RESOURCE_DESC* pResourceDesc,
                                               UINT FirstSubresource, UINT NumSubresources, UINT64 BaseOffset,
                                               D3D12_PLACED_SUBRESOURCE_FOOTPRINT* pLayouts, UINT* pNumRows,
                                               UINT64* pRowSizeInBytes, UINT64* pTotalBytes) override {
    // Only computes a layout and returns void. The numbers are the real device's, so copies
    // recorded from them fit the resources it creates.
    real_->GetCopyableFootprints(pResourceDesc, FirstSubresource, NumSubresources, BaseOffset, pLayouts,
                                 pNumRows, pRowSizeInBytes, pTotalBytes);
  }
  HRESULT STDMETHODCALLTYPE CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* pDesc, REFIID riid,
                                            void** ppvHeap) override {
    if (HRESULT hr = injected("CreateQueryHeap")) return hr;
    return real_->CreateQueryHeap(pDesc, riid, ppvHeap);
  }
  HRESULT STDMETHODCALLTYPE SetStablePowerState(BOOL Enable) override {
    if (HRESULT hr = injected("SetStablePowerState")) return hr;
    return real_->SetStablePowerState(Enable);
  }
  HRESULT STDMETHODCALLTYPE CreateCommandSignature(const D3D12_COMMAND_SIGNATURE_DESC* pDesc,
                                                   ID3D12RootSignature* pRootSignature, REFIID riid,
                                                   void** ppvCommandSignature) override {
    if (HRESULT hr = injected("CreateCommandSignature")) return hr;
    return real_->CreateCommandSignature(pDesc, pRootSignature, riid, ppvCommandSignature);
  }
  void STDMETHODCALLTYPE GetResourceTiling(
      ID3D12Resource* pTiledResource, UINT* pNumTilesForEntireResource, D3D12_PACKED_MIP_INFO* pPackedMipDesc,
      D3D12_TILE_SHAPE* pStandardTileShapeForNonPackedMips, UINT* pNumSubresourceTilings,
      UINT FirstSubresourceTilingToGet,
      D3D12_SUBRESOURCE_TILING* pSubresourceTilingsForNonPackedMips) override {
    real_->GetResourceTiling(pTiledResource, pNumTilesForEntireResource, pPackedMipDesc,
                             pStandardTileShapeForNonPackedMips, pNumSubresourceTilings,
                             FirstSubresourceTilingToGet, pSubresourceTilingsForNonPackedMips);
  }
  LUID STDMETHODCALLTYPE GetAdapterLuid() override { return real_->GetAdapterLuid(); }
  HRESULT STDMETHODCALLTYPE CreatePipelineLibrary(const void* pLibraryBlob, SIZE_T BlobLength, REFIID riid,
                                                  void** ppPipelineLibrary) override {
    if (HRESULT hr = injected("CreatePipelineLibrary")) return hr;
    return real_->CreatePipelineLibrary(pLibraryBlob, BlobLength, riid, ppPipelineLibrary);
  }
  HRESULT STDMETHODCALLTYPE SetEventOnMultipleFenceCompletion(ID3D12Fence* const* ppFences,
                                                              const UINT64* pFenceValues, UINT NumFences,
                                                              D3D12_MULTIPLE_FENCE_WAIT_FLAGS Flags,
                                                              HANDLE hEvent) override {
    // An injected code returns without registering the wait, so hEvent is not signalled on account
    // of this call. With a null hEvent the real call blocks until the fences are reached; the
    // injected one returns immediately.
    if (HRESULT hr = injected("SetEventOnMultipleFenceCompletion")) return hr;
    return real_->SetEventOnMultipleFenceCompletion(ppFences, pFenceValues, NumFences, Flags, hEvent);
  }
  HRESULT STDMETHODCALLTYPE SetResidencyPriority(UINT NumObjects, ID3D12Pageable* const* ppObjects,
                                                 const D3D12_RESIDENCY_PRIORITY* pPriorities) override {
    if (HRESULT hr = injected("SetResidencyPriority")) return hr;
    return real_->SetResidencyPriority(NumObjects, ppObjects, pPriorities);
  }
  HRESULT STDMETHODCALLTYPE CreatePipelineState(const D3D12_PIPELINE_STATE_STREAM_DESC* pDesc, REFIID riid,
                                                void** ppPipelineState) override {
    if (HRESULT hr = injected("CreatePipelineState")) return hr;
    return real_->CreatePipelineState(pDesc, riid, ppPipelineState);
  }
  HRESULT STDMETHODCALLTYPE OpenExistingHeapFromAddress(const void* pAddress, REFIID riid,
                                                        void** ppvHeap) override {
    if (HRESULT hr = injected("OpenExistingHeapFromAddress")) return hr;
    return real_->OpenExistingHeapFromAddress(pAddress, riid, ppvHeap);
  }
  HRESULT STDMETHODCALLTYPE OpenExistingHeapFromFileMapping(HANDLE hFileMapping, REFIID riid,
                                                            void** ppvHeap) override {
    if (HRESULT hr = injected("OpenExistingHeapFromFileMapping")) return hr;
    return real_->OpenExistingHeapFromFileMapping(hFileMapping, riid, ppvHeap);
  }
  HRESULT STDMETHODCALLTYPE EnqueueMakeResident(D3D12_RESIDENCY_FLAGS Flags, UINT NumObjects,
                                                ID3D12Pageable* const* ppObjects, ID3D12Fence* pFenceToSignal,
                                                UINT64 FenceValueToSignal) override {
    // When the code is injected the real device neither makes the objects resident nor signals the
    // fence, so a caller that ignores the result and waits for FenceValueToSignal would wait for a
    // signal that this call never queued.
    if (HRESULT hr = injected("EnqueueMakeResident")) return hr;
    return real_->EnqueueMakeResident(Flags, NumObjects, ppObjects, pFenceToSignal, FenceValueToSignal);
  }
  HRESULT STDMETHODCALLTYPE CreateCommandList1(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type,
                                               D3D12_COMMAND_LIST_FLAGS flags, REFIID riid,
                                               void** ppCommandList) override {
    if (HRESULT hr = injected("CreateCommandList1")) return hr;
    return real_->CreateCommandList1(nodeMask, type, flags, riid, ppCommandList);
  }
  HRESULT STDMETHODCALLTYPE CreateProtectedResourceSession(const D3D12_PROTECTED_RESOURCE_SESSION_DESC* pDesc,
                                                           REFIID riid, void** ppSession) override {
    if (HRESULT hr = injected("CreateProtectedResourceSession")) return hr;
    return real_->CreateProtectedResourceSession(pDesc, riid, ppSession);
  }
  HRESULT STDMETHODCALLTYPE CreateCommittedResource1(const D3D12_HEAP_PROPERTIES* pHeapProperties,
                                                     D3D12_HEAP_FLAGS HeapFlags,
                                                     const D3D12_RESOURCE_DESC* pDesc,
                                                     D3D12_RESOURCE_STATES InitialResourceState,
                                                     const D3D12_CLEAR_VALUE* pOptimizedClearValue,
                                                     ID3D12ProtectedResourceSession* pProtectedSession,
                                                     REFIID riidResource, void** ppvResource) override {
    // Counted apart from CreateCommittedResource: calls to one do not use up the skip of the
    // other. A renderer that picks between the two at run time needs a fault on each.
    if (HRESULT hr = injected("CreateCommittedResource1")) return hr;
    return real_->CreateCommittedResource1(pHeapProperties, HeapFlags, pDesc, InitialResourceState,
                                           pOptimizedClearValue, pProtectedSession, riidResource,
                                           ppvResource);
  }
  HRESULT STDMETHODCALLTYPE CreateHeap1(const D3D12_HEAP_DESC* pDesc,
                                        ID3D12ProtectedResourceSession* pProtectedSession, REFIID riid,
                                        void** ppvHeap) override {
    if (HRESULT hr = injected("CreateHeap1")) return hr;
    return real_->CreateHeap1(pDesc, pProtectedSession, riid, ppvHeap);
  }
  HRESULT STDMETHODCALLTYPE CreateReservedResource1(const D3D12_RESOURCE_DESC* pDesc,
                                                    D3D12_RESOURCE_STATES InitialState,
                                                    const D3D12_CLEAR_VALUE* pOptimizedClearValue,
                                                    ID3D12ProtectedResourceSession* pProtectedSession,
                                                    REFIID riid, void** ppvResource) override {
    if (HRESULT hr = injected("CreateReservedResource1")) return hr;
    return real_->CreateReservedResource1(pDesc, InitialState, pOptimizedClearValue, pProtectedSession, riid,
                                          ppvResource);
  }
  D3D12_RESOURCE_ALLOCATION_INFO STDMETHODCALLTYPE GetResourceAllocationInfo1(
      UINT visibleMask, UINT numResourceDescs, const D3D12_RESOURCE_DESC* pResourceDescs,
      D3D12_RESOURCE_ALLOCATION_INFO1* pResourceAllocationInfo1) override {
    return real_->GetResourceAllocationInfo1(visibleMask, numResourceDescs, pResourceDescs,
                                             pResourceAllocationInfo1);
  }
  HRESULT STDMETHODCALLTYPE CreateLifetimeTracker(ID3D12LifetimeOwner* pOwner, REFIID riid,
                                                  void** ppvTracker) override {
    if (HRESULT hr = injected("CreateLifetimeTracker")) return hr;
    return real_->CreateLifetimeTracker(pOwner, riid, ppvTracker);
  }
  // Forwarded for real, unlike a fault on GetDeviceRemovedReason: the underlying device is lost
  // for everyone who shares it, and heal cannot bring it back.
  void STDMETHODCALLTYPE RemoveDevice() override { real_->RemoveDevice(); }
  HRESULT STDMETHODCALLTYPE EnumerateMetaCommands(UINT* pNumMetaCommands,
                                                  D3D12_META_COMMAND_DESC* pDescs) override {
    // Callers commonly ask twice, first with null pDescs for the count and then for the
    // descriptions, and each call is counted. A skip of 1 lets the first count query through and
    // fails the call that fills the array.
    if (HRESULT hr = injected("EnumerateMetaCommands")) return hr;
    return real_->EnumerateMetaCommands(pNumMetaCommands, pDescs);
  }
  HRESULT STDMETHODCALLTYPE EnumerateMetaCommandParameters(
      REFGUID CommandId, D3D12_META_COMMAND_PARAMETER_STAGE Stage, UINT* pTotalStructureSizeInBytes,
      UINT* pParameterCount, D3D12_META_COMMAND_PARAMETER_DESC* pParameterDescs) override {
    if (HRESULT hr = injected("EnumerateMetaCommandParameters")) return hr;
    return real_->EnumerateMetaCommandParameters(CommandId, Stage, pTotalStructureSizeInBytes,
                                                 pParameterCount, pParameterDescs);
  }
  HRESULT STDMETHODCALLTYPE CreateMetaCommand(REFGUID CommandId, UINT NodeMask,
                                              const void* pCreationParametersData,
                                              SIZE_T CreationParametersDataSizeInBytes, REFIID riid,
                                              void** ppMetaCommand) override {
    if (HRESULT hr = injected("CreateMetaCommand")) return hr;
    return real_->CreateMetaCommand(CommandId, NodeMask, pCreationParametersData,
                                    CreationParametersDataSizeInBytes, riid, ppMetaCommand);
  }
  HRESULT STDMETHODCALLTYPE CreateStateObject(const D3D12_STATE_OBJECT_DESC* pDesc, REFIID riid,
                                              void** ppStateObject) override {
    if (HRESULT hr = injected("CreateStateObject")) return hr;
    return real_->CreateStateObject(pDesc, riid, ppStateObject);
  }
  void STDMETHODCALLTYPE GetRaytracingAccelerationStructurePrebuildInfo(
      const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS* pDesc,
      D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO* pInfo) override {
    // Returns void, so the sizes written to pInfo are always the real device's. Failures on the
    // ray tracing path can be injected where its buffers or state objects are created.
    real_->GetRaytracingAccelerationStructurePrebuildInfo(pDesc, pInfo);
  }
  D3D12_DRIVER_MATCHING_IDENTIFIER_STATUS STDMETHODCALLTYPE CheckDriverMatchingIdentifier(
      D3D12_SERIALIZED_DATA_TYPE SerializedDataType,
      const D3D12_SERIALIZED_DATA_DRIVER_MATCHING_IDENTIFIER* pIdentifierToCheck) override {
    // The status is an enum of its own and not an HRESULT, so the injected code has no place here.
    return real_->CheckDriverMatchingIdentifier(SerializedDataType, pIdentifierToCheck);
  }

 protected:
  // Released through Release, also for the devices derived to record calls.
  virtual ~FaultyDevice() { real_->Release(); }

 private:
  // One entry of the table: what to answer, and how many calls still go through before that.
  struct Fault {
    // Returned as it is. S_OK here would have no effect, since the callers of injected take it to
    // mean that there is no fault.
    HRESULT code;
    // Calls still to let through. It is counted down in place and stays at 0 once used up, which
    // is what makes the fault permanent; a negative value acts like 0.
    int skip;
  };
  // Decides the fate of one call and uses up one skip if there is any, so it must run exactly once
  // per device call. With {E_FAIL, 2} stored, the first call finds 2, leaves 1 and gets S_OK; the
  // second finds 1, leaves 0 and gets S_OK; the third and later ones find 0 and get E_FAIL.
  HRESULT injected(const char* method) {
    // Looking up and counting down happen under one lock, so threads calling the same method
    // cannot use the same skip twice. The lock is released on return, before the real device is
    // called, so a slow or blocking device call does not hold up the others.
    std::lock_guard lock(mutex_);
    // find and not operator[], which would add an empty entry for each method that is called
    // without a fault.
    auto it = faults_.find(method);
    if (it == faults_.end()) return S_OK;
    if (it->second.skip > 0) {
      --it->second.skip;
      return S_OK;
    }
    // The entry is left in place, so the same code is given again on the next call.
    return it->second.code;
  }

  // Must not be null, as the constructor already calls AddRef on it. It is never changed
  // afterwards, so it can be read without the lock.
  ID3D12Device5* real_;
  // Starts at 1 for the code that created the object, which therefore owes one Release without
  // having called AddRef.
  std::atomic<ULONG> refs_{1};
  // Guards faults_ only; the reference count is atomic and needs no lock.
  std::mutex mutex_;
  // Keyed by method name, with at most one fault per method. Empty at first, so a new wrapper
  // simply passes calls through.
  std::map<std::string, Fault> faults_;
};

}  // namespace zedx::testing
