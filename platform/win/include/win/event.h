#pragma once

#include "win/sync.h"
#include "win/types.h"

namespace win {

constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;

// Events with the Windows semantics: a manual-reset event stays signalled and
// releases every wait until ResetEvent; an auto-reset event releases exactly one
// wait and turns non-signalled as it does, or stays signalled until one comes.
//
// Without a name the event belongs to this process. With a name (case matters) it
// is shared by every process of the same root: it lives in shared memory under
// "<root>/events" and goes away with its last handle. Creating an existing name
// opens it (the last error is then ERROR_ALREADY_EXISTS and the kind and initial
// state are those of the first creator). Waits on named events follow the root's
// time-out scale (win/timeout_scale.h). Injected faults: "CreateEventW" and
// "OpenEventW" with the name as subject.
HANDLE CreateEventW(void* attributes, BOOL manualReset, BOOL initialState, const WCHAR* name);
HANDLE CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, const char* name);
// Null with ERROR_FILE_NOT_FOUND when no event has the name.
HANDLE OpenEventW(DWORD access, BOOL inheritHandle, const WCHAR* name);

BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// For a signaller that keeps an event past its handle, as a Direct3D 12 fence armed with
// it does: a reference to the event behind an open handle (null for none), which keeps
// the event alive, closed or not, until releaseHeldEvent. A closed handle's event is
// never found again through the handle.
void* holdEvent(HANDLE event);
void setHeldEvent(void* held);
void releaseHeldEvent(void* held);

}  // namespace win
