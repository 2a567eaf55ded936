/*
 * Runs a counted loop by letting each part draw the next index from one shared atomic counter
 * until the items run out or the stop value is set. With a pool, execute leaves the parts to it;
 * without one, it calls run itself.
 */
#include "foundation/multi_threaded_for.h"

#include "foundation/exception_msg.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace ZUtils {

void enableFlushToZeroForCurrentThread() {
#if defined(__x86_64__) || defined(__i386__)
  // Sets bit 15 (flush-to-zero) and bit 6 (denormals-are-zero) and keeps the other control bits.
  _mm_setcsr(_mm_getcsr() | 0x8040);
#elif defined(__aarch64__)
  uint64_t fpcr;
  asm volatile("mrs %0, fpcr" : "=r"(fpcr));
  asm volatile("msr fpcr, %0" : : "r"(fpcr | (uint64_t(1) << 24)));
#endif
}

int MultiThreadedFor::run(std::atomic<int32_t>* stop, std::atomic<int32_t>* done, int threadIndex,
                          int threadCount) {
  while (stop->load(std::memory_order_relaxed) == 0) {
    // No two parts can draw the same index. Each part may draw one past the end, so the counter
    // can finish above the item count.
    const int32_t index = nextIndex_.value.fetch_add(1);
    if (index >= itemCount_) break;
    processItem(index, stop, threadIndex, threadCount);
    done->fetch_add(1, std::memory_order_relaxed);
  }
  return stop->load();
}

int MultiThreadedFor::execute(MultiThreadedFor* job, ThreadManager* pool, int count, int threadCount,
                              ProgressCallback* progress, int reportProgress) {
  job->itemCount_ = count;
  job->nextIndex_.value.exchange(0);
  if (pool) {
    const int stop = pool->runMultiThreaded(threadCount, job, progress, reportProgress);
    // Items left untaken with no stop asked for: the parts that were to take them never ran.
    if (stop == 0 && job->nextIndex_.value.load() < count)
      throw ExceptionMsg("[MultiThreadedFor] %i of %i items were not run",
                         count - job->nextIndex_.value.load(), count);
    return stop;
  }
  enableFlushToZeroForCurrentThread();
  job->stopValue.store(0);
  std::atomic<int32_t> done{0};
  job->run(&job->stopValue, &done, 0, 1);
  return job->stopValue.load();
}

}  // namespace ZUtils
