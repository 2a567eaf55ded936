#include "win/handle.h"

#include <mutex>
#include <unordered_set>

#include "win/error.h"

namespace win {

namespace {

// Handles are checked against the set of live objects so that a stale or foreign
// handle gives ERROR_INVALID_HANDLE instead of touching freed memory.
std::mutex liveMutex;
std::unordered_set<const HandleObject*>& liveObjects() {
  static auto* objects = new std::unordered_set<const HandleObject*>();
  return *objects;
}

}  // namespace

HandleObject::HandleObject() {
  std::lock_guard<std::mutex> lock(liveMutex);
  liveObjects().insert(this);
}

HandleObject::~HandleObject() {
  magic_ = 0;
  std::lock_guard<std::mutex> lock(liveMutex);
  liveObjects().erase(this);
}

HandleObject* HandleObject::fromHandle(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
  std::lock_guard<std::mutex> lock(liveMutex);
  auto* object = static_cast<HandleObject*>(handle);
  if (!liveObjects().count(object)) return nullptr;
  return object->magic_ == kLive ? object : nullptr;
}

}  // namespace win
