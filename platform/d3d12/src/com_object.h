// Reference counting, interface queries, private data and names for the device's objects.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <swd/d3d12.h>

namespace swd {

inline bool sameGuid(REFGUID a, REFGUID b) {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// `Base` implements the interfaces `Ifaces` (one single-inheritance chain).
template <class Base, class... Ifaces>
class ComObject : public Base {
 public:
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // The fold compares `riid` with each listed interface, so one left out of `Ifaces` is refused
    // even if `Base` implements it.
    if (sameGuid(riid, __uuidof(IUnknown)) || (sameGuid(riid, __uuidof(Ifaces)) || ...)) {
      *out = static_cast<Base*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because `refs_` is gone after the delete.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Starts at 1: the creator owns the first reference and passes it on or releases it, as
  // `handOut` does.
  std::atomic<ULONG> refs_{1};
};

// Private data by GUID, as ID3D12Object and IDXGIObject keep it.
class PrivateData {
 public:
  HRESULT get(REFGUID name, UINT* size, void* data);
  HRESULT set(REFGUID name, UINT size, const void* data);
  HRESULT setInterface(REFGUID name, const IUnknown* object);
  ~PrivateData();

 private:
  struct Entry {
    GUID name;
    std::vector<uint8_t> bytes;
    // Null for entries that hold bytes; otherwise a reference owned by the entry.
    IUnknown* object;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

template <class Base, class... Ifaces>
class Object : public ComObject<Base, ID3D12Object, Ifaces...> {
 public:
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* size, void* data) override {
    return private_.get(guid, size, data);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void* data) override {
    return private_.set(guid, size, data);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* object) override {
    return private_.setInterface(guid, object);
  }
  // A null name clears the stored one.
  HRESULT STDMETHODCALLTYPE SetName(LPCWSTR name) override {
    std::lock_guard lock(nameMutex_);
    name_ = name ? name : L"";
    return S_OK;
  }
  // Returns a copy, so the caller's string outlives a concurrent `SetName`.
  std::wstring name() const {
    std::lock_guard lock(nameMutex_);
    return name_;
  }

 private:
  PrivateData private_;
  mutable std::mutex nameMutex_;
  std::wstring name_;
};

class Device;
// Free functions over a forward declaration let `DeviceChild` use the device without its full
// definition here.
void retainDevice(Device* device);
void releaseDevice(Device* device);
HRESULT queryDevice(Device* device, REFIID riid, void** out);

// A device child keeps its device alive.
template <class Base, class... Ifaces>
class DeviceChild : public Object<Base, ID3D12DeviceChild, Ifaces...> {
 public:
  explicit DeviceChild(Device* device) : device_(device) { retainDevice(device); }
  ~DeviceChild() override { releaseDevice(device_); }
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** out) override {
    return queryDevice(device_, riid, out);
  }
  // No reference is added; the pointer holds as long as this child does.
  Device* device() const { return device_; }

 private:
  Device* device_;
};

// Hands out `object` as `riid` and drops the creation reference.
template <class T>
HRESULT handOut(T* object, REFIID riid, void** out) {
  // With nowhere to put the object, S_FALSE tells that creation worked, and the object is
  // destroyed.
  if (!out) {
    object->Release();
    return S_FALSE;
  }
  // On success the count goes from 1 to 2 and back to 1, owned by the caller. If the interface is
  // refused, the release below takes it to 0 and destroys the object.
  HRESULT hr = object->QueryInterface(riid, out);
  object->Release();
  return hr;
}

}  // namespace swd
