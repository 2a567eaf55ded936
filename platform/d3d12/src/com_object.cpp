/*
 * Keeps data under GUIDs in a list searched linearly, where an entry holds either copied bytes or
 * a counted interface pointer. Setting a name drops its earlier entry first, and a null value only
 * drops it.
 */
#include "com_object.h"

namespace swd {

PrivateData::~PrivateData() {
  for (Entry& e : entries_)
    if (e.object) e.object->Release();
}

HRESULT PrivateData::get(REFGUID name, UINT* size, void* data) {
  if (!size) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  for (Entry& e : entries_) {
    if (!sameGuid(e.name, name)) continue;
    UINT need = e.object ? UINT(sizeof(IUnknown*)) : UINT(e.bytes.size());
    // Without a buffer the call only reports the size.
    if (!data) {
      *size = need;
      return S_OK;
    }
    // Offering 4 bytes for an 8-byte pointer returns 8 in `size` and copies nothing.
    if (*size < need) {
      *size = need;
      return DXGI_ERROR_MORE_DATA;
    }
    *size = need;
    if (e.object) {
      // The caller gets a reference of its own and has to release it.
      e.object->AddRef();
      std::memcpy(data, &e.object, sizeof(IUnknown*));
    } else {
      std::memcpy(data, e.bytes.data(), need);
    }
    return S_OK;
  }
  *size = 0;
  return DXGI_ERROR_NOT_FOUND;
}

HRESULT PrivateData::set(REFGUID name, UINT size, const void* data) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!sameGuid(it->name, name)) continue;
    if (it->object) it->object->Release();
    entries_.erase(it);
    break;
  }
  if (data && size) {
    auto* p = static_cast<const uint8_t*>(data);
    entries_.push_back({name, std::vector<uint8_t>(p, p + size), nullptr});
  }
  return S_OK;
}

HRESULT PrivateData::setInterface(REFGUID name, const IUnknown* object) {
  set(name, 0, nullptr);
  if (object) {
    auto* o = const_cast<IUnknown*>(object);
    o->AddRef();
    std::lock_guard lock(mutex_);
    entries_.push_back({name, {}, o});
  }
  return S_OK;
}

}  // namespace swd
