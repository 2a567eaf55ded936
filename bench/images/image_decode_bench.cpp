// A 4096 x 4096 PNG, JPEG and EXR decoded through LoadImageFile, and the same files
// decoded directly with libpng, libjpeg-turbo and OpenEXR's RGBA interface.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include <ImfFrameBuffer.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"

namespace {

using namespace ZUtils;

constexpr unsigned kSize = 4096;

// The sink a texture load uses in spirit: 8-bit pixels packed, float pixels as floats.
class BenchSink : public ImgBuffer {
 public:
  explicit BenchSink(bool floats) : floats_(floats) {}
  void setSize(unsigned w, unsigned h) override { width_ = w, height_ = h; }
  bool allocate() override {
    if (floats_)
      colour_.resize(size_t(width_) * height_ * 4);
    else
      packed_.resize(size_t(width_) * height_);
    return true;
  }
  void release() override {}
  void setPixel(unsigned x, unsigned y, uint32_t argb) override { packed_[size_t(y) * width_ + x] = argb; }
  void setPixelColor(unsigned x, unsigned y, const float* rgba) override {
    std::memcpy(&colour_[(size_t(y) * width_ + x) * 4], rgba, 16);
  }
  void setPixelRow(unsigned y, const uint32_t* argb, unsigned count) override {
    std::memcpy(&packed_[size_t(y) * width_], argb, size_t(count) * 4);
  }
  void setPixelColorRow(unsigned y, const float* rgba, unsigned count) override {
    std::memcpy(&colour_[size_t(y) * width_ * 4], rgba, size_t(count) * 16);
  }

