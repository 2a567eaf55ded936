/*
 * Turns D3D12 command list calls into command structs appended to a Recording, which runs later.
 * `Reset` fetches a Recording from the CommandAllocator; after that, methods check their
 * arguments, copy caller-owned arrays with `store` and append a command. Calls that fail a check
 * are dropped, some with a log line. A root signature has to be set before its arguments, because
 * their places and sizes come from it. The allocator follows a Recording through submission,
 * completion and replacement, and an epoch number makes it ignore reports from before its own last
 * reset.
 */
#include "command_list.h"

#include "executor.h"
#include "log.h"
#include "objects.h"
#include "ray_dispatch.h"
#include "resource.h"
#include "root_signature.h"
#include "state_object.h"

namespace swd {

// Takes back all recordings at once, even those with submissions still counted, so their work must
// have completed first, as D3D12 demands.
HRESULT CommandAllocator::Reset() {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < used_; ++i) {
    recordings_[i].clear();
    recordings_[i].state = 0;
  }
  used_ = 0;
  // Reports carrying the old number are ignored from here on; they would otherwise change the
  // counts of recordings handed out anew.
  ++epoch_;
  // Spare recordings are among those now handed out again from index 0; keeping the list would
  // give one recording to two command lists.
  spare_.clear();
  return S_OK;
}

// Prefers a recording that has run and been replaced, then an unused one, and grows the pool last.
// The epoch returned has to accompany the recording in later calls.
Recording* CommandAllocator::begin(uint64_t* epoch) {
  std::lock_guard lock(mutex_);
  *epoch = epoch_;
  Recording* r;
  if (!spare_.empty()) {
    // Submitting between allocator resets (queries, uploads) reuses what ran already.
    r = spare_.back();
    spare_.pop_back();
  } else {
    // Lists and `spare_` keep pointers to earlier recordings, so the container must not move its
    // elements when it grows.
    if (used_ == recordings_.size()) recordings_.emplace_back();
    r = &recordings_[used_++];
  }
  r->clear();
  r->state = 0;
  return r;
}

// `state` counts unfinished submissions, with `kSuperseded` as a flag beside the count.
void CommandAllocator::submitted(Recording* r, uint64_t epoch) {
  std::lock_guard lock(mutex_);
  if (epoch == epoch_) ++r->state;
}

// Takes one submission off the count. After two submissions and a replacement the state is flag +
// 2; the first finish leaves flag + 1, the second the bare flag, and the recording becomes spare.
void CommandAllocator::finished(Recording* r, uint64_t epoch) {
  std::lock_guard lock(mutex_);
  if (epoch != epoch_ || (r->state & ~Recording::kSuperseded) == 0) return;
  if (--r->state == Recording::kSuperseded) spare_.push_back(r);
}

// Marks that the list has let go of the recording. With nothing pending it is spare at once;
// otherwise the last `finished` makes it so. A second call does nothing, which keeps it from
// entering `spare_` twice.
void CommandAllocator::superseded(Recording* r, uint64_t epoch) {
  std::lock_guard lock(mutex_);
  if (epoch != epoch_ || (r->state & Recording::kSuperseded)) return;
  r->state |= Recording::kSuperseded;
  if (r->state == Recording::kSuperseded) spare_.push_back(r);
}

CommandList::~CommandList() {
  if (allocator_) {
    // The recording may still be waiting to run, so it is only marked, and before the allocator's
    // reference is dropped.
    if (recording_) allocator_->superseded(recording_, epoch_);
    allocator_->Release();
  }
}

HRESULT CommandList::Close() {
  if (!open_) return E_FAIL;
  open_ = false;
  return S_OK;
}

// Starts a new recording and leaves the old one, possibly still pending, to its allocator. An open
// list is refused until `Close`.
HRESULT CommandList::Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initial) {
  if (!allocator) return E_INVALIDARG;
  if (open_) return E_FAIL;
  auto* a = static_cast<CommandAllocator*>(allocator);
  // Referenced before the old allocator is released, since both may be the same object.
  a->AddRef();
  if (allocator_) {
    // Needs the old `epoch_`, so it comes before `begin` overwrites it. With the same allocator
    // and nothing pending, `begin` can hand this very recording back.
    if (recording_) allocator_->superseded(recording_, epoch_);
    allocator_->Release();
  }
  allocator_ = a;
  recording_ = a->begin(&epoch_);
  open_ = true;
  // Signatures do not carry over: root arguments are dropped until one is set again.
  computeSignature_ = graphicsSignature_ = nullptr;
  rayPipeline_ = nullptr;
  if (initial) SetPipelineState(initial);
  return S_OK;
}

