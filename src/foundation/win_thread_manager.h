#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "foundation/processor_topology.h"
#include "foundation/table.h"
#include "foundation/tag_name_map.h"
#include "foundation/thread_manager.h"
#include "win/critical_section.h"
#include "win/sync.h"
#include "zeth/memory_tracker.h"
#include "zeth/valloc.h"

namespace ZUtils {

class WinThreadManager;
struct ThreadData;

// The pool's part that the renderer core's memory tracker talks to: tag names of
// the allocations made on its threads.
class MemoryTrackedDefaultImpl : public MemoryTracked {
 public:
  int startTracking() override;
  int stopTracking() override;
  bool isTracking() override { return active_.load() != 0; }
  bool isTrackingCurrentThread() override;
  void collectTagNames(TagNameMap& map) override;

  MemoryTracker* tracker() const { return tracker_; }

 protected:
  MemoryTrackedDefaultImpl(MemoryTracker* tracker, WinThreadManager* pool);
  ~MemoryTrackedDefaultImpl();

  // Moves the current map's entries into the collected map (tracked lock held).
  void mergeCurrentIntoCollectedLocked();
  void mergeRecordMapsLocked();

  win::CRITICAL_SECTION trackedLock_;
  TagNameMap currentNames_{10, 0.8f, 0.25f};
  TagNameMap collectedNames_{10, 0.8f, 0.25f};
  VallocTag tag_{};
  WinThreadManager* pool_;
  MemoryTracker* tracker_;
  std::atomic<char> active_{0};

  friend struct ThreadData;
  friend class WinThreadManager;
};

// The worker pool of the renderer: threads made on demand and kept for reuse,
// spread over the NUMA nodes of the machine for multi-threaded jobs.
class WinThreadManager final : public ThreadManager, public MemoryTrackedDefaultImpl {
 public:
  // The topology is the system's unless a test hands in its own; it must outlive the pool.
  explicit WinThreadManager(MemoryTracker* tracker,
                            const ProcessorTopology& topology = systemProcessorTopology());
  ~WinThreadManager() override;

  void terminateAll(int force) override;
  int runMultiThreaded(int threadCount, MultiThreaded* job, ProgressCallback* progress,
                       int reportProgress) override;
  void setPriority(int priorityIndex) override;
  int startThread(ThreadProcedure* procedure, void* data, int threadIndex) override;
  int startThread(ThreadProcedure* procedure, void* data) override;
  void setStackSize(int bytes) override;
  int currentThreadIndex() override;
  MemoryTrackedDefaultImpl* getMemoryTracked() override { return this; }

  // What the pool learnt of the machine, for diagnostics and tests.
  bool usesNumaQueries() const { return numaQueries_; }
  bool usesGroupQueries() const { return groupQueries_; }
  int nodeCount() const { return nodeCount_; }
  int nodesWithProcessors() const { return nodesWithProcessors_; }
  int totalProcessors() const { return totalProcessors_; }
  int threadCount();
  int priorityIndex() const { return priorityIndex_; }

  // How long terminateAll waits for each thread.
  static constexpr uint32_t kTerminateTimeoutMs = 2000;

 private:
  struct NumaNodeEntry {
    uint16_t group;
    uint64_t mask;
    uint32_t runningCount;  // processors of this node and all before it
  };
  struct CompletionCounter;

  void determineNodeLayout();
  void readNodeLayout();
  void endProgress(ProgressCallback* progress);
  ThreadData* acquireThread(ProgressCallback* progress, uint64_t call);
  CompletionCounter* acquireCompletionCounter(int n);
  void prepareRecord(ThreadData* record);
  void bindToNode(ThreadData* record, int* slot, int* node);

  const ProcessorTopology& topology_;
  bool numaQueries_ = false;
  bool groupQueries_ = false;

  ZE::Table<NumaNodeEntry, 100> nodes_;
  int nodesWithProcessors_ = 0;
  int totalProcessors_ = 0;
  int nodeCount_ = -1;

  ZE::Table<ThreadData*, 10> threads_;
  ZE::Table<CompletionCounter*, 10> completions_;
  win::CRITICAL_SECTION poolLock_;
  std::atomic<int> priorityIndex_{0};
  std::atomic<int> stackSize_{0};
  std::atomic<uint64_t> nextCall_{0};

  friend class MemoryTrackedDefaultImpl;
  friend struct ThreadData;
};

}  // namespace ZUtils
