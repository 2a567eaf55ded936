#pragma once

// Test doubles shared by the pool's tests: a machine without NUMA or group queries,
// and a thread procedure that loops until released.

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/win_thread_manager.h"
#include "win/sync.h"

namespace ZUtils::pooltest {

// Two processors, no NUMA or group queries; affinity calls succeed and do nothing.
class OneNode : public ProcessorTopology {
 public:
  bool offersNumaQueries() const override { return false; }
  bool offersGroupQueries() const override { return false; }
  bool numaHighestNodeNumber(unsigned*) const override { return false; }
  bool numaNodeProcessorMask(unsigned, uint64_t*) const override { return false; }
  bool numaNodeRecords(ZE::Table<NodeGroupMask>*) const override { return false; }
  bool processAffinityMask(uint64_t*) const override { return false; }
  int systemProcessorCount() const override { return 2; }
  bool setThreadGroupAffinity(pthread_t, uint16_t, uint64_t) const override { return true; }
  bool setThreadAffinityMask(pthread_t, uint64_t) const override { return true; }
  bool restoreProcessAffinity(pthread_t) const override { return true; }
};

// Loops until released; sleeping keeps it killable.
class StuckProcedure : public ThreadProcedure {
 public:
  void run(void*) override {
    while (!release) {
      ++heartbeat;
      win::Sleep(2);
    }
    ended = true;
  }
  const char* getName() override { return "Stuck"; }
  std::atomic<bool> release{false};
  std::atomic<bool> ended{false};
  std::atomic<long> heartbeat{0};
};

}  // namespace ZUtils::pooltest