void CommandList::ClearState(ID3D12PipelineState* pipeline) {
  // A null pipeline is recorded here, whereas `SetPipelineState` ignores it.
  record(SetPipelineCmd{pipeline ? asPipeline(pipeline) : nullptr});
}

void CommandList::DrawInstanced(UINT count, UINT instances, UINT first, UINT firstInstance) {
  record(DrawCmd{count, instances, first, firstInstance, 0, false});
}

void CommandList::DrawIndexedInstanced(UINT count, UINT instances, UINT first, INT baseVertex,
                                       UINT firstInstance) {
  record(DrawCmd{count, instances, first, firstInstance, baseVertex, true});
}

void CommandList::Dispatch(UINT x, UINT y, UINT z) {
  record(DispatchCmd{x, y, z});
}

void CommandList::CopyBufferRegion(ID3D12Resource* dst, UINT64 dstOffset, ID3D12Resource* src,
                                   UINT64 srcOffset, UINT64 bytes) {
  if (!dst || !src) return;
  Resource* d = asResource(dst);
  Resource* s = asResource(src);
  // A range past the end is dropped whole, not clipped: 100 bytes at offset 200 of a 256-byte
  // buffer copy nothing.
  if (dstOffset + bytes > d->size() || srcOffset + bytes > s->size() || dstOffset + bytes < dstOffset) {
    log("CopyBufferRegion: range outside the buffers; dropped");
    return;
  }
  record(CopyBufferCmd{d, dstOffset, s, srcOffset, bytes});
  // A copy of this size asks for the workers to be woken ahead of its run.
  if (bytes >= kSplitCopyBytes) recording_->wakesWorkers = true;
}

void CommandList::CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT x, UINT y, UINT z,
                                    const D3D12_TEXTURE_COPY_LOCATION* src, const D3D12_BOX* box) {
  if (!dst || !src || !dst->pResource || !src->pResource) return;
  CopyTextureCmd c{*dst, *src, x, y, z, box != nullptr, box ? *box : D3D12_BOX{}};
  record(c);
}

void CommandList::CopyResource(ID3D12Resource* dst, ID3D12Resource* src) {
  if (!dst || !src) return;
  record(CopyResourceCmd{asResource(dst), asResource(src)});
  if (asResource(dst)->size() >= kSplitCopyBytes) recording_->wakesWorkers = true;
}

void CommandList::IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY topology) {
  record(TopologyCmd{topology});
}

void CommandList::RSSetViewports(UINT count, const D3D12_VIEWPORT* viewports) {
  // `store` writes into the recording before `record` is reached, so the list has to be open here.
  // 16 is D3D12's limit.
  if (!open_ || count > 16) return;
  record(ViewportsCmd{count, recording_->store(viewports, count * sizeof(D3D12_VIEWPORT))});
}

void CommandList::RSSetScissorRects(UINT count, const D3D12_RECT* rects) {
  if (!open_ || count > 16) return;
  record(ScissorsCmd{count, recording_->store(rects, count * sizeof(D3D12_RECT))});
}

void CommandList::OMSetBlendFactor(const FLOAT factor[4]) {
  BlendFactorCmd c{{1, 1, 1, 1}};
  if (factor) std::memcpy(c.factor, factor, sizeof c.factor);
  record(c);
}

void CommandList::SetPipelineState(ID3D12PipelineState* pipeline) {
  if (pipeline) record(SetPipelineCmd{asPipeline(pipeline)});
}

void CommandList::ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) {
  for (UINT i = 0; i < count; ++i) record(BarrierCmd{barriers[i]});
}

void CommandList::SetComputeRootSignature(ID3D12RootSignature* signature) {
  // Remembered as well as recorded, because `setArgument` looks up the layout while recording.
  computeSignature_ = signature ? asRootSignature(signature) : nullptr;
  record(SetRootSignatureCmd{true, computeSignature_});
}

