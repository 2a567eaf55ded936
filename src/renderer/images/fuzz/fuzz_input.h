#pragma once
// What every image fuzz target shares: the input as a file (the readers take paths)
// and a sink small enough that no input can make it hold much.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "renderer/images/counting_sink.h"
#include "renderer/images/image_file.h"
#include "renderer/images/rgba_image.h"

namespace ZUtils::fuzz {

// Writes the input to a file of this process ending in the given extension; the
// file goes when the process ends.
inline std::string inputFile(const uint8_t* data, size_t size, const char* extension) {
  struct Remover {
    std::string path;
    ~Remover() {
      if (!path.empty()) std::remove(path.c_str());
    }
  };
  static Remover remover;
  std::string path = "/tmp/prosket-image-fuzz-" + std::to_string(getpid()) + extension;
  remover.path = path;
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  return path;
}

constexpr unsigned kFuzzMaxDimension = 512;

// Every pixel a reader delivers must lie inside the size it announced.
class CheckedSink : public RgbaImage {
 public:
  CheckedSink() : RgbaImage(kFuzzMaxDimension) {}
  void setPixel(unsigned x, unsigned y, uint32_t argb) override {
    check(x, y);
    RgbaImage::setPixel(x, y, argb);
  }
  void setPixelColor(unsigned x, unsigned y, const float* rgba) override {
    check(x, y);
    RgbaImage::setPixelColor(x, y, rgba);
  }
  void setPixelHalfRow(unsigned y, const uint16_t* rgba, unsigned count) override {
    if (count > width()) __builtin_trap();
    RgbaImage::setPixelHalfRow(y, rgba, count);
  }

 protected:
  void check(unsigned x, unsigned y) {
    if (x >= width() || y >= height()) __builtin_trap();
  }
};

// The same, also keeping 8-bit RGBA rows that a reader may decode into in place.
class InPlaceCheckedSink : public CheckedSink {
 public:
  bool allocate() override {
    if (!CheckedSink::allocate()) return false;
    rows_.assign(size_t(width()) * height() * 4, 0);
    return true;
  }
  bool keepsRgba8Rows() const override { return true; }
  uint8_t* rgba8Row(unsigned y) override {
    if (rows_.empty()) return nullptr;
    check(0, y);
    return &rows_[size_t(y) * width() * 4];
  }
  void rgba8RowWritten(unsigned y, unsigned count) override {
    if (count > width()) __builtin_trap();
    check(0, y);
  }

 private:
  std::vector<uint8_t> rows_;
};

// The full-size targets take images up to the library's own cap, as a program
// does, into a sink that stores nothing: what the reader itself allocates for a
// file's claims is then what the memory limit sees.
class FullSizeSink : public CountingSink {
 public:
  FullSizeSink() : CountingSink(kMaxImageDimension) {}
  ~FullSizeSink() override {
    if (!fault().empty()) __builtin_trap();
  }
};

#ifdef PROSKET_FUZZ_FULL_SIZE
using Sink = FullSizeSink;
#else
using Sink = CheckedSink;
#endif

// Header and pixels through the front, and through each named reader directly.
inline void exercise(const std::string& path, ErrorCode (*load)(const char*, ImgBuffer*, ImageInfo*),
                     ErrorCode (*header)(const char*, ImageInfo*)) {
  ImageInfo info;
  header(path.c_str(), &info);
  Sink sink;
  load(path.c_str(), &sink, &info);
}

}  // namespace ZUtils::fuzz
