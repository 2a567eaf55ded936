// Kernel objects behind HANDLE values. Every kind of object the layer hands out
// derives from HandleObject, so that CloseHandle can close any of them.
#pragma once

#include <cstdint>

#include "win/types.h"

namespace win {

class HandleObject {
 public:
  HandleObject();
  HandleObject(const HandleObject&) = delete;
  HandleObject& operator=(const HandleObject&) = delete;
  virtual ~HandleObject();

  // The object behind a handle, or null for a handle that is not a live object.
  static HandleObject* fromHandle(HANDLE handle);
  HANDLE handle() { return static_cast<HANDLE>(this); }

 private:
  static constexpr uint32_t kLive = 0x4B4E4C48;  // marks a live object
  uint32_t magic_ = kLive;
};

}  // namespace win
