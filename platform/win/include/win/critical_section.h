#pragma once

#include <pthread.h>

#include "win/sync.h"

namespace win {

// A recursive lock that the owning thread may enter again; each enter needs its
// leave. Enter spins up to the spin count on a held lock before it blocks.
struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
  DWORD spinCount;
};

void InitializeCriticalSection(CRITICAL_SECTION* section);
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD spinCount);
DWORD SetCriticalSectionSpinCount(CRITICAL_SECTION* section, DWORD spinCount);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
// Non-zero when entered (also when the caller already owns it); never blocks.
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

}  // namespace win
