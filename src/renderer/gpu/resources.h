#pragma once
// Committed buffers and textures, CPU access to mappable buffers, debug names, and the
// views written at a running descriptor cursor (each call writes one descriptor and
// advances the cursor by the caller's increment).

#include <swd/d3d12.h>

#include <cstddef>
#include <cstdint>

#include "foundation/ref_string.h"
#include "renderer/gpu/com_ref.h"

namespace zedx {

class Device;

// A buffer of `width` bytes: one row, one mip, one sample, row-major, format UNKNOWN.
D3D12_RESOURCE_DESC bufferDescription(uint64_t width, D3D12_RESOURCE_FLAGS flags);

// DEFAULT-heap requests are refused with a log line while the device's safe-allocation
// switch is on and the adapter's budget would be exceeded.
ComRef<ID3D12Resource> createBuffer(Device& device, uint64_t size, D3D12_RESOURCE_FLAGS flags,
                                    D3D12_RESOURCE_STATES initialState,
                                    const D3D12_HEAP_PROPERTIES& heapProperties);
// One mip, one sample, no clear value; the budget estimate is width x height x bytes per pixel.
ComRef<ID3D12Resource> createTexture2D(Device& device, uint32_t width, uint32_t height, DXGI_FORMAT format,
                                       D3D12_RESOURCE_FLAGS flags, D3D12_RESOURCE_STATES initialState,
                                       const D3D12_HEAP_PROPERTIES& heapProperties,
                                       D3D12_HEAP_FLAGS heapFlags = D3D12_HEAP_FLAG_NONE);

// Copies to or from the start of an upload or read-back buffer.
void uploadToBuffer(ID3D12Resource* buffer, const void* source, size_t length);
void readFromBuffer(void* destination, ID3D12Resource* buffer, size_t length);

// Names the object with the prefix followed by the text (either may be empty).
void setDebugName(ID3D12Object* object, const ZUtils::RefString& prefix, const char* text);

void createBufferSRV(ID3D12Device* device, D3D12_CPU_DESCRIPTOR_HANDLE& cursor, uint32_t increment,
                     ID3D12Resource* resource, uint32_t elementCount, uint32_t stride, uint64_t firstElement);
void createTexture2DSRV(ID3D12Device* device, D3D12_CPU_DESCRIPTOR_HANDLE& cursor, uint32_t increment,
                        ID3D12Resource* resource);
void createBufferUAV(ID3D12Device* device, D3D12_CPU_DESCRIPTOR_HANDLE& cursor, uint32_t increment,
                     ID3D12Resource* resource, uint32_t elementCount, uint32_t stride);
// In the resource's own format, R8G8B8A8_UNORM for an empty resource.
void createTexture2DUAV(ID3D12Device* device, D3D12_CPU_DESCRIPTOR_HANDLE& cursor, uint32_t increment,
                        ID3D12Resource* resource);
// The size is rounded up to a multiple of 256 (0 stays 0).
void createConstantBufferView(ID3D12Device* device, D3D12_CPU_DESCRIPTOR_HANDLE& cursor, uint32_t increment,
                              D3D12_GPU_VIRTUAL_ADDRESS address, uint32_t size);

// Bytes per pixel of the formats the renderer sizes; 0 for any other format.
uint32_t formatBytesPerPixel(DXGI_FORMAT format);

}  // namespace zedx
