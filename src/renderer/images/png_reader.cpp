// PNG through libpng: the two readers and the writer.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"

namespace ZUtils {

namespace {

// Quiet handlers: failures become result codes, not console text.
void pngError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// The read structures and the file libpng reads through its standard I/O binding;
// the file outlives the structures.
struct PngRead {
  FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_infop endInfo = nullptr;
  ~PngRead() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, endInfo ? &endInfo : nullptr);
    if (file) std::fclose(file);
  }
};

int channelsOf(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 0;
  }
}

// Opens, checks the signature and sets up the read structures; code 0 on success.
constexpr png_alloc_size_t kMaxPngChunkBytes = 16 << 20;

// libpng allocates a text chunk at the length it claims before reading it, even after
// the image data. Such a chunk longer than what is left of the file is damage, refused
// here before the allocation; the stream is left just after the signature.
bool chunksFitTheFile(FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return true;  // a pipe: nothing to measure against
  const long size = std::ftell(file);
  long at = 8;
  bool fits = size >= 8;
  while (fits && at + 8 <= size) {
    png_byte header[8];
    if (std::fseek(file, at, SEEK_SET) != 0 || std::fread(header, 1, 8, file) != 8) break;
    const uint64_t length = png_get_uint_32(header);
    // Image data is streamed, not allocated: a cut IDAT is left to libpng to report.
    if (length + 12 > uint64_t(size - at) && std::memcmp(header + 4, "IDAT", 4) != 0) fits = false;
    at += long(length) + 12;
    if (std::memcmp(header + 4, "IEND", 4) == 0) break;
  }
  return std::fseek(file, 8, SEEK_SET) == 0 && fits;
}

int openPng(const char* path, const char* location, PngRead& read, ErrorCode& error) {
  read.file = openWithRetry(path, "rb");
  if (!read.file) {
    error = openFailure(location);
    return 1;
  }
  png_byte signature[8] = {};
  if (std::fread(signature, 1, 8, read.file) != 8 || png_sig_cmp(signature, 0, 8) != 0) return 3;
  if (!chunksFitTheFile(read.file)) return 3;
  read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (!read.png) return 6;
  // A chunk's claimed length is allocated before its bytes are read; no text, profile
  // or other ancillary chunk the program reads comes near this.
  png_set_chunk_malloc_max(read.png, kMaxPngChunkBytes);
  read.info = png_create_info_struct(read.png);
  read.endInfo = png_create_info_struct(read.png);
  if (!read.info || !read.endInfo) return 6;
  png_init_io(read.png, read.file);
  png_set_sig_bytes(read.png, 8);
  return 0;
}

void fillInfo(ImageInfo* info, png_uint_32 width, png_uint_32 height, int bitDepth, int channels) {
  if (!info) return;
  info->width = width;
  info->height = height;
  info->bitsPerPixel = unsigned(bitDepth * channels);
  info->channels = unsigned(channels);
  info->bytesPerPixel = unsigned(bitDepth * channels / 8);
}

void deliverRows8(ImgBuffer* sink, const png_byte* row, unsigned y, unsigned width, int channels,
                  std::vector<uint32_t>& out) {
  for (unsigned x = 0; x < width; ++x) {
    const png_byte* p = row + size_t(x) * channels;
    uint32_t a = 255, r, g, b;
    switch (channels) {
      case 1:
        r = g = b = p[0];
        break;
      case 2:
        r = g = b = p[0], a = p[1];
        break;
      case 3:
        r = p[0], g = p[1], b = p[2];
        break;
      default:
        r = p[0], g = p[1], b = p[2], a = p[3];
        break;
    }
    out[x] = a << 24 | r << 16 | g << 8 | b;
  }
  sink->setPixelRow(y, out.data(), width);
}

void deliverRows16(ImgBuffer* sink, const png_byte* row, unsigned y, unsigned width, int channels,
                   std::vector<float>& out) {
  const float scale = 1.0f / 65535.0f;
  for (unsigned x = 0; x < width; ++x) {
    const png_byte* p = row + size_t(x) * channels * 2;
    float v[4];
    for (int c = 0; c < channels; ++c) v[c] = float(p[2 * c] << 8 | p[2 * c + 1]) * scale;
    float* o = &out[size_t(x) * 4];
    switch (channels) {
      case 1:
        o[0] = o[1] = o[2] = v[0], o[3] = 1.0f;
        break;
      case 2:
        o[0] = o[1] = o[2] = v[0], o[3] = v[1];
        break;
      case 3:
        o[0] = v[0], o[1] = v[1], o[2] = v[2], o[3] = 1.0f;
        break;
      default:
        o[0] = v[0], o[1] = v[1], o[2] = v[2], o[3] = v[3];
        break;
    }
  }
  sink->setPixelColorRow(y, out.data(), width);
}

}  // namespace

