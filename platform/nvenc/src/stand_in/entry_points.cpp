// The encoder library's two exports and its function table. Every call finds its
// session by the handle it is given, so a stale or foreign handle is refused rather
// than followed.
#include <nvenc/nv_encode_api.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "encode_session.h"

namespace nvenc_stand_in {
namespace {

// Guards the session map only. It is held for lookups, insertion and removal, never while a
// session's own method runs, so one blocking call cannot hold up calls on other sessions.
std::mutex sessionsMutex;
// Callers must hold sessionsMutex. The map is allocated once and never deleted, so a call made
// while the process is shutting down still finds it; sessions left open at exit are not destroyed.
std::map<void*, std::shared_ptr<EncodeSession>>& sessions() {
  static auto* all = new std::map<void*, std::shared_ptr<EncodeSession>>;
  return *all;
}

// Returns a shared owner rather than a bare pointer: the copy is made under the lock, so a
// concurrent destroyEncoder cannot free the session between the lookup and its use. An unknown
// handle gives null.
std::shared_ptr<EncodeSession> find(void* encoder) {
  std::lock_guard lock(sessionsMutex);
  auto it = sessions().find(encoder);
  return it == sessions().end() ? nullptr : it->second;
}

// The version this library answers: 10.0, or what PROSKET_NVENC_MAX_VERSION says (hex
// with 0x, or decimal), so that the program's check of an older driver can be tried.
uint32_t reportedVersion() {
  const char* text = std::getenv("PROSKET_NVENC_MAX_VERSION");
  if (text && *text) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 0);
    // The whole text must be a number: "0xA0" and "160" both give 160, while "10.0" stops at the
    // dot and falls back to the default. Base 0 also reads a leading 0 as octal, so "010" is 8.
    if (end && *end == '\0' && value <= 0xFFFFFFFFul) return uint32_t(value);
  }
  return NVENCAPI_SUPPORTED_VERSION(NVENCAPI_MAJOR_VERSION, NVENCAPI_MINOR_VERSION);
}

// Args is deduced from the method and Given from the arguments, separately, so the two lists need
// only be convertible. The local shared_ptr keeps the session alive until the method returns, even
// if destroyEncoder removes it meanwhile.
template <class... Args, class... Given>
NVENCSTATUS call(void* encoder, NVENCSTATUS (EncodeSession::*method)(Args...), Given... args) {
  std::shared_ptr<EncodeSession> session = find(encoder);
  if (!session) return NV_ENC_ERR_INVALID_PTR;
  return (session.get()->*method)(args...);
}

// Clears the caller's handle before the remaining checks, so every later refusal leaves it null.
// Both the structure's version and the API version must match exactly.
NVENCSTATUS openSession(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS* p, void** encoder) {
  if (!p || !encoder) return NV_ENC_ERR_INVALID_PTR;
  *encoder = nullptr;
  if (p->version != NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER || p->apiVersion != NVENCAPI_VERSION)
    return NV_ENC_ERR_INVALID_VERSION;
  if (p->deviceType != NV_ENC_DEVICE_TYPE_DIRECTX || !p->device) return NV_ENC_ERR_INVALID_DEVICE;
  ID3D11Device* device = nullptr;
  if (FAILED(static_cast<IUnknown*>(p->device)->QueryInterface(IID_PPV_ARGS(&device))))
    return NV_ENC_ERR_INVALID_DEVICE;
  auto session = std::make_shared<EncodeSession>(device);
  // Gives back the reference QueryInterface added; from here on the session can count only on a
  // reference of its own.
  device->Release();
  std::lock_guard lock(sessionsMutex);
  *encoder = session.get();
  // The handle is the session's address. std::move is only a cast here, so session.get() still
  // yields the pointer whichever argument is evaluated first.
  sessions().emplace(session.get(), std::move(session));
  return NV_ENC_SUCCESS;
}

// Removes the session from the map first, so new calls, a second destroy included, get
// NV_ENC_ERR_INVALID_PTR. stop() then runs outside the lock and wakes calls still waiting inside
// the session, which hold their own references.
NVENCSTATUS destroyEncoder(void* encoder) {
  std::shared_ptr<EncodeSession> session;
  {
    std::lock_guard lock(sessionsMutex);
    auto it = sessions().find(encoder);
    if (it == sessions().end()) return NV_ENC_ERR_INVALID_PTR;
    session = std::move(it->second);
    sessions().erase(it);
  }
  session->stop();
  return NV_ENC_SUCCESS;  // the session ends with the last call still using it
}

