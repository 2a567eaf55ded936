#pragma once
// A sink that keeps the delivered image in memory as float RGBA.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "renderer/images/image_buffer.h"

namespace ZUtils {

class RgbaImage : public ImgBuffer {
 public:
  // Sizes above maxDimension in either direction are refused by allocate.
  explicit RgbaImage(unsigned maxDimension = kMaxImageDimension) : maxDimension_(maxDimension) {}

  void setSize(unsigned width, unsigned height) override;
  bool allocate() override;
  void release() override;
  void setPixel(unsigned x, unsigned y, uint32_t argb) override;
  void setPixelColor(unsigned x, unsigned y, const float* rgba) override;
  void setPixelRow(unsigned y, const uint32_t* argb, unsigned count) override;
  void setPixelColorRow(unsigned y, const float* rgba, unsigned count) override;

  unsigned width() const { return width_; }
  unsigned height() const { return height_; }
  const float* pixel(unsigned x, unsigned y) const { return &pixels_[(size_t(y) * width_ + x) * 4]; }
  // A pixel as 8-bit components, rounded, in 0xAARRGGBB.
  uint32_t argb(unsigned x, unsigned y) const;
  const std::vector<float>& data() const { return pixels_; }
  // Counts of deliveries, to show that every pixel arrived (once).
  uint64_t deliveries() const { return deliveries_; }
  int sizeCalls() const { return sizeCalls_; }
  bool usedFloat() const { return usedFloat_; }
  bool usedPacked() const { return usedPacked_; }

 private:
  bool inside(unsigned x, unsigned y) const { return x < width_ && y < height_ && !pixels_.empty(); }
  unsigned maxDimension_;
  unsigned width_ = 0, height_ = 0;
  bool allocated_ = false;
  int sizeCalls_ = 0;
  uint64_t deliveries_ = 0;
  bool usedFloat_ = false, usedPacked_ = false;
  std::vector<float> pixels_;
};

}  // namespace ZUtils
