/*
 * Turns a colour text and an opacity text into one word by reading both as numbers and swapping
 * red and blue.
 */
#include "engine/colour_value.h"

#include <cstdlib>
#include <cstring>

namespace {

uint32_t readOpacity(const char* opacity) {
  if (!opacity || !*opacity) return 0xFF;
  if (std::strchr(opacity, '%')) {
    char* end = nullptr;
    long percent = std::strtol(opacity, &end, 10);
    // No digits before the "%" means opaque, not transparent.
    if (end == opacity) return 0xFF;
    if (percent > 100) percent = 100;
    if (percent < 0) percent = 0;
    // Rounds down: "50%" gives 12750 / 100 = 127.
    return static_cast<uint32_t>(percent * 255 / 100);
  }
  unsigned long value = std::strtoul(opacity, nullptr, 16);
  return value > 0xFF ? 0xFF : static_cast<uint32_t>(value);
}

}  // namespace

uint32_t parseColourValue(const char* colour, const char* opacity) {
  uint32_t rgb = colour ? static_cast<uint32_t>(std::strtoul(colour, nullptr, 16)) & 0xFFFFFF : 0;
  uint32_t red = rgb >> 16 & 0xFF, green = rgb >> 8 & 0xFF, blue = rgb & 0xFF;
  // "FF8000" without an opacity gives 0xFF0080FF.
  return readOpacity(opacity) << 24 | blue << 16 | green << 8 | red;
}
