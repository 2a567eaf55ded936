// The texture and buffer formats the device supports, as data.
#pragma once

#include <cstdint>

#include <swd/d3d12.h>

namespace swd {

enum class Numeric : uint8_t { None, Float, Unorm, Snorm, Uint, Sint, Srgb, Typeless, Packed };

struct FormatInfo {
  DXGI_FORMAT format;
  uint8_t bytes;     // per element
  uint8_t channels;  // stored channels
  uint8_t bits;      // per channel, when uniform
  Numeric numeric;
  bool bgra;
};

// The description of a supported format, or null.
const FormatInfo* formatInfo(DXGI_FORMAT format);

}  // namespace swd
