/*
 * Creates DXGI factories for the exported entry points and answers the factory's adapter, window
 * and swap-chain calls. The entry points go through createFactory, which makes a Factory and
 * passes it to handOut for the requested interface. Enumeration by index runs through enumAdapter,
 * which wraps one entry of adapterRecords() in an adapter made with this factory. The swap-chain
 * calls for a window bring their arguments into DXGI_SWAP_CHAIN_DESC1 form and forward to
 * createSwapChain. The object keeps little state: creation flags, the associated window and
 * private data.
 */
#include <swd/d3d12.h>

#include "adapter.h"
#include "com_object.h"
#include "not_implemented.h"
#include "swap_chain.h"

namespace swd {
namespace {

class Factory final : public ComObject<IDXGIFactory4, IDXGIObject, IDXGIFactory, IDXGIFactory1, IDXGIFactory2,
                                       IDXGIFactory3, IDXGIFactory4> {
 public:
  explicit Factory(UINT flags) : flags_(flags) {}

  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID n, UINT s, const void* d) override {
    return private_.set(n, s, d);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID n, const IUnknown* u) override {
    return private_.setInterface(n, u);
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID n, UINT* s, void* d) override {
    return private_.get(n, s, d);
  }
  // The factory is the root of the DXGI object tree, so there is no parent to return; the output
  // is still nulled so that the caller isn't left with a stale pointer.
  HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter** out) override {
    // The IID has to name the same interface as the pointer type behind the cast, since handOut
    // sees only a void**.
    return enumAdapter(index, __uuidof(IDXGIAdapter), reinterpret_cast<void**>(out));
  }
  HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** out) override {
    return enumAdapter(index, __uuidof(IDXGIAdapter1), reinterpret_cast<void**>(out));
  }
  HRESULT STDMETHODCALLTYPE EnumAdapterByLuid(LUID luid, REFIID riid, void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    AdapterRecord* r = adapterByLuid(luid);
    // An unknown LUID is an argument error, whereas an index past the end in enumAdapter is
    // DXGI_ERROR_NOT_FOUND, the normal end of an enumeration.
    if (!r) return E_INVALIDARG;
    return handOut(makeAdapter(r, this), riid, out);
  }
  HRESULT STDMETHODCALLTYPE EnumWarpAdapter(REFIID riid, void** out) override {
    return enumAdapter(0, riid, out);  // the software device is the WARP adapter too
  }
  HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND window, UINT) override {
    // Only the window is remembered, for GetWindowAssociation; the flags argument is ignored.
    window_ = window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND* window) override {
    if (!window) return E_INVALIDARG;
    *window = window_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown* queue, DXGI_SWAP_CHAIN_DESC* d,
                                            IDXGISwapChain** out) override {
    if (!d || !out) return E_INVALIDARG;
    // Zero-initialised, so Stereo and AlphaMode, which the old description lacks, stay 0. The
    // refresh rate, scanline order, mode scaling and Windowed fields are not carried over.
    DXGI_SWAP_CHAIN_DESC1 d1{};
    d1.Width = d->BufferDesc.Width;
    d1.Height = d->BufferDesc.Height;
    d1.Format = d->BufferDesc.Format;
    d1.SampleDesc = d->SampleDesc;
    d1.BufferUsage = d->BufferUsage;
    d1.BufferCount = d->BufferCount;
    d1.Scaling = DXGI_SCALING_STRETCH;
    d1.SwapEffect = d->SwapEffect;
    d1.Flags = d->Flags;
    // IDXGISwapChain1 derives from IDXGISwapChain, so the pointer written here can be used through
    // the caller's older type.
    return createSwapChain(queue, d->OutputWindow, d1, this, reinterpret_cast<IDXGISwapChain1**>(out));
  }
  HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter(void*, IDXGIAdapter**) override {
    return notImplemented("IDXGIFactory::CreateSoftwareAdapter");
  }
  BOOL STDMETHODCALLTYPE IsCurrent() override { return TRUE; }
  BOOL STDMETHODCALLTYPE IsWindowedStereoEnabled() override { return FALSE; }
  // The fullscreen description and the output to restrict to are ignored.
  HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown* queue, HWND window,
                                                   const DXGI_SWAP_CHAIN_DESC1* d,
                                                   const DXGI_SWAP_CHAIN_FULLSCREEN_DESC*, IDXGIOutput*,
                                                   IDXGISwapChain1** out) override {
    if (!d || !out) return E_INVALIDARG;
    return createSwapChain(queue, window, *d, this, out);
  }
  HRESULT STDMETHODCALLTYPE CreateSwapChainForCoreWindow(IUnknown*, IUnknown*, const DXGI_SWAP_CHAIN_DESC1*,
                                                         IDXGIOutput*, IDXGISwapChain1**) override {
    return notImplemented("IDXGIFactory2::CreateSwapChainForCoreWindow");
  }
  HRESULT STDMETHODCALLTYPE GetSharedResourceAdapterLuid(HANDLE, LUID*) override {
    return notImplemented("IDXGIFactory2::GetSharedResourceAdapterLuid");
  }
  HRESULT STDMETHODCALLTYPE RegisterStereoStatusWindow(HWND, UINT, DWORD*) override {
    return notImplemented("IDXGIFactory2::RegisterStereoStatusWindow");
  }
  HRESULT STDMETHODCALLTYPE RegisterStereoStatusEvent(HANDLE, DWORD*) override {
    return notImplemented("IDXGIFactory2::RegisterStereoStatusEvent");
  }
  // The Register calls above write no cookie, so there is nothing to undo.
  void STDMETHODCALLTYPE UnregisterStereoStatus(DWORD) override {}
  HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusWindow(HWND, UINT, DWORD*) override {
    return notImplemented("IDXGIFactory2::RegisterOcclusionStatusWindow");
  }
  HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusEvent(HANDLE, DWORD*) override {
    return notImplemented("IDXGIFactory2::RegisterOcclusionStatusEvent");
  }
  void STDMETHODCALLTYPE UnregisterOcclusionStatus(DWORD) override {}
  HRESULT STDMETHODCALLTYPE CreateSwapChainForComposition(IUnknown*, const DXGI_SWAP_CHAIN_DESC1*,
                                                          IDXGIOutput*, IDXGISwapChain1**) override {
    return notImplemented("IDXGIFactory2::CreateSwapChainForComposition");
  }
  UINT STDMETHODCALLTYPE GetCreationFlags() override { return flags_; }

 private:
  HRESULT enumAdapter(UINT index, REFIID riid, void** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // Callers count up from 0 until DXGI_ERROR_NOT_FOUND: with one record, index 0 gives an
    // adapter and index 1 ends the loop with a null output.
    const auto& records = adapterRecords();
    if (index >= records.size()) return DXGI_ERROR_NOT_FOUND;
    return handOut(makeAdapter(records[index], this), riid, out);
  }

  UINT flags_;
  HWND window_ = 0;
  PrivateData private_;
};

HRESULT createFactory(UINT flags, REFIID riid, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  return handOut(new Factory(flags), riid, out);
}

}  // namespace
}  // namespace swd

extern "C" {
// This and CreateDXGIFactory1 take no flags, so GetCreationFlags reports 0 for their factories.
HRESULT WINAPI CreateDXGIFactory(REFIID riid, void** out) {
  return swd::createFactory(0, riid, out);
}
HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** out) {
  return swd::createFactory(0, riid, out);
}
HRESULT WINAPI CreateDXGIFactory2(UINT flags, REFIID riid, void** out) {
  return swd::createFactory(flags, riid, out);
}
}
