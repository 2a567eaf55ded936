// The reference counting and interface look-up shared by the layer's COM objects,
// and the factories of the classes CoCreateInstance knows.
#pragma once

#include <atomic>
#include <string_view>

#include "win/com.h"

namespace win::detail {

void comObjectCreated();
void comObjectDestroyed();

// Each interface names its own id as the static member iid.
template <class First, class... Rest>
class ComObject : public First, public Rest... {
 public:
  ComObject() { comObjectCreated(); }
  virtual ~ComObject() { comObjectDestroyed(); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == First::iid) {
      *object = static_cast<First*>(this);
    } else if (!((iid == Rest::iid ? (*object = static_cast<Rest*>(this), true) : false) || ...)) {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// An injected fault of a COM call as its HRESULT, S_OK when there is none.
HRESULT comFault(const char* operation, std::string_view subject);

// Factories: a new object with one reference, or null with the reason.
IUnknown* makeFirewallManager(HRESULT* failure);
IUnknown* makeAuthorizedApplication(HRESULT* failure);
IUnknown* makeOpenPort(HRESULT* failure);
IUnknown* makeShellLink(HRESULT* failure);
IUnknown* makeInternetShortcut(HRESULT* failure);

}  // namespace win::detail