void CommandList::SetGraphicsRootSignature(ID3D12RootSignature* signature) {
  graphicsSignature_ = signature ? asRootSignature(signature) : nullptr;
  record(SetRootSignatureCmd{false, graphicsSignature_});
}

// Common end of the root setters: turns a parameter index and a byte offset within it into a place
// in the signature's argument block, and stores the bytes with the recording.
void CommandList::setArgument(bool compute, UINT index, uint32_t offsetBytes, const void* data,
                              uint32_t size) {
  if (!open_) return;
  RootSignature* sig = compute ? computeSignature_ : graphicsSignature_;
  if (!sig || index >= sig->layout().parameters.size()) {
    log("root argument %u set without a root signature that has it; dropped", index);
    return;
  }
  const RootParameter& p = sig->layout().parameters[index];
  // Constants take 4 bytes each; a table handle or a root view address takes 8.
  uint32_t room = p.type == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS ? 4 * p.num32BitValues : 8;
  // Four constants have 16 bytes of room: two values at offset 2 end at 16 and fit; at offset 3
  // they end at 20 and the whole write is dropped.
  if (offsetBytes + size > room) {
    log("root argument %u written past its end; dropped", index);
    return;
  }
  record(SetRootArgumentCmd{compute, index, p.argumentOffset + offsetBytes, size,
                            recording_->store(data, size)});
}

// Tables and root views are both one 64-bit value. Passing the address of a parameter works
// because `store` copies the bytes.
void CommandList::setRootView(bool compute, UINT index, uint64_t value) {
  setArgument(compute, index, 0, &value, 8);
}

void CommandList::SetComputeRootDescriptorTable(UINT i, D3D12_GPU_DESCRIPTOR_HANDLE b) {
  setRootView(true, i, b.ptr);
}
void CommandList::SetGraphicsRootDescriptorTable(UINT i, D3D12_GPU_DESCRIPTOR_HANDLE b) {
  setRootView(false, i, b.ptr);
}
void CommandList::SetComputeRoot32BitConstant(UINT i, UINT v, UINT o) {
  // `o` counts 32-bit values, so o = 3 becomes byte offset 12.
  setArgument(true, i, 4 * o, &v, 4);
}
void CommandList::SetGraphicsRoot32BitConstant(UINT i, UINT v, UINT o) {
  setArgument(false, i, 4 * o, &v, 4);
}
void CommandList::SetComputeRoot32BitConstants(UINT i, UINT n, const void* d, UINT o) {
  setArgument(true, i, 4 * o, d, 4 * n);
}
void CommandList::SetGraphicsRoot32BitConstants(UINT i, UINT n, const void* d, UINT o) {
  setArgument(false, i, 4 * o, d, 4 * n);
}
void CommandList::SetComputeRootConstantBufferView(UINT i, D3D12_GPU_VIRTUAL_ADDRESS va) {
  setRootView(true, i, va);
}
void CommandList::SetGraphicsRootConstantBufferView(UINT i, D3D12_GPU_VIRTUAL_ADDRESS va) {
  setRootView(false, i, va);
}
void CommandList::SetComputeRootShaderResourceView(UINT i, D3D12_GPU_VIRTUAL_ADDRESS va) {
  setRootView(true, i, va);
}
void CommandList::SetGraphicsRootShaderResourceView(UINT i, D3D12_GPU_VIRTUAL_ADDRESS va) {
  setRootView(false, i, va);
}
void CommandList::SetComputeRootUnorderedAccessView(UINT i, D3D12_GPU_VIRTUAL_ADDRESS va) {
  setRootView(true, i, va);
}
void CommandList::SetGraphicsRootUnorderedAccessView(UINT i, D3D12_GPU_VIRTUAL_ADDRESS va) {
  setRootView(false, i, va);
}

void CommandList::IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view) {
  // A null view is recorded as a zeroed one.
  record(IndexBufferCmd{view ? *view : D3D12_INDEX_BUFFER_VIEW{}});
}

void CommandList::IASetVertexBuffers(UINT start, UINT count, const D3D12_VERTEX_BUFFER_VIEW* views) {
  if (!open_ || start + count > D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT) return;
  D3D12_VERTEX_BUFFER_VIEW copy[D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT];
  // Null `views` gives zeroed entries for the whole slot range.
  for (UINT i = 0; i < count; ++i) copy[i] = views ? views[i] : D3D12_VERTEX_BUFFER_VIEW{};
  record(VertexBuffersCmd{start, count, recording_->store(copy, count * sizeof(D3D12_VERTEX_BUFFER_VIEW))});
}

