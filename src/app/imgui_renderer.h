// The overlay's own Direct3D 12 renderer for Dear ImGui draw data: one pipeline that
// blends textured, coloured triangles into the back buffer under per-command scissors,
// the R8 font atlas uploaded once, and two frame resources whose vertex and index
// buffers grow by a margin and are never shrunk.
#pragma once

#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <swd/d3d12.h>

#include <cstdint>
#include <memory>

#include "renderer/gpu/com_ref.h"

struct ImDrawData;

namespace zedx {
class CommandWrapper;
}

class ImGuiRenderer {
 public:
  static constexpr int kFrameResources = 2;
  static constexpr uint32_t kVertexMargin = 5000;
  static constexpr uint32_t kIndexMargin = 10000;
  static constexpr uint32_t kVertexBytes = 20;

  struct FrameResource {
    zedx::ComRef<ID3D12Resource> indexBuffer;
    zedx::ComRef<ID3D12Resource> vertexBuffer;
    uint32_t indexCapacity = 10000;
    uint32_t vertexCapacity = 5000;
  };

  // Builds the root signature, the pipeline and the font view's heap on the device, and
  // records on `queue` (the presentation queue). Failures are reported and leave the
  // renderer drawing nothing.
  ImGuiRenderer(ID3D12Device5* device, ID3D12CommandQueue* queue);
  ~ImGuiRenderer();
  ImGuiRenderer(const ImGuiRenderer&) = delete;
  ImGuiRenderer& operator=(const ImGuiRenderer&) = delete;

  // Uploads an 8-bit atlas of width x height and answers the texture identifier Dear
  // ImGui is to hand back in its draw commands (the view's GPU handle); 0 on failure.
  uint64_t uploadFont(const unsigned char* pixels, int width, int height);

  // Draws the draw data into `backBuffer` (in the present state before and after) over a
  // display of width x height, then advances to the next frame resource.
  void draw(const ImDrawData& data, ID3D12Resource* backBuffer, D3D12_CPU_DESCRIPTOR_HANDLE renderTarget,
            float displayWidth, float displayHeight);

  bool valid() const { return pipelineState_ && rootSignature_ && heap_; }
  const FrameResource& frameResource(int i) const { return frames_[i]; }
  int currentFrameResource() const { return current_; }

 private:
  bool createRootSignature();
  bool createPipeline();
  bool reserve(FrameResource& frame, uint32_t vertices, uint32_t indices);
  // A new upload buffer of `needed` + `margin` elements when the one there is smaller.
  bool grow(zedx::ComRef<ID3D12Resource>& buffer, uint32_t& capacity, uint32_t needed, uint32_t margin,
            uint32_t elementBytes, const char* callText);

  zedx::ComRef<ID3D12Device5> device_;
  std::unique_ptr<zedx::CommandWrapper> commands_;
  zedx::ComRef<ID3D12RootSignature> rootSignature_;
  zedx::ComRef<ID3D12PipelineState> pipelineState_;
  zedx::ComRef<ID3D12DescriptorHeap> heap_;
  zedx::ComRef<ID3D12Resource> fontTexture_;
  D3D12_CPU_DESCRIPTOR_HANDLE fontCpuHandle_{};
  D3D12_GPU_DESCRIPTOR_HANDLE fontGpuHandle_{};
  FrameResource frames_[kFrameResources];
  int current_ = 0;
};
