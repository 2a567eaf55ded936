#pragma once
// One CommandWrapper per device and slot for threads that record on every device in
// parallel (the texture loaders): one frame in flight, each on its device's direct queue.

#include "foundation/table.h"
#include "foundation/thread_manager.h"
#include "renderer/gpu/command_wrapper.h"

namespace zedx {

class Device;

class CommandWrapperList {
 public:
  // With a thread manager the wrappers are made on `wrappersPerDevice` pool threads.
  CommandWrapperList(const ZE::Table<Device*>& devices, int wrappersPerDevice,
                     ZUtils::ThreadManager* threads);
  ~CommandWrapperList();
  CommandWrapperList(const CommandWrapperList&) = delete;
  CommandWrapperList& operator=(const CommandWrapperList&) = delete;

  // The wrapper of device d, slot s is at d x wrappersPerDevice + s.
  CommandWrapper* operator[](int index) const { return wrappers_[index]; }
  CommandWrapper* at(int device, int slot) const { return wrappers_[device * wrappersPerDevice_ + slot]; }
  int count() const { return wrappers_.count(); }
  int deviceCount() const { return deviceCount_; }
  int wrappersPerDevice() const { return wrappersPerDevice_; }

 private:
  friend class CreateWrappersMT;
  static CommandWrapper* createWrapper(const Device& device);

  int deviceCount_;
  int wrappersPerDevice_;
  ZE::Table<CommandWrapper*, 0> wrappers_;
};

// The job that makes a list's wrappers: pool thread i makes slot i of every device.
class CreateWrappersMT : public ZUtils::MultiThreaded {
 public:
  CreateWrappersMT(CommandWrapperList& list, const ZE::Table<Device*>& devices)
      : list_(list), devices_(devices) {}
  int run(std::atomic<int32_t>* stop, std::atomic<int32_t>* done, int threadIndex, int threadCount) override;

 private:
  CommandWrapperList& list_;
  const ZE::Table<Device*>& devices_;
};

}  // namespace zedx
