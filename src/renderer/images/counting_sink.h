#pragma once
// A sink that keeps no pixels. It holds a reader to the sink interface (the size
// once, then allocate, every pixel inside that size and only while allocated) and
// counts what arrives, so that a fault shows as a fault instead of a dropped write.
#include <cstdint>
#include <string>
#include <vector>

#include "renderer/images/image_buffer.h"

namespace ZUtils {

class CountingSink : public ImgBuffer {
 public:
  // Sizes above maxDimension in either direction are refused by allocate.
  explicit CountingSink(unsigned maxDimension = kMaxImageDimension) : maxDimension_(maxDimension) {}

  void setSize(unsigned width, unsigned height) override;
  bool allocate() override;
  void release() override;
  void setPixel(unsigned x, unsigned y, uint32_t argb) override;
  void setPixelColor(unsigned x, unsigned y, const float* rgba) override;
  void setPixelRow(unsigned y, const uint32_t* argb, unsigned count) override;
  void setPixelColorRow(unsigned y, const float* rgba, unsigned count) override;
  void setPixelHalfRow(unsigned y, const uint16_t* rgba, unsigned count) override;

  unsigned width() const { return width_; }
  unsigned height() const { return height_; }
  bool allocated() const { return allocated_; }
  // Pixel deliveries, and the distinct pixels among them.
  uint64_t deliveries() const { return deliveries_; }
  uint64_t distinctPixels() const { return distinct_; }
  // Every pixel of the announced size arrived.
  bool complete() const { return allocated_ && distinct_ == uint64_t(width_) * height_; }
  // The first misuse seen, empty when there was none.
  const std::string& fault() const { return fault_; }

 private:
  bool accept(unsigned x, unsigned y, unsigned count);
  void note(const std::string& what);

  unsigned maxDimension_;
  unsigned width_ = 0, height_ = 0;
  int sizeCalls_ = 0;
  bool allocated_ = false;
  uint64_t deliveries_ = 0, distinct_ = 0;
  std::vector<uint64_t> seen_;  // one bit per pixel, made on the first delivery
  std::string fault_;
};

}  // namespace ZUtils
