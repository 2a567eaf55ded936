/*
 * Implements the device object of a Direct3D 12 layer whose device memory is reached through plain
 * pointers. D3D12CreateDevice finds or makes the one device of an adapter under the adapter's
 * deviceMutex, which the last Release takes too. The creation methods check their arguments, build
 * an object that belongs to this device and leave the requested interface to handOut. View methods
 * return no error: they describe a resource in a Descriptor, clamped to what the resource holds,
 * and write it to the given slot. Worker threads start at the first call of pool(); allocations
 * use them only if they already run.
 */
#include "device.h"

#include <cstdlib>
#include <cstring>

#include <swd/bytecode.h>

#include "acceleration.h"
#include "adapter.h"
#include "command_list.h"
#include "command_queue.h"
#include "format.h"
#include "handles.h"
#include "layout.h"
#include "log.h"
#include "objects.h"
#include "resource.h"
#include "root_signature.h"
#include "state_object.h"
#include "worker_pool.h"

namespace swd {
namespace {
// Read once, when the statics are initialised, and only the exact text "1" turns it on. The first
// getenv guards strcmp against a null pointer.
std::atomic<bool> g_debug{std::getenv("SWD_DEBUG") && std::strcmp(std::getenv("SWD_DEBUG"), "1") == 0};
}

// Relaxed order is enough because the flag stands alone: no other data is published through it.
bool debugLayerEnabled() {
  return g_debug.load(std::memory_order_relaxed);
}
void enableDebugLayer() {
  g_debug = true;
}

void retainDevice(Device* device) {
  device->AddRef();
}
void releaseDevice(Device* device) {
  device->Release();
}
HRESULT queryDevice(Device* device, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  return device->QueryInterface(riid, out);
}

Device::Device(AdapterRecord* adapter) : adapter_(adapter) {}
Device::~Device() = default;

// Takes a reference only if the device still has one. A failed exchange reloads n, so the loop
// sees a count that has dropped to zero meanwhile and gives up instead of reviving a device that
// is about to be deleted. The caller must hold deviceMutex, which keeps the object in memory
// during the call.
bool Device::tryAddRef() {
  ULONG n = refs_.load();
  while (n != 0)
    if (refs_.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

// Whoever brings the count to zero deletes the device, but first takes it out of the adapter
// record, so that D3D12CreateDevice cannot find a pointer to freed memory.
ULONG Device::Release() {
  ULONG left = --refs_;
  if (left == 0) {
    {
      std::lock_guard lock(adapter_->deviceMutex);
      // Between the count reaching zero and this lock, another thread may have failed in tryAddRef
      // and stored a new device in the record. The comparison keeps that one in place.
      if (adapter_->device == this) adapter_->device = nullptr;
    }
    // The lock has to end before this line, since the mutex is reached through a member of the
    // object. After it only the local count may be used.
    delete this;
  }
  return left;
}

// Null until pool() has run once. createResource and CreateHeap pass the result on as it is, so
// creating memory never starts threads by itself.
WorkerPool* Device::startedPool() {
  std::lock_guard lock(poolMutex_);
  return pool_.get();
}

// Creates the workers on first use, under the lock, so that threads calling at the same time share
// one pool. The thread count is settled then; later changes to the environment have no effect.
WorkerPool& Device::pool() {
  std::lock_guard lock(poolMutex_);
  if (!pool_) {
    // SWD_THREADS=N: the queue's own thread and N - 1 workers; unset or 0: one per core it may use.
    uint32_t workers = WorkerPool::perCoreThreads();
    if (const char* v = std::getenv("SWD_THREADS")) {
      char* end = nullptr;
      unsigned long n = std::strtoul(v, &end, 10);
      // The text must be a number to its last character, or the per-core default stays.
      // SWD_THREADS=8 gives 7 workers, 1 gives none, and 5000 is cut to 1024, which gives 1023.
      if (end != v && *end == 0 && n >= 1) workers = uint32_t(std::min<unsigned long>(n, 1024) - 1);
    }
    pool_ = std::make_unique<WorkerPool>(workers);
  }
  return *pool_;
}

HRESULT Device::CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid, void** out) {
  if (!desc || !out) return E_INVALIDARG;
  *out = nullptr;
  return handOut(new CommandQueue(this, *desc), riid, out);
}

HRESULT Device::CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  return handOut(new CommandAllocator(this, type), riid, out);
}

HRESULT Device::CreateCommandList(UINT, D3D12_COMMAND_LIST_TYPE type, ID3D12CommandAllocator* allocator,
                                  ID3D12PipelineState* initial, REFIID riid, void** out) {
  if (!out || !allocator) return E_INVALIDARG;
  *out = nullptr;
  auto* list = new CommandList(this, type);
  list->Reset(allocator, initial);  // a new list starts open
  return handOut(list, riid, out);
}

// Takes no allocator and does not call Reset, so unlike CreateCommandList it hands out a list that
// is not open. The application has to Reset it with an allocator before recording.
HRESULT Device::CreateCommandList1(UINT, D3D12_COMMAND_LIST_TYPE type, D3D12_COMMAND_LIST_FLAGS, REFIID riid,
                                   void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  return handOut(new CommandList(this, type), riid, out);
}

namespace {

// Finds the entry point that a library names as its own and accepts it only if it has a function
// and one of the given kinds; every other outcome is null. The pipeline states keep the returned
// pointer, so the entry must stay valid for as long as they are in use.
const ShaderEntry* entryOf(const D3D12_SHADER_BYTECODE& code, std::initializer_list<ShaderKind> kinds) {
  const ShaderLibrary* lib = shaderLibrary(code.pShaderBytecode, code.BytecodeLength);
  if (!lib) return nullptr;
  const ShaderEntry* e = findEntry(*lib, lib->entryPoint);
  if (!e || !e->function) return nullptr;
  for (ShaderKind k : kinds)
    if (e->kind == k) return e;
  return nullptr;
}

}  // namespace

HRESULT Device::CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc, REFIID riid,
                                           void** out) {
  if (!desc || !out) return E_INVALIDARG;
  *out = nullptr;
  const ShaderEntry* cs = entryOf(desc->CS, {ShaderKind::Compute, ShaderKind::ComputeGroup});
  if (!cs) {
    log("CreateComputePipelineState: the shader is not a compute entry of a shader library");
    return E_INVALIDARG;
  }
  if (!desc->pRootSignature) {
    log("CreateComputePipelineState: a root signature is required");
    return E_INVALIDARG;
  }
  auto* p = new PipelineState(this);
  p->compute = true;
  p->cs = cs;
  p->rootSignature = asRootSignature(desc->pRootSignature);
  // The pipeline state holds a bare pointer, so it needs a reference of its own: the application
  // may release the root signature as soon as this call returns.
  p->rootSignature->AddRef();
  return handOut(p, riid, out);
}

