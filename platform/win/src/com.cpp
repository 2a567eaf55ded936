/*
 * Provides a small in-process COM run-time: initialisation counted per thread, objects made from a
 * fixed class table, task memory and BSTR strings. CoCreateInstance needs an earlier successful
 * CoInitializeEx on the same thread; it finds the class, gives an injected fault the chance to end
 * the call, and then asks the new object for the wanted interface. The constructors and
 * destructors of the objects report to a process-wide atomic counter, which tests can read.
 */
#include "win/com.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "com_object.h"
#include "win/fault.h"
#include "win/firewall.h"
#include "win/shortcut.h"

namespace win {

namespace {

struct ComClass {
  const CLSID* clsid;
  const char* name;
  IUnknown* (*make)(HRESULT* failure);
};

const ComClass kClasses[] = {
    {&CLSID_NetFwMgr, "NetFwMgr", detail::makeFirewallManager},
    {&CLSID_NetFwAuthorizedApplication, "NetFwAuthorizedApplication", detail::makeAuthorizedApplication},
    {&CLSID_NetFwOpenPort, "NetFwOpenPort", detail::makeOpenPort},
    {&CLSID_ShellLink, "ShellLink", detail::makeShellLink},
    {&CLSID_InternetShortcut, "InternetShortcut", detail::makeInternetShortcut},
};

struct Apartment {
  int count = 0;
  DWORD mode = 0;
};
// One per thread, so initialising one thread does not let another create objects.
thread_local Apartment apartment;

std::atomic<int> liveObjects{0};

// A BSTR is preceded by its length in bytes.
constexpr size_t kPrefix = sizeof(uint32_t);

}  // namespace

bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

std::string guidText(const GUID& id) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.Data1, id.Data2,
                id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
                id.Data4[6], id.Data4[7]);
  return text;
}

HRESULT CoInitializeEx(void*, DWORD coInit) {
  // Asked before the apartment is touched, so an injected failure leaves the count as it was and
  // needs no CoUninitialize.
  if (HRESULT hr = detail::comFault("CoInitializeEx", "")) return hr;
  // Only the threading bit is compared between nested calls; other flags may differ.
  DWORD mode = coInit & COINIT_APARTMENTTHREADED;
  if (apartment.count > 0) {
    if (apartment.mode != mode) return RPC_E_CHANGED_MODE;
    // S_FALSE still counts as a success and needs its own CoUninitialize, while RPC_E_CHANGED_MODE
    // leaves the count alone.
    ++apartment.count;
    return S_FALSE;
  }
  apartment.count = 1;
  apartment.mode = mode;
  return S_OK;
}

HRESULT CoInitialize(void* reserved) {
  return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
  // A surplus call leaves the count at 0 instead of making it negative.
  if (apartment.count > 0) --apartment.count;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (apartment.count == 0) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  for (const ComClass& c : kClasses) {
    if (!(*c.clsid == clsid)) continue;
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    if (HRESULT hr = detail::comFault("CoCreateInstance", c.name)) return hr;
    // The result if the factory returns null without setting a reason.
    HRESULT failure = E_FAIL;
    IUnknown* made = c.make(&failure);
    if (!made) return failure;
    HRESULT hr = made->QueryInterface(iid, object);
    // Drops the factory's reference. After a successful QueryInterface the caller's reference
    // keeps the object alive; after a failed one this destroys it.
    made->Release();
    return hr;
  }
  return REGDB_E_CLASSNOTREG;
}

int comInitCount() {
  return apartment.count;
}

int liveComObjects() {
  return liveObjects.load();
}

void* CoTaskMemAlloc(size_t size) {
  // Size 0 still asks for one byte, so null can only mean that memory ran out.
  return std::malloc(size ? size : 1);
}

void CoTaskMemFree(void* block) {
  std::free(block);
}

BSTR SysAllocStringLen(const WCHAR* text, uint32_t length) {
  // Holds the prefix, the characters and a terminating zero. For three characters that is 4 + 4 *
  // 2 = 12 bytes, and the prefix says 6, as it leaves out the terminator.
  auto* block = static_cast<char*>(std::malloc(kPrefix + (size_t(length) + 1) * sizeof(WCHAR)));
  if (!block) return nullptr;
  uint32_t bytes = length * static_cast<uint32_t>(sizeof(WCHAR));
  std::memcpy(block, &bytes, kPrefix);
  auto* chars = reinterpret_cast<WCHAR*>(block + kPrefix);
  if (text)
    std::memcpy(chars, text, size_t(length) * sizeof(WCHAR));
  else
    std::memset(chars, 0, size_t(length) * sizeof(WCHAR));
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(const WCHAR* text) {
  if (!text) return nullptr;
  uint32_t n = 0;
  while (text[n]) ++n;
  return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
  // The BSTR points behind the prefix, so the pointer must go back to the start of the block
  // before it is freed.
  if (text) std::free(reinterpret_cast<char*>(text) - kPrefix);
}

uint32_t SysStringLen(BSTR text) {
  if (!text) return 0;
  uint32_t bytes;
  // The length comes from the prefix, not from a search for the terminator, so embedded zeros
  // count too.
  std::memcpy(&bytes, reinterpret_cast<char*>(text) - kPrefix, kPrefix);
  return bytes / sizeof(WCHAR);
}

namespace detail {

void comObjectCreated() {
  ++liveObjects;
}

void comObjectDestroyed() {
  --liveObjects;
}

HRESULT comFault(const char* operation, std::string_view subject) {
  DWORD fault = injectedFault(operation, subject);
  return fault ? faultHresult(fault) : S_OK;
}

}  // namespace detail

}  // namespace win
