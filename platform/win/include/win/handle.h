// Kernel objects behind the HANDLE values of files, listings and consoles. They are
// objects of the layer's common handle base, so the one CloseHandle closes any of
// them; the layer's own calls also check a handle against the objects alive.
#pragma once

#include "win/sync_object.h"
#include "win/types.h"

namespace win {

class HandleObject : public SyncObject {
 public:
  HandleObject();

  // The object behind a handle, or null for a handle that is not a live object.
  static HandleObject* fromHandle(HANDLE handle);

  // Set from the security attributes at creation (or SetHandleInformation): only
  // inheritable handles reach a child process started with handle inheritance.
  bool inheritable = false;

 protected:
  ~HandleObject() override;
};

// A handle object that waits can block on (processes and their threads).
class WaitableHandleObject : public WaitableObject {
 public:
  WaitableHandleObject();

  static WaitableHandleObject* fromHandle(HANDLE handle);

 protected:
  ~WaitableHandleObject() override;
};

// The inherit flag of SECURITY_ATTRIBUTES (nLength, lpSecurityDescriptor,
// bInheritHandle), or false for none.
bool inheritFlagOf(const void* securityAttributes);

}  // namespace win