// Checks everything that needs no pipeline object first, so those errors can simply return. Once p
// exists, an error path has to release it.
HRESULT Device::CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, REFIID riid,
                                            void** out) {
  if (!desc || !out) return E_INVALIDARG;
  *out = nullptr;
  const ShaderEntry* vs = entryOf(desc->VS, {ShaderKind::Vertex});
  // A missing pixel shader is allowed and leaves ps null. The condition below tells that apart
  // from bytecode that was given but could not be resolved.
  const ShaderEntry* ps = desc->PS.pShaderBytecode ? entryOf(desc->PS, {ShaderKind::Pixel}) : nullptr;
  if (!vs || (desc->PS.pShaderBytecode && !ps)) {
    log("CreateGraphicsPipelineState: the shaders are not vertex and pixel entries of a shader library");
    return E_INVALIDARG;
  }
  if (!desc->pRootSignature || desc->NumRenderTargets > 8 || vs->ioCount > kMaxVaryings) return E_INVALIDARG;
  // Matching is by count: the pixel shader may read fewer varyings than the vertex shader writes,
  // but not more, as the extra ones would have no source.
  if (ps && ps->ioCount > vs->ioCount) {
    log("CreateGraphicsPipelineState: the pixel shader reads more varyings than the vertex shader writes");
    return E_INVALIDARG;
  }
  auto* p = new PipelineState(this);
  p->vs = vs;
  p->ps = ps;
  p->rootSignature = asRootSignature(desc->pRootSignature);
  p->rootSignature->AddRef();
  for (UINT i = 0; i < desc->InputLayout.NumElements; ++i) {
    const D3D12_INPUT_ELEMENT_DESC& e = desc->InputLayout.pInputElementDescs[i];
    p->inputLayout.push_back(
        {e.SemanticName ? e.SemanticName : "", e.SemanticIndex, e.Format, e.InputSlot, e.AlignedByteOffset,
         e.InputSlotClass == D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA, e.InstanceDataStepRate});
  }
  // Appended elements follow the previous element of the same slot.
  uint32_t next[D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
  for (InputElement& e : p->inputLayout) {
    // The slot has to be checked before it indexes next. An unknown format is refused here too,
    // because its size is needed for the offset of the element after it.
    if (e.slot >= D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT || !formatInfo(e.format)) {
      p->Release();
      return E_INVALIDARG;
    }
    // In one slot, an R32G32B32_FLOAT at offset 0 moves next to 12, so an appended R32G32_FLOAT
    // lands at 12 and moves it on to 20. Explicit offsets move it as well, and each slot counts
    // for itself.
    if (e.offset == D3D12_APPEND_ALIGNED_ELEMENT) e.offset = next[e.slot];
    next[e.slot] = e.offset + formatSize(e.format);
  }
  p->blend = desc->BlendState;
  p->rasterizer = desc->RasterizerState;
  p->depthStencil = desc->DepthStencilState;
  p->topologyType = desc->PrimitiveTopologyType;
  p->renderTargetCount = desc->NumRenderTargets;
  // Copies the full array whatever NumRenderTargets says; renderTargetCount tells how many of the
  // entries count.
  std::memcpy(p->rtvFormats, desc->RTVFormats, sizeof p->rtvFormats);
  p->dsvFormat = desc->DSVFormat;
  p->sampleMask = desc->SampleMask;
  return handOut(p, riid, out);
}

// Answers in two ways. Structures that are pure output are built locally and copied out by fill;
// those that carry a question from the caller are read and changed in place. Both require the
// exact size of the structure, so a caller with another layout gets E_INVALIDARG and no partial
// write.
HRESULT Device::CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) {
  if (!data) return E_INVALIDARG;
  auto fill = [&](auto value) {
    if (size != sizeof(value)) return E_INVALIDARG;
    std::memcpy(data, &value, sizeof value);
    return S_OK;
  };
  switch (feature) {
    case D3D12_FEATURE_D3D12_OPTIONS: {
      // Zero initialisation makes each capability that is not set below read as absent, so a new
      // one must be switched on explicitly.
      D3D12_FEATURE_DATA_D3D12_OPTIONS o{};
      o.ResourceBindingTier = D3D12_RESOURCE_BINDING_TIER_3;
      o.TiledResourcesTier = D3D12_TILED_RESOURCES_TIER_NOT_SUPPORTED;
      o.ResourceHeapTier = D3D12_RESOURCE_HEAP_TIER_2;
      o.TypedUAVLoadAdditionalFormats = TRUE;
      o.CrossNodeSharingTier = D3D12_CROSS_NODE_SHARING_TIER_NOT_SUPPORTED;
      o.CrossAdapterRowMajorTextureSupported = TRUE;
      o.MaxGPUVirtualAddressBitsPerResource = 40;
      return fill(o);
    }
    case D3D12_FEATURE_D3D12_OPTIONS1: {
      D3D12_FEATURE_DATA_D3D12_OPTIONS1 o{};
      o.WaveOps = FALSE;
      o.Int64ShaderOps = TRUE;
      return fill(o);
    }
    case D3D12_FEATURE_D3D12_OPTIONS5: {
      D3D12_FEATURE_DATA_D3D12_OPTIONS5 o{};
      o.RenderPassesTier = D3D12_RENDER_PASS_TIER_0;
      // The device is built for ray tracing; its pipeline comes with the ray-tracing layer.
      o.RaytracingTier = D3D12_RAYTRACING_TIER_1_0;
      return fill(o);
    }
    case D3D12_FEATURE_ARCHITECTURE: {
      auto* a = static_cast<D3D12_FEATURE_DATA_ARCHITECTURE*>(data);
      // Only node 0 exists. NodeIndex is an input, which is why this case does not go through
      // fill.
      if (size != sizeof *a || a->NodeIndex != 0) return E_INVALIDARG;
      a->TileBasedRenderer = FALSE;
      // Tells applications that CPU and GPU share one coherent memory, in line with the L0 pool
      // that GetCustomHeapProperties reports for every heap type.
      a->UMA = TRUE;
      a->CacheCoherentUMA = TRUE;
      return S_OK;
    }
    case D3D12_FEATURE_ARCHITECTURE1: {
      auto* a = static_cast<D3D12_FEATURE_DATA_ARCHITECTURE1*>(data);
      if (size != sizeof *a || a->NodeIndex != 0) return E_INVALIDARG;
      a->TileBasedRenderer = FALSE;
      a->UMA = TRUE;
      a->CacheCoherentUMA = TRUE;
      a->IsolatedMMU = FALSE;
      return S_OK;
    }
    case D3D12_FEATURE_FEATURE_LEVELS: {
      auto* f = static_cast<D3D12_FEATURE_DATA_FEATURE_LEVELS*>(data);
      if (size != sizeof *f) return E_INVALIDARG;
      // Starts at the lowest level and rises to the highest requested one that does not exceed
      // 12_1. A request for 12_2, 12_0 and 11_1 gives 12_0. The ceiling matches the check in
      // D3D12CreateDevice, and the two should change together.
      f->MaxSupportedFeatureLevel = D3D_FEATURE_LEVEL_11_0;
      for (UINT i = 0; i < f->NumFeatureLevels; ++i)
        if (f->pFeatureLevelsRequested[i] <= D3D_FEATURE_LEVEL_12_1 &&
            f->pFeatureLevelsRequested[i] > f->MaxSupportedFeatureLevel)
          f->MaxSupportedFeatureLevel = f->pFeatureLevelsRequested[i];
      return S_OK;
    }
    case D3D12_FEATURE_SHADER_MODEL: {
      auto* s = static_cast<D3D12_FEATURE_DATA_SHADER_MODEL*>(data);
      if (size != sizeof *s) return E_INVALIDARG;
      // The field holds the highest model the caller knows on entry and the answer on return,
      // hence the minimum: 6_6 becomes 6_5, while 6_0 stays. The root signature version below
      // works the same way.
      s->HighestShaderModel = std::min(s->HighestShaderModel, D3D_SHADER_MODEL_6_5);
      return S_OK;
    }
    case D3D12_FEATURE_ROOT_SIGNATURE: {
      auto* r = static_cast<D3D12_FEATURE_DATA_ROOT_SIGNATURE*>(data);
      if (size != sizeof *r) return E_INVALIDARG;
      r->HighestVersion = std::min(r->HighestVersion, D3D_ROOT_SIGNATURE_VERSION_1_1);
      return S_OK;
    }
    case D3D12_FEATURE_GPU_VIRTUAL_ADDRESS_SUPPORT: {
      D3D12_FEATURE_DATA_GPU_VIRTUAL_ADDRESS_SUPPORT g{48, 48};
      return fill(g);
    }
    case D3D12_FEATURE_FORMAT_SUPPORT: {
      auto* f = static_cast<D3D12_FEATURE_DATA_FORMAT_SUPPORT*>(data);
      if (size != sizeof *f) return E_INVALIDARG;
      // An unknown format clears both masks as well as failing, so a caller that looks only at the
      // masks still sees no support.
      if (!formatInfo(f->Format)) {
        f->Support1 = D3D12_FORMAT_SUPPORT1_NONE;
        f->Support2 = D3D12_FORMAT_SUPPORT2_NONE;
        return E_FAIL;
      }
      // Every known format reports the same set, so formatInfo alone decides what counts as
      // supported.
      f->Support1 = D3D12_FORMAT_SUPPORT1(
          D3D12_FORMAT_SUPPORT1_BUFFER | D3D12_FORMAT_SUPPORT1_TEXTURE1D | D3D12_FORMAT_SUPPORT1_TEXTURE2D |
          D3D12_FORMAT_SUPPORT1_TEXTURE3D | D3D12_FORMAT_SUPPORT1_SHADER_LOAD |
          D3D12_FORMAT_SUPPORT1_SHADER_SAMPLE | D3D12_FORMAT_SUPPORT1_RENDER_TARGET |
          D3D12_FORMAT_SUPPORT1_BLENDABLE | D3D12_FORMAT_SUPPORT1_TYPED_UNORDERED_ACCESS_VIEW |
          D3D12_FORMAT_SUPPORT1_IA_VERTEX_BUFFER);
      f->Support2 =
          D3D12_FORMAT_SUPPORT2(D3D12_FORMAT_SUPPORT2_UAV_TYPED_LOAD | D3D12_FORMAT_SUPPORT2_UAV_TYPED_STORE);
      return S_OK;
    }
    case D3D12_FEATURE_FORMAT_INFO: {
      auto* f = static_cast<D3D12_FEATURE_DATA_FORMAT_INFO*>(data);
      if (size != sizeof *f) return E_INVALIDARG;
      if (!formatInfo(f->Format)) return E_INVALIDARG;
      f->PlaneCount = 1;
      return S_OK;
    }
    case D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS: {
      auto* m = static_cast<D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS*>(data);
      if (size != sizeof *m) return E_INVALIDARG;
      // A quality count of zero is how Direct3D says that a sample count is unavailable, so this
      // rules out everything but single sampling.
      m->NumQualityLevels = m->SampleCount == 1 ? 1 : 0;
      return S_OK;
    }
    default:
      // Turns E_NOTIMPL into E_INVALIDARG, the answer Direct3D gives for a feature it does not
      // know. If notImplemented returns anything else, the caller gets S_OK; data is not written
      // here in either case.
      return notImplemented("ID3D12Device::CheckFeatureSupport(other feature)") == E_NOTIMPL ? E_INVALIDARG
                                                                                             : S_OK;
  }
}

