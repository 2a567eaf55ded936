#pragma once

#include <atomic>
#include <cstdint>

namespace ZUtils {

// A reader/writer lock in one 32-bit word that never blocks in the kernel: bit 31
// a writer holds it, bit 30 a writer waits (and keeps new readers out), bits 0-29
// the readers holding it.
struct SpinRWLock {
  static constexpr uint32_t kWriter = 0x80000000u;
  static constexpr uint32_t kWriterWaiting = 0x40000000u;
  static constexpr uint32_t kReaderMask = 0x3FFFFFFFu;

  static void reset(std::atomic<uint32_t>& word);
  static void lockRead(std::atomic<uint32_t>& word);
  static void unlockRead(std::atomic<uint32_t>& word);
  static void lockWrite(std::atomic<uint32_t>& word);
  static void unlockWrite(std::atomic<uint32_t>& word);
};

}  // namespace ZUtils
