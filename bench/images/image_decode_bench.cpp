// A 4096 x 4096 PNG, JPEG, EXR and TIFF decoded through LoadImageFile into sinks of the
// texture loader's layouts, and the same files decoded directly with libpng,
// libjpeg-turbo, OpenEXR's RGBA interface and libtiff's strips. Fresh memory is costly to touch on some
// machines (BM_FirstTouch), and an RGB JPEG needs a third more of it in four channels
// than in three, so the JPEG pair is also run into memory kept for the whole run.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include <ImfFrameBuffer.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"

namespace {

using namespace ZUtils;

// One generated image is written in four formats, then decoded repeatedly, either through the
// library into a sink or by calling the codec directly. The files live in a function-local static
// that main builds before the benchmarks run and that is removed at exit. A decode is timed whole,
// from opening the file through allocating the pixels to freeing them, except that the warm
// variants reuse their pixel memory. Throughput is reported in pixels, so formats and channel
// counts can be compared directly.
constexpr unsigned kSize = 4096;

// The layouts the texture loader's sinks keep: rows bottom-up, each padded to a
// multiple of 256 bytes, four components per pixel in red, green, blue, alpha order;
// 8-bit for 8-bit files (RGB files too: there is no three-channel 8-bit sink), half
// floats for half files. Fresh memory is left undefined, as those sinks leave it.
// A warm sink keeps one buffer for the whole run, to show the decode apart from the
// cost of touching fresh pages.
template <typename T, bool Warm = false>
class TextureLayoutSink : public ImgBuffer {
 public:
  // The pitch is counted in elements of T, not bytes, which is why the rounded byte count is
  // divided by sizeof(T) at the end. A width of 100 gives 400 bytes and a pitch of 512 for 8-bit,
  // and 800 bytes, rounded to 1024, and a pitch of 512 for halves. It has to run before
  // allocate(), which sizes the memory from the pitch and height.
  void setSize(unsigned w, unsigned h) override {
    width_ = w, height_ = h;
    pitch_ = (size_t(w) * 4 * sizeof(T) + 255) / 256 * 256 / sizeof(T);
  }
  bool allocate() override {
    if (!Warm) {
      // Array new without an initializer leaves the elements unset, so the pages are first touched
      // by the decode itself.
      owned_.reset(new T[pitch_ * height_]);
      pixels_ = owned_.get();
    } else {
      // The static belongs to the class instantiation, not the object, so successive sinks share
      // it and find the previous image's pixels in it. It only grows, and the zero fill of resize
      // falls on the first decode; two such sinks must not be in use at once.
      static std::vector<T> kept;
      if (kept.size() < pitch_ * height_) kept.resize(pitch_ * height_);
      pixels_ = kept.data();
    }
    return true;
  }
  // In a warm sink there is nothing owned to free: only the pointer is dropped and the shared
  // buffer stays for the next sink.
  void release() override { owned_.reset(), pixels_ = nullptr; }
  void setPixel(unsigned x, unsigned y, uint32_t argb) override { setPixelRowFrom(x, y, &argb, 1); }
  void setPixelColor(unsigned x, unsigned y, const float* rgba) override { setColorsFrom(x, y, rgba, 1); }
  void setPixelRow(unsigned y, const uint32_t* argb, unsigned count) override {
    setPixelRowFrom(0, y, argb, count);
  }
  void setPixelColorRow(unsigned y, const float* rgba, unsigned count) override {
    setColorsFrom(0, y, rgba, count);
  }
  void setPixelHalfRow(unsigned y, const uint16_t* rgba, unsigned count) override {
    if constexpr (sizeof(T) == 2) {
      // Halves below 2^-14 read as 0, as the loader's float-to-half conversion makes them.
      T* out = row(y);
      // The mask picks out the exponent bits. When they are all zero just the sign survives, so
      // 0x0001 becomes 0 and 0x8001 becomes 0x8000, negative zero; infinities and NaNs pass
      // unchanged.
      for (size_t i = 0; i < size_t(count) * 4; ++i)
        out[i] = (rgba[i] & 0x7C00u) ? rgba[i] : rgba[i] & 0x8000u;
    } else {
      ImgBuffer::setPixelHalfRow(y, rgba, count);
    }
  }
  // Goes together with rgba8Row(), which hands out a writable row only for the 8-bit layout; the
  // two have to agree on the element size.
  bool keepsRgba8Rows() const override { return sizeof(T) == 1; }
  uint8_t* rgba8Row(unsigned y) override {
    // The range check has to come before row(), whose unsigned subtraction would wrap for a y at
    // or past the height.
    if constexpr (sizeof(T) == 1)
      return y < height_ ? row(y) : nullptr;
    else
      return nullptr;
  }
  const T* data() const { return pixels_; }