HRESULT Device::CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID riid, void** out) {
  if (!desc || !out) return E_INVALIDARG;
  *out = nullptr;
  // Refuses an empty heap and more than 2,097,152 descriptors before anything is allocated.
  if (desc->NumDescriptors == 0 || desc->NumDescriptors > (1u << 21)) return E_INVALIDARG;
  return handOut(new DescriptorHeap(this, *desc), riid, out);
}

// One size serves all heap types, since each view and sampler is stored as the same Descriptor
// structure. Applications step handles by this size while the copy methods below step by whole
// Descriptor objects, so the two must agree.
UINT Device::GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE) {
  return kDescriptorSize;
}

HRESULT Device::CreateRootSignature(UINT, const void* blob, SIZE_T size, REFIID riid, void** out) {
  if (!blob || !out) return E_INVALIDARG;
  *out = nullptr;
  RootLayout layout;
  if (!parseRootSignature(blob, size, &layout)) {
    log("CreateRootSignature: the blob is not a serialised root signature");
    return E_INVALIDARG;
  }
  return handOut(new RootSignature(this, std::move(layout)), riid, out);
}

namespace {

// Clamps a view to the mips and slices that exist, with UINT32_MAX meaning all that remain. In a
// texture of 5 mips, mip 3 with a count of 4 gives 2 mips, and a first mip of 9 falls back to the
// last one. The resource must have at least one mip and one slice, or the subtractions wrap.
void textureRange(Descriptor& d, Resource* r, uint32_t mip, uint32_t mips, uint32_t slice, uint32_t slices) {
  const D3D12_RESOURCE_DESC& rd = r->desc();
  // For a 3D texture DepthOrArraySize is the depth, not a number of slices, so it counts as a
  // single slice.
  uint32_t total = rd.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1 : rd.DepthOrArraySize;
  // Points at the start of the resource, not at the chosen mip; the subresource table goes along
  // with it to locate the rest. No reference is taken here, so the resource has to outlive the use
  // of the view.
  d.data = r->data();
  d.subresources = r->subresources().data();
  d.resourceMips = rd.MipLevels;
  d.firstMip = std::min<uint32_t>(mip, rd.MipLevels - 1);
  d.mipCount =
      mips == UINT32_MAX ? rd.MipLevels - d.firstMip : std::min<uint32_t>(mips, rd.MipLevels - d.firstMip);
  d.firstSlice = std::min(slice, total - 1);
  d.sliceCount = slices == UINT32_MAX ? total - d.firstSlice : std::min(slices, total - d.firstSlice);
}

// Cuts a range of elements to the buffer. With 100 bytes, a stride of 16, first 5 and count 10,
// the view begins at byte 80 and keeps one element, as only 20 bytes are left. A range that starts
// at or past the end gets a count of zero.
void bufferRange(Descriptor& d, Resource* r, uint64_t first, uint64_t count, uint32_t stride) {
  d.dimension = ViewDimension::Buffer;
  // A stride of zero would divide by zero below, so it becomes one byte.
  d.stride = stride ? stride : 1;
  uint64_t begin = std::min(r->size(), first * d.stride);
  d.data = r->data() + begin;
  d.count = std::min(count, (r->size() - begin) / d.stride);
}

// Chooses the view dimension when the application gives none. An array of one slice counts as a
// plain texture.
ViewDimension dimensionOf(const D3D12_RESOURCE_DESC& rd) {
  switch (rd.Dimension) {
    case D3D12_RESOURCE_DIMENSION_TEXTURE1D:
      return rd.DepthOrArraySize > 1 ? ViewDimension::Texture1DArray : ViewDimension::Texture1D;
    case D3D12_RESOURCE_DIMENSION_TEXTURE3D:
      return ViewDimension::Texture3D;
    case D3D12_RESOURCE_DIMENSION_BUFFER:
      return ViewDimension::Buffer;
    default:
      return rd.DepthOrArraySize > 1 ? ViewDimension::Texture2DArray : ViewDimension::Texture2D;
  }
}

}  // namespace

