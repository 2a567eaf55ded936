#include "win/handle.h"

#include <mutex>
#include <unordered_set>

namespace win {

namespace {

// Handles are checked against the set of live objects so that a stale or foreign
// handle gives ERROR_INVALID_HANDLE instead of touching freed memory.
std::mutex liveMutex;
std::unordered_set<const SyncObject*>& liveObjects() {
  static auto* objects = new std::unordered_set<const SyncObject*>();
  return *objects;
}

}  // namespace

HandleObject::HandleObject() {
  std::lock_guard<std::mutex> lock(liveMutex);
  liveObjects().insert(this);
}

HandleObject::~HandleObject() {
  std::lock_guard<std::mutex> lock(liveMutex);
  liveObjects().erase(this);
}

HandleObject* HandleObject::fromHandle(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
  auto* object = static_cast<SyncObject*>(handle);
  {
    std::lock_guard<std::mutex> lock(liveMutex);
    if (!liveObjects().count(object)) return nullptr;
  }
  return dynamic_cast<HandleObject*>(object);
}

}  // namespace win
