#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/thread_manager.h"

namespace ZUtils {

// A parallel loop: items are handed out one at a time, in increasing order, to
// whichever part asks first. A started item is always finished; each part looks
// at the stop value before it takes the next index.
class MultiThreadedFor : public MultiThreaded {
 public:
  int run(std::atomic<int32_t>* stop, std::atomic<int32_t>* done, int threadIndex, int threadCount) override;
  virtual void processItem(int index, std::atomic<int32_t>* stop, int threadIndex, int threadCount) = 0;

  // Runs the loop over count items on the pool (thread count 0: its default), or
  // on the calling thread when there is no pool. Returns the final stop value. An
  // exception of an item reaches the caller either way (on the pool once every part
  // has returned); a loop the pool could not run throws ZUtils::ExceptionMsg.
  static int execute(MultiThreadedFor* job, ThreadManager* pool, int count, int threadCount,
                     ProgressCallback* progress, int reportProgress);

 protected:
  // Every item writes the next index; it has a cache line of its own so that the
  // stop value, the item count and the loop's own fields, read per item, stay out
  // of its way.
  struct alignas(64) ItemCounter {
    std::atomic<int32_t> value{0};
  };
  int32_t itemCount_ = 0;
  ItemCounter nextIndex_;
};

// Switches on flush-to-zero and denormals-are-zero for the calling thread.
void enableFlushToZeroForCurrentThread();

}  // namespace ZUtils