void Device::CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC* desc,
                                      D3D12_CPU_DESCRIPTOR_HANDLE dst) {
  Descriptor d{};
  d.kind = DescriptorKind::Cbv;
  d.dimension = ViewDimension::Buffer;
  // Without a description the slot still gets a constant buffer view, but one with no address and
  // no size set.
  if (desc) {
    // The GPU virtual address is used directly as a pointer. The view is not tied to a resource
    // object, so nothing here can check the address or the size against one.
    d.data = reinterpret_cast<uint8_t*>(desc->BufferLocation);
    d.stride = 1;
    d.count = desc->SizeInBytes;
  }
  writeDescriptor(descriptorAt(dst), d);
}

void Device::CreateShaderResourceView(ID3D12Resource* resource, const D3D12_SHADER_RESOURCE_VIEW_DESC* desc,
                                      D3D12_CPU_DESCRIPTOR_HANDLE dst) {
  Descriptor d{};
  d.kind = DescriptorKind::Srv;
  Resource* r = resource ? asResource(resource) : nullptr;
  d.resource = r;
  // This has to come before the test for a null resource: an acceleration structure is named by
  // the address in the description, and the resource argument is null for such views.
  if (desc && desc->ViewDimension == D3D12_SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE) {
    d.dimension = ViewDimension::AccelerationStructure;
    d.data = reinterpret_cast<uint8_t*>(desc->RaytracingAccelerationStructure.Location);
    writeDescriptor(descriptorAt(dst), d);
    return;
  }
  if (!r) {  // a null view reads zero
    writeDescriptor(descriptorAt(dst), d);
    return;
  }
  const D3D12_RESOURCE_DESC& rd = r->desc();
  // An unknown format in the description means the format of the resource, as with structured
  // buffers. A typed view replaces it.
  d.format = desc && desc->Format != DXGI_FORMAT_UNKNOWN ? desc->Format : rd.Format;
  if (!desc) {
    // A buffer alone does not tell how large its elements are, so the slot gets the kind, the
    // resource and the format but no range.
    if (r->isBuffer()) {
      writeDescriptor(descriptorAt(dst), d);
      return;
    }
    d.dimension = dimensionOf(rd);
    textureRange(d, r, 0, UINT32_MAX, 0, UINT32_MAX);
    writeDescriptor(descriptorAt(dst), d);
    return;
  }
  switch (desc->ViewDimension) {
    case D3D12_SRV_DIMENSION_BUFFER: {
      const D3D12_BUFFER_SRV& b = desc->Buffer;
      // The stride comes from the structure size if there is one, else four bytes for a raw view,
      // else the size of the typed format, such as 16 for R32G32B32A32_FLOAT. FirstElement and
      // NumElements count in this unit.
      uint32_t stride = b.StructureByteStride                   ? b.StructureByteStride
                        : (b.Flags & D3D12_BUFFER_SRV_FLAG_RAW) ? 4
                                                                : formatSize(desc->Format);
      bufferRange(d, r, b.FirstElement, b.NumElements, stride);
      break;
    }
    case D3D12_SRV_DIMENSION_TEXTURE1D:
      d.dimension = ViewDimension::Texture1D;
      // Views that are not arrays are pinned to slice 0, even when the texture has more.
      textureRange(d, r, desc->Texture1D.MostDetailedMip, desc->Texture1D.MipLevels, 0, 1);
      break;
    case D3D12_SRV_DIMENSION_TEXTURE1DARRAY:
      d.dimension = ViewDimension::Texture1DArray;
      textureRange(d, r, desc->Texture1DArray.MostDetailedMip, desc->Texture1DArray.MipLevels,
                   desc->Texture1DArray.FirstArraySlice, desc->Texture1DArray.ArraySize);
      break;
    case D3D12_SRV_DIMENSION_TEXTURE2D:
      d.dimension = ViewDimension::Texture2D;
      textureRange(d, r, desc->Texture2D.MostDetailedMip, desc->Texture2D.MipLevels, 0, 1);
      break;
    case D3D12_SRV_DIMENSION_TEXTURE2DARRAY:
      d.dimension = ViewDimension::Texture2DArray;
      textureRange(d, r, desc->Texture2DArray.MostDetailedMip, desc->Texture2DArray.MipLevels,
                   desc->Texture2DArray.FirstArraySlice, desc->Texture2DArray.ArraySize);
      break;
    case D3D12_SRV_DIMENSION_TEXTURE3D:
      d.dimension = ViewDimension::Texture3D;
      textureRange(d, r, desc->Texture3D.MostDetailedMip, desc->Texture3D.MipLevels, 0, 1);
      break;
    case D3D12_SRV_DIMENSION_TEXTURECUBE:
      d.dimension = ViewDimension::TextureCube;
      // The six faces of a cube are the first six array slices.
      textureRange(d, r, desc->TextureCube.MostDetailedMip, desc->TextureCube.MipLevels, 0, 6);
      break;
    default:
      // The slot is written all the same, so it no longer holds its previous view, but it has no
      // data pointer to read through.
      notImplemented("ID3D12Device::CreateShaderResourceView(dimension)");
      break;
  }
  writeDescriptor(descriptorAt(dst), d);
}

