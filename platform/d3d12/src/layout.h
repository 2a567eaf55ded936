// How texture subresources lie in memory. Resources use the layout of copyable
// footprints (256-byte row pitch, 512-byte subresource placement), so copies between
// a texture and a footprint in a buffer move whole rows.
#pragma once

#include <vector>

#include <swd/d3d12.h>
#include <swd/descriptor.h>

namespace swd {

inline uint64_t alignUp(uint64_t v, uint64_t a) {
  return (v + a - 1) / a * a;
}

uint32_t subresourceCount(const D3D12_RESOURCE_DESC& desc);

// Subresource layouts of `desc` (mip-major within array slices) and the total size;
// 0 when the description is not supported.
uint64_t textureLayout(const D3D12_RESOURCE_DESC& desc, std::vector<SubresourceLayout>* out);

// Whether the description is well formed for the device; the reason when not.
const char* checkResourceDesc(const D3D12_RESOURCE_DESC& desc);

// The bytes a resource of `desc` occupies.
uint64_t resourceSize(const D3D12_RESOURCE_DESC& desc);

}  // namespace swd

namespace swd {
// Fills the mip count of a full chain when it is 0, and the default alignment.
D3D12_RESOURCE_DESC normalizeDesc(const D3D12_RESOURCE_DESC& desc);
}  // namespace swd
