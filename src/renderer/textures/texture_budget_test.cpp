// Textures refused by a device's video-memory budget: the created texture's message,
// its number back on the free list, and a file texture too large for the budget.
#include "renderer/textures/texture_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "renderer/gpu/testing/captured_log.h"
#include "renderer/textures/testing/texture_files.h"
#include "renderer/textures/testing/texture_testing.h"

namespace zedx {
namespace {

// Before the device layer makes its adapters: 64 MiB of video memory.
const int kSmallBudget = setenv("SWD_VIDEO_MEMORY_MB", "64", 1);

TEST(TextureBudget, ARefusedTextureIsLoggedAndItsNumberReused) {
  testing::TextureBed bed(1);
  TextureManager& manager = *bed.manager;
  TextureHandle first = manager.createFromData(8, 8, 1, false, nullptr, false);
  ASSERT_EQ(first.slot(), 0);
  zedx::testing::CapturedLog log;
  ZE::Table<ComRef<ID3D12Resource>> resources;
  // 4096 x 4096 x 16 bytes: 256 MiB.
  TextureHandle refused = manager.createFromData(4096, 4096, 4, false, &resources, false);
  EXPECT_FALSE(refused.valid());
  EXPECT_EQ(resources.count(), 0);
  EXPECT_EQ(log.count("ERROR: Failed to allocate memory for texture #1 on device #0"), 1);
  TextureHandle next = manager.createFromData(8, 8, 1, false, nullptr, false);
  EXPECT_EQ(next.slot(), 1) << "the refused number came back";
  EXPECT_EQ(manager.census().liveSlots, 2);
}

TEST(TextureBudget, AFileTooLargeForTheBudgetCannotAllocateMemory) {
  std::string path = testing::writePng("budget.png", 4200, 4100, [](unsigned x, unsigned y) {
    return 0xFF000000u | (x & 0xFF) << 16 | (y & 0xFF);
  });
  zedx::testing::CapturedLog log;
  testing::TextureBed bed(1);
  TextureHandle h = bed.manager->requestFile(path.c_str(), nullptr);
  bed.manager->waitForAll(false);
  EXPECT_EQ(log.count("Loading '" + path + "' failed ! Error : cannot allocate memory !"), 1);
  EXPECT_EQ(bed.manager->describeSlot(h.slot()).info, 0u);
}

}  // namespace
}  // namespace zedx