void Device::CreateUnorderedAccessView(ID3D12Resource* resource, ID3D12Resource* counter,
                                       const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc,
                                       D3D12_CPU_DESCRIPTOR_HANDLE dst) {
  Descriptor d{};
  d.kind = DescriptorKind::Uav;
  Resource* r = resource ? asResource(resource) : nullptr;
  d.resource = r;
  if (!r) {
    writeDescriptor(descriptorAt(dst), d);
    return;
  }
  const D3D12_RESOURCE_DESC& rd = r->desc();
  d.format = desc && desc->Format != DXGI_FORMAT_UNKNOWN ? desc->Format : rd.Format;
  if (!desc) {
    if (!r->isBuffer()) {
      d.dimension = dimensionOf(rd);
      // An unordered access view reaches a single mip, so the default is mip 0 with all its
      // slices, where the default shader resource view takes all mips.
      textureRange(d, r, 0, 1, 0, UINT32_MAX);
    }
    writeDescriptor(descriptorAt(dst), d);
    return;
  }
  switch (desc->ViewDimension) {
    case D3D12_UAV_DIMENSION_BUFFER: {
      const D3D12_BUFFER_UAV& b = desc->Buffer;
      uint32_t stride = b.StructureByteStride                   ? b.StructureByteStride
                        : (b.Flags & D3D12_BUFFER_UAV_FLAG_RAW) ? 4
                                                                : formatSize(desc->Format);
      bufferRange(d, r, b.FirstElement, b.NumElements, stride);
      // The counter is attached only if its four bytes lie inside the counter buffer; in a buffer
      // of 64 bytes the last usable offset is 60. Otherwise the view is written without one.
      if (counter && b.CounterOffsetInBytes + 4 <= asResource(counter)->size())
        d.counter = reinterpret_cast<uint32_t*>(asResource(counter)->data() + b.CounterOffsetInBytes);
      break;
    }
    case D3D12_UAV_DIMENSION_TEXTURE1D:
      d.dimension = ViewDimension::Texture1D;
      textureRange(d, r, desc->Texture1D.MipSlice, 1, 0, 1);
      break;
    case D3D12_UAV_DIMENSION_TEXTURE2D:
      d.dimension = ViewDimension::Texture2D;
      textureRange(d, r, desc->Texture2D.MipSlice, 1, 0, 1);
      break;
    case D3D12_UAV_DIMENSION_TEXTURE2DARRAY:
      d.dimension = ViewDimension::Texture2DArray;
      textureRange(d, r, desc->Texture2DArray.MipSlice, 1, desc->Texture2DArray.FirstArraySlice,
                   desc->Texture2DArray.ArraySize);
      break;
    case D3D12_UAV_DIMENSION_TEXTURE3D:
      d.dimension = ViewDimension::Texture3D;
      textureRange(d, r, desc->Texture3D.MipSlice, 1, 0, 1);
      break;
    default:
      notImplemented("ID3D12Device::CreateUnorderedAccessView(dimension)");
      break;
  }
  writeDescriptor(descriptorAt(dst), d);
}

void Device::CreateRenderTargetView(ID3D12Resource* resource, const D3D12_RENDER_TARGET_VIEW_DESC* desc,
                                    D3D12_CPU_DESCRIPTOR_HANDLE dst) {
  Descriptor d{};
  d.kind = DescriptorKind::Rtv;
  Resource* r = resource ? asResource(resource) : nullptr;
  d.resource = r;
  // A null resource or a buffer leaves the view without data; the slot is still written and
  // replaces what was there.
  if (r && !r->isBuffer()) {
    d.format = desc && desc->Format != DXGI_FORMAT_UNKNOWN ? desc->Format : r->desc().Format;
    d.dimension = dimensionOf(r->desc());
    // An array view picks its slices. A Texture2D view of an array target reaches slice 0 only,
    // and without a description it is mip 0 of slice 0.
    if (desc && desc->ViewDimension == D3D12_RTV_DIMENSION_TEXTURE2DARRAY)
      textureRange(d, r, desc->Texture2DArray.MipSlice, 1, desc->Texture2DArray.FirstArraySlice,
                   desc->Texture2DArray.ArraySize);
    else
      textureRange(d, r, desc ? desc->Texture2D.MipSlice : 0, 1, 0, 1);
  }
  writeDescriptor(descriptorAt(dst), d);
}

