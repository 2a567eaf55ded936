/*
 * Works out where each mip and array slice of a texture lies in one linear block, and which
 * resource descriptions are accepted. textureLayout walks the subresources, and resourceSize runs
 * the same walk without an output vector, so sizes and offsets agree. A mip count of 0 is taken as
 * one level here, so a description that means a full chain has to pass through normalizeDesc
 * first.
 */
#include "layout.h"

#include <algorithm>

#include "format.h"

namespace swd {

uint32_t subresourceCount(const D3D12_RESOURCE_DESC& desc) {
  if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) return 1;
  uint32_t slices = desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1 : desc.DepthOrArraySize;
  return std::max<uint32_t>(1, desc.MipLevels) * slices;
}

uint64_t textureLayout(const D3D12_RESOURCE_DESC& desc, std::vector<SubresourceLayout>* out) {
  const FormatInfo* f = formatInfo(desc.Format);
  if (!f) return 0;
  bool is3d = desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D;
  uint32_t mips = std::max<uint32_t>(1, desc.MipLevels);
  uint32_t slices = is3d ? 1 : desc.DepthOrArraySize;
  uint64_t offset = 0;
  if (out) out->clear();
  for (uint32_t s = 0; s < slices; ++s) {
    for (uint32_t m = 0; m < mips; ++m) {
      SubresourceLayout l{};
      l.width = std::max<uint32_t>(1, uint32_t(desc.Width >> m));
      l.height = std::max<uint32_t>(1, desc.Height >> m);
      // Depth halves with the mips of a 3D texture only; array slices are separate subresources,
      // each with depth 1.
      l.depth = is3d ? std::max<uint32_t>(1, desc.DepthOrArraySize >> m) : 1;
      l.rows = l.height;
      l.rowPitch = uint32_t(alignUp(uint64_t(l.width) * f->bytes, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT));
      l.slicePitch = l.rowPitch * l.rows;
      // Starts are aligned but the end is not. A 4x4 texture of 4-byte texels with three mips has
      // them at 0, 1024 and 1536, and the total is 1792.
      offset = alignUp(offset, D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT);
      l.offset = offset;
      offset += uint64_t(l.slicePitch) * l.depth;
      if (out) out->push_back(l);
    }
  }
  return offset;
}

const char* checkResourceDesc(const D3D12_RESOURCE_DESC& d) {
  switch (d.Dimension) {
    case D3D12_RESOURCE_DIMENSION_BUFFER:
      if (d.Width == 0) return "a buffer needs a width";
      if (d.Height != 1 || d.DepthOrArraySize != 1 || d.MipLevels != 1)
        return "a buffer has height, depth and mips of 1";
      if (d.Format != DXGI_FORMAT_UNKNOWN) return "a buffer has no format";
      if (d.Layout != D3D12_TEXTURE_LAYOUT_ROW_MAJOR) return "a buffer has row-major layout";
      return nullptr;
    case D3D12_RESOURCE_DIMENSION_TEXTURE1D:
    case D3D12_RESOURCE_DIMENSION_TEXTURE2D:
    case D3D12_RESOURCE_DIMENSION_TEXTURE3D:
      if (d.Width == 0 || d.Height == 0 || d.DepthOrArraySize == 0) return "a texture needs a size";
      if (d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE1D && d.Height != 1)
        return "a 1D texture has height 1";
      if (!formatInfo(d.Format)) return "the texture format is not supported";
      if (d.SampleDesc.Count > 1) return "multisampled textures are not supported";
      if (d.Width > 16384 || d.Height > 16384) return "the texture is too large";
      // A side of 16384 halves 14 times to reach 1, which makes 15 levels.
      if (d.MipLevels > 15) return "too many mip levels";
      return nullptr;
    default:
      return "unknown resource dimension";
  }
}

uint64_t resourceSize(const D3D12_RESOURCE_DESC& desc) {
  if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) return desc.Width;
  return textureLayout(desc, nullptr);
}

}  // namespace swd

namespace swd {
D3D12_RESOURCE_DESC normalizeDesc(const D3D12_RESOURCE_DESC& desc) {
  D3D12_RESOURCE_DESC d = desc;
  if (d.Dimension != D3D12_RESOURCE_DIMENSION_BUFFER && d.MipLevels == 0) {
    // The longest side sets the chain, and array size does not count: 300x200 halves eight times
    // (300, 150, 75, 37, 18, 9, 4, 2, 1), giving 9 mips.
    uint64_t largest = std::max<uint64_t>(
        {d.Width, d.Height, d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? d.DepthOrArraySize : 1u});
    uint16_t mips = 1;
    while (largest > 1) {
      largest >>= 1;
      ++mips;
    }
    d.MipLevels = mips;
  }
  if (d.Alignment == 0) d.Alignment = D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT;
  if (d.SampleDesc.Count == 0) d.SampleDesc.Count = 1;
  return d;
}
}  // namespace swd
