#pragma once
#include <cstdint>

namespace zedx {

// One light of the raster overlay: its axes and position, its id and whether it is selected.
struct LightOverlayEntry {
  float transform[12];
  uint32_t lightId;
  uint8_t selected;
};

}  // namespace zedx
