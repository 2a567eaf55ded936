/*
 * Narrows a handle to one of two object types by a checked cast of what SyncObject finds for it,
 * so a null or an object of another type comes back as null.
 */
#include "win/handle.h"

#include "win/security.h"

namespace win {

HandleObject::HandleObject() = default;

HandleObject::~HandleObject() = default;

HandleObject* HandleObject::fromHandle(HANDLE handle) {
  return dynamic_cast<HandleObject*>(SyncObject::fromHandle(handle));
}

WaitableHandleObject::WaitableHandleObject() = default;

WaitableHandleObject::~WaitableHandleObject() = default;

WaitableHandleObject* WaitableHandleObject::fromHandle(HANDLE handle) {
  return dynamic_cast<WaitableHandleObject*>(SyncObject::fromHandle(handle));
}

// A null pointer or too small an nLength counts as not inheritable; bInheritHandle is read only
// after both checks.
bool inheritFlagOf(const void* securityAttributes) {
  const auto* attributes = static_cast<const SECURITY_ATTRIBUTES*>(securityAttributes);
  return attributes && attributes->nLength >= sizeof(SECURITY_ATTRIBUTES) && attributes->bInheritHandle;
}

}  // namespace win
