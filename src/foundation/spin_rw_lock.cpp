#include "foundation/spin_rw_lock.h"

#include "win/sync.h"

namespace ZUtils {
namespace {

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// After a failed attempt: pause, and every 20000 failures give up the time slice.
class Backoff {
 public:
  void operator()() {
    cpuPause();
    if (++count_ >= 20000) {
      win::SwitchToThread();
      count_ = 0;
    } else {
      cpuPause();
    }
  }

 private:
  int count_ = 0;
};

}  // namespace

void SpinRWLock::reset(std::atomic<uint32_t>& word) {
  word.store(0, std::memory_order_release);
}

void SpinRWLock::lockRead(std::atomic<uint32_t>& word) {
  Backoff backoff;
  for (;;) {
    uint32_t value = word.load(std::memory_order_relaxed);
    if ((value & (kWriter | kWriterWaiting)) == 0 &&
        word.compare_exchange_strong(value, value + 1, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return;
    }
    backoff();
  }
}

void SpinRWLock::unlockRead(std::atomic<uint32_t>& word) {
  Backoff backoff;
  for (;;) {
    uint32_t value = word.load(std::memory_order_relaxed);
    if ((value & kReaderMask) == 0) return;
    const uint32_t next = (value & kWriterWaiting) | ((value & kReaderMask) - 1);
    if (word.compare_exchange_strong(value, next, std::memory_order_release, std::memory_order_relaxed))
      return;
    backoff();
  }
}

void SpinRWLock::lockWrite(std::atomic<uint32_t>& word) {
  Backoff backoff;
  for (;;) {
    uint32_t value = word.load(std::memory_order_relaxed);
    if ((value & ~kWriterWaiting) == 0) {
      // Taking the lock also clears the waiting bit.
      if (word.compare_exchange_strong(value, kWriter, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        return;
      }
    } else if ((value & kWriterWaiting) == 0) {
      word.compare_exchange_strong(value, value | kWriterWaiting, std::memory_order_relaxed);
    }
    backoff();
  }
}

void SpinRWLock::unlockWrite(std::atomic<uint32_t>& word) {
  // A waiting writer stays announced; one that announced itself just now may be
  // lost and sets the bit again on its next attempt.
  const uint32_t value = word.load(std::memory_order_relaxed);
  word.exchange(value & kWriterWaiting, std::memory_order_release);
}

}  // namespace ZUtils
