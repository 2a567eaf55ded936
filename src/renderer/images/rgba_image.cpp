/*
 * Keeps a delivered image in memory as four floats per pixel, row after row from the top. A loader
 * calls setSize, then allocate, then the pixel setters; packed and float pixels end up in the same
 * buffer. Every setter call is counted, even one that inside turns away, so tests can compare
 * deliveries with the image's area. argb converts a stored pixel back to bytes.
 */
#include "renderer/images/rgba_image.h"

#include <cmath>
#include <new>

namespace ZUtils {

void RgbaImage::setSize(unsigned width, unsigned height) {
  width_ = width;
  height_ = height;
  ++sizeCalls_;
}

bool RgbaImage::allocate() {
  if (width_ > maxDimension_ || height_ > maxDimension_) return false;
  try {
    // Also zeroes a buffer left from an earlier load, so a reused image starts as transparent
    // black.
    pixels_.assign(size_t(width_) * height_ * 4, 0.0f);
  } catch (const std::bad_alloc&) {
    return false;
  }
  allocated_ = true;
  return true;
}

void RgbaImage::release() {
  pixels_.clear();
  pixels_.shrink_to_fit();
  allocated_ = false;
}

void RgbaImage::setPixel(unsigned x, unsigned y, uint32_t argb) {
  usedPacked_ = true;
  ++deliveries_;
  if (!inside(x, y)) return;
  float* p = &pixels_[(size_t(y) * width_ + x) * 4];
  p[0] = float((argb >> 16) & 0xFF) / 255.0f;
  p[1] = float((argb >> 8) & 0xFF) / 255.0f;
  p[2] = float(argb & 0xFF) / 255.0f;
  p[3] = float(argb >> 24) / 255.0f;
}

void RgbaImage::setPixelColor(unsigned x, unsigned y, const float* rgba) {
  usedFloat_ = true;
  ++deliveries_;
  if (!inside(x, y)) return;
  float* p = &pixels_[(size_t(y) * width_ + x) * 4];
  for (int i = 0; i < 4; ++i) p[i] = rgba[i];
}

void RgbaImage::setPixelRow(unsigned y, const uint32_t* argb, unsigned count) {
  for (unsigned x = 0; x < count; ++x) setPixel(x, y, argb[x]);
}

void RgbaImage::setPixelColorRow(unsigned y, const float* rgba, unsigned count) {
  for (unsigned x = 0; x < count; ++x) setPixelColor(x, y, rgba + 4 * x);
}

uint32_t RgbaImage::argb(unsigned x, unsigned y) const {
  const float* p = pixel(x, y);
  auto byte = [](float v) -> uint32_t {
    // Written as a negation so that NaN gives 0 as well and never reaches lround.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return uint32_t(std::lround(v * 255.0f));
  };
  return byte(p[3]) << 24 | byte(p[0]) << 16 | byte(p[1]) << 8 | byte(p[2]);
}

}  // namespace ZUtils
