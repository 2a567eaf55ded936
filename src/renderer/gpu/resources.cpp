/*
 * Creates committed Direct3D 12 buffers and 2D textures, copies CPU data in and out of mappable
 * buffers, and writes descriptors into a heap the caller has allocated. Creation runs in a fixed
 * order: an optional video memory budget check, then a filled description, then one shared helper
 * that makes the resource and reports errors. A refusal by the budget check comes back as an empty
 * reference, so callers test the result before use. The view writers share no state beyond the
 * caller's cursor, so the order of calls decides which slot each view lands in.
 */
#include "renderer/gpu/resources.h"

#include <cstring>
#include <string>

#include "foundation/log.h"
#include "foundation/string_append.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/d3d_text.h"
#include "renderer/gpu/device.h"

namespace zedx {
namespace {

// The budget check of committed DEFAULT-heap creation; true when the request may go on.
bool withinBudget(Device& device, const D3D12_HEAP_PROPERTIES& props, uint64_t size) {
  // Upload, read-back and custom heaps pass unchecked, since only DEFAULT heaps are measured
  // against the local segment group queried below.
  if (props.Type != D3D12_HEAP_TYPE_DEFAULT || !device.safeAllocations()) return true;
  DXGI_QUERY_VIDEO_MEMORY_INFO info{};
  // A failed query does not block the request; the creation call then decides.
  if (!device.queryVideoMemory(DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info)) return true;
  // An exact fit passes: with a budget of 1000 and 900 in use, a size of 100 goes on and 101 is
  // refused. Adding the size to the usage, rather than subtracting usage from the budget, avoids
  // unsigned wraparound when usage is already over budget.
  if (info.Budget >= info.CurrentUsage + size) return true;
  logMessage("ERROR: Failed to allocate buffer of size %lld", (long long)size);
  return false;
}

// The cursor is taken by reference, so the caller's own handle moves. The increment must be the
// device's descriptor size for that heap type, or later views land between slots.
void advance(D3D12_CPU_DESCRIPTOR_HANDLE& cursor, uint32_t increment) {
  cursor.ptr += increment;
}

// Committed creation of a described resource, reported with the caller's call text.
ComRef<ID3D12Resource> createCommitted(Device& device, const D3D12_HEAP_PROPERTIES& heapProps,
                                       const D3D12_RESOURCE_DESC& desc, D3D12_RESOURCE_STATES initState,
                                       const char* callText, D3D12_HEAP_FLAGS heapFlags = D3D12_HEAP_FLAG_NONE) {
  ComRef<ID3D12Resource> res;
  // The check's result is not used here: the reference is returned either way, and the caller has
  // to test it.
  checkD3D(device.d3dDevice->CreateCommittedResource(&heapProps, heapFlags, &desc, initState,
                                                     nullptr, IID_PPV_ARGS(res.put())),
           callText);
  return res;
}

}  // namespace

// Direct3D 12 accepts only these values for a buffer's height, depth, mips, format, samples and
// layout; only the width and flags vary.
D3D12_RESOURCE_DESC bufferDescription(uint64_t width, D3D12_RESOURCE_FLAGS flags) {
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  // Zero asks for the default alignment, 64 KB for buffers.
  desc.Alignment = 0;
  desc.Width = width;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_UNKNOWN;
  desc.SampleDesc = {1, 0};
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  desc.Flags = flags;
  return desc;
}

ComRef<ID3D12Resource> createBuffer(Device& device, uint64_t size, D3D12_RESOURCE_FLAGS flags,
                                    D3D12_RESOURCE_STATES initState, const D3D12_HEAP_PROPERTIES& heapProps) {
  if (!withinBudget(device, heapProps, size)) return {};
  return createCommitted(
      device, heapProps, bufferDescription(size, flags), initState,
      "device->d3dDevice->CreateCommittedResource(&heapProps, D3D12_HEAP_FLAG_NONE, &bufDesc, "
      "initState, nullptr, IID_PPV_ARGS(&res))");
}

ComRef<ID3D12Resource> createTexture2D(Device& device, uint32_t width, uint32_t height, DXGI_FORMAT format,
                                       D3D12_RESOURCE_FLAGS flags, D3D12_RESOURCE_STATES initState,
                                       const D3D12_HEAP_PROPERTIES& heapProps, D3D12_HEAP_FLAGS heapFlags) {
  // Widening before the multiplication matters: 16384 x 16384 at 16 bytes per pixel is 2^32, which
  // would wrap to 0 in 32 bits. Alignment and padding are not counted.
  uint64_t estimate = uint64_t(width) * uint64_t(height) * formatBytesPerPixel(format);
  if (!withinBudget(device, heapProps, estimate)) return {};
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = width;
  desc.Height = height;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = format;
  desc.SampleDesc = {1, 0};
  // Leaves the texel arrangement to the driver, so texture data normally travels through a buffer
  // and a copy command.
  desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  desc.Flags = flags;
  return createCommitted(
      device, heapProps, desc, initState,
      "device->d3dDevice->CreateCommittedResource(&heapProps, D3D12_HEAP_FLAG_NONE, &desc, "
      "initState, nullptr, IID_PPV_ARGS(&res))",
      heapFlags);
}

void uploadToBuffer(ID3D12Resource* buffer, const void* source, size_t length) {
  if (!buffer) return;
  // An empty read range tells the driver that the CPU will not read the old contents. It does not
  // limit what may be written.
  D3D12_RANGE readRangeEmpty{0, 0};
  void* bufMapped = nullptr;
  if (!checkD3D(buffer->Map(0, &readRangeEmpty, &bufMapped),
                "buffer->Map(0, &readRangeEmpty, (void**)&bufMapped)"))
    return;
  // The caller keeps `length` within both the source and the buffer.
  std::memcpy(bufMapped, source, length);
  buffer->Unmap(0, nullptr);
}

// The GPU work that fills the buffer must have finished before this call, as nothing here waits on
// a fence. With a null buffer or a failed map the destination is left untouched.
void readFromBuffer(void* destination, ID3D12Resource* bufferSrc, size_t length) {
  if (!bufferSrc) return;
  void* bufMapped = nullptr;
  // A null range means the CPU may read the whole buffer, so the GPU's writes are made visible to
  // it.
  if (!checkD3D(bufferSrc->Map(0, nullptr, &bufMapped), "bufferSrc->Map(0, NULL, &bufMapped)")) return;
  std::memcpy(destination, bufMapped, length);
  bufferSrc->Unmap(0, nullptr);
}

void setDebugName(ID3D12Object* object, const ZUtils::RefString& prefix, const char* text) {
  if (!object) return;
  char name[512] = "";
  ZUtils::RefString::copyBounded(name, prefix.text(), int(sizeof name));
  // The bound is the size of the whole array, not the space left after the prefix.
  ZUtils::strAppendBounded(name, text, int(sizeof name));
  object->SetName(toWideText(name).c_str());
}

void createBufferSRV(ID3D12Device* device, D3D12_CPU_DESCRIPTOR_HANDLE& cursor, uint32_t increment,
                     ID3D12Resource* resource, uint32_t elementCount, uint32_t stride,
                     uint64_t firstElement) {
  D3D12_SHADER_RESOURCE_VIEW_DESC desc{};
  // An unknown format with a non-zero stride makes this a structured buffer view.
  desc.Format = DXGI_FORMAT_UNKNOWN;
  desc.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
  // Must be set explicitly, because a zeroed mapping is not the identity mapping.
  desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  // Counted in elements, not bytes: with a stride of 16, first element 4 starts at byte 64.
  desc.Buffer.FirstElement = firstElement;
  desc.Buffer.NumElements = elementCount;
  desc.Buffer.StructureByteStride = stride;
  desc.Buffer.Flags = D3D12_BUFFER_SRV_FLAG_NONE;
  device->CreateShaderResourceView(resource, &desc, cursor);
  advance(cursor, increment);
}

void createTexture2DSRV(ID3D12Device* device, D3D12_CPU_DESCRIPTOR_HANDLE& cursor, uint32_t increment,
                        ID3D12Resource* resource) {
  D3D12_SHADER_RESOURCE_VIEW_DESC desc{};
  // Unknown makes the view take the format the resource was created with.
  desc.Format = DXGI_FORMAT_UNKNOWN;
  desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  desc.Texture2D.MostDetailedMip = 0;
  // All ones selects every mip from the most detailed one down.
  desc.Texture2D.MipLevels = UINT(-1);
  desc.Texture2D.PlaneSlice = 0;
  desc.Texture2D.ResourceMinLODClamp = 0.0f;
  device->CreateShaderResourceView(resource, &desc, cursor);
  advance(cursor, increment);
}

void createBufferUAV(ID3D12Device* device, D3D12_CPU_DESCRIPTOR_HANDLE& cursor, uint32_t increment,
                     ID3D12Resource* resource, uint32_t elementCount, uint32_t stride) {
  D3D12_UNORDERED_ACCESS_VIEW_DESC desc{};
  desc.Format = DXGI_FORMAT_UNKNOWN;
  desc.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
  desc.Buffer.FirstElement = 0;
  desc.Buffer.NumElements = elementCount;
  desc.Buffer.StructureByteStride = stride;
  desc.Buffer.CounterOffsetInBytes = 0;
  desc.Buffer.Flags = D3D12_BUFFER_UAV_FLAG_NONE;
  // The null argument means no counter resource, so shaders cannot append to or consume from this
  // view.
  device->CreateUnorderedAccessView(resource, nullptr, &desc, cursor);
  advance(cursor, increment);
}

void createTexture2DUAV(ID3D12Device* device, D3D12_CPU_DESCRIPTOR_HANDLE& cursor, uint32_t increment,
                        ID3D12Resource* resource) {
  D3D12_UNORDERED_ACCESS_VIEW_DESC desc{};
  // A null resource has no description to ask, yet a null descriptor still needs a concrete format
  // and dimension.
  desc.Format = resource ? resource->GetDesc().Format : DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
  desc.Texture2D.MipSlice = 0;
  desc.Texture2D.PlaneSlice = 0;
  device->CreateUnorderedAccessView(resource, nullptr, &desc, cursor);
  advance(cursor, increment);
}

void createConstantBufferView(ID3D12Device* device, D3D12_CPU_DESCRIPTOR_HANDLE& cursor, uint32_t increment,
                              D3D12_GPU_VIRTUAL_ADDRESS address, uint32_t size) {
  D3D12_CONSTANT_BUFFER_VIEW_DESC desc{};
  desc.BufferLocation = address;
  // Adding 255 and clearing the low eight bits gives 256 for 200, 256 for 256 and 512 for 257. The
  // address must itself be a multiple of 256.
  desc.SizeInBytes = (size + 255u) & ~255u;
  device->CreateConstantBufferView(&desc, cursor);
  advance(cursor, increment);
}

uint32_t formatBytesPerPixel(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
      return 16;
    case DXGI_FORMAT_R32G32B32_FLOAT:
      return 12;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R32G32_FLOAT:
      return 8;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_R16G16_UNORM:
    case DXGI_FORMAT_R16G16_FLOAT:
    case DXGI_FORMAT_R32_FLOAT:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
      return 4;
    case DXGI_FORMAT_R8G8_UNORM:
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_R16_FLOAT:
      return 2;
    case DXGI_FORMAT_R8_UNORM:
      return 1;
    // Depth and block-compressed formats end here. In createTexture2D the 0 makes the estimate 0,
    // so the budget check then refuses only when usage is already above the budget.
    default:
      return 0;
  }
}

}  // namespace zedx
