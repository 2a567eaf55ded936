#include "win/handle.h"

#include <mutex>
#include <unordered_set>

#include "win/security.h"

namespace win {

namespace {

// Handles are checked against the set of live objects so that a stale or foreign
// handle gives ERROR_INVALID_HANDLE instead of touching freed memory.
std::mutex liveMutex;
std::unordered_set<const SyncObject*>& liveObjects() {
  static auto* objects = new std::unordered_set<const SyncObject*>();
  return *objects;
}

void addLive(const SyncObject* object) {
  std::lock_guard<std::mutex> lock(liveMutex);
  liveObjects().insert(object);
}

void removeLive(const SyncObject* object) {
  std::lock_guard<std::mutex> lock(liveMutex);
  liveObjects().erase(object);
}

SyncObject* liveObject(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
  auto* object = static_cast<SyncObject*>(handle);
  std::lock_guard<std::mutex> lock(liveMutex);
  return liveObjects().count(object) ? object : nullptr;
}

}  // namespace

HandleObject::HandleObject() {
  addLive(this);
}

HandleObject::~HandleObject() {
  removeLive(this);
}

HandleObject* HandleObject::fromHandle(HANDLE handle) {
  return dynamic_cast<HandleObject*>(liveObject(handle));
}

WaitableHandleObject::WaitableHandleObject() {
  addLive(this);
}

WaitableHandleObject::~WaitableHandleObject() {
  removeLive(this);
}

WaitableHandleObject* WaitableHandleObject::fromHandle(HANDLE handle) {
  return dynamic_cast<WaitableHandleObject*>(liveObject(handle));
}

bool inheritFlagOf(const void* securityAttributes) {
  const auto* attributes = static_cast<const SECURITY_ATTRIBUTES*>(securityAttributes);
  return attributes && attributes->nLength >= sizeof(SECURITY_ATTRIBUTES) && attributes->bInheritHandle;
}

}  // namespace win
