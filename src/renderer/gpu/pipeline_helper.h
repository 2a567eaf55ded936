#pragma once
// The raster plumbing of device 0: a shader-visible descriptor heap that the frame's
// passes fill in order, a heap of render-target views, and the creation of pass textures,
// root signatures, full-screen passes and vertex buffers. Transitions, clears and copies
// are recorded on the device's direct command list. Failed device calls throw
// HrException. One thread (the one that drives the frame) uses it.

#include <swd/bytecode.h>
#include <swd/d3d12.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "foundation/table.h"
#include "foundation/vector_math.h"
#include "renderer/gpu/com_ref.h"
#include "renderer/gpu/full_screen_pass.h"
#include "renderer/gpu/pass_texture.h"

namespace zedx {

class CommandWrapper;
class Device;

// Position and texture coordinate, as the passes' input layout reads them.
struct PassVertex {
  float x, y, z;
  float u, v;
};
static_assert(sizeof(PassVertex) == 20);

// Nine floats in three groups of three, as the scene's object tree hands them on.
struct Matrix3 {
  float groups[3][3] = {};

  Matrix3() = default;
  // The vectors become the groups, in order.
  Matrix3(const ZUtils::Vector3f& a, const ZUtils::Vector3f& b, const ZUtils::Vector3f& c)
      : groups{{a.x, a.y, a.z}, {b.x, b.y, b.z}, {c.x, c.y, c.z}} {}
  // The vector's components go to element i of each group.
  void setColumn(int i, const ZUtils::Vector3f& v) {
    groups[0][i] = v.x;
    groups[1][i] = v.y;
    groups[2][i] = v.z;
  }
};

// Channels 1 → R, 2 → RG, else RGBA; 2 bytes per component → 16-bit, else 32-bit;
// kind 0 → SINT, 1 → UINT, else FLOAT.
DXGI_FORMAT componentFormat(uint32_t channels, uint32_t bytesPerComponent, uint32_t kind);

// The versioned description createRootSignature serialises, with the storage it points at.
struct PassRootSignatureDesc {
  D3D12_DESCRIPTOR_RANGE1 ranges[2]{};
  D3D12_ROOT_PARAMETER1 parameters[2]{};
  ZE::Table<D3D12_STATIC_SAMPLER_DESC> samplers;
  D3D12_VERSIONED_ROOT_SIGNATURE_DESC desc{};
};
void describePassRootSignature(const FullScreenPassDesc& passDesc, D3D12_SHADER_VISIBILITY visibility,
                               PassRootSignatureDesc& out);

class PipelineHelper {
 public:
  static constexpr uint32_t kShaderVisibleDescriptors = 512;
  static constexpr uint32_t kRenderTargetViews = 100;

  // Throws a plain std::exception when the program's path cannot be read, HrException
  // when a heap cannot be made.
  explicit PipelineHelper(Device& device);
  // Staging buffers whose copies have not run yet go to the direct wrapper's deferred
  // releases.
  ~PipelineHelper();
  PipelineHelper(const PipelineHelper&) = delete;
  PipelineHelper& operator=(const PipelineHelper&) = delete;

  // R8G8B8A8_UNORM for one byte per component, else componentFormat. With the device's
  // safe allocations on, a texture the local budget cannot hold is not made: the record
  // comes back empty.
  PassTexture createTexture(uint32_t width, uint32_t height, uint32_t channels, uint32_t bytesPerComponent,
                            float clearValue, uint32_t componentKind, D3D12_RESOURCE_FLAGS flags,
                            D3D12_RESOURCE_STATES initialState, const char* name);
  // Slots outside the render-target heap are refused (logged), leaving the record as it was.
  void createRenderTargetView(PassTexture& texture, int32_t slot);
  // At shader-visible descriptor descriptorsUsed + index; nothing past the heap's end.
  void createTextureSRV(const PassTexture& texture, uint32_t index);
  // Entry i at descriptorsUsed + i (sizes rounded up to 256), then descriptorsUsed grows
  // by the entry count. A table that would not fit writes nothing (logged).
  void createConstantBufferViews(const ZE::Table<PassConstantBuffer>& constantBuffers);

