#pragma once
// What the renderer does with a failed Direct3D or DXGI call: reportD3DError logs the
// call's source text with the code and the system's text, hands both to the callback
// the user interface registers (its "D3D ERROR" box), and the caller carries on.

#include <swd/d3d12.h>

#include <stdexcept>

namespace zedx {

// Shows a report; runs on the thread that reported.
using D3DErrorCallback = void (*)(void* user, const char* title, const char* text);
// Null removes the callback (headless: the log line alone).
void setD3DErrorCallback(D3DErrorCallback callback, void* user);

void reportD3DError(const char* callText, HRESULT code);

// Reports a failed code with its call text; true when the call succeeded.
inline bool checkD3D(HRESULT code, const char* callText) {
  if (SUCCEEDED(code)) return true;
  reportD3DError(callText, code);
  return false;
}

// The system's description of a code with its line break, or null when it has none.
const char* hresultSystemText(HRESULT code);

// Thrown by the raster-pass builders for a failed call: "HRESULT of 0x%08X".
class HrException : public std::runtime_error {
 public:
  explicit HrException(HRESULT code);
  HRESULT code() const { return code_; }

 private:
  HRESULT code_;
};

// A failed interface query on a COM reference (E_POINTER for an empty one).
class ComError : public std::runtime_error {
 public:
  explicit ComError(HRESULT code);
  HRESULT code() const { return code_; }

 private:
  HRESULT code_;
};

}  // namespace zedx
