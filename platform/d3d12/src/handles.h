// The device's kernel-object handles: events that fences signal, and shared handles
// that carry heaps, resources and fences to other devices.
#pragma once

#include <swd/d3d12.h>
#include <swd/swd.h>

namespace swd {

// Signals an event handle (the device's own, or through the registered signaller).
void signalEvent(HANDLE event);

// A shared handle holds a reference on `object` until it is closed.
HANDLE createSharedHandle(IUnknown* object);
// The object behind a shared handle with a reference added for the caller, or null.
IUnknown* acquireSharedObject(HANDLE handle);

// The presenter registered for a window, copied out; false when there is none.
bool findPresenter(HWND window, SwdPresenter* out);

}  // namespace swd