void Device::CreateDepthStencilView(ID3D12Resource* resource, const D3D12_DEPTH_STENCIL_VIEW_DESC* desc,
                                    D3D12_CPU_DESCRIPTOR_HANDLE dst) {
  Descriptor d{};
  d.kind = DescriptorKind::Dsv;
  Resource* r = resource ? asResource(resource) : nullptr;
  d.resource = r;
  if (r && !r->isBuffer()) {
    d.format = desc && desc->Format != DXGI_FORMAT_UNKNOWN ? desc->Format : r->desc().Format;
    // Depth textures that are also sampled are often created typeless; through this view their
    // bits have to be read as depth.
    if (d.format == DXGI_FORMAT_R32_TYPELESS) d.format = DXGI_FORMAT_D32_FLOAT;
    d.dimension = ViewDimension::Texture2D;
    textureRange(d, r, desc ? desc->Texture2D.MipSlice : 0, 1, 0, 1);
  }
  writeDescriptor(descriptorAt(dst), d);
}

void Device::CreateSampler(const D3D12_SAMPLER_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE dst) {
  Descriptor d{};
  d.kind = DescriptorKind::Sampler;
  if (desc) d.sampler = *desc;
  writeDescriptor(descriptorAt(dst), d);
}

// Walks two lists of ranges as if each were one long run, so the ranges on both sides may be cut
// differently. With destination sizes 3 and 1 and source sizes 2 and 2, the first destination
// range takes both descriptors of the first source and one of the second, and the last descriptor
// goes to the second range. It stops when either side runs out.
void Device::CopyDescriptors(UINT dstCount, const D3D12_CPU_DESCRIPTOR_HANDLE* dstStarts,
                             const UINT* dstSizes, UINT srcCount,
                             const D3D12_CPU_DESCRIPTOR_HANDLE* srcStarts, const UINT* srcSizes,
                             D3D12_DESCRIPTOR_HEAP_TYPE) {
  UINT di = 0, dOff = 0;
  for (UINT si = 0; si < srcCount && di < dstCount; ++si) {
    // Without a size array each range holds one descriptor, and the same goes for the destination
    // below.
    UINT n = srcSizes ? srcSizes[si] : 1;
    for (UINT k = 0; k < n && di < dstCount; ++k) {
      writeDescriptor(descriptorAt(dstStarts[di]) + dOff, descriptorAt(srcStarts[si])[k]);
      // Advances the destination and moves to its next range as soon as the current one is full,
      // whatever is left in the source range.
      if (++dOff == (dstSizes ? dstSizes[di] : 1)) {
        ++di;
        dOff = 0;
      }
    }
  }
}

void Device::CopyDescriptorsSimple(UINT count, D3D12_CPU_DESCRIPTOR_HANDLE dst,
                                   D3D12_CPU_DESCRIPTOR_HANDLE src, D3D12_DESCRIPTOR_HEAP_TYPE) {
  Descriptor *to = descriptorAt(dst), *from = descriptorAt(src);
  // With to one slot after from, a forward loop would spread from[0] over the whole range, because
  // each write would replace the next source. Going backwards reads each descriptor before it is
  // overwritten.
  if (to > from)  // overlapping ranges copy as memmove would
    for (UINT i = count; i-- > 0;) writeDescriptor(to + i, from[i]);
  else
    for (UINT i = 0; i < count; ++i) writeDescriptor(to + i, from[i]);
}

D3D12_RESOURCE_ALLOCATION_INFO Device::GetResourceAllocationInfo(UINT mask, UINT count,
                                                                 const D3D12_RESOURCE_DESC* descs) {
  return GetResourceAllocationInfo1(mask, count, descs, nullptr);
}

// Lays the resources out one after another in 64 KiB steps, as if they were placed in a single
// heap. Sizes of 100 KiB and 10 KiB take 128 and 64 KiB, so the second starts at 128 KiB and the
// total is 192 KiB.
D3D12_RESOURCE_ALLOCATION_INFO Device::GetResourceAllocationInfo1(UINT, UINT count,
                                                                  const D3D12_RESOURCE_DESC* descs,
                                                                  D3D12_RESOURCE_ALLOCATION_INFO1* infos) {
  D3D12_RESOURCE_ALLOCATION_INFO total{0, D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT};
  for (UINT i = 0; i < count; ++i) {
    D3D12_RESOURCE_DESC d = normalizeDesc(descs[i]);
    // One refused description makes the whole answer invalid, since there is no sensible total
    // without it; the maximum size is how Direct3D reports that.
    if (checkResourceDesc(d)) return {UINT64_MAX, D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT};
    uint64_t size = alignUp(resourceSize(d), D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT);
    total.SizeInBytes = alignUp(total.SizeInBytes, D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT);
    if (infos) infos[i] = {total.SizeInBytes, size, D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT};
    total.SizeInBytes += size;
  }
  return total;
}

D3D12_HEAP_PROPERTIES Device::GetCustomHeapProperties(UINT, D3D12_HEAP_TYPE type) {
  D3D12_HEAP_PROPERTIES p{D3D12_HEAP_TYPE_CUSTOM, D3D12_CPU_PAGE_PROPERTY_WRITE_BACK, D3D12_MEMORY_POOL_L0, 1,
                          1};
  // Upload heaps are reported as write-combined and all others as write-back.
  if (type == D3D12_HEAP_TYPE_UPLOAD) p.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_WRITE_COMBINE;
  return p;
}

