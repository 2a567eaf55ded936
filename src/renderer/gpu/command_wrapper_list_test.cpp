/*
 * Checks the wrapper table on two software adapters, built once by pool threads and once on the
 * calling thread, and expects the same layout, queues and fence behaviour from both.
 */
#include "renderer/gpu/command_wrapper_list.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "renderer/gpu/device.h"
#include "renderer/gpu/software_devices.h"

namespace zedx {
namespace {

// Two software adapters, set before the device layer reads its settings.
const int kTwoAdapters = setenv("SWD_ADAPTERS", "2", 1);

TEST(CommandWrapperList, OneWrapperPerDeviceAndSlotOnTheDevicesDirectQueue) {
  SoftwareDevices devices;
  ASSERT_EQ(devices.count(), 2);
  EXPECT_NE(devices[0].d3dDevice.get(), devices[1].d3dDevice.get());
  ZUtils::ThreadManager* pool = ZUtils::createThreadManager();
  for (ZUtils::ThreadManager* threads : {pool, static_cast<ZUtils::ThreadManager*>(nullptr)}) {
    CommandWrapperList list(devices.devices(), 3, threads);
    ASSERT_EQ(list.count(), 6);
    // Device 1, slot 2 lies at 1 x 3 + 2 = 5.
    EXPECT_EQ(list[5], list.at(1, 2));
    for (int d = 0; d < 2; ++d)
      for (int s = 0; s < 3; ++s) {
        CommandWrapper* w = list.at(d, s);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isValid());
        EXPECT_EQ(w->frameCount(), 1u);
        EXPECT_EQ(w->getDevice(), devices[d].d3dDevice.get());
        EXPECT_EQ(w->getQueue(), devices[d].cmdWrapper->getQueue()) << d << "," << s;
        // The wrappers share a queue but each has its own fence, so the first submission of each
        // one answers 1.
        EXPECT_EQ(w->executeAndSignal(), 1u);
        w->nextFrame();  // one frame in flight: waits for all of its work
        EXPECT_EQ(w->fence()->GetCompletedValue(), 1u);
      }
  }
  // The pool is deleted after the loop, when both lists are already gone.
  ZUtils::deleteThreadManager(pool);
}

}  // namespace
}  // namespace zedx
