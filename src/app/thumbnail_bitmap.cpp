/*
 * Builds a bitmap in memory, header first, and copies pixels into it in a separate step. Header
 * fields are written byte by byte, low byte first, so the result does not depend on the machine's
 * byte order.
 */
#include "app/thumbnail_bitmap.h"

#include <algorithm>
#include <cstring>

namespace {

void put16(uint8_t* at, uint16_t v) {
  at[0] = uint8_t(v);
  at[1] = uint8_t(v >> 8);
}
void put32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> makeThumbnailBitmap(uint32_t width, uint32_t height) {
  const uint64_t pixels = uint64_t(width) * height * 4;
  std::vector<uint8_t> bitmap(size_t(pixels + kThumbnailPixelOffset), 0);
  uint8_t* h = bitmap.data();
  h[0] = 'B';
  h[1] = 'M';
  put32(h + 2, uint32_t(pixels + kThumbnailPixelOffset));
  put32(h + 10, kThumbnailPixelOffset);
  put32(h + 14, 40);
  put32(h + 18, width);
  // A negative height marks the rows as running top to bottom: 2 is stored as 0xFFFFFFFE.
  put32(h + 22, uint32_t(-int32_t(height)));
  put16(h + 26, 1);
  put16(h + 28, 32);
  return bitmap;
}

void fillThumbnailPixels(std::vector<uint8_t>& bitmap, const uint8_t* rgba, uint64_t pixelCount) {
  if (bitmap.size() < kThumbnailPixelOffset) return;
  // Counts whole pixels only; a longer read-back is cut off here, a shorter one leaves the
  // remaining pixels as they were.
  const uint64_t room = (bitmap.size() - kThumbnailPixelOffset) / 4;
  uint8_t* out = bitmap.data() + kThumbnailPixelOffset;
  for (uint64_t i = 0, n = std::min(room, pixelCount); i < n; ++i) {
    out[4 * i + 0] = rgba[4 * i + 2];
    out[4 * i + 1] = rgba[4 * i + 1];
    out[4 * i + 2] = rgba[4 * i + 0];
    out[4 * i + 3] = rgba[4 * i + 3];
  }
}
