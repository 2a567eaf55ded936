/*
 * Creates the textures, views, vertex buffers, root signatures and pipeline states of raster
 * passes, and records their transitions, clears and copies on the wrapper's command list. Each
 * PassTexture carries its believed state and render-target slot, which later calls rely on.
 * Shader-visible views are written from descriptorsUsed onwards in the order of the root
 * signature's table, textures before constant buffers. A device call that fails to create an
 * object throws, while a bad slot, target or descriptor count is logged and the call skipped.
 * Staging buffers stay alive until the wrapper's fence passes their copies.
 */
#include "renderer/gpu/pipeline_helper.h"

#include <directx/d3dx12.h>
#include <unistd.h>

#include <cfloat>
#include <exception>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/utf.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/device.h"

namespace zedx {
namespace {

constexpr uint32_t kVertexStride = sizeof(PassVertex);

void throwIfFailed(HRESULT hr) {
  if (FAILED(hr)) throw HrException(hr);
}

// The executable's folder, cut after its last separator.
std::u16string executableFolder() {
  char path[512];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // readlink neither terminates the text nor reports truncation, so a result that fills the whole
  // buffer may be cut and is treated as a failure.
  if (length <= 0 || size_t(length) >= sizeof path) throw std::exception();
  std::string text(path, size_t(length));
  size_t cut = text.find_last_of('/');
  // The separator stays in the text, so a file name can be appended directly: /opt/app/run becomes
  // /opt/app/.
  text.resize(cut == std::string::npos ? 0 : cut + 1);
  // The first call only measures. The second may write one unit more than the string's size, which
  // is the place of the string's own terminator.
  int units = utf8ToWide(text.c_str(), nullptr, 0);
  std::u16string folder(size_t(units), u'\0');
  utf8ToWide(text.c_str(), folder.data(), units + 1);
  return folder;
}

// The mask serves both as the node that creates the heap and as the nodes that see it; the callers
// here pass 1, the first node.
D3D12_HEAP_PROPERTIES heapOnNode(D3D12_HEAP_TYPE type, uint32_t nodeMask) {
  return CD3DX12_HEAP_PROPERTIES(type, nodeMask, nodeMask);
}

// Accepts null, so lists with missing entries can be checked. The sign test comes first because -1
// cast to unsigned would be a huge slot number.
bool hasView(const PassTexture* texture) {
  return texture && texture->resource && texture->rtvSlot >= 0 &&
         uint32_t(texture->rtvSlot) < PipelineHelper::kRenderTargetViews;
}

}  // namespace

// Picks a row by channel count and a column by kind: 2 channels, 2 bytes and kind 1 give
// R16G16_UINT. Values outside the tables do not fail: 3 channels take the four-channel row, kinds
// above 1 take FLOAT, and any size other than 2 bytes takes the 32-bit table.
DXGI_FORMAT componentFormat(uint32_t channels, uint32_t bytesPerComponent, uint32_t kind) {
  // Rows: R, RG, RGBA; columns: SINT, UINT, FLOAT.
  static const DXGI_FORMAT k16[3][3] = {
      {DXGI_FORMAT_R16_SINT, DXGI_FORMAT_R16_UINT, DXGI_FORMAT_R16_FLOAT},
      {DXGI_FORMAT_R16G16_SINT, DXGI_FORMAT_R16G16_UINT, DXGI_FORMAT_R16G16_FLOAT},
      {DXGI_FORMAT_R16G16B16A16_SINT, DXGI_FORMAT_R16G16B16A16_UINT, DXGI_FORMAT_R16G16B16A16_FLOAT}};
  static const DXGI_FORMAT k32[3][3] = {
      {DXGI_FORMAT_R32_SINT, DXGI_FORMAT_R32_UINT, DXGI_FORMAT_R32_FLOAT},
      {DXGI_FORMAT_R32G32_SINT, DXGI_FORMAT_R32G32_UINT, DXGI_FORMAT_R32G32_FLOAT},
      {DXGI_FORMAT_R32G32B32A32_SINT, DXGI_FORMAT_R32G32B32A32_UINT, DXGI_FORMAT_R32G32B32A32_FLOAT}};
  int row = channels == 1 ? 0 : channels == 2 ? 1 : 2;
  int column = kind == 0 ? 0 : kind == 1 ? 1 : 2;
  return bytesPerComponent == 2 ? k16[row][column] : k32[row][column];
}

// Fills out with one descriptor table as parameter 0 and, if there are root constants, those as
// parameter 1. The finished desc only points at the ranges, parameters and samplers inside out, so
// out must stay in place until the signature has been serialized.
void describePassRootSignature(const FullScreenPassDesc& passDesc, D3D12_SHADER_VISIBILITY visibility,
                               PassRootSignatureDesc& out) {
  UINT rangeCount = 0;
  // Textures come first in the table, and the appended offsets put the constant buffers right
  // behind them: 2 textures and 3 constant buffers take offsets 0 to 1 and 2 to 4. The views must
  // be written to the heap in the same order.
  if (passDesc.inputTextureCount > 0)
    CD3DX12_DESCRIPTOR_RANGE1::Init(out.ranges[rangeCount++], D3D12_DESCRIPTOR_RANGE_TYPE_SRV,
                                    passDesc.inputTextureCount, 0, 0, D3D12_DESCRIPTOR_RANGE_FLAG_NONE,
                                    D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND);
  // Register space 1 keeps these buffers apart from the root constants, which sit at b0 of space
  // 0.
  if (passDesc.constantBufferSizes.count() > 0)
    CD3DX12_DESCRIPTOR_RANGE1::Init(out.ranges[rangeCount++], D3D12_DESCRIPTOR_RANGE_TYPE_CBV,
                                    UINT(passDesc.constantBufferSizes.count()), 0, 1,
                                    D3D12_DESCRIPTOR_RANGE_FLAG_NONE, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND);
  UINT parameterCount = 0;
  CD3DX12_ROOT_PARAMETER1::InitAsDescriptorTable(out.parameters[parameterCount++], rangeCount, out.ranges,
                                                 visibility);
  if (passDesc.rootConstantCount > 0)
    CD3DX12_ROOT_PARAMETER1::InitAsConstants(out.parameters[parameterCount++], passDesc.rootConstantCount, 0,
                                             0, visibility);
  out.samplers.setCount(passDesc.staticSamplers.count());
  // Sampler i is bound to register s(i), so the order of the list is part of the contract with the
  // shader. One address mode serves all three axes.
  for (int i = 0; i < passDesc.staticSamplers.count(); ++i) {
    const PassStaticSampler& s = passDesc.staticSamplers[i];
    CD3DX12_STATIC_SAMPLER_DESC::Init(out.samplers[i], UINT(i), s.filter, s.addressMode, s.addressMode,
                                      s.addressMode, 0.0f, 0, D3D12_COMPARISON_FUNC_NEVER,
                                      D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK, 0.0f, FLT_MAX,
                                      D3D12_SHADER_VISIBILITY_PIXEL, 0);
  }
  CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC::Init_1_1(
      out.desc, parameterCount, out.parameters, UINT(out.samplers.count()), out.samplers.items(),
      D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
}

// Descriptor sizes vary between devices, so they are queried once here and used for each handle
// computed later. A failed heap creation throws out of the constructor.
PipelineHelper::PipelineHelper(Device& dev) : device(dev), cmdWrapper(dev.cmdWrapper) {
  ID3D12Device5* d3d = device.d3dDevice.get();
  rtvIncrement_ = d3d->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  cbvIncrement_ = d3d->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  programFolder_ = executableFolder();
  // Render-target handles are read by the CPU while commands are recorded, so this heap is not
  // shader visible. The second heap must be, because descriptor tables point into it.
  D3D12_DESCRIPTOR_HEAP_DESC rtvDesc{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, kRenderTargetViews,
                                     D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  throwIfFailed(d3d->CreateDescriptorHeap(&rtvDesc, IID_PPV_ARGS(rtvHeap_.put())));
  D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kShaderVisibleDescriptors,
                                      D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  throwIfFailed(d3d->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(shaderVisibleHeap_.put())));
}

PipelineHelper::~PipelineHelper() {
  // Staging buffers whose copies have run are dropped at once; the GPU may still read the rest, so
  // they go to the wrapper for a later release.
  releaseFinishedStaging();
  for (StagingBuffer& s : staging_) cmdWrapper->deferRelease(s.buffer.get(), s.bytes);
}

// Returns an empty texture when safe allocations are on and the local budget would be exceeded, so
// callers must test empty(); other failures throw. The new texture has no render-target view until
// createRenderTargetView gives it a slot.
PassTexture PipelineHelper::createTexture(uint32_t width, uint32_t height, uint32_t channels,
                                          uint32_t bytesPerComponent, float clearValue,
                                          uint32_t componentKind, D3D12_RESOURCE_FLAGS flags,
                                          D3D12_RESOURCE_STATES initialState, const char* name) {
  if (device.safeAllocations()) {
    DXGI_QUERY_VIDEO_MEMORY_INFO info{};
    // Widened before multiplying so that large sizes do not wrap. A 1024 by 1024 texture with 4
    // channels of 2 bytes asks for 8388608 bytes.
    uint64_t bytes = uint64_t(width) * uint64_t(height) * uint64_t(channels) * uint64_t(bytesPerComponent);
    // A request that exactly fills the budget passes, and so does any request when the query
    // itself fails.
    if (device.queryVideoMemory(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info) &&
        info.Budget < info.CurrentUsage + bytes)
      return {};
  }
  PassTexture texture;
  // One byte per component gives RGBA8 whatever the channel count and kind; componentFormat has no
  // 8-bit table.
  texture.format = bytesPerComponent == 1 ? DXGI_FORMAT_R8G8B8A8_UNORM
                                          : componentFormat(channels, bytesPerComponent, componentKind);
  CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(texture.format, width, height, 1, 1, 1, 0, flags);
  D3D12_HEAP_PROPERTIES heapProps = heapOnNode(D3D12_HEAP_TYPE_DEFAULT, 1);
  D3D12_CLEAR_VALUE clear{texture.format, {clearValue, clearValue, clearValue, clearValue}};
  const bool renderTarget = (flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET) != 0;
  // D3D12 rejects an optimized clear value on a texture that allows neither render-target nor
  // depth-stencil use, so it is passed only with the render-target flag.
  throwIfFailed(device.d3dDevice->CreateCommittedResource(&heapProps, D3D12_HEAP_FLAG_NONE, &desc,
                                                          initialState, renderTarget ? &clear : nullptr,
                                                          IID_PPV_ARGS(texture.resource.put())));
  if (name) {
    std::wstring wide;
    // Widens byte by byte; going through unsigned char keeps bytes above 127 from turning into
    // negative values.
    for (const char* c = name; *c; ++c) wide.push_back(wchar_t(static_cast<unsigned char>(*c)));
    texture.resource->SetName(wide.c_str());
  }
  // Must match the state given to the device, because the first transition uses it as its before
  // state.
  texture.state = initialState;
  texture.width = width;
  texture.height = height;
  texture.channels = channels;
  texture.rtvSlot = -1;
  return texture;
}

D3D12_CPU_DESCRIPTOR_HANDLE PipelineHelper::renderTargetView(int32_t slot) const {
  return CD3DX12_CPU_DESCRIPTOR_HANDLE(rtvHeap_->GetCPUDescriptorHandleForHeapStart(), slot, rtvIncrement_);
}

// The caller chooses the slot and nothing records which slots are taken, so a second texture on
// the same slot replaces the first one's view. rtvSlot is set only once the view exists, which is
// what hasView relies on.
void PipelineHelper::createRenderTargetView(PassTexture& texture, int32_t slot) {
  if (slot < 0 || uint32_t(slot) >= kRenderTargetViews) {
    logMessage("ERROR: Render-target view slot %d is outside the %u views of the pass heap", slot,
               kRenderTargetViews);
    return;
  }
  if (!texture.resource) return;
  device.d3dDevice->CreateRenderTargetView(texture.resource.get(), nullptr, renderTargetView(slot));
  texture.rtvSlot = slot;
}

// Tells whether count descriptors fit behind those already used, without reserving them. The sum
// is taken in 64 bits so that a huge count cannot wrap round and appear to fit.
bool PipelineHelper::descriptorsFit(uint64_t count, const char* user) {
  if (uint64_t(descriptorsUsed) + count <= kShaderVisibleDescriptors) return true;
  // The frame's submission moves the direct wrapper's fence on; one line per frame.
  const uint64_t frame = cmdWrapper->lastSignalled();
  if (overrunLoggedAt_ != frame) {
    overrunLoggedAt_ = frame;
    logMessage(
        "ERROR: %s needs %llu descriptors but %u of the %u in the pass heap are in use this frame; "
        "it is not drawn",
        user, (unsigned long long)count, descriptorsUsed, kShaderVisibleDescriptors);
  }
  return false;
}

// Writes at descriptorsUsed + index and leaves descriptorsUsed alone, so the textures of one table
// share the same base.
void PipelineHelper::createTextureSRV(const PassTexture& texture, uint32_t index) {
  // The check covers the table up to this entry: with 10 descriptors used, index 2 needs 3 and is
  // written to place 12.
  if (!descriptorsFit(uint64_t(index) + 1, "A texture view with the table before it")) return;
  D3D12_SHADER_RESOURCE_VIEW_DESC desc{};
  desc.Format = texture.format;
  desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  desc.Texture2D.MostDetailedMip = 0;
  desc.Texture2D.MipLevels = 1;
  device.d3dDevice->CreateShaderResourceView(
      texture.resource.get(), &desc,
      CD3DX12_CPU_DESCRIPTOR_HANDLE(shaderVisibleHeap_->GetCPUDescriptorHandleForHeapStart(),
                                    int(descriptorsUsed + index), cbvIncrement_));
}

// Writes from descriptorsUsed on, so in a table that also holds textures the count must already
// stand past them, or the first view here would overwrite the first texture's. Unlike
// createTextureSRV it moves the count on itself, but not when the table does not fit.
void PipelineHelper::createConstantBufferViews(const ZE::Table<PassConstantBuffer>& constantBuffers) {
  if (!descriptorsFit(uint64_t(constantBuffers.count()), "A constant-buffer table")) return;
  for (int i = 0; i < constantBuffers.count(); ++i) {
    const PassConstantBuffer& cb = constantBuffers[i];
    D3D12_CONSTANT_BUFFER_VIEW_DESC desc{};
    // A missing buffer still takes its place, with address 0, so the buffers after it keep their
    // registers.
    desc.BufferLocation = cb.buffer ? cb.buffer->GetGPUVirtualAddress() : 0;
    // D3D12 wants constant-buffer view sizes in multiples of 256, so 300 becomes 512 while 256
    // stays 256.
    desc.SizeInBytes = (cb.size + 255u) & ~255u;
    device.d3dDevice->CreateConstantBufferView(
        &desc, CD3DX12_CPU_DESCRIPTOR_HANDLE(shaderVisibleHeap_->GetCPUDescriptorHandleForHeapStart(),
                                             int(descriptorsUsed) + i, cbvIncrement_));
  }
  descriptorsUsed += uint32_t(constantBuffers.count());
}

// Skips a texture that is already in the wanted state, since a barrier with equal before and after
// states is invalid. The tracked state is correct only while all changes of state go through these
// helpers.
void PipelineHelper::transition(PassTexture& texture, D3D12_RESOURCE_STATES state) {
  if (!texture.resource || texture.state == state) return;
  cmdWrapper->transitionBarrier(texture.resource.get(), texture.state, state);
  texture.state = state;
}

// Gathers the barriers into a single ResourceBarrier call, passing over null and empty entries.
void PipelineHelper::transitionAll(const ZE::Table<PassTexture*>& textures, D3D12_RESOURCE_STATES state) {
  std::vector<D3D12_RESOURCE_BARRIER> barriers;
  for (PassTexture* texture : textures) {
    if (!texture || !texture->resource || texture->state == state) continue;
    barriers.push_back(CD3DX12_RESOURCE_BARRIER::Transition(texture->resource.get(), texture->state, state));
    // Updated inside the loop, so a texture listed twice gets one barrier and is skipped the
    // second time.
    texture->state = state;
  }
  if (!barriers.empty()) cmdWrapper->cmdList->ResourceBarrier(UINT(barriers.size()), barriers.data());
}

void PipelineHelper::setRenderTargets(const ZE::Table<PassTexture*>& textures) {
  transitionAll(textures, D3D12_RESOURCE_STATE_RENDER_TARGET);
  D3D12_CPU_DESCRIPTOR_HANDLE handles[D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT];
  // Must come before the loop, which writes one handle per texture into the fixed array.
  if (textures.count() > int(D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT)) {
    logMessage("ERROR: %d render targets are more than a pass can bind", textures.count());
    return;
  }
  for (int i = 0; i < textures.count(); ++i) {
    // A view handle the heap never held would be read as a descriptor.
    if (!hasView(textures[i])) {
      logMessage("ERROR: Render target %d of a pass has no render-target view; no targets are bound", i);
      return;
    }
    handles[i] = renderTargetView(textures[i]->rtvSlot);
  }
  // FALSE says that the handles are separate and not one contiguous run, since the slots may lie
  // anywhere in the heap. No depth buffer is bound, which matches the pipeline states built below.
  cmdWrapper->cmdList->OMSetRenderTargets(UINT(textures.count()), handles, FALSE, nullptr);
}

void PipelineHelper::clearRenderTarget(PassTexture& texture, const float colour[4]) {
  transition(texture, D3D12_RESOURCE_STATE_RENDER_TARGET);
  if (!hasView(&texture)) {
    logMessage("ERROR: A texture without a render-target view cannot be cleared");
    return;
  }
  cmdWrapper->cmdList->ClearRenderTargetView(renderTargetView(texture.rtvSlot), colour, 0, nullptr);
}

void PipelineHelper::copyTexture(PassTexture& source, PassTexture& destination) {
  transition(source, D3D12_RESOURCE_STATE_COPY_SOURCE);
  transition(destination, D3D12_RESOURCE_STATE_COPY_DEST);
  if (!source.resource || !destination.resource) return;
  CD3DX12_TEXTURE_COPY_LOCATION to(destination.resource.get(), 0), from(source.resource.get(), 0);
  // With no source box the whole of subresource 0 is copied to the destination's origin.
  cmdWrapper->cmdList->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
}

ComRef<ID3D12RootSignature> PipelineHelper::createRootSignature(const FullScreenPassDesc& desc,
                                                                D3D12_SHADER_VISIBILITY visibility) {
  D3D12_FEATURE_DATA_ROOT_SIGNATURE feature{D3D_ROOT_SIGNATURE_VERSION_1_1};
  // A runtime that does not know version 1.1 fails the query, so 1.0 is assumed; the serializing
  // helper then converts the 1.1 description.
  if (FAILED(device.d3dDevice->CheckFeatureSupport(D3D12_FEATURE_ROOT_SIGNATURE, &feature, sizeof feature)))
    feature.HighestVersion = D3D_ROOT_SIGNATURE_VERSION_1_0;
  PassRootSignatureDesc described;
  describePassRootSignature(desc, visibility, described);
  ComRef<ID3DBlob> signature, error;
  HRESULT hr = D3DX12SerializeVersionedRootSignature(&described.desc, feature.HighestVersion, signature.put(),
                                                     error.put());
  // The blob is printed by its length, so the text need not be terminated.
  if (hr != S_OK && error)
    logMessage("%.*s", int(error->GetBufferSize()), static_cast<const char*>(error->GetBufferPointer()));
  // The presence of a signature decides; a success code without one is turned into E_FAIL so that
  // the exception never carries a success.
  if (!signature) throw HrException(FAILED(hr) ? hr : E_FAIL);
  ComRef<ID3D12RootSignature> rootSignature;
  throwIfFailed(device.d3dDevice->CreateRootSignature(
      0, signature->GetBufferPointer(), signature->GetBufferSize(), IID_PPV_ARGS(rootSignature.put())));
  return rootSignature;
}

FullScreenPass PipelineHelper::createFullScreenPass(const void* vertexShader, size_t vertexShaderSize,
                                                    const void* pixelShader, size_t pixelShaderSize,
                                                    const D3D12_VERTEX_BUFFER_VIEW* vertexBufferView,
                                                    const FullScreenPassDesc& desc) {
  // RTVFormats has room for that many entries, so the count is checked before the loop below fills
  // it.
  if (desc.renderTargetFormats.count() > int(D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT))
    throw HrException(E_INVALIDARG);
  // The pass releases what it holds when anything below throws.
  FullScreenPass pass(this, vertexBufferView, desc.inputTextureCount, desc.rootConstantCount,
                      desc.constantBufferSizes, uint32_t(desc.renderTargetFormats.count()),
                      desc.primitiveTopology);
  pass.rootSignature = createRootSignature(desc, desc.shaderVisibility);

  // Used when the description brings no layout of its own: three position floats take 12 bytes, so
  // the texture coordinates start at offset 12.
  static const D3D12_INPUT_ELEMENT_DESC kInputLayout[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0}};
  D3D12_GRAPHICS_PIPELINE_STATE_DESC psoDesc{};
  psoDesc.InputLayout = desc.inputElements ? D3D12_INPUT_LAYOUT_DESC{desc.inputElements, desc.inputElementCount}
                                           : D3D12_INPUT_LAYOUT_DESC{kInputLayout, 2};
  psoDesc.pRootSignature = pass.rootSignature.get();
  psoDesc.VS = {vertexShader, vertexShaderSize};
  psoDesc.PS = {pixelShader, pixelShaderSize};
  psoDesc.RasterizerState = CD3DX12_RASTERIZER_DESC(D3D12_DEFAULT);
  psoDesc.BlendState = CD3DX12_BLEND_DESC(D3D12_DEFAULT);
  // Passes draw without depth or stencil, hence also the unknown depth format further down.
  psoDesc.DepthStencilState.DepthEnable = FALSE;
  psoDesc.DepthStencilState.StencilEnable = FALSE;
  // The description starts zeroed, and a zero mask would discard every sample.
  psoDesc.SampleMask = UINT_MAX;
  psoDesc.PrimitiveTopologyType = desc.primitiveTopologyType;
  psoDesc.NumRenderTargets = UINT(desc.renderTargetFormats.count());
  for (int i = 0; i < desc.renderTargetFormats.count(); ++i)
    psoDesc.RTVFormats[i] = desc.renderTargetFormats[i];
  psoDesc.DSVFormat = DXGI_FORMAT_UNKNOWN;
  psoDesc.SampleDesc.Count = 1;
  throwIfFailed(
      device.d3dDevice->CreateGraphicsPipelineState(&psoDesc, IID_PPV_ARGS(pass.pipelineState.put())));
  return pass;
}

// Takes the bytecode out of both libraries and leaves the rest to the overload above.
FullScreenPass PipelineHelper::createFullScreenPass(const swd::ShaderLibrary& vertexShader,
                                                    const swd::ShaderLibrary& pixelShader,
                                                    const D3D12_VERTEX_BUFFER_VIEW* vertexBufferView,
                                                    const FullScreenPassDesc& desc) {
  D3D12_SHADER_BYTECODE vs = swd::bytecode(vertexShader), ps = swd::bytecode(pixelShader);
  return createFullScreenPass(vs.pShaderBytecode, vs.BytecodeLength, ps.pShaderBytecode, ps.BytecodeLength,
                              vertexBufferView, desc);
}

ComRef<ID3D12Resource> PipelineHelper::createCommittedBuffer(D3D12_HEAP_TYPE heapType, uint64_t size,
                                                             D3D12_RESOURCE_STATES state) {
  D3D12_HEAP_PROPERTIES heapProps = heapOnNode(heapType, 1);
  CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(size);
  ComRef<ID3D12Resource> buffer;
  throwIfFailed(device.d3dDevice->CreateCommittedResource(&heapProps, D3D12_HEAP_FLAG_NONE, &desc, state,
                                                          nullptr, IID_PPV_ARGS(buffer.put())));
  return buffer;
}

// Fills a buffer the CPU can write directly, so no copy has to be recorded and the data is in
// place on return. The outputs are written last and stay untouched if creation or mapping throws.
void PipelineHelper::createUploadVertexBuffer(std::span<const PassVertex> vertices,
                                              ComRef<ID3D12Resource>& resource,
                                              D3D12_VERTEX_BUFFER_VIEW& view) {
  const uint64_t bytes = uint64_t(vertices.size()) * kVertexStride;
  ComRef<ID3D12Resource> buffer =
      createCommittedBuffer(D3D12_HEAP_TYPE_UPLOAD, bytes, D3D12_RESOURCE_STATE_GENERIC_READ);
  void* mapped = nullptr;
  // An empty range declares that the CPU will not read the mapped memory.
  D3D12_RANGE readRange{0, 0};
  throwIfFailed(buffer->Map(0, &readRange, &mapped));
  std::memcpy(mapped, vertices.data(), size_t(bytes));
  // A null range means that the whole buffer may have been written.
  buffer->Unmap(0, nullptr);
  view.BufferLocation = buffer->GetGPUVirtualAddress();
  view.SizeInBytes = UINT(bytes);
  view.StrideInBytes = kVertexStride;
  resource = std::move(buffer);
}

// Drops the staging buffers the GPU has finished with and closes the gaps in one pass, keeping the
// order. With fence values 5, 8, 6 and 6 completed, the entry with 8 moves to the front, the other
// two places are reset and the count becomes 1.
void PipelineHelper::releaseFinishedStaging() {
  // Without a fence nothing counts as completed: stored values are at least 1, so all entries
  // stay.
  const uint64_t completed = cmdWrapper->fence() ? cmdWrapper->fence()->GetCompletedValue() : 0;
  int kept = 0;
  for (int i = 0; i < staging_.count(); ++i) {
    if (staging_[i].fenceValue <= completed) continue;
    if (kept != i) staging_[kept] = std::move(staging_[i]);
    ++kept;
  }
  // The buffers past the kept ones are released here explicitly, so this does not hang on what
  // setCount does with the places it cuts off.
  for (int i = kept; i < staging_.count(); ++i) staging_[i].buffer.reset();
  staging_.setCount(kept);
}

// Puts the vertices in default-heap memory by recording a copy from a staging buffer. The command
// list must be open for recording, and the vertices reach the buffer only when that list has run
// on the GPU. The caller's span is no longer needed on return.
void PipelineHelper::createVertexBuffer(std::span<const PassVertex> vertices,
                                        ComRef<ID3D12Resource>& resource, D3D12_VERTEX_BUFFER_VIEW& view) {
  const uint64_t bytes = uint64_t(vertices.size()) * kVertexStride;
  ComRef<ID3D12Resource> buffer =
      createCommittedBuffer(D3D12_HEAP_TYPE_DEFAULT, bytes, D3D12_RESOURCE_STATE_COPY_DEST);
  ComRef<ID3D12Resource> stagingBuffer =
      createCommittedBuffer(D3D12_HEAP_TYPE_UPLOAD, bytes, D3D12_RESOURCE_STATE_GENERIC_READ);
  // A buffer counts as one row, so both the row and the slice pitch are the full size.
  D3D12_SUBRESOURCE_DATA data{vertices.data(), LONG_PTR(bytes), LONG_PTR(bytes)};
  // Returns the number of bytes it needed, and 0 when it could not record the copy.
  if (UpdateSubresources<1>(cmdWrapper->cmdList.get(), buffer.get(), stagingBuffer.get(), 0, 0, 1, &data) ==
      0)
    throw HrException(E_FAIL);
  // The copy runs with the direct wrapper's next submission; earlier staging buffers
  // whose copies have run since go now.
  releaseFinishedStaging();
  // The value stands for the submission still to come: if 41 was signalled last, the entry waits
  // for 42. Releasing the buffer sooner would pull the source away from under the copy.
  staging_.append({stagingBuffer, cmdWrapper->lastSignalled() + 1, bytes});
  view.BufferLocation = buffer->GetGPUVirtualAddress();
  view.SizeInBytes = UINT(bytes);
  view.StrideInBytes = kVertexStride;
  // The view stays valid, because moving the reference does not change the resource's GPU address.
  resource = std::move(buffer);
}

}  // namespace zedx