ErrorCode LoadPNGHeader(const char* path, ImageInfo* info) {
  PngRead read;
  ErrorCode error;
  int code = openPng(path, "LoadPNGHeader", read, error);
  if (error) return error;
  if (code) return makeImgError(code);
  // A damaged header ends the call with a format error rather than unwinding past it.
  if (setjmp(png_jmpbuf(read.png))) return makeImgError(3);
  png_read_info(read.png, read.info);
  int channels = channelsOf(png_get_color_type(read.png, read.info));
  if (channels == 0) return makeImgError(5);
  fillInfo(info, png_get_image_width(read.png, read.info), png_get_image_height(read.png, read.info),
           png_get_bit_depth(read.png, read.info), channels);
  return {};
}

ErrorCode LoadPNGFile(const char* path, ImgBuffer* sink, ImageInfo* info) {
  PngRead read;
  ErrorCode error;
  int code = openPng(path, "LoadPNGFile", read, error);
  if (error) return error;
  if (code) return makeImgError(code);
  // Declared before the jump point so that a library error leaves them in a known state.
  std::vector<png_byte> image;
  std::vector<png_bytep> rows;
  std::vector<uint32_t> packed;
  std::vector<float> colours;
  int result = 2;
  if (setjmp(png_jmpbuf(read.png))) return makeImgError(result);
  // The header comes first so the sink can refuse the size before any image memory exists.
  png_read_info(read.png, read.info);
  png_set_packing(read.png);
  png_set_expand(read.png);
  int passes = png_set_interlace_handling(read.png);
  // 8-bit colour rows can go straight into a sink that keeps red, green, blue, alpha
  // rows; RGB rows get an opaque fourth byte from libpng for that.
  const bool sinkRows = passes == 1 && sink->keepsRgba8Rows();
  if (sinkRows && png_get_color_type(read.png, read.info) == PNG_COLOR_TYPE_RGB &&
      png_get_bit_depth(read.png, read.info) == 8)
    png_set_filler(read.png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(read.png, read.info);
  png_uint_32 width = png_get_image_width(read.png, read.info);
  png_uint_32 height = png_get_image_height(read.png, read.info);
  int depth = png_get_bit_depth(read.png, read.info);
  int channels = channelsOf(png_get_color_type(read.png, read.info));
  if (channels == 0) return makeImgError(5);
  const bool inPlace = sinkRows && depth == 8 && channels >= 3 && png_get_channels(read.png, read.info) == 4;
  sink->setSize(width, height);
  if (!sink->allocate()) return makeImgError(4);
  size_t rowBytes = png_get_rowbytes(read.png, read.info);
  if (depth == 16)
    colours.resize(size_t(width) * 4);
  else
    packed.resize(width);
  if (passes > 1) {
    // Interlaced images need every row present for the later passes.
    image.resize(rowBytes * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.data() + rowBytes * y;
    png_read_image(read.png, rows.data());
  } else {
    image.resize(rowBytes);
  }
  for (png_uint_32 y = 0; y < height; ++y) {
    if (inPlace) {
      if (png_bytep target = sink->rgba8Row(y)) {
        png_read_row(read.png, target, nullptr);
        sink->rgba8RowWritten(y, width);
        continue;
      }
    }
    png_bytep row = passes > 1 ? rows[y] : image.data();
    if (passes <= 1) png_read_row(read.png, row, nullptr);
    if (inPlace)
      deliverRows8(sink, row, y, width, 4, packed);  // the sink gave no row after all
    else if (depth == 16)
      deliverRows16(sink, row, y, width, channels, colours);
    else
      deliverRows8(sink, row, y, width, channels, packed);
  }
  png_read_end(read.png, read.endInfo);
  fillInfo(info, width, height, depth, channels);
  return {};
}

ErrorCode SavePNGFile(const char* path, const ImageInfo& info, const uint8_t* pixels) {
  FILE* file = openWithRetry(path, "wb");
  if (!file) return openFailure("SavePNGFile");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  png_infop pngInfo = png ? png_create_info_struct(png) : nullptr;
  if (!png || !pngInfo) {
    if (png) png_destroy_write_struct(&png, nullptr);
    std::fclose(file);
    return makeImgError(6);
  }
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &pngInfo);
    std::fclose(file);
    return makeImgError(6);
  }
  png_init_io(png, file);
  int bitDepth = info.channels ? int(info.bitsPerPixel / info.channels) : 0;
  // Rows are width × 4 bytes; any other depth would make libpng read past them.
  if (bitDepth != 8) png_error(png, "unsupported bit depth");
  png_set_IHDR(png, pngInfo, info.width, info.height, bitDepth, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (info.bgrOrder == 1) png_set_bgr(png);
  png_write_info(png, pngInfo);
  rows.resize(info.height);
  for (uint32_t j = 0; j < info.height; ++j)
    rows[j] = const_cast<png_bytep>(pixels + size_t(j) * info.width * 4);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &pngInfo);
  // A full disk shows only when the buffered bytes reach the file.
  bool flushed = std::fclose(file) == 0;
  return flushed ? ErrorCode{} : makeImgError(7);
}

}  // namespace ZUtils