 private:
  bool floats_;
  unsigned width_ = 0, height_ = 0;
  std::vector<uint32_t> packed_;
  std::vector<float> colour_;
};

// Smooth ramps with some noise: compresses like a photograph-ish texture.
std::vector<uint8_t> pattern() {
  std::vector<uint8_t> rgba(size_t(kSize) * kSize * 4);
  uint32_t state = 12345;
  for (unsigned y = 0; y < kSize; ++y)
    for (unsigned x = 0; x < kSize; ++x) {
      state = state * 1664525u + 1013904223u;
      uint8_t* p = &rgba[(size_t(y) * kSize + x) * 4];
      p[0] = uint8_t((x >> 4) + (state >> 29));
      p[1] = uint8_t((y >> 4) + (state >> 30));
      p[2] = uint8_t(((x + y) >> 5) ^ (state >> 28));
      p[3] = 255;
    }
  return rgba;
}

struct Files {
  std::string dir, png, jpeg, exr;
  Files() {
    dir = (std::filesystem::temp_directory_path() / "prosket-image-bench").string();
    std::filesystem::create_directories(dir);
    png = dir + "/big.png", jpeg = dir + "/big.jpg", exr = dir + "/big.exr";
    std::vector<uint8_t> rgba = pattern();
    ImageInfo info;
    info.width = info.height = kSize;
    info.bitsPerPixel = 32;
    info.channels = 4;
    info.bgrOrder = 0;
    SavePNGFile(png.c_str(), info, rgba.data());
    writeJpeg(rgba);
    std::vector<Imf::Rgba> half(size_t(kSize) * kSize);
    for (size_t i = 0; i < half.size(); ++i)
      half[i] = Imf::Rgba(rgba[4 * i] / 255.0f, rgba[4 * i + 1] / 255.0f, rgba[4 * i + 2] / 255.0f, 1.0f);
    Imf::RgbaOutputFile out(exr.c_str(), int(kSize), int(kSize), Imf::WRITE_RGBA);
    out.setFrameBuffer(half.data(), 1, kSize);
    out.writePixels(int(kSize));
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void writeJpeg(const std::vector<uint8_t>& rgba) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    FILE* f = std::fopen(jpeg.c_str(), "wb");
    jpeg_stdio_dest(&c, f);
    c.image_width = c.image_height = kSize;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(kSize * 3);
    while (c.next_scanline < kSize) {
      const uint8_t* src = &rgba[size_t(c.next_scanline) * kSize * 4];
      for (unsigned x = 0; x < kSize; ++x) std::memcpy(&row[x * 3], src + x * 4, 3);
      JSAMPROW r = row.data();
      jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
  }
};

const Files& files() {
  static Files f;
  return f;
}

void libraryDecode(benchmark::State& state, const std::string& path, bool floats) {
  for (auto _ : state) {
    BenchSink sink(floats);
    ErrorCode result = LoadImageFile(path.c_str(), &sink, nullptr);
    if (result) state.SkipWithError(result.text().text());
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
}

void BM_LibraryPNG(benchmark::State& state) {
  libraryDecode(state, files().png, false);
}
void BM_LibraryJPEG(benchmark::State& state) {
  libraryDecode(state, files().jpeg, false);
}
void BM_LibraryEXR(benchmark::State& state) {
  libraryDecode(state, files().exr, true);
}

void BM_DirectPNG(benchmark::State& state) {
  for (auto _ : state) {
    FILE* f = std::fopen(files().png.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_expand(png);
    png_read_update_info(png, info);
    std::vector<uint8_t> image(size_t(kSize) * png_get_rowbytes(png, info));
    for (unsigned y = 0; y < kSize; ++y)
      png_read_row(png, image.data() + size_t(y) * png_get_rowbytes(png, info), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    benchmark::DoNotOptimize(image);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
}

void BM_DirectJPEG(benchmark::State& state) {
  for (auto _ : state) {
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    FILE* f = std::fopen(files().jpeg.c_str(), "rb");
    jpeg_stdio_src(&c, f);
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    size_t stride = size_t(c.output_width) * c.output_components;
    std::vector<uint8_t> image(stride * c.output_height);
    while (c.output_scanline < c.output_height) {
      JSAMPROW row = image.data() + stride * c.output_scanline;
      jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    std::fclose(f);
    benchmark::DoNotOptimize(image);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
}

// The same decode into four 8-bit channels, the layout a texture sink keeps.
void BM_DirectJPEGToRGBA(benchmark::State& state) {
  for (auto _ : state) {
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    FILE* f = std::fopen(files().jpeg.c_str(), "rb");
    jpeg_stdio_src(&c, f);
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&c);
    size_t stride = size_t(c.output_width) * 4;
    std::vector<uint8_t> image(stride * c.output_height);
    while (c.output_scanline < c.output_height) {
      JSAMPROW row = image.data() + stride * c.output_scanline;
      jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    std::fclose(f);
    benchmark::DoNotOptimize(image);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
}

// OpenEXR's general interface into 32-bit float RGBA, the layout the library delivers.
void BM_DirectEXRToFloat(benchmark::State& state) {
  for (auto _ : state) {
    Imf::InputFile in(files().exr.c_str());
    std::vector<float> pixels(size_t(kSize) * kSize * 4);
    Imf::FrameBuffer frame;
    const char* names[4] = {"R", "G", "B", "A"};
    for (int c = 0; c < 4; ++c)
      frame.insert(names[c],
                   Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(pixels.data() + c), 16, 16 * kSize));
    in.setFrameBuffer(frame);
    in.readPixels(0, int(kSize) - 1);
    benchmark::DoNotOptimize(pixels);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
}

void BM_DirectEXR(benchmark::State& state) {
  for (auto _ : state) {
    Imf::RgbaInputFile in(files().exr.c_str());
    std::vector<Imf::Rgba> pixels(size_t(kSize) * kSize);
    in.setFrameBuffer(pixels.data(), 1, kSize);
    in.readPixels(0, int(kSize) - 1);
    benchmark::DoNotOptimize(pixels);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
}

BENCHMARK(BM_DirectPNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryPNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectJPEG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectJPEGToRGBA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryJPEG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectEXR)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectEXRToFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryEXR)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
