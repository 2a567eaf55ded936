// The device's kernel-object handles: events that fences signal, and shared handles
// that carry heaps, resources and fences to other devices.
#pragma once

#include <swd/d3d12.h>
#include <swd/swd.h>

namespace swd {

// Signals an event handle (the device's own, or through the registered signaller).
void signalEvent(HANDLE event);

// An event a fence is armed with: the device's own by its handle, another layer's
// through the reference its holder took, so that a handle closed meanwhile, and any
// later event given the same value, is never signalled.
struct ArmedEvent {
  HANDLE handle = nullptr;
  void* held = nullptr;
  const SwdEventHolder* holder = nullptr;
};
// False for a handle the registered holder does not take.
bool armEvent(HANDLE event, ArmedEvent* out);
// Signals an armed event and lets go of it.
void signalArmed(const ArmedEvent& armed);
// Lets go of an armed event without signalling it.
void disarm(const ArmedEvent& armed);

// A shared handle holds a reference on `object` until it is closed.
HANDLE createSharedHandle(IUnknown* object);
// The object behind a shared handle with a reference added for the caller, or null.
IUnknown* acquireSharedObject(HANDLE handle);

// The presenter registered for a window, copied out; false when there is none.
bool findPresenter(HWND window, SwdPresenter* out);

}  // namespace swd
