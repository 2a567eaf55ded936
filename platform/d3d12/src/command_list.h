// Command allocators (which own the recordings) and graphics command lists.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "com_object.h"
#include "commands.h"
#include "interface_stubs.h"

namespace swd {

// Turns Direct3D 12 list calls into Recordings that a queue replays later. An allocator hands out
// a Recording and its epoch through begin(), an open list appends commands to it through record(),
// and once closed the list exposes recording, allocator and epoch to ExecuteCommandLists.
// Submitting and running are reported back to the allocator, which can then tell when a recording
// is no longer in use. The recordings belong to the allocator, so lists and queues hold a
// reference to it for as long as they use one.
class CommandAllocator final : public DeviceChild<D3D12CommandAllocatorStubs<ID3D12CommandAllocator>,
                                                  ID3D12Pageable, ID3D12CommandAllocator> {
 public:
  CommandAllocator(Device* device, D3D12_COMMAND_LIST_TYPE type) : DeviceChild(device), type(type) {}
  HRESULT STDMETHODCALLTYPE Reset() override;
  // A cleared recording for a list being reset onto this allocator, and the allocator's
  // epoch it belongs to (a Reset starts a new one).
  Recording* begin(uint64_t* epoch);
  // A recording of `epoch` handed to a queue, run by it, or left by its list: once it is
  // left and has run, its storage goes to the next begin() instead of a new recording.
  void submitted(Recording* r, uint64_t epoch);
  // Called on the queue thread after the run, or by ExecuteCommandLists when it drops a
  // submission, so each submitted() there is paired with one finished() of the same epoch. The
  // epoch is passed in because the allocator may have been reset since the recording was begun.
  void finished(Recording* r, uint64_t epoch);
  void superseded(Recording* r, uint64_t epoch);

  const D3D12_COMMAND_LIST_TYPE type;

 private:
  // Needed because queue threads report finished() while application threads begin and submit
  // recordings.
  std::mutex mutex_;
  // A deque keeps its elements in place when it grows at the end, unlike a vector; lists, queue
  // items and spare_ all hold plain pointers to recordings.
  std::deque<Recording> recordings_;
  size_t used_ = 0;
  uint64_t epoch_ = 0;
  std::vector<Recording*> spare_;  // of this epoch, no longer used
};

class CommandList final
    : public DeviceChild<D3D12GraphicsCommandList4Stubs<ID3D12GraphicsCommandList4>, ID3D12CommandList,
                         ID3D12GraphicsCommandList, ID3D12GraphicsCommandList1, ID3D12GraphicsCommandList2,
                         ID3D12GraphicsCommandList3, ID3D12GraphicsCommandList4> {
 public:
  // A new list is not open and has no recording, so record() drops commands and closed() returns
  // null until a recording is begun.
  CommandList(Device* device, D3D12_COMMAND_LIST_TYPE type) : DeviceChild(device), type_(type) {}
  ~CommandList() override;

  // The recording of the last Close, for ExecuteCommandLists; null while open.
  Recording* closed() const { return open_ ? nullptr : recording_; }
  bool open() const { return open_; }
  // Returned without an added reference; ExecuteCommandLists takes its own before it queues the
  // recording.
  CommandAllocator* allocator() const { return allocator_; }
  // Travels with the recording through the queue, so that submitted() and finished() name the same
  // epoch even if the list has moved on by then.
  uint64_t recordingEpoch() const { return epoch_; }

  D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() override { return type_; }
  HRESULT STDMETHODCALLTYPE Close() override;
  // May follow ExecuteCommandLists at once, before the queue has run the old recording: the queue
  // item holds the recording, allocator and epoch itself and never looks at the list again.
  HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initial) override;
  void STDMETHODCALLTYPE ClearState(ID3D12PipelineState* pipeline) override;
  // Both draw calls fit one DrawCmd: `indexed` tells them apart, and baseVertex matters only to
  // the indexed form.
  void STDMETHODCALLTYPE DrawInstanced(UINT count, UINT instances, UINT first, UINT firstInstance) override;
  void STDMETHODCALLTYPE DrawIndexedInstanced(UINT count, UINT instances, UINT first, INT baseVertex,
                                              UINT firstInstance) override;
  void STDMETHODCALLTYPE Dispatch(UINT x, UINT y, UINT z) override;
  void STDMETHODCALLTYPE CopyBufferRegion(ID3D12Resource* dst, UINT64 dstOffset, ID3D12Resource* src,
                                          UINT64 srcOffset, UINT64 bytes) override;
  // A null box means the whole source subresource. CopyTextureCmd keeps the box by value beside a
  // hasBox flag, since the caller's structs need not outlive the call.
  void STDMETHODCALLTYPE CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT x, UINT y, UINT z,
                                           const D3D12_TEXTURE_COPY_LOCATION* src,
                                           const D3D12_BOX* box) override;
  void STDMETHODCALLTYPE CopyResource(ID3D12Resource* dst, ID3D12Resource* src) override;
  void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY topology) override;
  void STDMETHODCALLTYPE RSSetViewports(UINT count, const D3D12_VIEWPORT* viewports) override;
  void STDMETHODCALLTYPE RSSetScissorRects(UINT count, const D3D12_RECT* rects) override;
  void STDMETHODCALLTYPE OMSetBlendFactor(const FLOAT factor[4]) override;
  // Records nothing; no command type carries a stencil reference.
  void STDMETHODCALLTYPE OMSetStencilRef(UINT) override {}
  void STDMETHODCALLTYPE SetPipelineState(ID3D12PipelineState* pipeline) override;
  // A BarrierCmd holds a single barrier by value, so several barriers cannot share one command.
  void STDMETHODCALLTYPE ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) override;
  // Nothing to record: a table is set by its GPU handle, and no command refers to a heap.
  void STDMETHODCALLTYPE SetDescriptorHeaps(UINT, ID3D12DescriptorHeap* const*) override {}
  // Must come before the compute root arguments, which are placed by the layout of the signature
  // set last.
  void STDMETHODCALLTYPE SetComputeRootSignature(ID3D12RootSignature* signature) override;
  void STDMETHODCALLTYPE SetGraphicsRootSignature(ID3D12RootSignature* signature) override;
  void STDMETHODCALLTYPE SetComputeRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) override;
  void STDMETHODCALLTYPE SetGraphicsRootDescriptorTable(UINT index,
                                                        D3D12_GPU_DESCRIPTOR_HANDLE base) override;
  // `offset` counts 32-bit values while setArgument takes bytes: offset 3 lies 12 bytes into the
  // parameter.
  void STDMETHODCALLTYPE SetComputeRoot32BitConstant(UINT index, UINT value, UINT offset) override;
  void STDMETHODCALLTYPE SetGraphicsRoot32BitConstant(UINT index, UINT value, UINT offset) override;
  // `count` is in 32-bit values too, so 2 covers an 8-byte struct.
  void STDMETHODCALLTYPE SetComputeRoot32BitConstants(UINT index, UINT count, const void* data,
                                                      UINT offset) override;
  void STDMETHODCALLTYPE SetGraphicsRoot32BitConstants(UINT index, UINT count, const void* data,
                                                       UINT offset) override;
  // A root view is a bare GPU address without size or format, which fits the one 64-bit value of
  // setRootView.
  void STDMETHODCALLTYPE SetComputeRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS va) override;
  void STDMETHODCALLTYPE SetGraphicsRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS va) override;
  void STDMETHODCALLTYPE SetComputeRootShaderResourceView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS va) override;
  void STDMETHODCALLTYPE SetGraphicsRootShaderResourceView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS va) override;
  void STDMETHODCALLTYPE SetComputeRootUnorderedAccessView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS va) override;
  void STDMETHODCALLTYPE SetGraphicsRootUnorderedAccessView(UINT index,
                                                            D3D12_GPU_VIRTUAL_ADDRESS va) override;
  void STDMETHODCALLTYPE IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view) override;
  void STDMETHODCALLTYPE IASetVertexBuffers(UINT start, UINT count,
                                            const D3D12_VERTEX_BUFFER_VIEW* views) override;
  // With singleRange, `targets` points to one handle and the others follow it in the heap;
  // otherwise it is an array of `count` handles. RenderTargetsCmd has room for 8 targets and holds
  // Descriptor values, not handles.
  void STDMETHODCALLTYPE OMSetRenderTargets(UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* targets,
                                            BOOL singleRange,
                                            const D3D12_CPU_DESCRIPTOR_HANDLE* depth) override;
  void STDMETHODCALLTYPE ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE view, D3D12_CLEAR_FLAGS flags,
                                               FLOAT depth, UINT8 stencil, UINT rectCount,
                                               const D3D12_RECT* rects) override;
  void STDMETHODCALLTYPE ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE view, const FLOAT color[4],
                                               UINT rectCount, const D3D12_RECT* rects) override;
  // The integer and float clears share ClearUavCmd, whose isFloat tells how its four 32-bit values
  // are to be read.
  void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(D3D12_GPU_DESCRIPTOR_HANDLE gpu,
                                                      D3D12_CPU_DESCRIPTOR_HANDLE cpu,
                                                      ID3D12Resource* resource, const UINT values[4],
                                                      UINT rectCount, const D3D12_RECT* rects) override;
  void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(D3D12_GPU_DESCRIPTOR_HANDLE gpu,
                                                       D3D12_CPU_DESCRIPTOR_HANDLE cpu,
                                                       ID3D12Resource* resource, const FLOAT values[4],
                                                       UINT rectCount, const D3D12_RECT* rects) override;
  // Doing nothing is valid here: a discard only allows the contents to become undefined.
  void STDMETHODCALLTYPE DiscardResource(ID3D12Resource*, const D3D12_DISCARD_REGION*) override {}
  void STDMETHODCALLTYPE BeginQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) override;
  // In D3D12 a timestamp has no begin and is taken by EndQuery alone.
  void STDMETHODCALLTYPE EndQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) override;
  // A D3D12 timestamp takes 8 bytes, so resolving 3 of them at offset 16 fills bytes 16 to 39.
  void STDMETHODCALLTYPE ResolveQueryData(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT start,
                                          UINT count, ID3D12Resource* dst, UINT64 offset) override;
  void STDMETHODCALLTYPE SetMarker(UINT, const void*, UINT) override {}
  void STDMETHODCALLTYPE BeginEvent(UINT, const void*, UINT) override {}
  void STDMETHODCALLTYPE EndEvent() override {}
  // The geometry descriptions are the caller's memory, so they go into the side store for the
  // replay; a build of no geometries is allowed.
  void STDMETHODCALLTYPE BuildRaytracingAccelerationStructure(
      const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC* desc, UINT postbuildCount,
      const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC* postbuild) override;
  void STDMETHODCALLTYPE EmitRaytracingAccelerationStructurePostbuildInfo(
      const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC* desc, UINT count,
      const D3D12_GPU_VIRTUAL_ADDRESS* sources) override;
  void STDMETHODCALLTYPE
  CopyRaytracingAccelerationStructure(D3D12_GPU_VIRTUAL_ADDRESS dst, D3D12_GPU_VIRTUAL_ADDRESS src,
                                      D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE mode) override;
  void STDMETHODCALLTYPE SetPipelineState1(ID3D12StateObject* pipeline) override;
  void STDMETHODCALLTYPE DispatchRays(const D3D12_DISPATCH_RAYS_DESC* desc) override;

 private:
  // The way into the recording for every command type: the variant takes on the alternative that
  // matches C.
  template <class C>
  void record(const C& c) {
    // Outside a recording the command is silently dropped, as recording_ may be null or already
    // submitted.
    if (open_) recording_->commands.emplace_back(c);
  }
  // The bytes go to the recording's side store, where each entry starts at a multiple of 8: after
  // one 4-byte constant the next starts at byte 8, from (4 + 7) & ~7.
  void setArgument(bool compute, UINT index, uint32_t offsetBytes, const void* data, uint32_t size);
  void setRootView(bool compute, UINT index, uint64_t value);
  // Keeps a clear's rectangles with the recording (none when `count` is 0).
  void storeRects(UINT count, const D3D12_RECT* rects, uint32_t* storedCount, uint32_t* at);

  D3D12_COMMAND_LIST_TYPE type_;
  bool open_ = false;
  // Owned by allocator_ and usable only until that allocator is reset.
  Recording* recording_ = nullptr;
  CommandAllocator* allocator_ = nullptr;  // held while open or closed
  uint64_t epoch_ = 0;                     // the allocator's, when recording_ was begun
  // The root signatures set so far, to place root arguments in their records.
  RootSignature* computeSignature_ = nullptr;
  // Compute and graphics root arguments are separate in D3D12, so setting one signature leaves the
  // other in force.
  RootSignature* graphicsSignature_ = nullptr;
  StateObject* rayPipeline_ = nullptr;  // the last SetPipelineState1's
};

}  // namespace swd
