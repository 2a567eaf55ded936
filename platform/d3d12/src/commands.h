// What a command list records: plain commands that a queue's executor replays.
#pragma once

#include <cstring>
#include <variant>
#include <vector>

#include <swd/d3d12.h>
#include <swd/descriptor.h>

namespace swd {

class Resource;
class PipelineState;
class RootSignature;
class QueryHeap;
class StateObject;

struct CopyBufferCmd {
  Resource* dst;
  uint64_t dstOffset;
  Resource* src;
  uint64_t srcOffset;
  uint64_t bytes;
};
struct CopyTextureCmd {
  D3D12_TEXTURE_COPY_LOCATION dst, src;
  uint32_t x, y, z;
  bool hasBox;
  D3D12_BOX box;
};
struct CopyResourceCmd {
  Resource* dst;
  Resource* src;
};
struct BarrierCmd {
  D3D12_RESOURCE_BARRIER barrier;
};
struct SetPipelineCmd {
  PipelineState* pipeline;
};
struct SetRootSignatureCmd {
  bool compute;
  RootSignature* signature;
};
// Writes `size` bytes at `offset` of the compute or graphics argument record; the
// bytes are in the recording's side store at `data`.
struct SetRootArgumentCmd {
  bool compute;
  uint32_t parameter;
  uint32_t offsetBytes;
  uint32_t size;
  uint32_t data;
};
struct DispatchCmd {
  uint32_t x, y, z;
};
struct DrawCmd {
  uint32_t count, instances, first, firstInstance;
  int32_t baseVertex;
  bool indexed;
};
struct VertexBuffersCmd {
  uint32_t start, count;
  uint32_t data;  // D3D12_VERTEX_BUFFER_VIEW records in the side store
};
struct IndexBufferCmd {
  D3D12_INDEX_BUFFER_VIEW view;
};
struct TopologyCmd {
  D3D12_PRIMITIVE_TOPOLOGY topology;
};
struct ViewportsCmd {
  uint32_t count, data;
};
struct ScissorsCmd {
  uint32_t count, data;
};
struct RenderTargetsCmd {
  uint32_t count;
  Descriptor targets[8];
  bool hasDepth;
  Descriptor depth;
};
struct ClearRenderTargetCmd {
  Descriptor view;
  float color[4];
  uint32_t rectCount, rects;
};
// Clears with rectangles keep them (D3D12_RECT records) in the side store.
struct ClearDepthCmd {
  Descriptor view;
  D3D12_CLEAR_FLAGS flags;
  float depth;
  uint8_t stencil;
  uint32_t rectCount, rects;
};
struct ClearUavCmd {
  Descriptor view;
  bool isFloat;
  uint32_t values[4];
  uint32_t rectCount, rects;
};
struct BlendFactorCmd {
  float factor[4];
};
struct TimestampCmd {
  QueryHeap* heap;
  uint32_t index;
};
struct ResolveQueryCmd {
  QueryHeap* heap;
  uint32_t start, count;
  Resource* dst;
  uint64_t offset;
};

struct SetStateObjectCmd {
  StateObject* pipeline;
};
struct DispatchRaysCmd {
  D3D12_DISPATCH_RAYS_DESC desc;
};
// The geometry descriptions (as an array) and post-build requests are in the side store.
struct BuildStructureCmd {
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC desc;
  uint32_t geometries;
  uint32_t postbuildCount, postbuild;
};
struct PostbuildInfoCmd {
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC desc;
  uint32_t count, sources;
};
struct CopyStructureCmd {
  D3D12_GPU_VIRTUAL_ADDRESS dst, src;
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE mode;
};

using Command = std::variant<CopyBufferCmd, CopyTextureCmd, CopyResourceCmd, BarrierCmd, SetPipelineCmd,
                             SetRootSignatureCmd, SetRootArgumentCmd, DispatchCmd, DrawCmd, VertexBuffersCmd,
                             IndexBufferCmd, TopologyCmd, ViewportsCmd, ScissorsCmd, RenderTargetsCmd,
                             ClearRenderTargetCmd, ClearDepthCmd, ClearUavCmd, BlendFactorCmd, TimestampCmd,
                             ResolveQueryCmd, SetStateObjectCmd, DispatchRaysCmd, BuildStructureCmd,
                             PostbuildInfoCmd, CopyStructureCmd>;

// One closed recording; it lives in its allocator until the allocator is reset.
struct Recording {
  std::vector<Command> commands;
  // Under its allocator's lock: submissions not yet run, plus kSuperseded once its list
  // has moved on. With neither left it lends its storage to the allocator's next one.
  static constexpr uint32_t kSuperseded = 1u << 31;
  uint32_t state = 0;
  std::vector<uint8_t> side;  // variable-sized arguments, 8-aligned
  // Holds work the queue wakes the workers for as it submits, so that they are up when it
  // starts: rays whose rows are known to be busy, or a copy split over the workers.
  bool wakesWorkers = false;

  uint32_t store(const void* data, size_t bytes) {
    uint32_t at = uint32_t((side.size() + 7) & ~size_t(7));
    side.resize(at + bytes);
    // A build of no geometries stores nothing (and may name no array).
    if (bytes) std::memcpy(side.data() + at, data, bytes);
    return at;
  }
  void clear() {
    commands.clear();
    side.clear();
    wakesWorkers = false;
  }
};

}  // namespace swd
