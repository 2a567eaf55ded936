/*
 * Turns PNG, JPEG or raw 32-bit pixel bytes into a wxImage. decodeImageBytes picks the format from
 * the first bytes, and the decoders write pixel by pixel into a wxImageBuffer, whose malloc'd
 * planes then pass to the wxImage without a copy. The buffer needs its size set first, then
 * allocate, then the pixels, then takeImage. Both libraries report errors by a longjmp back into
 * their decode function, which frees its state and returns a small number that becomes a
 * ZUtils::ErrorCode; decodeImageBytes answers such a failure with an empty image.
 */
#include "frontends/wx/image_loader.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <cstdlib>
#include <cstring>

namespace wxfe {

namespace {

// Pictures of the package are never this large; a header that claims more would
// only make the decoders ask for gigabytes.
constexpr unsigned kMaxSide = 6400;

const char* codeText(int code) {
  switch (code) {
    case 1: return "cannot open file";
    case 2: return "error reading file";
    case 3: return "error in file format";
    case 4: return "cannot allocate memory";
    case 5: return "format is not supported";
    case 6: return "internal error";
    case 7: return "error writing file";
    default: return "unknown error";
  }
}

// Alpha sits in the top byte and blue in the lowest, the layout setPixel takes apart: pack(255, 1,
// 2, 3) is 0xff010203.
uint32_t pack(unsigned a, unsigned r, unsigned g, unsigned b) {
  return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

}  // namespace

ZUtils::ErrorCode bitmapErrorFromCode(int code) {
  if (code == 0) return {};
  return ZUtils::ErrorCode::failure(nullptr, code, "%s", codeText(code));
}

// Text beyond 511 characters is cut off, and a null format leaves the message empty. The finished
// text is passed on as an argument to "%s", so a percent sign in it is not read as a format again.
ZUtils::ErrorCode makeBitmapError(const char* where, int code, const char* format, ...) {
  char message[512] = {};
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
  }
  return ZUtils::ErrorCode::failure(where, code, "%s", message);
}

wxImageBuffer::~wxImageBuffer() { release(); }

// Needs a positive size set beforehand and drops any earlier planes. The new memory is
// uninitialised, so the caller has to write every pixel. If one of the two planes can't be had,
// the other is freed too.
bool wxImageBuffer::allocate(bool withAlpha) {
  if (width <= 0 || height <= 0) return false;
  release();
  handedOver = false;
  const size_t pixels = size_t(width) * size_t(height);
  // It has to be malloc, because wxImage frees the planes it takes over with free.
  rgb = static_cast<unsigned char*>(std::malloc(pixels * 3));
  if (withAlpha) alpha = static_cast<unsigned char*>(std::malloc(pixels));
  if (!rgb || (withAlpha && !alpha)) {
    release();
    return false;
  }
  return true;
}

// After takeImage the planes belong to the wxImage, so nothing is freed here. Clearing the
// pointers makes a repeated call harmless.
void wxImageBuffer::release() {
  if (handedOver) return;
  std::free(rgb);
  std::free(alpha);
  rgb = nullptr;
  alpha = nullptr;
}

// x and y must lie inside the size that was allocated. Without an alpha plane the top byte is
// dropped.
void wxImageBuffer::setPixel(int x, int y, uint32_t argb) {
  const size_t p = size_t(x) + size_t(y) * size_t(width);
  rgb[3 * p] = (argb >> 16) & 0xff;
  rgb[3 * p + 1] = (argb >> 8) & 0xff;
  rgb[3 * p + 2] = argb & 0xff;
  if (alpha) alpha[p] = (argb >> 24) & 0xff;
}

// Takes channels from 0 to 1 in the order r, g, b, a. 0.5 becomes 128, and 1.0 becomes 256 and is
// held at 255.
void wxImageBuffer::setPixelFloat(int x, int y, const float rgba[4]) {
  unsigned v[4];
  for (int i = 0; i < 4; ++i) {
    float f = rgba[i] * 256.0f;
    if (f < 0) f = 0;
    if (f > 255) f = 255;
    v[i] = unsigned(f);
  }
  setPixel(x, y, pack(v[3], v[0], v[1], v[2]));
}

// Gives the planes away once; a second call, or one without planes, returns an empty image. The
// false passed to Create tells wxImage that the memory is its own to free.
wxImage wxImageBuffer::takeImage() {
  if (handedOver || !rgb || width <= 0 || height <= 0) return wxImage();
  handedOver = true;
  wxImage image;
  if (alpha)
    image.Create(width, height, rgb, alpha, false);
  else
    image.Create(width, height, rgb, false);
  rgb = nullptr;
  alpha = nullptr;
  return image;
}

// Returns 1 for PNG, 2 for JPEG, 3 for a null pointer and 0 for anything else, which
// decodeImageBytes then tries as raw pixels.
int detectImageType(const unsigned char* bytes, int64_t size) {
  if (!bytes) return 3;
  if (size >= 4 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G') return 1;
  if (size >= 2 && bytes[0] == 0xff && bytes[1] == 0xd8) return 2;
  return 0;
}

// ---- PNG ----
// The libpng calls stay in C-style code: a decoding error longjmps back to the
// setjmp here, past nothing that has a destructor.

namespace {

struct PngSource {
  const unsigned char* next;
  size_t left;
};

void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // png_error does not return, so the copy below runs only when enough bytes are left.
  if (n > source->left) png_error(png, "read past the end of the data");
  std::memcpy(out, source->next, n);
  source->next += n;
  source->left -= n;
}

// libpng requires that an error handler never returns; this one jumps to the setjmp in decodePng.
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// 0, or the bitmap error code.
int decodePng(const unsigned char* bytes, size_t size, wxImageBuffer* sink) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (!png) return 6;
  png_infop info = png_create_info_struct(png);
  png_infop endInfo = info ? png_create_info_struct(png) : nullptr;
  if (!info || !endInfo) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return 6;
  }
  // volatile: read after a longjmp.
  volatile int result = 3;
  // LoadPNGArray has already checked the eight signature bytes, which also ensures that size is at
  // least 8. The source starts behind them, and png_set_sig_bytes tells libpng not to expect them.
  PngSource source{bytes + 8, size - 8};
  // Reached a second time when libpng reports an error, with all three structures still to be
  // freed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, &endInfo);
    return result;
  }
  // Larger sides make libpng raise an error while it reads the header. The largest side allowed is
  // 6399, the same as for JPEG.
  png_set_user_limits(png, kMaxSide - 1, kMaxSide - 1);
  png_set_read_fn(png, &source, pngRead);
  png_set_sig_bytes(png, 8);
  // The transforms turn palettes into RGB, widen samples of under 8 bits to 8 and turn a
  // transparency chunk into alpha, so only a few layouts remain. Grey with alpha is not among
  // those handled below and ends as code 5.
  png_read_png(png, info, PNG_TRANSFORM_PACKING | PNG_TRANSFORM_EXPAND, nullptr);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int colourType = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  int channels = 0;
  if (colourType == PNG_COLOR_TYPE_GRAY)
    channels = 1;
  else if (colourType == PNG_COLOR_TYPE_RGB)
    channels = 3;
  else if (colourType == PNG_COLOR_TYPE_RGBA)
    channels = 4;
  if (channels == 0 || (depth != 8 && depth != 16)) {
    png_destroy_read_struct(&png, &info, &endInfo);
    return 5;
  }
  sink->setSize(int(width), int(height));
  if (!sink->allocate(channels == 4)) {
    png_destroy_read_struct(&png, &info, &endInfo);
    return 4;
  }
  png_bytepp rows = png_get_rows(png, info);
  const int bytesPerPixel = depth * channels / 8;
  for (png_uint_32 y = 0; y < height; ++y) {
    const unsigned char* row = rows[y];
    for (png_uint_32 x = 0; x < width; ++x) {
      const unsigned char* p = row + size_t(x) * bytesPerPixel;
      if (depth == 8) {
        if (channels == 1)
          sink->setPixel(int(x), int(y), pack(255, p[0], p[0], p[0]));
        else if (channels == 3)
          sink->setPixel(int(x), int(y), pack(255, p[0], p[1], p[2]));
        else
          sink->setPixel(int(x), int(y), pack(p[3], p[0], p[1], p[2]));
      } else {
        float v[4] = {1, 1, 1, 1};
        // PNG stores 16-bit samples high byte first: 0x80 0x00 is 32768, about 0.5, and ends up as
        // 128.
        for (int c = 0; c < channels; ++c) v[c] = float((p[2 * c] << 8) | p[2 * c + 1]) / 65535.0f;
        if (channels == 1) v[1] = v[2] = v[0], v[3] = 1.0f;
        sink->setPixelFloat(int(x), int(y), v);
      }
    }
  }
  png_destroy_read_struct(&png, &info, &endInfo);
  return 0;
}