void CommandList::OMSetRenderTargets(UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* targets, BOOL singleRange,
                                     const D3D12_CPU_DESCRIPTOR_HANDLE* depth) {
  if (count > 8) return;
  // Views are copied now: the descriptors may be rewritten once the list is recorded.
  RenderTargetsCmd c{};
  c.count = count;
  for (UINT i = 0; i < count; ++i) {
    // With `singleRange` only targets[0] is read and the rest follow it in the descriptor heap;
    // otherwise there is one handle per target.
    const Descriptor* d = singleRange ? descriptorAt(targets[0]) + i : descriptorAt(targets[i]);
    c.targets[i] = *d;
  }
  // A handle of 0 counts as no depth target, like a null pointer.
  if (depth && depth->ptr) {
    c.hasDepth = true;
    c.depth = *descriptorAt(*depth);
  }
  record(c);
}

void CommandList::ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE view, D3D12_CLEAR_FLAGS flags,
                                        FLOAT depth, UINT8 stencil, UINT rectCount, const D3D12_RECT* rects) {
  if (!open_) return;
  // The view is copied by value, so its descriptor may be rewritten after this call. The two zeros
  // stay when no rectangles are given.
  ClearDepthCmd c{*descriptorAt(view), flags, depth, stencil, 0, 0};
  storeRects(rectCount, rects, &c.rectCount, &c.rects);
  record(c);
}

void CommandList::ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE view, const FLOAT color[4],
                                        UINT rectCount, const D3D12_RECT* rects) {
  if (!open_) return;
  ClearRenderTargetCmd c{*descriptorAt(view), {color[0], color[1], color[2], color[3]}, 0, 0};
  storeRects(rectCount, rects, &c.rectCount, &c.rects);
  record(c);
}

void CommandList::ClearUnorderedAccessViewUint(D3D12_GPU_DESCRIPTOR_HANDLE, D3D12_CPU_DESCRIPTOR_HANDLE cpu,
                                               ID3D12Resource*, const UINT values[4], UINT rectCount,
                                               const D3D12_RECT* rects) {
  if (!open_) return;
  // The view comes from the CPU handle alone; the GPU handle and the resource are not used.
  ClearUavCmd c{*descriptorAt(cpu), false, {values[0], values[1], values[2], values[3]}, 0, 0};
  storeRects(rectCount, rects, &c.rectCount, &c.rects);
  record(c);
}

void CommandList::ClearUnorderedAccessViewFloat(D3D12_GPU_DESCRIPTOR_HANDLE, D3D12_CPU_DESCRIPTOR_HANDLE cpu,
                                                ID3D12Resource*, const FLOAT values[4], UINT rectCount,
                                                const D3D12_RECT* rects) {
  if (!open_) return;
  ClearUavCmd c{*descriptorAt(cpu), true, {}, 0, 0};
  // The floats' bits go into the array that the integer clear fills with integers; the `true`
  // above tells them apart.
  std::memcpy(c.values, values, 16);
  storeRects(rectCount, rects, &c.rectCount, &c.rects);
  record(c);
}

// Without rectangles both outputs stay untouched, so callers set them to 0 beforehand.
void CommandList::storeRects(UINT count, const D3D12_RECT* rects, uint32_t* storedCount, uint32_t* at) {
  if (!count || !rects) return;
  *storedCount = count;
  *at = recording_->store(rects, count * sizeof(D3D12_RECT));
}

// Nothing to start: timestamps need only `EndQuery`, and other kinds count nothing.
void CommandList::BeginQuery(ID3D12QueryHeap*, D3D12_QUERY_TYPE, UINT) {}

void CommandList::EndQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) {
  auto* h = static_cast<QueryHeap*>(heap);
  if (!h || index >= h->desc.Count) return;
  // Other query kinds count nothing on this device; they resolve to zero.
  if (type == D3D12_QUERY_TYPE_TIMESTAMP) record(TimestampCmd{h, index});
}

