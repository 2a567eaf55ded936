#pragma once
// What the texture tests share: the software devices with a pool and a manager over
// them, and the texels of a texture read back from a device.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/thread_manager.h"
#include "renderer/core/command_wrapper.h"
#include "renderer/core/device.h"
#include "renderer/core/resources.h"
#include "renderer/core/software_devices.h"
#include "renderer/textures/texture_manager.h"

#include <directx/d3dx12.h>

namespace zedx::testing {

// Devices, a pool and a manager with `loadThreads` load threads (0: none, the queue is
// worked off by waitForAll).
struct TextureBed {
  explicit TextureBed(int loadThreads = 2)
      : pool(ZUtils::createThreadManager()),
        manager(std::make_unique<TextureManager>(devices.devices(), loadThreads ? pool : nullptr,
                                                 loadThreads ? loadThreads : 1)) {}
  ~TextureBed() {
    manager.reset();
    ZUtils::deleteThreadManager(pool);
  }
  SoftwareDevices devices;
  ZUtils::ThreadManager* pool;
  std::unique_ptr<TextureManager> manager;
};

// The texture's texels as tightly packed rows, first GPU row first.
inline std::vector<uint8_t> readTexels(Device& device, ID3D12Resource* texture) {
  std::vector<uint8_t> texels;
  if (!texture) return texels;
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
