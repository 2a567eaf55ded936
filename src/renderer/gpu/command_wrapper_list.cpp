/*
 * Builds and tears down a flat table of single-frame wrappers, grouped by device. The work is
 * split by slot, so pool threads write separate elements and need no lock.
 */
#include "renderer/gpu/command_wrapper_list.h"

#include "renderer/gpu/device.h"

namespace zedx {

// Borrows the queue of the device's direct wrapper; without that wrapper the null queue makes the
// new one create its own.
CommandWrapper* CommandWrapperList::createWrapper(const Device& device) {
  return new CommandWrapper(device.d3dDevice.get(), device.nodeMask,
                            device.cmdWrapper ? device.cmdWrapper->getQueue() : nullptr, 1,
                            D3D12_COMMAND_LIST_TYPE_DIRECT);
}

int CreateWrappersMT::run(std::atomic<int32_t>*, std::atomic<int32_t>*, int threadIndex, int) {
  const int n = list_.wrappersPerDevice_;
  if (threadIndex >= n) return 0;
  // With 2 devices and 3 slots, thread 2 fills elements 2 and 5.
  for (int d = 0; d < list_.deviceCount_; ++d)
    list_.wrappers_[d * n + threadIndex] = CommandWrapperList::createWrapper(*devices_[d]);
  return 0;
}

CommandWrapperList::CommandWrapperList(const ZE::Table<Device*>& devices, int wrappersPerDevice,
                                       ZUtils::ThreadManager* threads)
    : deviceCount_(devices.count()), wrappersPerDevice_(wrappersPerDevice > 0 ? wrappersPerDevice : 0) {
  wrappers_.setCount(deviceCount_ * wrappersPerDevice_);
  // Elements start null so that the destructor can tell a wrapper that was never made.
  for (CommandWrapper*& w : wrappers_) w = nullptr;
  if (wrappers_.count() == 0) return;
  if (threads) {
    CreateWrappersMT job(*this, devices);
    threads->runMultiThreaded(wrappersPerDevice_, &job, nullptr, 0);
  } else {
    for (int d = 0; d < deviceCount_; ++d)
      for (int s = 0; s < wrappersPerDevice_; ++s)
        wrappers_[d * wrappersPerDevice_ + s] = createWrapper(*devices[d]);
  }
}

CommandWrapperList::~CommandWrapperList() {
  // All wrappers are drained before the first is deleted; invalid ones are passed over, which
  // avoids their log line.
  for (CommandWrapper* w : wrappers_)
    if (w && w->isValid()) w->waitForGpu();
  for (CommandWrapper* w : wrappers_) delete w;
  wrappers_.clear();
}

}  // namespace zedx
