/*
 * Implements the Windows event calls on reference-counted objects. Create and open calls return a
 * handle; SetEvent and ResetEvent turn it back into an object with a reference of their own, act
 * on it and release it. The unnamed kind is defined here, and named ones come from
 * createNamedEvent behind the same EventObject interface. A holder from holdEvent bypasses the
 * handle and keeps the object itself.
 */
#include "win/event.h"

#include <new>
#include <string>

#include "event_object.h"
#include "win/text.h"

namespace win {
namespace {

class Event final : public EventObject {
 public:
  Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

  bool isSignalledLocked() const override { return signalled_; }
  // A satisfied wait uses up the signal of an auto-reset event, while a manual-reset event stays
  // on until reset.
  void consumeLocked() override {
    if (!manualReset_) signalled_ = false;
  }

  // As on Windows, each call on an auto-reset event with waits blocked on it releases one
  // of them (the event stays non-signalled); without one it stays signalled, once.
  void set() override {
    lock();
    // A manual-reset event skips the grant, since it must release all waits and stay on. For an
    // auto-reset event a successful grant is the whole effect, and signalled_ stays false.
    if (manualReset_ || !grantOneWaiterLocked()) {
      signalled_ = true;
      wakeWaitersLocked();
    }
    unlock();
  }
  // Setting again passes an unused grant to another blocked wait, or keeps it as the signal if
  // there is none.
  void returnGrant() override { set(); }

  void reset() override {
    lock();
    signalled_ = false;
    unlock();
  }

 private:
  const bool manualReset_;
  bool signalled_;
};

// The event behind a handle with a reference for the caller, or null.
EventObject* acquireEvent(HANDLE handle) {
  SyncObject* object = SyncObject::acquire(handle);
  auto* event = dynamic_cast<EventObject*>(object);
  // The handle named another kind of object, so the reference just taken must be given back.
  if (object && !event) object->release();
  return event;
}

HANDLE toHandle(EventObject* event) {
  return event ? event->handle() : nullptr;
}

HANDLE createEvent(BOOL manualReset, BOOL initialState, const std::string* name) {
  if (name) return toHandle(createNamedEvent(*name, manualReset != 0, initialState != 0, false));
  // Out of memory yields null here, which toHandle passes on as a null handle.
  return toHandle(new (std::nothrow) Event(manualReset != 0, initialState != 0));
}

}  // namespace

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, const WCHAR* name) {
  if (!name) return createEvent(manualReset, initialState, nullptr);
  const std::string narrow = utf16ToUtf8(std::u16string_view(name, wideLength(name)));
  return createEvent(manualReset, initialState, &narrow);
}

HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, const char* name) {
  if (!name) return createEvent(manualReset, initialState, nullptr);
  const std::string narrow = name;
  return createEvent(manualReset, initialState, &narrow);
}

HANDLE OpenEventW(DWORD, BOOL, const WCHAR* name) {
  const std::string narrow = name ? utf16ToUtf8(std::u16string_view(name, wideLength(name))) : std::string();
  return toHandle(createNamedEvent(narrow, false, false, true));
}

BOOL SetEvent(HANDLE handle) {
  EventObject* event = acquireEvent(handle);
  if (!event) return 0;
  event->set();
  event->release();
  return 1;
}

BOOL ResetEvent(HANDLE handle) {
  EventObject* event = acquireEvent(handle);
  if (!event) return 0;
  event->reset();
  event->release();
  return 1;
}

// The reference lasts until releaseHeldEvent, even if the handle is closed in between. Null means
// that the handle names no event.
void* holdEvent(HANDLE event) {
  return acquireEvent(event);
}

void setHeldEvent(void* held) {
  // The pointer must be a non-null result of holdEvent, which stored an EventObject pointer;
  // casting from another type would give a wrong address.
  static_cast<EventObject*>(held)->set();
}

void releaseHeldEvent(void* held) {
  static_cast<EventObject*>(held)->release();
}

}  // namespace win