// ---- JPEG ----

struct JpegError {
  // Must stay the first member: jpegErrorExit casts libjpeg's pointer to the manager back to the
  // whole struct.
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// libjpeg does not expect this handler to return. It destroys the decompressor before the jump, so
// the landing point has nothing left to free.
void jpegErrorExit(j_common_ptr info) {
  jpeg_destroy(info);
  longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
void jpegSilent(j_common_ptr) {}
void jpegNothing(j_decompress_ptr) {}
// All the data is in the buffer from the start, so a request for more means the stream is cut
// short. ERREXIT does not come back; the return only satisfies the signature.
boolean jpegRefill(j_decompress_ptr info) {
  ERREXIT(info, JERR_INPUT_EMPTY);
  return FALSE;
}
void jpegSkip(j_decompress_ptr info, long n) {
  if (n <= 0) return;
  jpeg_source_mgr* src = info->src;
  // A skip past the end stops at the end: with 10 bytes left, a skip of 50 moves 10. The next read
  // then finds the buffer empty and fails in jpegRefill.
  if (size_t(n) > src->bytes_in_buffer) n = long(src->bytes_in_buffer);
  src->next_input_byte += n;
  src->bytes_in_buffer -= size_t(n);
}

// 0, or the bitmap error code.
int decodeJpeg(const unsigned char* bytes, size_t size, wxImageBuffer* sink) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegErrorExit;
  error.manager.output_message = jpegSilent;
  // Set before the decompressor is created, because creating it can already raise an error.
  if (setjmp(error.jump)) return 3;  // the error exit destroyed the decompressor
  jpeg_CreateDecompress(&info, JPEG_LIB_VERSION, sizeof info);
  // The decoder's working memory for one picture of the package.
  info.mem->max_memory_to_use = 512L * 1024 * 1024;
  if (!info.src)
    info.src = static_cast<jpeg_source_mgr*>(
        (*info.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&info), JPOOL_PERMANENT, sizeof(jpeg_source_mgr)));
  info.src->next_input_byte = bytes;
  info.src->bytes_in_buffer = size;
  info.src->init_source = jpegNothing;
  info.src->term_source = jpegNothing;
  info.src->fill_input_buffer = jpegRefill;
  info.src->skip_input_data = jpegSkip;
  info.src->resync_to_restart = jpeg_resync_to_restart;
  jpeg_read_header(&info, TRUE);
  // Checked right after the header, before jpeg_start_decompress allocates memory to match the
  // picture's size.
  if (info.image_width >= kMaxSide || info.image_height >= kMaxSide) {
    jpeg_destroy_decompress(&info);
    return 3;
  }
  jpeg_start_decompress(&info);
  const int components = info.output_components;
  if (components != 1 && components != 3 && components != 4) {
    jpeg_destroy_decompress(&info);
    return 3;
  }
  JSAMPARRAY line = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                              info.output_width * JDIMENSION(components), 1);
  sink->setSize(int(info.output_width), int(info.output_height));
  if (!sink->allocate(components == 4)) {
    jpeg_destroy_decompress(&info);
    return 4;
  }
  while (info.output_scanline < info.output_height) {
    jpeg_read_scanlines(&info, line, 1);
    // The counter has already moved past the line just read: after the first read it is 1, for row
    // 0.
    const int y = int(info.output_scanline) - 1;
    const unsigned char* p = line[0];
    for (JDIMENSION x = 0; x < info.output_width; ++x, p += components) {
      if (components == 4)
        sink->setPixel(int(x), y, pack(p[3], p[0], p[1], p[2]));
      else if (components == 3)
        sink->setPixel(int(x), y, pack(255, p[0], p[1], p[2]));
      else
        sink->setPixel(int(x), y, pack(255, p[0], p[0], p[0]));
    }
  }
  // An error raised here still returns 3, even though the pixels are already in the sink.
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return 0;
}

}  // namespace

