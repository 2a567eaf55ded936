// What a descriptor holds. Descriptor handles point at these records; shaders read
// them through the views of shader.h.
#pragma once

#include <cstdint>

#include <wsl/winadapter.h>

#include <directx/d3d12.h>

namespace swd {

enum class DescriptorKind : uint32_t { None, Cbv, Srv, Uav, Sampler, Rtv, Dsv };

enum class ViewDimension : uint32_t {
  Buffer,
  Texture1D,
  Texture1DArray,
  Texture2D,
  Texture2DArray,
  Texture3D,
  TextureCube,
  TextureCubeArray,
  AccelerationStructure
};

// Where one subresource of a texture lies in the resource's memory.
struct SubresourceLayout {
  uint64_t offset;
  uint32_t rowPitch;
  uint32_t slicePitch;
  uint32_t width, height, depth;
  uint32_t rows;
};

struct DescriptorFields {
  DescriptorKind kind;
  ViewDimension dimension;
  DXGI_FORMAT format;
  // Buffers: bytes per element (structure stride, format size, or 4 for raw views).
  uint32_t stride;
  // Buffers: the first element of the view; textures: the resource's memory.
  uint8_t* data;
  // Buffers: elements in the view.
  uint64_t count;
  // Textures: the resource's subresource table, the view's mip and slice range.
  const SubresourceLayout* subresources;
  uint32_t resourceMips;
  uint32_t firstMip, mipCount;
  uint32_t firstSlice, sliceCount;
  uint32_t planeSlice;
  // The viewed resource (no reference held), for checks and for render targets.
  void* resource;
  // UAV hidden counter, when the view has one.
  uint32_t* counter;
  D3D12_SAMPLER_DESC sampler;
};

// Descriptor handles step by this many bytes in every heap type; a descriptor fills its
// slot so that tables index them as an array.
inline constexpr uint32_t kDescriptorSize = 160;

// Descriptors written into a heap keep `heapRemaining`, the slots from theirs to the heap's
// end, so that a table's ranges are bounded by its heap.
struct Descriptor : DescriptorFields {
  uint32_t heapRemaining;
  uint8_t reserved[kDescriptorSize - sizeof(DescriptorFields) - 4];
};
static_assert(sizeof(Descriptor) == kDescriptorSize);

}  // namespace swd
