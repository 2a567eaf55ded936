/*
 * Opens a shared handle as a 2D texture and describes the rows of its first subresource, with a
 * reference in keeper that the caller must release.
 */
#include <cstring>

#include "handles.h"
#include "resource.h"

extern "C" BOOL swdOpenSharedTextureRows(HANDLE handle, SwdSharedTextureRows* out) {
  if (!out) return FALSE;
  // Cleared before the first check that can fail, so a refused handle leaves null pointers behind.
  std::memset(out, 0, sizeof(*out));
  IUnknown* object = swd::acquireSharedObject(handle);
  if (!object) return FALSE;
  ID3D12Resource* resource = nullptr;
  HRESULT hr = object->QueryInterface(IID_PPV_ARGS(&resource));
  object->Release();
  if (FAILED(hr)) return FALSE;
  swd::Resource* r = swd::asResource(resource);
  const D3D12_RESOURCE_DESC& desc = r->desc();
  if (desc.Dimension != D3D12_RESOURCE_DIMENSION_TEXTURE2D || r->subresources().empty()) {
    resource->Release();
    return FALSE;
  }
  const swd::SubresourceLayout& first = r->subresources()[0];
  // Points straight into the texture's memory, without a copy.
  out->pixels = r->data() + first.offset;
  out->width = first.width;
  out->height = first.height;
  out->rowPitch = first.rowPitch;
  out->format = desc.Format;
  out->keeper = resource;  // the reference QueryInterface added
  return TRUE;
}
