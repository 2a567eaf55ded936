#pragma once
// The pixel sinks of the texture load path: one template over the stored element type
// T (8-bit unorm, Half, float) and the stored channel count N. Pixels land directly in
// GPU upload layout: rows bottom-up (image row y is buffer row height - 1 - y), each
// row padded to a multiple of 256 bytes. While pixels arrive the sink notes whether
// the image is grey (red = green = blue) and opaque (full alpha).
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "foundation/exception_msg.h"
#include "renderer/images/image_buffer.h"
#include "renderer/textures/half_float.h"
#include "renderer/textures/upload_area.h"

namespace zedx {

// How each element type is written from the readers' two pixel forms and compared.
template <class T>
struct SinkSample;

template <>
struct SinkSample<uint8_t> {
  static uint8_t fromByte(uint32_t byte) { return uint8_t(byte); }
  // 256 as the scale, not 255: 1.0 and everything above it land on 255.
  static uint8_t fromFloat(float v) {
    float scaled = v * 256.0f;
    if (!(scaled > 0.0f)) return 0;
    if (scaled > 255.0f) return 255;
    return uint8_t(scaled);
  }
  static bool belowFullAlpha(uint8_t a) { return a < 255; }
  static bool sameColour(uint8_t r, uint8_t g, uint8_t b) { return r == g && g == b; }
};

template <>
struct SinkSample<Half> {
  static Half fromByte(uint32_t byte);
  static Half fromFloat(float v) { return floatToHalf(v); }
  // The half nearest 0.999 is the least alpha that counts as full.
  static bool belowFullAlpha(Half a) { return halfToFloat(a) < 0.9990234375f; }
  static bool sameColour(Half r, Half g, Half b) {
    float fg = halfToFloat(g);
    return halfToFloat(r) == fg && fg == halfToFloat(b);
  }
  // A half from a file goes through floatToHalf of its exact value: only subnormals change.
  static Half fromFileHalf(uint16_t h) { return Half{uint16_t((h & 0x7C00u) ? h : (h & 0x8000u))}; }
};

template <>
struct SinkSample<float> {
  static float fromByte(uint32_t byte) { return float(byte) * (1.0f / 255.0f); }
  static float fromFloat(float v) { return v; }
  static bool belowFullAlpha(float a) { return a < 0.999999f; }
  static bool sameColour(float r, float g, float b) {
    return !(std::fabs(r - g) > 1e-6f || std::fabs(g - b) > 1e-6f);
  }
};

// Elements per row for n elements of T, padded to a multiple of 256 bytes.
template <class T>
constexpr uint32_t paddedRowElements(uint64_t elements) {
  uint64_t bytes = (elements * sizeof(T) + 255u) & ~uint64_t(255u);
  return uint32_t(bytes / sizeof(T));
}

template <class T, int N>
class TexMgrImgBufferBase : public ZUtils::ImgBuffer {
  static_assert(N >= 1 && N <= 4);

 public:
  using Element = T;
  static constexpr int kChannels = N;

  // A size above the texture limit is refused here, so that allocate fails before any
  // memory is taken whatever the header said.
  void setSize(unsigned w, unsigned h) override {
    tooLarge_ = w > ZUtils::kMaxImageDimension || h > ZUtils::kMaxImageDimension;
    width_ = tooLarge_ ? 0 : w;
    height_ = tooLarge_ ? 0 : h;
    rowPitch_ = paddedRowElements<T>(uint64_t(width_) * N);
  }
  bool allocate() override {
    if (tooLarge_) return false;
    if (!area_.make(uploadMemory_, uint64_t(rowPitch_) * height_ * sizeof(T))) return false;
    pixels_ = reinterpret_cast<T*>(area_.data());
    allocated_ = true;
    return true;
  }
  void release() override {
    area_.release();
    pixels_ = nullptr;
    allocated_ = false;
  }
  // Pixels then go straight into a buffer of that upload memory (the first device's).
  void setUploadMemory(GpuMemoryManager* memory) { uploadMemory_ = memory; }
  // The filled memory, handed on whole (the sink keeps no pixels afterwards).
  UploadArea takeArea() {
    pixels_ = nullptr;
    allocated_ = false;
    return std::move(area_);
  }

