// Prints what the thread environment variables made of the pool, one key=value a
// line, for the test that runs this program under each setting.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "foundation/win_thread_manager.h"

namespace {

using namespace ZUtils;

// Two nodes of eight processors in group 0, six processors by the system count.
class TwoNodeMachine : public ProcessorTopology {
 public:
  bool offersNumaQueries() const override { return true; }
  bool offersGroupQueries() const override { return true; }
  // This is the highest node index, not a count: nodes 0 and 1 exist.
  bool numaHighestNodeNumber(unsigned* highest) const override {
    *highest = 1;
    return true;
  }
  bool numaNodeProcessorMask(unsigned node, uint64_t* mask) const override {
    *mask = node == 0 ? 0xFF : 0xFF00;
    return node < 2;
  }
  // Gives the same 16 processors as the node masks, so either query path sees the same machine.
  bool numaNodeRecords(ZE::Table<NodeGroupMask>* records) const override {
    records->setCount(0);
    records->append({0, 0xFF});
    records->append({0, 0xFF00});
    return true;
  }
  bool processAffinityMask(uint64_t* mask) const override {
    *mask = 0xFFFF;
    return true;
  }
  // Deliberately different from the 16 processors in the masks, so the printed default tells which
  // source was used.
  int systemProcessorCount() const override { return 6; }
  bool setThreadGroupAffinity(pthread_t, uint16_t, uint64_t) const override {
    // Pool threads may bind themselves at the same time, so the counters change under the lock.
    // They are mutable because the interface's methods are const.
    std::lock_guard<std::mutex> lock(mutex_);
    ++groupBindings;
    return true;
  }
  bool setThreadAffinityMask(pthread_t, uint64_t) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++maskBindings;
    return true;
  }
  bool restoreProcessAffinity(pthread_t) const override { return true; }

  mutable int groupBindings = 0;
  mutable int maskBindings = 0;

 private:
  mutable std::mutex mutex_;
};

// Does no work and ignores its counters: the run matters just for the threads it makes the pool
// bind.
class EmptyJob : public MultiThreaded {
 public:
  int run(std::atomic<int32_t>*, std::atomic<int32_t>*, int, int) override { return 0; }
};

}  // namespace

int main() {
  // Read before the variable is changed below, which makes this the first use in main.
  const int defaultCount = getDefaultThreadCount();
  std::printf("default=%d\n", defaultCount);
  std::printf("system=%d\n", systemProcessorTopology().systemProcessorCount());

  TwoNodeMachine machine;
  std::printf("machine_default=%d\n", computeDefaultThreadCount(machine));
  {
    WinThreadManager pool(nullptr, machine);
    std::printf("numa=%d\ngroups=%d\n", pool.usesNumaQueries() ? 1 : 0, pool.usesGroupQueries() ? 1 : 0);
    EmptyJob job;
    // Twenty parts run on twenty distinct pool threads, more than the machine's 16 processors, so
    // a binding per thread shows up as 20.
    pool.runMultiThreaded(20, &job, nullptr, 0);
    std::printf("nodes_with_processors=%d\n", pool.nodesWithProcessors());
  }
  // Printed after the pool's scope has closed; the counters are read here without the lock.
  std::printf("group_bindings=%d\nmask_bindings=%d\n", machine.groupBindings, machine.maskBindings);

  // The count is fixed on first use.
  setenv("ZETH_NUM_THREADS", "3", 1);
  std::printf("default_again=%d\n", getDefaultThreadCount());
  return 0;
}
