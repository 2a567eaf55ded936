// The COM surface of the simulated Windows that the installer touches: HRESULTs,
// GUIDs, the IUnknown base, apartment initialisation per thread, in-process object
// creation from a class id, BSTR and VARIANT_BOOL. The classes are the layer's own
// (firewall, shell link, internet shortcut), listed in one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "win/types.h"

namespace win {

using HRESULT = int32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using BSTR = WCHAR*;
using VARIANT_BOOL = int16_t;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr HRESULT hresult(uint32_t bits) {
  return static_cast<HRESULT>(bits);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = hresult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = hresult(0x80004002u);
constexpr HRESULT E_POINTER = hresult(0x80004003u);
constexpr HRESULT E_FAIL = hresult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = hresult(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = hresult(0x80070057u);
constexpr HRESULT RPC_E_CHANGED_MODE = hresult(0x80010106u);
constexpr HRESULT CLASS_E_NOAGGREGATION = hresult(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = hresult(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = hresult(0x800401F0u);

constexpr bool SUCCEEDED(HRESULT hr) {
  return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
  return hr < 0;
}
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  return error == 0 || static_cast<HRESULT>(error) < 0
             ? static_cast<HRESULT>(error)
             : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}

// An injected fault number as the HRESULT a COM call fails with: numbers with the
// top bit set are HRESULTs already, others are Win32 errors.
constexpr HRESULT faultHresult(DWORD fault) {
  return (fault & 0x80000000u) ? static_cast<HRESULT>(fault) : HRESULT_FROM_WIN32(fault);
}

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

bool operator==(const GUID& a, const GUID& b);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string guidText(const GUID& id);

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// The first call on a thread gives S_OK, further calls in the same mode S_FALSE
// (each to be paired with CoUninitialize), a call in the other mode
// RPC_E_CHANGED_MODE (not to be paired). Fault operation "CoInitializeEx", subject "".
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

// CO_E_NOTINITIALIZED when the thread has not initialised COM, REGDB_E_CLASSNOTREG
// for an unknown class, E_NOINTERFACE when the object lacks the interface. Fault
// operation "CoCreateInstance", subject the class's name (e.g. "ShellLink").
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);

// The calling thread's pending CoInitialize(Ex) calls (tests check the balance).
int comInitCount();
// Objects made by the registered classes that are still alive (tests check leaks).
int liveComObjects();

// The task allocator, for texts that COM calls hand out (GetCurFile, GetURL).
void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* block);

// BSTR: a length-prefixed UTF-16 text; null counts as the empty text.
BSTR SysAllocString(const WCHAR* text);
BSTR SysAllocStringLen(const WCHAR* text, uint32_t length);
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);

}  // namespace win
