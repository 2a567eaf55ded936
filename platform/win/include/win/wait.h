#pragma once

#include "win/sync.h"

namespace win {

// Blocks until the object is signalled (consuming the signal of an auto-reset
// event) or the time-out passes: WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED for a
// handle that is not waitable. A time-out of 0 only tests; INFINITE never expires.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// With waitAll FALSE: returns WAIT_OBJECT_0 + the lowest index of a signalled
// object, consuming only that one. With waitAll TRUE: returns WAIT_OBJECT_0 once all
// are signalled at the same moment, consuming them together. WAIT_FAILED for a
// count of 0 or above MAXIMUM_WAIT_OBJECTS, a null or repeated handle.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

}  // namespace win