  void setPixel(unsigned x, unsigned y, uint32_t argb) override {
    if (inside(x, y)) writePacked(row(y) + size_t(x) * N, argb);
  }
  void setPixelColor(unsigned x, unsigned y, const float* rgba) override {
    if (inside(x, y)) writeFloats(row(y) + size_t(x) * N, rgba);
  }
  void setPixelRow(unsigned y, const uint32_t* argb, unsigned count) override {
    if (!inside(0, y)) return;
    T* p = row(y);
    for (unsigned x = 0, n = clip(count); x < n; ++x, p += N) writePacked(p, argb[x]);
  }
  void setPixelColorRow(unsigned y, const float* rgba, unsigned count) override {
    if (!inside(0, y)) return;
    T* p = row(y);
    for (unsigned x = 0, n = clip(count); x < n; ++x, p += N) writeFloats(p, rgba + 4 * size_t(x));
  }
  void setPixelHalfRow(unsigned y, const uint16_t* rgba, unsigned count) override {
    if constexpr (std::is_same_v<T, Half>) {
      if (!inside(0, y)) return;
      T* p = row(y);
      for (unsigned x = 0, n = clip(count); x < n; ++x, p += N) {
        const uint16_t* s = rgba + 4 * size_t(x);
        store(p, SinkSample<Half>::fromFileHalf(s[0]), SinkSample<Half>::fromFileHalf(s[1]),
              SinkSample<Half>::fromFileHalf(s[2]), SinkSample<Half>::fromFileHalf(s[3]));
      }
    } else {
      ImgBuffer::setPixelHalfRow(y, rgba, count);
    }
  }

  // An 8-bit four-channel sink is already the reader's red, green, blue, alpha row.
  bool keepsRgba8Rows() const override { return std::is_same_v<T, uint8_t> && N == 4; }
  uint8_t* rgba8Row(unsigned y) override {
    if constexpr (std::is_same_v<T, uint8_t> && N == 4) return inside(0, y) ? row(y) : nullptr;
    return nullptr;
  }
  void rgba8RowWritten(unsigned y, unsigned count) override {
    if constexpr (std::is_same_v<T, uint8_t> && N == 4) {
      if (!inside(0, y)) return;
      const uint8_t* p = row(y);
      for (unsigned x = 0, n = clip(count); x < n && (isGrey_ || isOpaque_); ++x, p += 4) note(p);
    }
  }

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // In elements of T.
  uint32_t rowPitch() const { return rowPitch_; }
  bool isGrey() const { return isGrey_; }
  bool isOpaque() const { return isOpaque_; }
  bool tooLarge() const { return tooLarge_; }
  const T* data() const { return pixels_; }
  uint64_t elementCount() const { return area_.size() / sizeof(T); }
  const T* rowData(unsigned bufferRow) const { return pixels_ + size_t(bufferRow) * rowPitch_; }

 private:
  bool inside(unsigned x, unsigned y) const { return allocated_ && x < width_ && y < height_; }
  unsigned clip(unsigned count) const { return count < width_ ? count : width_; }
  T* row(unsigned y) { return pixels_ + size_t(height_ - 1 - y) * rowPitch_; }

  void writePacked(T* p, uint32_t argb) {
    using S = SinkSample<T>;
    store(p, S::fromByte((argb >> 16) & 0xFF), S::fromByte((argb >> 8) & 0xFF), S::fromByte(argb & 0xFF),
          S::fromByte(argb >> 24));
  }
  void writeFloats(T* p, const float* v) {
    using S = SinkSample<T>;
    store(p, S::fromFloat(v[0]), S::fromFloat(v[1]), S::fromFloat(v[2]), S::fromFloat(v[3]));
  }
  // Stores the channels the sink keeps: 1 red; 2 red, alpha; 3 red, green, blue; 4 all.
  void store(T* p, T r, T g, T b, T a) {
    if constexpr (N == 1) {
      p[0] = r;
    } else if constexpr (N == 2) {
      p[0] = r, p[1] = a;
    } else if constexpr (N == 3) {
      p[0] = r, p[1] = g, p[2] = b;
    } else {
      p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
    note(p);
  }
  // Only sinks that store alpha judge opacity, only those that store colour judge grey.
  void note(const T* p) {
    using S = SinkSample<T>;
    if constexpr (N == 2) {
      if (S::belowFullAlpha(p[1])) isOpaque_ = false;
    }
    if constexpr (N == 4) {
      if (S::belowFullAlpha(p[3])) isOpaque_ = false;
    }
    if constexpr (N >= 3) {
      if (!S::sameColour(p[0], p[1], p[2])) isGrey_ = false;
    }
  }

  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t rowPitch_ = 0;
  bool isGrey_ = true;
  bool isOpaque_ = true;
  bool tooLarge_ = false;
  bool allocated_ = false;
  GpuMemoryManager* uploadMemory_ = nullptr;
  UploadArea area_;
  T* pixels_ = nullptr;
};

extern template class TexMgrImgBufferBase<uint8_t, 1>;
extern template class TexMgrImgBufferBase<uint8_t, 2>;
extern template class TexMgrImgBufferBase<uint8_t, 4>;
extern template class TexMgrImgBufferBase<Half, 1>;
extern template class TexMgrImgBufferBase<Half, 2>;
extern template class TexMgrImgBufferBase<Half, 4>;
extern template class TexMgrImgBufferBase<float, 1>;
extern template class TexMgrImgBufferBase<float, 2>;
extern template class TexMgrImgBufferBase<float, 3>;
extern template class TexMgrImgBufferBase<float, 4>;

}  // namespace zedx