 private:
  // Flips the image: y counts from the top while memory starts with the bottom row. At height
  // 4096, row 0 starts at 4095 pitches and row 4095 at offset 0. It requires y below the height
  // and allocated pixels.
  T* row(unsigned y) { return pixels_ + size_t(height_ - 1 - y) * pitch_; }
  void setPixelRowFrom(unsigned x0, unsigned y, const uint32_t* argb, unsigned count) {
    T* out = row(y) + size_t(x0) * 4;
    if constexpr (sizeof(T) == 1) {
      // 0xAARRGGBB to the bytes red, green, blue, alpha.
      for (unsigned x = 0; x < count; ++x) {
        uint32_t c = argb[x];
        // Alpha and green stay in place while red and blue trade places: 0x80FF4020 becomes
        // 0x802040FF, which a little-endian machine stores as FF 40 20 80.
        uint32_t rgba = (c & 0xFF00FF00u) | (c >> 16 & 0xFFu) | (c & 0xFFu) << 16;
        std::memcpy(out + size_t(x) * 4, &rgba, 4);
      }
    } else {
      for (unsigned x = 0; x < count; ++x) {
        float v[4] = {float(argb[x] >> 16 & 0xFF) / 255.0f, float(argb[x] >> 8 & 0xFF) / 255.0f,
                      float(argb[x] & 0xFF) / 255.0f, float(argb[x] >> 24) / 255.0f};
        // The stored element is the half's bit pattern, not a converted number: a channel of 255
        // becomes 1.0 and is kept as 0x3C00.
        for (int k = 0; k < 4; ++k) out[size_t(x) * 4 + k] = T(Imath::half(v[k]).bits());
      }
    }
  }
  // For bytes, scaling by 256 and flooring gives equal-width steps, and the clamp catches 1.0,
  // which would reach 256. 0.5 becomes 128, negative values become 0, and a byte n given as n/255
  // comes back as n: 128/255 scales to about 128.5 and floors to 128.
  void setColorsFrom(unsigned x0, unsigned y, const float* rgba, unsigned count) {
    T* out = row(y) + size_t(x0) * 4;
    for (size_t i = 0; i < size_t(count) * 4; ++i) {
      if constexpr (sizeof(T) == 1)
        out[i] = T(std::floor(std::min(std::max(rgba[i] * 256.0f, 0.0f), 255.0f)));
      else
        out[i] = T(Imath::half(rgba[i]).bits());
    }
  }
  unsigned width_ = 0, height_ = 0;
  size_t pitch_ = 0;
  std::unique_ptr<T[]> owned_;
  T* pixels_ = nullptr;
};
using Rgba8Sink = TextureLayoutSink<uint8_t>;
using RgbaHalfSink = TextureLayoutSink<uint16_t>;

// Smooth ramps with some noise: compresses like a photograph-ish texture.
std::vector<uint8_t> pattern() {
  std::vector<uint8_t> rgba(size_t(kSize) * kSize * 4);
  uint32_t state = 12345;
  for (unsigned y = 0; y < kSize; ++y)
    for (unsigned x = 0; x < kSize; ++x) {
      // The fixed seed makes the image the same in every run. The noise is taken from the top bits
      // of the state because the low bits of such a generator repeat with short periods.
      state = state * 1664525u + 1013904223u;
      uint8_t* p = &rgba[(size_t(y) * kSize + x) * 4];
      // The ramp reaches 255 and the noise adds up to 7, so the sum can pass a byte and wraps in
      // the cast: 255 + 7 = 262 is stored as 6. Blue uses exclusive or on its low four bits
      // instead and stays within 255.
      p[0] = uint8_t((x >> 4) + (state >> 29));
      p[1] = uint8_t((y >> 4) + (state >> 30));
      p[2] = uint8_t(((x + y) >> 5) ^ (state >> 28));
      p[3] = 255;
    }
  return rgba;
}

// Writes the four test files on construction and deletes their directory on destruction. The image
// is generated once and passed to each writer, so the formats hold the same picture, apart from
// JPEG's loss and its missing alpha. The directory name is fixed, so files left there by an
// earlier run are overwritten.
struct Files {
  std::string dir, png, jpeg, exr, tiff;
  Files() {
    dir = (std::filesystem::temp_directory_path() / "prosket-image-bench").string();
    std::filesystem::create_directories(dir);
    png = dir + "/big.png", jpeg = dir + "/big.jpg", exr = dir + "/big.exr", tiff = dir + "/big.tif";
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
    // The strides are counted in pixels, not bytes: 1 to the next pixel and kSize to the next row.
    out.setFrameBuffer(half.data(), 1, kSize);
    out.writePixels(int(kSize));
    writeTiff(rgba);
  }
  // RGBA, 8 bits, deflate, 64 rows a strip: the usual form of an exported texture.
  void writeTiff(const std::vector<uint8_t>& rgba) {
    TIFF* t = TIFFOpen(tiff.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kSize);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kSize);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    // RGB photometric accounts for three of the four samples, so the fourth has to be declared;
    // this marks it as alpha that is not premultiplied into the colors.
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // 4096 rows make 64 strips of 64 * 16384 bytes, 1 MiB each before compression, with no partial
    // strip at the end.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
    for (unsigned y = 0; y < kSize; ++y)
      TIFFWriteScanline(t, const_cast<uint8_t*>(rgba.data()) + size_t(y) * kSize * 4, y, 0);
    TIFFClose(t);
  }
  ~Files() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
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
    // The defaults depend on the input color space, so this comes after in_color_space, and the
    // quality is set afterwards so that it is not overwritten.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(kSize * 3);
    // jpeg_write_scanlines advances next_scanline, which is both the loop counter and the source
    // row. The copy takes three of every four bytes, dropping alpha.
    while (c.next_scanline < kSize) {
      const uint8_t* src = &rgba[size_t(c.next_scanline) * kSize * 4];
      for (unsigned x = 0; x < kSize; ++x) std::memcpy(&row[x * 3], src + x * 4, 3);
      JSAMPROW r = row.data();
      jpeg_write_scanlines(&c, &r, 1);
    }
    // Finishing flushes the remaining compressed data through the stdio destination, so the file
    // must stay open until after it.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
  }
};

