#include "win/event.h"

#include <new>

#include "win/sync_object.h"

namespace win {
namespace {

class Event final : public WaitableObject {
 public:
  Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

  bool isSignalledLocked() const override { return signalled_; }
  void consumeLocked() override {
    if (!manualReset_) signalled_ = false;
  }

  void set() {
    lock();
    signalled_ = true;
    wakeWaitersLocked();
    unlock();
  }

  void reset() {
    lock();
    signalled_ = false;
    unlock();
  }

 private:
  const bool manualReset_;
  bool signalled_;
};

Event* asEvent(HANDLE handle) {
  return dynamic_cast<Event*>(SyncObject::fromHandle(handle));
}

}  // namespace

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, const wchar_t* name) {
  if (name) return nullptr;
  return static_cast<SyncObject*>(new (std::nothrow) Event(manualReset != 0, initialState != 0));
}

HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, const char* name) {
  if (name) return nullptr;
  return static_cast<SyncObject*>(new (std::nothrow) Event(manualReset != 0, initialState != 0));
}

BOOL SetEvent(HANDLE handle) {
  Event* event = asEvent(handle);
  if (!event) return 0;
  event->set();
  return 1;
}

BOOL ResetEvent(HANDLE handle) {
  Event* event = asEvent(handle);
  if (!event) return 0;
  event->reset();
  return 1;
}

}  // namespace win
