// The software device's own services: events and shared handles, presenters, logging.
// C-compatible so that other layers can call them without C++ types crossing.
#pragma once

#include <stdint.h>

#include <wsl/winadapter.h>

#ifdef __cplusplus
extern "C" {
#endif

// Events that fences signal (SetEventOnCompletion). Another layer with events of its
// own registers a signaller: handles the device does not know are passed to it.
HANDLE swdCreateEvent(BOOL manualReset, BOOL initialState);
void swdSetEvent(HANDLE event);
void swdResetEvent(HANDLE event);
// Returns 0 when signalled, 1 on timeout; 0xFFFFFFFF as timeout waits without end.
uint32_t swdWaitForEvent(HANDLE event, uint32_t milliseconds);
typedef void (*SwdEventSignaller)(HANDLE event);
void swdSetEventSignaller(SwdEventSignaller signaller);

// A layer whose handles may be closed and reused while a fence is armed with them
// registers a holder instead (it takes the place of a signaller): arming calls `hold`,
// which returns a reference that keeps the event alive (null: not an event, and the
// arming fails with E_INVALIDARG); the fence later calls `signal` on it once it is due,
// and `release` once, after the signal or when the fence goes first. A null holder
// goes back to the signaller.
typedef struct SwdEventHolder {
  void* (*hold)(HANDLE event);
  void (*signal)(void* held);
  void (*release)(void* held);
} SwdEventHolder;
void swdSetEventHolder(const SwdEventHolder* holder);

// Closes an event or a shared handle (CreateSharedHandle). Returns FALSE for a handle
// that is not the device's, so a caller's CloseHandle can fall through to its own.
BOOL swdCloseHandle(HANDLE handle);

// A presented image: rows of `rowPitch` bytes, DXGI format `format`.
typedef struct SwdImage {
  const void* pixels;
  uint32_t width;
  uint32_t height;
  uint32_t rowPitch;
  uint32_t format;
} SwdImage;

// The rows of a shared 2D texture (CreateSharedHandle on a texture resource), for a
// layer that reads its pixels without a device of its own (the video encoder's
// Direct3D 11 textures). `keeper` is a reference that keeps the memory alive after the
// handle is closed; the caller releases it. Only the first subresource is described.
typedef struct SwdSharedTextureRows {
  void* pixels;
  uint32_t width;
  uint32_t height;
  uint32_t rowPitch;
  uint32_t format;
  IUnknown* keeper;
} SwdSharedTextureRows;
// FALSE (and `out` zeroed) when the handle is not a shared handle of a 2D texture.
BOOL swdOpenSharedTextureRows(HANDLE handle, SwdSharedTextureRows* out);

// A swap chain created for `window` presents into the presenter registered for it.
// `present` runs on the presenting queue's thread, after the work submitted before.
typedef struct SwdPresenter {
  void (*present)(void* user, const SwdImage* image);
  void* user;
} SwdPresenter;
void swdRegisterPresenter(HWND window, const SwdPresenter* presenter);
void swdUnregisterPresenter(HWND window);

// Released resource memory is kept for the next resource of the same size, up to
// SWD_KEPT_MB (default 512; 0 keeps nothing), outside the adapters' budgets. This gives
// all of it back, as after a resize, when the next sizes will all be new.
void swdTrimMemory(void);

// The device's interface version, major << 16 | minor: SWD_VERSION of the headers it was
// built from. A program checks at start-up that the library it loaded is at least as new
// as the headers it was compiled against.
#define SWD_VERSION 0x00010000u
uint32_t swdVersion(void);

// Where the device's messages go (default: standard error).
typedef void (*SwdLogSink)(const char* message);
void swdSetLogSink(SwdLogSink sink);

// Every ray TraceRay hands to a top-level structure (after the mask and recursion
// tests), for tools that replay a frame's rays elsewhere: `scene` is the structure's
// address, `flags` the ray flags. Called on the tracing thread; null stops it.
typedef void (*SwdRayObserver)(void* user, uint64_t scene, const float origin[3], float tMin,
                               const float direction[3], float tMax, uint32_t flags, uint32_t mask);
void swdSetRayObserver(SwdRayObserver observer, void* user);

#ifdef __cplusplus
}
#endif
