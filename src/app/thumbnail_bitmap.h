// The in-memory Windows bitmap a camera slot's thumbnail is loaded from: a 56-byte
// header and W x H pixels of 32 bits, rows top to bottom, each pixel B, G, R, A.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr uint32_t kThumbnailPixelOffset = 56;

// The header for width x height; the pixel bytes follow, zeroed.
std::vector<uint8_t> makeThumbnailBitmap(uint32_t width, uint32_t height);
// Writes the core's R, G, B, A read-back into the bitmap's pixels as B, G, R, A.
void fillThumbnailPixels(std::vector<uint8_t>& bitmap, const uint8_t* rgba, uint64_t pixelCount);
