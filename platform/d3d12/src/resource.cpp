/*
 * Backs D3D12 heaps and resources with reference-counted CPU memory. A resource points into a
 * Memory block at an offset and holds a reference to the block until it is destroyed. Textures
 * also get a table of subresource layouts when constructed. Map and the two subresource copies use
 * it to find their bytes, while buffers are addressed as one flat run.
 */
#include "resource.h"

#include <cstring>

#include "acceleration.h"
#include "format.h"
#include "layout.h"

namespace swd {

Heap::Heap(Device* device, const D3D12_HEAP_DESC& desc, Memory* memory)
    : DeviceChild(device), desc_(desc), memory_(memory) {
  memory_->retain();
}

Heap::~Heap() {
  memory_->release();
}

Resource::Resource(Device* device, const D3D12_RESOURCE_DESC& desc, const D3D12_HEAP_PROPERTIES& props,
                   D3D12_HEAP_FLAGS flags, Memory* memory, uint64_t offset, D3D12_RESOURCE_STATES state)
    : DeviceChild(device),
      trackedState(state),
      desc_(desc),
      props_(props),
      flags_(flags),
      memory_(memory),
      data_(memory->data() + offset),
      size_(resourceSize(desc)) {
  memory_->retain();
  // Buffers leave layouts_ empty, so code that indexes it has to rule them out first or check the
  // index against its size.
  if (!isBuffer()) textureLayout(desc_, &layouts_);
  if (isBuffer() && state == D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE)
    holdStructuresIn(uint64_t(uintptr_t(data_)), uint64_t(uintptr_t(data_)) + size_);
}

Resource::~Resource() {
  // Acceleration structures built in the buffer go with it.
  if (isBuffer()) forgetStructures(uint64_t(uintptr_t(data_)), uint64_t(uintptr_t(data_)) + size_);
  // The release comes last because data_ points into this block, and the address range above is
  // derived from data_.
  memory_->release();
}

// Succeeds only for upload and readback heaps, and for custom heaps whose CPU page property allows
// access. A default heap is refused even though its bytes are CPU memory too. A null `out` still
// runs the checks and returns success.
HRESULT Resource::Map(UINT subresource, const D3D12_RANGE*, void** out) {
  bool cpuVisible = props_.Type == D3D12_HEAP_TYPE_UPLOAD || props_.Type == D3D12_HEAP_TYPE_READBACK ||
                    (props_.Type == D3D12_HEAP_TYPE_CUSTOM &&
                     props_.CPUPageProperty != D3D12_CPU_PAGE_PROPERTY_NOT_AVAILABLE);
  if (!cpuVisible) return E_INVALIDARG;
  uint64_t offset = 0;
  if (isBuffer()) {
    if (subresource != 0) return E_INVALIDARG;
  } else {
    if (subresource >= layouts_.size()) return E_INVALIDARG;
    offset = layouts_[subresource].offset;
  }
  if (out) *out = data_ + offset;
  return S_OK;
}

void Resource::Unmap(UINT, const D3D12_RANGE*) {}

D3D12_GPU_VIRTUAL_ADDRESS Resource::GetGPUVirtualAddress() {
  return isBuffer() ? reinterpret_cast<D3D12_GPU_VIRTUAL_ADDRESS>(data_) : 0;
}

namespace {
struct Region {
  uint32_t left, top, front, right, bottom, back;
};
// Turns an optional box into texel bounds with exclusive ends. No box means the whole subresource;
// an empty, inverted or oversized box is refused and leaves `r` unset.
bool regionOf(const SubresourceLayout& l, const D3D12_BOX* box, Region* r) {
  if (!box) {
    *r = {0, 0, 0, l.width, l.height, l.depth};
    return true;
  }
  if (box->left >= box->right || box->top >= box->bottom || box->front >= box->back) return false;
  if (box->right > l.width || box->bottom > l.height || box->back > l.depth) return false;
  *r = {box->left, box->top, box->front, box->right, box->bottom, box->back};
  return true;
}
}  // namespace

HRESULT Resource::WriteToSubresource(UINT dst, const D3D12_BOX* box, const void* src, UINT rowPitch,
                                     UINT depthPitch) {
  if (isBuffer() || dst >= layouts_.size() || !src) return E_INVALIDARG;
  const SubresourceLayout& l = layouts_[dst];
  Region r;
  if (!regionOf(l, box, &r)) return E_INVALIDARG;
  uint32_t bpp = formatInfo(desc_.Format)->bytes, rowBytes = (r.right - r.left) * bpp;
  // The caller's memory starts at the box corner, not at the texture origin. With top = 2 and
  // bottom = 5, texture rows 2 to 4 come from source rows 0 to 2.
  for (uint32_t z = r.front; z < r.back; ++z)
    for (uint32_t y = r.top; y < r.bottom; ++y)
      std::memcpy(data_ + l.offset + uint64_t(z) * l.slicePitch + uint64_t(y) * l.rowPitch + r.left * bpp,
                  static_cast<const uint8_t*>(src) + uint64_t(z - r.front) * depthPitch +
                      uint64_t(y - r.top) * rowPitch,
                  rowBytes);
  return S_OK;
}

HRESULT Resource::ReadFromSubresource(void* dst, UINT rowPitch, UINT depthPitch, UINT src,
                                      const D3D12_BOX* box) {
  if (isBuffer() || src >= layouts_.size() || !dst) return E_INVALIDARG;
  const SubresourceLayout& l = layouts_[src];
  Region r;
  if (!regionOf(l, box, &r)) return E_INVALIDARG;
  uint32_t bpp = formatInfo(desc_.Format)->bytes, rowBytes = (r.right - r.left) * bpp;
  // Mirrors WriteToSubresource: the texture side uses absolute box coordinates and the destination
  // is relative to the box, so bytes between rowBytes and rowPitch stay untouched.
  for (uint32_t z = r.front; z < r.back; ++z)
    for (uint32_t y = r.top; y < r.bottom; ++y)
      std::memcpy(
          static_cast<uint8_t*>(dst) + uint64_t(z - r.front) * depthPitch + uint64_t(y - r.top) * rowPitch,
          data_ + l.offset + uint64_t(z) * l.slicePitch + uint64_t(y) * l.rowPitch + r.left * bpp, rowBytes);
  return S_OK;
}

HRESULT Resource::GetHeapProperties(D3D12_HEAP_PROPERTIES* props, D3D12_HEAP_FLAGS* flags) {
  if (props) *props = props_;
  if (flags) *flags = flags_;
  return S_OK;
}

}  // namespace swd
