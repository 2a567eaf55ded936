#pragma once

#include "win/sync.h"

namespace win {

// Unnamed events with the Windows semantics: a manual-reset event stays signalled
// and releases every wait until ResetEvent; an auto-reset event releases exactly one
// wait and turns non-signalled as it does, or stays signalled until one comes.
// Named (cross-process) events are not offered here: a name gives null.
HANDLE CreateEventW(void* attributes, BOOL manualReset, BOOL initialState, const wchar_t* name);
HANDLE CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, const char* name);

BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

}  // namespace win