void CommandList::ResolveQueryData(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE, UINT start, UINT count,
                                   ID3D12Resource* dst, UINT64 offset) {
  auto* h = static_cast<QueryHeap*>(heap);
  if (!h || !dst || start + count > h->desc.Count) return;
  Resource* d = asResource(dst);
  // A slot takes `slotWords` 64-bit words: 10 slots of one word need 80 bytes. The count is
  // widened first so the product is computed in 64 bits.
  uint64_t bytes = uint64_t(count) * QueryHeap::slotWords(h->desc.Type) * 8;
  if (offset + bytes > d->size()) {
    log("ResolveQueryData: destination too small; dropped");
    return;
  }
  record(ResolveQueryCmd{h, start, count, d, offset});
}

void CommandList::BuildRaytracingAccelerationStructure(
    const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC* desc, UINT postbuildCount,
    const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC* postbuild) {
  if (!desc || !open_) return;
  BuildStructureCmd c{*desc, 0, postbuildCount, 0};
  const auto& in = desc->Inputs;
  // A top-level build names its instances by GPU address, which the copied description already
  // holds; only geometry arrays need copying.
  if (in.Type == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL) {
    // The descriptions are the caller's memory: kept as an array with the recording.
    std::vector<D3D12_RAYTRACING_GEOMETRY_DESC> geometries(in.NumDescs);
    // An array and an array of pointers both end up as one flat array.
    for (UINT i = 0; i < in.NumDescs; ++i)
      geometries[i] =
          in.DescsLayout == D3D12_ELEMENTS_LAYOUT_ARRAY ? in.pGeometryDescs[i] : *in.ppGeometryDescs[i];
    c.geometries = recording_->store(geometries.data(), geometries.size() * sizeof(geometries[0]));
    // Cleared so that the recorded copy does not keep a pointer to memory the caller may free.
    c.desc.Inputs.pGeometryDescs = nullptr;
  }
  if (postbuildCount) c.postbuild = recording_->store(postbuild, postbuildCount * sizeof(*postbuild));
  record(c);
}

void CommandList::EmitRaytracingAccelerationStructurePostbuildInfo(
    const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC* desc, UINT count,
    const D3D12_GPU_VIRTUAL_ADDRESS* sources) {
  if (!desc || !open_ || !count) return;
  record(PostbuildInfoCmd{*desc, count, recording_->store(sources, count * sizeof(*sources))});
}

void CommandList::CopyRaytracingAccelerationStructure(
    D3D12_GPU_VIRTUAL_ADDRESS dst, D3D12_GPU_VIRTUAL_ADDRESS src,
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE mode) {
  record(CopyStructureCmd{dst, src, mode});
}

void CommandList::SetPipelineState1(ID3D12StateObject* pipeline) {
  if (!pipeline) return;
  // Kept for `DispatchRays`, which judges a dispatch by its program while recording.
  rayPipeline_ = asStateObject(pipeline);
  record(SetStateObjectCmd{rayPipeline_});
}

namespace {

// Whether a dispatch's program tells which of its rows have work, by what its ray-generation
// record names now. Those dispatches are often mostly or wholly empty (passes whose work an
// earlier one did): they wake the workers when they run and find work, not ahead of it. A
// record written only after this sees the old one; that costs the early wake-up at most.
bool rowsToldWhenRun(const StateObject* pipeline, const D3D12_DISPATCH_RAYS_DESC& desc) {
  const D3D12_GPU_VIRTUAL_ADDRESS_RANGE& record = desc.RayGenerationShaderRecord;
  // Without a pipeline or room for a full identifier there is nothing to look up; false lets the
  // caller ask for the early wake-up.
  if (!pipeline || !record.StartAddress || record.SizeInBytes < D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES)
    return false;
  // A GPU virtual address serves as a host pointer here, so the shader table is read directly
  // while recording.
  const ExportRecord* exp = pipeline->resolve(reinterpret_cast<const void*>(record.StartAddress));
  return exp && takesWorkRows(*exp, desc.Width, desc.Depth);
}

}  // namespace

void CommandList::DispatchRays(const D3D12_DISPATCH_RAYS_DESC* desc) {
  if (!desc || !open_) return;
  record(DispatchRaysCmd{*desc});
  // Asks for the early wake-up only if there are several rays and the program does not tell its
  // rows at run time.
  if (tracesSeveralRays(*desc) && !rowsToldWhenRun(rayPipeline_, *desc)) recording_->wakesWorkers = true;
}

}  // namespace swd
