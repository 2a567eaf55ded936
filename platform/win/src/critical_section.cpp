/*
 * Implements Windows critical sections on a pthread mutex, with an optional spin phase before a
 * thread blocks. A section must be initialised before any other call and be free when it is
 * deleted.
 */
#include "win/critical_section.h"

#include <cerrno>

namespace win {
namespace {

inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* section) {
  InitializeCriticalSectionAndSpinCount(section, 0);
}

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD spinCount) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // The owner may enter a Windows section again; a mutex that is not recursive could deadlock
  // there. Every enter then needs its own leave.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  const int result = pthread_mutex_init(&section->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  section->spinCount = spinCount;
  return result == 0 ? 1 : 0;
}

DWORD SetCriticalSectionSpinCount(CRITICAL_SECTION* section, DWORD spinCount) {
  const DWORD previous = section->spinCount;
  section->spinCount = spinCount;
  return previous;
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
  pthread_mutex_destroy(&section->mutex);
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
  // Tries up to spinCount times before blocking, in the hope that the owner leaves soon. With 0
  // the thread goes straight to the blocking lock.
  for (DWORD spin = 0; spin < section->spinCount; ++spin) {
    if (pthread_mutex_trylock(&section->mutex) == 0) return;
    cpuPause();
  }
  pthread_mutex_lock(&section->mutex);
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) {
  return pthread_mutex_trylock(&section->mutex) == 0 ? 1 : 0;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
  pthread_mutex_unlock(&section->mutex);
}

}  // namespace win
