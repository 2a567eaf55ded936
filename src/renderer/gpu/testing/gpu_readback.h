#pragma once
// Reads buffers and textures back from device 0's direct wrapper after the work recorded
// so far: records the copy, executes and waits. The caller puts the resource in
// COPY_SOURCE (or a state the copy may read) first.

#include <swd/d3d12.h>

#include <directx/d3dx12.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/resources.h"

namespace zedx::testing {

inline std::vector<uint8_t> readBufferBack(Device& device, ID3D12Resource* buffer, uint64_t bytes) {
  std::vector<uint8_t> out(bytes);
  ComRef<ID3D12Resource> readback =
      createBuffer(device, bytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST,
                   CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_READBACK));
  if (!readback) return {};
  device.cmdWrapper->cmdList->CopyBufferRegion(readback.get(), 0, buffer, 0, bytes);
  device.cmdWrapper->executeAndSignal();
  device.cmdWrapper->waitForGpu();
  readFromBuffer(out.data(), readback.get(), bytes);
  return out;
}

// Subresource 0 as tightly packed rows, first row first.
inline std::vector<uint8_t> readTextureBack(Device& device, ID3D12Resource* texture) {
  std::vector<uint8_t> texels;
  D3D12_RESOURCE_DESC desc = texture->GetDesc();
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
  UINT rows = 0;
  UINT64 rowBytes = 0, total = 0;
  device.d3dDevice->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, &rows, &rowBytes, &total);
  ComRef<ID3D12Resource> readback =
      createBuffer(device, total, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST,
                   CD3DX12_HEAP_PROPERTIES(D3D12_HEAP_TYPE_READBACK));
  if (!readback) return texels;
  CD3DX12_TEXTURE_COPY_LOCATION to(readback.get(), footprint), from(texture, 0);
  device.cmdWrapper->cmdList->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
  device.cmdWrapper->executeAndSignal();
  device.cmdWrapper->waitForGpu();
  std::vector<uint8_t> all(total);
  readFromBuffer(all.data(), readback.get(), total);
  texels.resize(size_t(rowBytes) * rows);
  for (UINT r = 0; r < rows; ++r)
    std::memcpy(&texels[size_t(r) * rowBytes],
                &all[footprint.Offset + size_t(r) * footprint.Footprint.RowPitch], size_t(rowBytes));
  return texels;
}

}  // namespace zedx::testing