// The common path of committed and reserved resources: complete the description, check it,
// allocate memory for that resource alone and place it at offset 0. The check has to come before
// resourceSize, so that no memory is reserved for a refused description.
HRESULT Device::createResource(const D3D12_HEAP_PROPERTIES& props, D3D12_HEAP_FLAGS flags,
                               const D3D12_RESOURCE_DESC& input, D3D12_RESOURCE_STATES state, REFIID riid,
                               void** out) {
  D3D12_RESOURCE_DESC desc = normalizeDesc(input);
  if (const char* why = checkResourceDesc(desc)) {
    log("resource refused: %s", why);
    return E_INVALIDARG;
  }
  // Memory is zeroed unless the flag waives it. startedPool may be null here, in which case no
  // workers are there to help.
  Memory* memory = Memory::allocate(adapter_, segmentOf(props), resourceSize(desc),
                                    !(flags & D3D12_HEAP_FLAG_CREATE_NOT_ZEROED), startedPool());
  if (!memory) return E_OUTOFMEMORY;
  auto* r = new Resource(this, desc, props, flags, memory, 0, state);
  // Gives up the reference from allocate. The resource must have taken its own by now, or this
  // would free the memory beneath it. CreateHeap follows the same order.
  memory->release();
  return handOut(r, riid, out);
}

HRESULT Device::CreateCommittedResource(const D3D12_HEAP_PROPERTIES* props, D3D12_HEAP_FLAGS flags,
                                        const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES state,
                                        const D3D12_CLEAR_VALUE*, REFIID riid, void** out) {
  if (!props || !desc) return E_INVALIDARG;
  // A null out is let through: the resource is still created and handOut gets the null pointer.
  if (out) *out = nullptr;
  return createResource(*props, flags, *desc, state, riid, out);
}

HRESULT Device::CreateCommittedResource1(const D3D12_HEAP_PROPERTIES* props, D3D12_HEAP_FLAGS flags,
                                         const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES state,
                                         const D3D12_CLEAR_VALUE* clear, ID3D12ProtectedResourceSession*,
                                         REFIID riid, void** out) {
  return CreateCommittedResource(props, flags, desc, state, clear, riid, out);
}

HRESULT Device::CreateHeap(const D3D12_HEAP_DESC* desc, REFIID riid, void** out) {
  if (!desc || desc->SizeInBytes == 0) return E_INVALIDARG;
  if (out) *out = nullptr;
  Memory* memory = Memory::allocate(adapter_, segmentOf(desc->Properties), desc->SizeInBytes,
                                    !(desc->Flags & D3D12_HEAP_FLAG_CREATE_NOT_ZEROED), startedPool());
  if (!memory) return E_OUTOFMEMORY;
  D3D12_HEAP_DESC d = *desc;
  // Zero stands for the default of 64 KiB, so GetDesc on the heap later reports the real
  // alignment.
  if (d.Alignment == 0) d.Alignment = D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT;
  auto* h = new Heap(this, d, memory);
  memory->release();
  return handOut(h, riid, out);
}

HRESULT Device::CreateHeap1(const D3D12_HEAP_DESC* desc, ID3D12ProtectedResourceSession*, REFIID riid,
                            void** out) {
  return CreateHeap(desc, riid, out);
}

HRESULT Device::CreatePlacedResource(ID3D12Heap* heap, UINT64 offset, const D3D12_RESOURCE_DESC* input,
                                     D3D12_RESOURCE_STATES state, const D3D12_CLEAR_VALUE*, REFIID riid,
                                     void** out) {
  if (!heap || !input) return E_INVALIDARG;
  if (out) *out = nullptr;
  auto* h = static_cast<Heap*>(heap);
  D3D12_RESOURCE_DESC desc = normalizeDesc(*input);
  if (const char* why = checkResourceDesc(desc)) {
    log("placed resource refused: %s", why);
    return E_INVALIDARG;
  }
  uint64_t size = resourceSize(desc);
  // The last comparison catches an offset so large that adding the size wraps to a small sum,
  // which the comparison before it would accept. The remainder needs an alignment that is not
  // zero, which normalizeDesc has to provide.
  if (offset % desc.Alignment != 0 || offset + size > h->GetDesc().SizeInBytes || offset + size < offset) {
    log("placed resource refused: it does not fit its heap at offset %llu",
        static_cast<unsigned long long>(offset));
    return E_INVALIDARG;
  }
  D3D12_HEAP_DESC hd = h->GetDesc();
  // The resource shares the heap's memory, properties and flags. No new reference was taken in
  // this method, so unlike in createResource there is none to release. Overlap with other placed
  // resources is not checked, as Direct3D allows aliasing.
  return handOut(new Resource(this, desc, hd.Properties, hd.Flags, h->memory(), offset, state), riid, out);
}

HRESULT Device::CreateReservedResource(const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES state,
                                       const D3D12_CLEAR_VALUE*, REFIID riid, void** out) {
  if (!desc) return E_INVALIDARG;
  if (out) *out = nullptr;
  // Pages of device memory are only committed when touched, so a reserved resource
  // is a committed one whose untouched tiles cost nothing.
  D3D12_HEAP_PROPERTIES props{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                              D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
  return createResource(props, D3D12_HEAP_FLAG_NONE, *desc, state, riid, out);
}

// Accepts any device child; what kind of object it is gets sorted out when the handle is opened.
HRESULT Device::CreateSharedHandle(ID3D12DeviceChild* object, const SECURITY_ATTRIBUTES*, DWORD, LPCWSTR,
                                   HANDLE* handle) {
  if (!object || !handle) return E_INVALIDARG;
  *handle = createSharedHandle(object);
  return S_OK;
}

// Tries the shared object as a heap, then as a resource, and else queries it directly. A
// successful QueryInterface adds a reference, which each branch drops once its new object has been
// built from the old one.
HRESULT Device::OpenSharedHandle(HANDLE handle, REFIID riid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // Held while it is opened: the handle may be closed meanwhile on another thread.
  IUnknown* object = acquireSharedObject(handle);
  if (!object) return E_INVALIDARG;
  HRESULT hr;
  ID3D12Heap* heap = nullptr;
  ID3D12Resource* resource = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_PPV_ARGS(&heap)))) {
    auto* h = static_cast<Heap*>(heap);
    // The opening device gets a heap of its own over the same memory.
    auto* opened = new Heap(this, h->GetDesc(), h->memory());
    heap->Release();
    hr = handOut(opened, riid, out);
  } else if (SUCCEEDED(object->QueryInterface(IID_PPV_ARGS(&resource)))) {
    Resource* r = asResource(resource);
    D3D12_HEAP_PROPERTIES props;
    D3D12_HEAP_FLAGS flags;
    r->GetHeapProperties(&props, &flags);
    // The offset is worked out again from the two data pointers, so a resource placed 65536 bytes
    // into a heap opens at that same place in the shared memory. Its state starts as common on the
    // opening device.
    auto* opened = new Resource(this, r->desc(), props, flags, r->memory(),
                                uint64_t(r->data() - r->memory()->data()), D3D12_RESOURCE_STATE_COMMON);
    resource->Release();
    hr = handOut(opened, riid, out);
  } else {
    // Fences are shared as they are: a signal on any device reaches every waiter.
    hr = object->QueryInterface(riid, out);
  }
  // Pairs with acquireSharedObject and has to run in all three cases, successful or not.
  object->Release();
  return hr;
}