ZUtils::ErrorCode ImageLoader::LoadPNGArray(const unsigned char* bytes, int64_t size, wxImageBuffer& sink) {
  if (!bytes || size <= 0) return makeBitmapError("ImageLoader::LoadPNGArray", 4, "Can't read NULL PNG data");
  if (size < 8 || png_sig_cmp(bytes, 0, 8) != 0) return bitmapErrorFromCode(3);
  return bitmapErrorFromCode(decodePng(bytes, size_t(size), &sink));
}

ZUtils::ErrorCode ImageLoader::LoadJPGArray(const unsigned char* bytes, int64_t size, wxImageBuffer& sink) {
  if (!bytes || size <= 0) return makeBitmapError("ImageLoader::LoadJPGArray", 4, "Can't read NULL JPEG data");
  return bitmapErrorFromCode(decodeJpeg(bytes, size_t(size), &sink));
}

wxImage decodeImageBytes(const void* data, int64_t size) {
  if (!data || size <= 0) return wxImage();
  const auto* bytes = static_cast<const unsigned char*>(data);
  wxImageBuffer buffer;
  const int type = detectImageType(bytes, size);
  if (type == 1 || type == 2) {
    ZUtils::ErrorCode e = type == 1 ? ImageLoader::LoadPNGArray(bytes, size, buffer)
                                    : ImageLoader::LoadJPGArray(bytes, size, buffer);
    if (ZUtils::ErrorCode::codeAt(e, 0) != 0) {
      // An error can come after the planes were allocated and partly filled, so they are dropped
      // here and can't come out as a picture.
      buffer.release();
      buffer.setSize(0, 0);
    }
  } else if (type == 0 && size >= 8) {
    // Raw pictures start with width and height, four bytes each with the low byte first, followed
    // by four bytes a pixel in the order blue, green, red, alpha.
    uint32_t w = 0, h = 0;
    for (int i = 0; i < 4; ++i) {
      w |= uint32_t(bytes[i]) << (8 * i);
      h |= uint32_t(bytes[4 + i]) << (8 * i);
    }
    // The 2 stands for the header, which takes the space of two pixels: a 2 x 1 picture needs (2 +
    // 2) * 4 = 16 bytes. The sum is done in 64 bits, and extra bytes at the end are accepted. A
    // zero side passes here but is refused by allocate.
    if (w < kMaxSide && h < kMaxSide && (uint64_t(w) * h + 2) * 4 <= uint64_t(size)) {
      buffer.setSize(int(w), int(h));
      if (buffer.allocate(true)) {
        for (uint32_t y = 0; y < h; ++y)
          for (uint32_t x = 0; x < w; ++x) {
            const unsigned char* p = bytes + (2 + x + size_t(w) * y) * 4;
            buffer.setPixel(int(x), int(y), uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                                uint32_t(p[3]) << 24);
          }
      } else {
        buffer.setSize(0, 0);
      }
    }
  }
  wxImage image = buffer.takeImage();
  // Does nothing once the image has taken the planes.
  buffer.release();
  return image;
}

}  // namespace wxfe
