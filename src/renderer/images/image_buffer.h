#pragma once
// The pixel sink every reader delivers to, and the description record readers fill.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "renderer/images/half_bits.h"

namespace ZUtils {

// Abstract pixel sink. y = 0 is the top row in every reader.
class ImgBuffer {
 public:
  virtual ~ImgBuffer() = default;
  virtual void setSize(unsigned width, unsigned height) = 0;
  // False means no memory (or a size the sink refuses); the reader ends with code 4.
  virtual bool allocate() = 0;
  virtual void release() = 0;
  // 8-bit components, 0xAARRGGBB.
  virtual void setPixel(unsigned x, unsigned y, uint32_t argb) = 0;
  // Four floats: red, green, blue, alpha.
  virtual void setPixelColor(unsigned x, unsigned y, const float* rgba) = 0;
  // Whole-row forms; readers that hold a decoded row use them to save a call per
  // pixel. The defaults forward to the single-pixel operations.
  virtual void setPixelRow(unsigned y, const uint32_t* argb, unsigned count) {
    for (unsigned x = 0; x < count; ++x) setPixel(x, y, argb[x]);
  }
  virtual void setPixelColorRow(unsigned y, const float* rgba, unsigned count) {
    for (unsigned x = 0; x < count; ++x) setPixelColor(x, y, rgba + 4 * x);
  }
  // Sinks that store 8-bit red, green, blue, alpha rows may let a reader decode into
  // them in place: keepsRgba8Rows answers true, and after allocate rgba8Row (y) is
  // row y's memory (width × 4 bytes). Writing a row there and then calling
  // rgba8RowWritten stands for that row's setPixel calls.
  virtual bool keepsRgba8Rows() const { return false; }
  virtual uint8_t* rgba8Row(unsigned /*y*/) { return nullptr; }
  virtual void rgba8RowWritten(unsigned /*y*/, unsigned /*count*/) {}
  // A row of half-float red, green, blue, alpha, from readers whose file holds halves,
  // so that a sink storing halves takes them without a pass through float. The
  // default widens them exactly, which is what the file's values are as floats.
  virtual void setPixelHalfRow(unsigned y, const uint16_t* rgba, unsigned count) {
    std::vector<float> wide(size_t(count) * 4);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = halfBitsToFloat(rgba[i]);
    setPixelColorRow(y, wide.data(), count);
  }
};

struct ImageInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitsPerPixel = 0;
  uint32_t channels = 0;
  uint32_t bytesPerPixel = 0;
  uint32_t dataWindowX = 0;
  uint32_t dataWindowY = 0;
  uint32_t dataWindowWidth = 0;
  uint32_t dataWindowHeight = 0;
  uint32_t displayWindowX = 0;
  uint32_t displayWindowY = 0;
  uint32_t displayWindowWidth = 0;
  uint32_t displayWindowHeight = 0;
  // 1: pixel bytes handed to the writer are blue, green, red, alpha.
  uint32_t bgrOrder = 1;
  // 0 unsigned integer, 1 signed integer, 2 floating point (TIFF only).
  uint32_t sampleType = 0;

  // The state the loaders start a reader from: every field 0.
  void clear() { *this = ImageInfo{}, bgrOrder = 0; }
};
static_assert(sizeof(ImageInfo) == 15 * 4);

// Largest width and height a texture may have.
constexpr unsigned kMaxImageDimension = 16384;

}  // namespace ZUtils