HRESULT Device::CreateFence(UINT64 initial, D3D12_FENCE_FLAGS flags, REFIID riid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  return handOut(new Fence(this, initial, flags), riid, out);
}

// Describes how a run of subresources lies in a buffer that starts at base. The rules come from
// textureLayout, so uploads and readbacks agree with the device's own layout. Each output array
// may be null.
void Device::GetCopyableFootprints(const D3D12_RESOURCE_DESC* input, UINT first, UINT count, UINT64 base,
                                   D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts, UINT* rows, UINT64* rowSizes,
                                   UINT64* total) {
  D3D12_RESOURCE_DESC desc = normalizeDesc(*input);
  // The method returns nothing, so a failure fills each requested output with its maximum value.
  auto fail = [&] {
    for (UINT i = 0; i < count; ++i) {
      if (layouts) layouts[i] = {UINT64_MAX, {}};
      if (rows) rows[i] = UINT_MAX;
      if (rowSizes) rowSizes[i] = UINT64_MAX;
    }
    if (total) *total = UINT64_MAX;
  };
  // The last comparison catches a wrapped sum: with first 1 and a count of UINT_MAX the sum is 0
  // and would pass the range test.
  if (checkResourceDesc(desc) || first + count > subresourceCount(desc) || first + count < first)
    return fail();
  if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
    if (layouts)
      layouts[0] = {base,
                    {DXGI_FORMAT_UNKNOWN, UINT(desc.Width), 1, 1,
                     UINT(alignUp(desc.Width, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT))}};
    if (rows) rows[0] = 1;
    if (rowSizes) rowSizes[0] = desc.Width;
    if (total) *total = count ? desc.Width : 0;
    return;
  }
  std::vector<SubresourceLayout> all;
  textureLayout(desc, &all);
  uint32_t bpp = formatSize(desc.Format);
  // The layout is that of the whole resource, so the offset of the first requested subresource is
  // taken off and base added instead. With a count of zero, first may be one past the last entry
  // and must not be looked up.
  uint64_t start = count ? all[first].offset : 0, end = 0;
  for (UINT i = 0; i < count; ++i) {
    const SubresourceLayout& l = all[first + i];
    uint64_t offset = base + l.offset - start;
    if (layouts) layouts[i] = {offset, {desc.Format, l.width, l.height, l.depth, l.rowPitch}};
    if (rows) rows[i] = l.rows;
    if (rowSizes) rowSizes[i] = uint64_t(l.width) * bpp;
    // Ends after the data of the last row, without its padding. For 67 x 9 texels of 12 bytes,
    // that is 8 pitches of 1024 plus 804, or 8996. Each pass overwrites the last, so the final
    // subresource sets the total, which does not include base.
    end =
        l.offset - start + uint64_t(l.rowPitch) * (uint64_t(l.rows) * l.depth - 1) + uint64_t(l.width) * bpp;
  }
  if (total) *total = end;
}

HRESULT Device::CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* desc, REFIID riid, void** out) {
  if (!desc || !out || desc->Count == 0) return E_INVALIDARG;
  *out = nullptr;
  return handOut(new QueryHeap(this, *desc), riid, out);
}

LUID Device::GetAdapterLuid() {
  return adapter_->luid;
}

namespace {

// Keeps no state of its own. Enabling sets the flag for the whole process, and releasing this
// object does not turn it off again.
class Debug final : public ComObject<D3D12DebugStubs<ID3D12Debug>, ID3D12Debug> {
 public:
  void STDMETHODCALLTYPE EnableDebugLayer() override { enableDebugLayer(); }
};

}  // namespace

}  // namespace swd

using namespace swd;

HRESULT WINAPI D3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL level, REFIID riid, void** out) {
  if (level > D3D_FEATURE_LEVEL_12_1) return E_INVALIDARG;
  // Without an adapter the first record is the default.
  AdapterRecord* record = adapter ? adapterRecordOf(adapter) : adapterRecords()[0];
  if (!record) return E_INVALIDARG;
  if (!out) return S_FALSE;  // the adapter supports the level
  *out = nullptr;
  Device* device = nullptr;
  {
    // One device per adapter: creating again hands out the same object.
    std::lock_guard lock(record->deviceMutex);
    // The record holds a plain pointer and no reference, so the device may be on its way out. If
    // its count is already zero, tryAddRef fails and a new device takes its place; the old one
    // sees that in Release and leaves the record alone.
    if (record->device && record->device->tryAddRef()) {
      device = record->device;
    } else {
      device = new Device(record);
      record->device = device;
    }
  }
  // Runs after the lock has ended, because the last Release takes deviceMutex itself. No device
  // reference may be dropped while that mutex is held.
  return handOut(device, riid, out);
}

HRESULT WINAPI D3D12GetDebugInterface(REFIID riid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  return handOut(new Debug, riid, out);
}

namespace swd {

HRESULT Device::CreateStateObject(const D3D12_STATE_OBJECT_DESC* desc, REFIID riid, void** out) {
  if (!desc) return E_INVALIDARG;
  auto* so = new StateObject(this);
  std::string error;
  // The object is built first and filled afterwards, so a failed create has to release it here;
  // the reason goes to the log, since the caller only sees E_INVALIDARG.
  if (!so->create(*desc, &error)) {
    log("CreateStateObject: %s", error.c_str());
    so->Release();
    return E_INVALIDARG;
  }
  return handOut(so, riid, out);
}

void Device::GetRaytracingAccelerationStructurePrebuildInfo(
    const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS* inputs,
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO* info) {
  // With either pointer null nothing happens and info keeps its contents; there is no result to
  // report it.
  if (inputs && info) prebuildInfo(*inputs, info);
}

}  // namespace swd
