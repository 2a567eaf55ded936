#pragma once
// What the texture tests share: the software devices with a pool and a manager over
// them, and the texels of a texture read back from a device.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/thread_manager.h"
#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/device.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/gpu_readback.h"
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
  if (!texture) return {};
  return readTextureBack(device, texture);
}

}  // namespace zedx::testing
