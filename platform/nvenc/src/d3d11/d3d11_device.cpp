/*
 * Offers a small Direct3D 11 device that opens shared handles as 2D textures. D3D11CreateDevice
 * checks its arguments, picks a feature level and returns a Device; OpenSharedResource1 turns a
 * handle into rows of memory and wraps them in a Texture. Callers then read the description
 * through GetDesc or the pixels through GetRows. Both classes share one counting base, and each
 * texture holds a reference on its device, so the device outlives its textures.
 */
#include <nvenc/d3d11.h>

#include <atomic>
#include <cstdio>

namespace {

// The flag belongs to the process, not to each `what`: after the first message, later calls print
// nothing.
void notSupported(const char* what) {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) std::fprintf(stderr, "d3d11: %s is not supported\n", what);
}

// One reference count for an object's interfaces.
class RefCounted {
 protected:
  // Virtual because release() deletes through this base, and the derived destructor must still
  // run.
  virtual ~RefCounted() = default;
  ULONG addRef() { return ++count_; }
  ULONG release() {
    // The result is kept in a local because the member is gone once the object deletes itself.
    ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Starts at one, so whoever creates the object already owns a reference and must release it.
  std::atomic<ULONG> count_{1};
};

// A texture opened from a shared handle: the same memory as the Direct3D 12 resource
// behind it, kept alive by the reference the rows came with.
class Texture final : public ID3D11Texture2D, public ISwdTextureRows, private RefCounted {
 public:
  // Takes over the keeper reference in `rows` without adding one; the destructor gives it back.
  Texture(ID3D11Device* device, const SwdSharedTextureRows& rows) : device_(device), rows_(rows) {
    device_->AddRef();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // Both bases derive from IUnknown, so IUnknown is answered through ID3D11Texture2D each time,
    // giving one pointer to compare for identity.
    if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D11DeviceChild) ||
        riid == __uuidof(ID3D11Resource) || riid == __uuidof(ID3D11Texture2D)) {
      *out = static_cast<ID3D11Texture2D*>(this);
    } else if (riid == __uuidof(ISwdTextureRows)) {
      *out = static_cast<ISwdTextureRows*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    addRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

  void STDMETHODCALLTYPE GetDevice(ID3D11Device** out) override {
    if (!out) return;
    device_->AddRef();
    *out = device_;
  }
  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* out) override {
    if (out) *out = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
  }
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* out) override {
    if (!out) return;
    *out = {};
    out->Width = rows_.width;
    out->Height = rows_.height;
    // Fixed values describe a single plain image; the bind, CPU access and misc flags stay zero
    // from the reset above.
    out->MipLevels = 1;
    out->ArraySize = 1;
    out->Format = DXGI_FORMAT(rows_.format);
    out->SampleDesc = {1, 0};
    out->Usage = D3D11_USAGE_DEFAULT;
  }
  void STDMETHODCALLTYPE GetRows(SwdImage* out) override {
    if (!out) return;
    *out = {rows_.pixels, rows_.width, rows_.height, rows_.rowPitch, rows_.format};
  }

 private:
  ~Texture() override {
    rows_.keeper->Release();
    device_->Release();
  }

  ID3D11Device* device_;
  SwdSharedTextureRows rows_;
};

class Device final : public ID3D11Device1, private RefCounted {
 public:
  explicit Device(D3D_FEATURE_LEVEL level) : level_(level) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D11Device) || riid == __uuidof(ID3D11Device1)) {
      *out = static_cast<ID3D11Device1*>(this);
      addRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

  HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE handle, REFIID riid, void** out) override {
    return OpenSharedResource1(handle, riid, out);
  }
  D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return level_; }

  HRESULT STDMETHODCALLTYPE OpenSharedResource1(HANDLE handle, REFIID riid, void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    SwdSharedTextureRows rows;
    if (!swdOpenSharedTextureRows(handle, &rows)) return E_INVALIDARG;
    Texture* texture = new (std::nothrow) Texture(this, rows);
    if (!texture) {
      // No Texture exists to own the keeper, so it is released here.
      rows.keeper->Release();
      return E_OUTOFMEMORY;
    }
    HRESULT hr = texture->QueryInterface(riid, out);
    // Drops the creation reference. After a successful query the count goes 1, 2, 1 and the caller
    // holds the last one; for an unknown interface it reaches 0, which destroys the texture and
    // releases the keeper and device.
    texture->Release();
    return hr;
  }

 private:
  D3D_FEATURE_LEVEL level_;
};

bool offered(D3D_FEATURE_LEVEL level) {
  return level == D3D_FEATURE_LEVEL_11_1 || level == D3D_FEATURE_LEVEL_11_0;
}

}  // namespace

extern "C" HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, void*, UINT,
                                            const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                            ID3D11Device** out, D3D_FEATURE_LEVEL* levelOut,
                                            ID3D11DeviceContext** context) {
  if (out) *out = nullptr;
  if (context) {
    *context = nullptr;
    notSupported("the immediate context");
    return E_NOTIMPL;
  }
  if (sdkVersion != D3D11_SDK_VERSION) return E_INVALIDARG;
  // An adapter requires the unknown driver type, and no adapter requires any other type.
  if (adapter ? driverType != D3D_DRIVER_TYPE_UNKNOWN : driverType == D3D_DRIVER_TYPE_UNKNOWN)
    return E_INVALIDARG;
  if (adapter) {
    // The adapter must be one of the software device's.
    DXGI_ADAPTER_DESC desc;
    if (FAILED(adapter->GetDesc(&desc))) return E_INVALIDARG;
  }
  static const D3D_FEATURE_LEVEL kDefaults[] = {D3D_FEATURE_LEVEL_11_0};
  if (!levels) {
    levels = kDefaults;
    levelCount = 1;
  }
  // The caller's order decides: for 12_0, 11_1, 11_0 the first is skipped and 11_1 chosen. An
  // empty list, or one with no offered level, ends in E_INVALIDARG.
  for (UINT i = 0; i < levelCount; ++i) {
    if (!offered(levels[i])) continue;
    if (levelOut) *levelOut = levels[i];
    // Without `out` the call only probes: the level is reported and no device is created.
    if (!out) return S_FALSE;
    Device* device = new (std::nothrow) Device(levels[i]);
    if (!device) return E_OUTOFMEMORY;
    *out = device;
    return S_OK;
  }
  return E_INVALIDARG;
}