  void transition(PassTexture& texture, D3D12_RESOURCE_STATES state);
  // One barrier call for every non-empty texture not yet in the state; none when all are.
  void transitionAll(const ZE::Table<PassTexture*>& textures, D3D12_RESOURCE_STATES state);
  // Binds the render-target views in table order, no depth target.
  void setRenderTargets(const ZE::Table<PassTexture*>& textures);
  void clearRenderTarget(PassTexture& texture, const float colour[4]);
  // Subresource 0, whole, to (0, 0, 0).
  void copyTexture(PassTexture& source, PassTexture& destination);

  ComRef<ID3D12RootSignature> createRootSignature(const FullScreenPassDesc& desc,
                                                  D3D12_SHADER_VISIBILITY visibility);
  // The shaders are swd::ShaderLibrary records.
  FullScreenPass createFullScreenPass(const void* vertexShader, size_t vertexShaderSize,
                                      const void* pixelShader, size_t pixelShaderSize,
                                      const D3D12_VERTEX_BUFFER_VIEW* vertexBufferView,
                                      const FullScreenPassDesc& desc);
  FullScreenPass createFullScreenPass(const swd::ShaderLibrary& vertexShader,
                                      const swd::ShaderLibrary& pixelShader,
                                      const D3D12_VERTEX_BUFFER_VIEW* vertexBufferView,
                                      const FullScreenPassDesc& desc);

  // An upload buffer holding the vertices.
  void createUploadVertexBuffer(std::span<const PassVertex> vertices, ComRef<ID3D12Resource>& resource,
                                D3D12_VERTEX_BUFFER_VIEW& view);
  // A default buffer filled through a staging buffer by a copy recorded on the direct
  // list; it stays in COPY_DEST. The staging buffer lives until the direct wrapper's
  // fence passes the submission that holds its copy.
  void createVertexBuffer(std::span<const PassVertex> vertices, ComRef<ID3D12Resource>& resource,
                          D3D12_VERTEX_BUFFER_VIEW& view);

  // True when `count` more descriptors fit in the shader-visible heap this frame. When
  // they do not, says so once per frame (a frame ends with a submission of the direct
  // wrapper).
  bool descriptorsFit(uint64_t count, const char* user);

  ID3D12DescriptorHeap* shaderVisibleHeap() const { return shaderVisibleHeap_.get(); }
  ID3D12DescriptorHeap* renderTargetHeap() const { return rtvHeap_.get(); }
  uint32_t rtvIncrement() const { return rtvIncrement_; }
  uint32_t descriptorIncrement() const { return cbvIncrement_; }
  D3D12_CPU_DESCRIPTOR_HANDLE renderTargetView(int32_t slot) const;
  // The executable's folder with its closing separator.
  const std::u16string& programFolder() const { return programFolder_; }
  // Staging buffers still waiting for their copies.
  int pendingStagingBuffers() const { return staging_.count(); }

  // Descriptors of the shader-visible heap handed out this frame; the frame's submitter
  // sets it back to 0.
  uint32_t descriptorsUsed = 0;
  Device& device;
  CommandWrapper* cmdWrapper;

 private:
  struct StagingBuffer {
    ComRef<ID3D12Resource> buffer;
    uint64_t fenceValue = 0;  // the direct wrapper's value once its copy has run
    uint64_t bytes = 0;
  };

  void releaseFinishedStaging();
  ComRef<ID3D12Resource> createCommittedBuffer(D3D12_HEAP_TYPE heapType, uint64_t size,
                                               D3D12_RESOURCE_STATES state);

  ComRef<ID3D12DescriptorHeap> shaderVisibleHeap_;
  ComRef<ID3D12DescriptorHeap> rtvHeap_;
  uint32_t rtvIncrement_ = 0;
  uint32_t cbvIncrement_ = 0;
  ZE::Table<StagingBuffer> staging_;
  std::u16string programFolder_;
  uint64_t overrunLoggedAt_ = UINT64_MAX;
};

}  // namespace zedx
