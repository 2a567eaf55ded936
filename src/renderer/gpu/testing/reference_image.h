#pragma once
// A render (blue, green, red, alpha bytes as the core reads it back) against its committed
// reference PNG. Renders are deterministic; the tolerance is for floating-point differences
// between builds: no channel off by more than 24, at most 1 % off by more than 2.
// PROSKET_UPDATE_REFERENCES=1 rewrites the reference from this build instead of comparing
// (review the new images before committing them).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "renderer/images/image_buffer.h"
#include "renderer/images/image_formats.h"

namespace zedx::testing {

// Keeps a loaded image as blue, green, red, alpha bytes.
class PixelSink : public ZUtils::ImgBuffer {
 public:
  void setSize(unsigned w, unsigned h) override {
    width = w;
    height = h;
  }
  bool allocate() override {
    bgra.assign(size_t(width) * height * 4, 0);
    return true;
  }
  void release() override { bgra.clear(); }
  void setPixel(unsigned x, unsigned y, uint32_t argb) override {
    uint8_t* p = &bgra[(size_t(y) * width + x) * 4];
    p[0] = uint8_t(argb), p[1] = uint8_t(argb >> 8), p[2] = uint8_t(argb >> 16), p[3] = uint8_t(argb >> 24);
  }
  void setPixelColor(unsigned x, unsigned y, const float* rgba) override {
    auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    setPixel(x, y, byte(rgba[3]) << 24 | byte(rgba[0]) << 16 | byte(rgba[1]) << 8 | byte(rgba[2]));
  }
  unsigned width = 0, height = 0;
  std::vector<uint8_t> bgra;
};

inline bool savePng(const std::string& path, const std::vector<uint8_t>& bgra, int width, int height) {
  ZUtils::ImageInfo info;
  info.width = uint32_t(width);
  info.height = uint32_t(height);
  info.bitsPerPixel = 32;
  info.channels = 4;
  info.bytesPerPixel = 4;
  info.bgrOrder = 1;
  ZUtils::ErrorCode e = ZUtils::SavePNGFile(path.c_str(), info, bgra.data());
  const bool ok = !e.failed();
  e.reset();
  return ok;
}

inline void expectMatchesReference(const std::vector<uint8_t>& image, int width, int height,
                                   const std::string& path, const std::string& name) {
  ASSERT_EQ(image.size(), size_t(width) * height * 4);
  if (const char* update = std::getenv("PROSKET_UPDATE_REFERENCES"); update && std::atoi(update)) {
    ASSERT_TRUE(savePng(path, image, width, height)) << path;
    GTEST_SKIP() << "rewrote " << path;
  }
  PixelSink reference;
  ZUtils::ImageInfo info;
  ZUtils::ErrorCode e = ZUtils::LoadPNGFile(path.c_str(), &reference, &info);
  ASSERT_FALSE(e.failed()) << path << " (PROSKET_UPDATE_REFERENCES=1 makes it)";
  ASSERT_EQ(reference.width, unsigned(width));
  ASSERT_EQ(reference.height, unsigned(height));
  int worst = 0;
  size_t off = 0;
  for (size_t i = 0; i < image.size(); ++i) {
    const int d = std::abs(int(image[i]) - int(reference.bgra[i]));
    worst = std::max(worst, d);
    off += d > 2;
  }
  EXPECT_LE(worst, 24) << name;
  EXPECT_LE(double(off), 0.01 * double(image.size())) << name;
}

}  // namespace zedx::testing