const Files& files() {
  static Files f;
  return f;
}

template <typename Sink>
void libraryDecode(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    // A new sink for each iteration puts the allocation and release of its pixels inside the
    // measured time; a warm sink is just as new but points at the shared buffer.
    Sink sink;
    ErrorCode result = LoadImageFile(path.c_str(), &sink, nullptr);
    if (result) state.SkipWithError(result.text().text());
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
}

void BM_LibraryPNG(benchmark::State& state) {
  libraryDecode<Rgba8Sink>(state, files().png);
}
void BM_LibraryJPEG(benchmark::State& state) {
  libraryDecode<Rgba8Sink>(state, files().jpeg);
}
void BM_LibraryEXR(benchmark::State& state) {
  libraryDecode<RgbaHalfSink>(state, files().exr);
}

void BM_LibraryTIFF(benchmark::State& state) {
  libraryDecode<TextureLayoutSink<uint8_t>>(state, files().tiff);
}

void BM_DirectTIFF(benchmark::State& state) {
  for (auto _ : state) {
    TIFF* t = TIFFOpen(files().tiff.c_str(), "r");
    const tmsize_t strip = TIFFStripSize(t);
    std::vector<uint8_t> image(size_t(kSize) * kSize * 4);
    // Strips are stored top to bottom and decode to equal sizes, so strip s starts at s * 1 MiB in
    // the tightly packed image. The vector is zero-filled before this, within the measured time.
    for (uint32_t s = 0, n = TIFFNumberOfStrips(t); s < n; ++s)
      TIFFReadEncodedStrip(t, s, image.data() + size_t(s) * size_t(strip), strip);
    TIFFClose(t);
    benchmark::DoNotOptimize(image);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
}

void BM_LibraryJPEGWarm(benchmark::State& state) {
  libraryDecode<TextureLayoutSink<uint8_t, true>>(state, files().jpeg);
}

void BM_DirectPNG(benchmark::State& state) {
  for (auto _ : state) {
    FILE* f = std::fopen(files().png.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_expand(png);
    // Applies the expansion to the info structure; png_get_rowbytes has to be asked afterwards to
    // return the size of the rows actually delivered.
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
    // The output dimensions and component count are settled by jpeg_start_decompress. Three
    // components give a stride of 12288 bytes and an image of 48 MiB.
    size_t stride = size_t(c.output_width) * c.output_components;
    std::vector<uint8_t> image(stride * c.output_height);
    // jpeg_read_scanlines advances output_scanline by the rows it delivered, and
    // jpeg_finish_decompress expects them all to have been read.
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

// The direct decode into memory kept for the whole run.
void BM_DirectJPEGWarm(benchmark::State& state) {
  static std::vector<uint8_t> image;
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
    // Grows on the first decode only. Being static, the memory also survives the repeated calls
    // the benchmark library makes while it settles on an iteration count.
    if (image.size() < stride * c.output_height) image.resize(stride * c.output_height);
    while (c.output_scanline < c.output_height) {
      JSAMPROW row = image.data() + stride * c.output_scanline;
      jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    std::fclose(f);
    benchmark::DoNotOptimize(image.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
}

// What writing fresh memory costs by itself: one byte per page of a new block of
// the argument's MiB (48: 3 bytes, 64: 4 bytes, 128: 4 halves per 4096 x 4096 pixel).
void BM_FirstTouch(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0)) << 20;
  for (auto _ : state) {
    // Uninitialized on purpose for the measurement: value-initializing the array would write every
    // byte and hide the cost of the single write per page. With 48 MiB the loop makes 12288
    // writes.
    std::unique_ptr<uint8_t[]> block(new uint8_t[bytes]);
    for (size_t i = 0; i < bytes; i += 4096) block[i] = uint8_t(i);
    benchmark::DoNotOptimize(block.get());
  }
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
    // Has to be set between reading the header, which chooses a default, and starting the
    // decompression. This libjpeg-turbo extension writes blue first and fills the fourth byte with
    // opaque alpha, so a pixel takes 4 bytes and the image 64 MiB.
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
    // The four slices interleave into one array: each starts c floats in, steps 16 bytes to the
    // next pixel and 65536 bytes to the next row. Asking for FLOAT makes OpenEXR convert the
    // file's halves while reading.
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
    // Both row bounds are inclusive. The pixels stay halves here, 8 bytes each and 128 MiB in
    // total, half of what the float variant fills.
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
BENCHMARK(BM_DirectJPEGWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryJPEGWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectEXR)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectEXRToFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryEXR)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectTIFF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryTIFF)->Unit(benchmark::kMillisecond);
// The arguments are sizes in MiB, matching the fresh memory of the three-channel 8-bit,
// four-channel 8-bit and half-float images, so these times can be set beside the decodes.
BENCHMARK(BM_FirstTouch)->Arg(48)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace

// The files are made before any timing starts.
int main(int argc, char** argv) {
  // Takes the flags it knows out of argv, so whatever is left over is unrecognized and ends the
  // program before the costly test files are made.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  files();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
