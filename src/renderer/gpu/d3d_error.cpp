/*
 * Turns a failed HRESULT into one text, logs it and hands it to a single process-wide callback.
 * The text names the code and the call, then adds a description looked up first in a fixed table
 * and then, for Win32 codes, in the system's messages. The callback and its user pointer share one
 * mutex-guarded slot, which registration writes and reportD3DError reads. The two exception
 * classes build their message from the code alone and take no part in the reporting.
 */
#include "renderer/gpu/d3d_error.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/log.h"
#include "renderer/gpu/windows_layer.h"

namespace zedx {
namespace {

struct ErrorCallbackSlot {
  std::mutex mutex;
  D3DErrorCallback callback = nullptr;
  void* user = nullptr;
};

// Built on first use, so a callback may be registered or an error reported while other source
// files still run their static initialisers.
ErrorCallbackSlot& callbackSlot() {
  static ErrorCallbackSlot slot;
  return slot;
}

struct CodeText {
  HRESULT code;
  const char* text;
};

// The codes the device answers with, worded as the system words them.
const CodeText kDeviceCodes[] = {
    {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation.\r\n"},
    {E_INVALIDARG, "The parameter is incorrect.\r\n"},
    {E_NOTIMPL, "Not implemented\r\n"},
    {E_NOINTERFACE, "No such interface supported\r\n"},
    {E_POINTER, "Invalid pointer\r\n"},
    {E_FAIL, "Unspecified error\r\n"},
    {DXGI_ERROR_INVALID_CALL, "The application made a call that is invalid.\r\n"},
    {DXGI_ERROR_NOT_FOUND, "The object was not found.\r\n"},
    {DXGI_ERROR_MORE_DATA, "The buffer supplied is not big enough to hold the requested data.\r\n"},
    {DXGI_ERROR_UNSUPPORTED, "The requested functionality is not supported by the device or the driver.\r\n"},
    {DXGI_ERROR_DEVICE_REMOVED, "The GPU device instance has been suspended.\r\n"},
    {DXGI_ERROR_DEVICE_HUNG, "The GPU will not respond to more commands.\r\n"},
    {DXGI_ERROR_DEVICE_RESET,
     "The GPU will not respond to more commands, because of an invalid command.\r\n"},
    {DXGI_ERROR_DRIVER_INTERNAL_ERROR,
     "An internal issue prevented the driver from carrying out the call.\r\n"},
};

constexpr uint32_t kFacilityWin32 = 7;

}  // namespace

void setD3DErrorCallback(D3DErrorCallback callback, void* user) {
  ErrorCallbackSlot& slot = callbackSlot();
  std::lock_guard lock(slot.mutex);
  slot.callback = callback;
  slot.user = user;
}

// The table is searched first, so E_OUTOFMEMORY (0x8007000E), which is also a facility 7 code,
// gets the fixed wording.
const char* hresultSystemText(HRESULT code) {
  for (const CodeText& entry : kDeviceCodes)
    if (entry.code == code) return entry.text;
  // Bits 16 to 28 hold the facility and the low 16 the Win32 error: 0x80070002 splits into
  // facility 7 and error 2.
  uint32_t bits = uint32_t(code);
  if (((bits >> 16) & 0x1FFF) == kFacilityWin32) return win::systemMessage(bits & 0xFFFF);
  return nullptr;
}

void reportD3DError(const char* callText, HRESULT code) {
  char text[512];
  int n =
      std::snprintf(text, sizeof text, "ERROR 0x%X calling %s\n\n", unsigned(code), callText ? callText : "");
  // snprintf answers the length the uncut text would have had, which can pass 511; n is brought
  // back to the terminator's index before it serves as an offset.
  if (n < 0) n = 0;
  if (n > int(sizeof text) - 1) n = int(sizeof text) - 1;
  if (const char* system = hresultSystemText(code))
    std::snprintf(text + n, sizeof text - size_t(n), "%s", system);
  logMessage("%s", text);
  ErrorCallbackSlot& slot = callbackSlot();
  D3DErrorCallback callback;
  void* user;
  {
    // Both fields are copied under one lock so that they belong to the same registration. The call
    // waits until the lock is released, so a callback may itself register or report without
    // deadlocking.
    std::lock_guard lock(slot.mutex);
    callback = slot.callback;
    user = slot.user;
  }
  if (callback) callback(user, "D3D ERROR", text);
}

namespace {
std::string hexMessage(const char* format, HRESULT code) {
  char text[64];
  std::snprintf(text, sizeof text, format, unsigned(code));
  return text;
}
}  // namespace

HrException::HrException(HRESULT code)
    : std::runtime_error(hexMessage("HRESULT of 0x%08X", code)), code_(code) {}

ComError::ComError(HRESULT code) : std::runtime_error(hexMessage("COM error 0x%08X", code)), code_(code) {}

}  // namespace zedx