// This and the wrappers below give each method the plain function signature the table needs, with
// the handle as first argument.
NVENCSTATUS presetConfig(void* e, GUID codec, GUID preset, NV_ENC_TUNING_INFO tuning,
                         NV_ENC_PRESET_CONFIG* out) {
  return call(e, &EncodeSession::presetConfig, codec, preset, tuning, out);
}
NVENCSTATUS initialize(void* e, NV_ENC_INITIALIZE_PARAMS* p) {
  return call(e, &EncodeSession::initialize, static_cast<const NV_ENC_INITIALIZE_PARAMS*>(p));
}
NVENCSTATUS sequenceParams(void* e, NV_ENC_SEQUENCE_PARAM_PAYLOAD* p) {
  return call(e, &EncodeSession::sequenceParams, p);
}
NVENCSTATUS registerResource(void* e, NV_ENC_REGISTER_RESOURCE* p) {
  return call(e, &EncodeSession::registerResource, p);
}
NVENCSTATUS unregisterResource(void* e, NV_ENC_REGISTERED_PTR r) {
  return call(e, &EncodeSession::unregisterResource, r);
}
NVENCSTATUS mapInput(void* e, NV_ENC_MAP_INPUT_RESOURCE* p) {
  return call(e, &EncodeSession::mapInput, p);
}
NVENCSTATUS unmapInput(void* e, NV_ENC_INPUT_PTR m) {
  return call(e, &EncodeSession::unmapInput, m);
}
NVENCSTATUS createBitstream(void* e, NV_ENC_CREATE_BITSTREAM_BUFFER* p) {
  return call(e, &EncodeSession::createBitstream, p);
}
NVENCSTATUS destroyBitstream(void* e, NV_ENC_OUTPUT_PTR b) {
  return call(e, &EncodeSession::destroyBitstream, b);
}
NVENCSTATUS registerEvent(void* e, NV_ENC_EVENT_PARAMS* p) {
  return call(e, &EncodeSession::registerEvent, static_cast<const NV_ENC_EVENT_PARAMS*>(p));
}
NVENCSTATUS unregisterEvent(void* e, NV_ENC_EVENT_PARAMS* p) {
  return call(e, &EncodeSession::unregisterEvent, static_cast<const NV_ENC_EVENT_PARAMS*>(p));
}
NVENCSTATUS encodePicture(void* e, NV_ENC_PIC_PARAMS* p) {
  return call(e, &EncodeSession::encodePicture, static_cast<const NV_ENC_PIC_PARAMS*>(p));
}
NVENCSTATUS lockBitstream(void* e, NV_ENC_LOCK_BITSTREAM* p) {
  return call(e, &EncodeSession::lockBitstream, p);
}
NVENCSTATUS unlockBitstream(void* e, NV_ENC_OUTPUT_PTR b) {
  return call(e, &EncodeSession::unlockBitstream, b);
}

// The pointer stays valid until the same thread calls this again, for whichever session. After a
// failed open or a destroy there is no session to ask, so the fixed text is returned.
const char* lastError(void* encoder) {
  // The caller reads the text after the call; a copy per thread keeps it stable.
  thread_local std::string text;
  std::shared_ptr<EncodeSession> session = find(encoder);
  text = session ? session->lastError() : "no such encode session";
  return text.c_str();
}

}  // namespace
}  // namespace nvenc_stand_in

using namespace nvenc_stand_in;

extern "C" {

__attribute__((visibility("default"))) NVENCSTATUS NvEncodeAPIGetMaxSupportedVersion(uint32_t* version) {
  if (!version) return NV_ENC_ERR_INVALID_PTR;
  *version = reportedVersion();
  return NV_ENC_SUCCESS;
}

// Only fills in the table; no session exists until the caller uses nvEncOpenEncodeSessionEx. The
// version is checked before anything is written, so a refused list is left untouched.
__attribute__((visibility("default"))) NVENCSTATUS NvEncodeAPICreateInstance(
    NV_ENCODE_API_FUNCTION_LIST* list) {
  if (!list) return NV_ENC_ERR_INVALID_PTR;
  if (list->version != NV_ENCODE_API_FUNCTION_LIST_VER) return NV_ENC_ERR_INVALID_VERSION;
  list->nvEncOpenEncodeSessionEx = openSession;
  list->nvEncGetEncodePresetConfigEx = presetConfig;
  list->nvEncInitializeEncoder = initialize;
  list->nvEncGetSequenceParams = sequenceParams;
  list->nvEncRegisterResource = registerResource;
  list->nvEncUnregisterResource = unregisterResource;
  list->nvEncMapInputResource = mapInput;
  list->nvEncUnmapInputResource = unmapInput;
  list->nvEncCreateBitstreamBuffer = createBitstream;
  list->nvEncDestroyBitstreamBuffer = destroyBitstream;
  list->nvEncRegisterAsyncEvent = registerEvent;
  list->nvEncUnregisterAsyncEvent = unregisterEvent;
  list->nvEncEncodePicture = encodePicture;
  list->nvEncLockBitstream = lockBitstream;
  list->nvEncUnlockBitstream = unlockBitstream;
  list->nvEncDestroyEncoder = destroyEncoder;
  list->nvEncGetLastErrorString = lastError;
  return NV_ENC_SUCCESS;
}
}
