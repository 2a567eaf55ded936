/*
 * Closes handles, yields, counts ticks and sleeps, using POSIX scheduler and clock calls.
 */
#include "win/sync.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

#include "win/error.h"
#include "win/sync_object.h"

namespace win {

BOOL CloseHandle(HANDLE handle) {
  SyncObject* object = SyncObject::acquire(handle);
  const bool closed = object && object->closeHandle();
  // Drops the reference acquire took, which kept the object alive during closeHandle.
  if (object) object->release();
  if (!closed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

BOOL SwitchToThread() {
  return sched_yield() == 0 ? 1 : 0;
}

DWORD GetTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ms = std::uint64_t(now.tv_sec) * 1000u + std::uint64_t(now.tv_nsec) / 1000000u;
  // Keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
  return DWORD(ms);
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec left{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  // nanosleep stores the time left, so an interrupted sleep resumes instead of starting over.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace win
