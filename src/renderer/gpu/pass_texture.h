#pragma once
// One texture that a raster pass binds, with the state its transitions believe it is in.

#include <swd/d3d12.h>

#include <cstdint>

#include "renderer/gpu/com_ref.h"

namespace zedx {

struct PassTexture {
  ComRef<ID3D12Resource> resource;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  // Kept up to date by PipelineHelper's transitions.
  D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  // Slot in the helper's render-target heap, -1 for none.
  int32_t rtvSlot = -1;

  bool empty() const { return !resource; }
};

}  // namespace zedx
