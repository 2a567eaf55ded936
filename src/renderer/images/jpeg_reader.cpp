// JPEG through libjpeg-turbo.
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"

namespace ZUtils {

namespace {

struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo) {
  // Aborting frees the image pools; the reader then destroys the object.
  jpeg_abort(cinfo);
  longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
void jpegQuiet(j_common_ptr) {}

struct JpegRead {
  jpeg_decompress_struct cinfo{};
  JpegError error{};
  FILE* file = nullptr;
  bool created = false;
  ~JpegRead() {
    if (created) jpeg_destroy_decompress(&cinfo);
    if (file) std::fclose(file);
  }
};

bool setUp(JpegRead& read) {
  read.cinfo.err = jpeg_std_error(&read.error.manager);
  read.error.manager.error_exit = jpegErrorExit;
  read.error.manager.output_message = jpegQuiet;
  return true;
}

}  // namespace

ErrorCode LoadJPGHeader(const char* path, ImageInfo* info) {
  JpegRead read;
  read.file = openWithRetry(path, "rb");
  if (!read.file) return openFailure("LoadJPGHeader");
  setUp(read);
  if (setjmp(read.error.jump)) return makeImgError(3);
  jpeg_create_decompress(&read.cinfo);
  read.created = true;
  jpeg_stdio_src(&read.cinfo, read.file);
  jpeg_read_header(&read.cinfo, TRUE);
  if (info) {
    info->width = read.cinfo.image_width;
    info->height = read.cinfo.image_height;
    info->channels = 4;
    info->bitsPerPixel = 128;
    info->bytesPerPixel = 16;
  }
  return {};
}

ErrorCode LoadJPGFile(const char* path, ImgBuffer* sink, ImageInfo* info) {
  JpegRead read;
  read.file = openWithRetry(path, "rb");
  if (!read.file) return openFailure("LoadJPGFile");
  setUp(read);
  std::vector<uint32_t> packed;
  if (setjmp(read.error.jump)) return makeImgError(3);
  jpeg_create_decompress(&read.cinfo);
  read.created = true;
  jpeg_stdio_src(&read.cinfo, read.file);
  jpeg_read_header(&read.cinfo, TRUE);
  // Colour images decode straight into the sink's packing: libjpeg-turbo's blue,
  // green, red, alpha bytes are 0xAARRGGBB words on this little-endian target.
  // A sink that keeps red, green, blue, alpha rows takes them in place instead.
  static_assert(std::endian::native == std::endian::little);
  const bool packed3 = read.cinfo.out_color_space == JCS_RGB;
  const bool inPlace = packed3 && sink->keepsRgba8Rows();
  if (packed3) read.cinfo.out_color_space = inPlace ? JCS_EXT_RGBA : JCS_EXT_BGRA;
  jpeg_start_decompress(&read.cinfo);
  int components = packed3 ? 3 : read.cinfo.output_components;
  if (components != 1 && components != 3 && components != 4) return makeBitmapError(nullptr, 3, nullptr);
  unsigned width = read.cinfo.output_width, height = read.cinfo.output_height;
  JSAMPARRAY row = (*read.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&read.cinfo), JPOOL_IMAGE,
                                                   width * unsigned(read.cinfo.output_components), 1);
  sink->setSize(width, height);
  if (!sink->allocate()) return makeImgError(4);
  packed.resize(width);
  while (read.cinfo.output_scanline < height) {
    unsigned y = read.cinfo.output_scanline;
    if (inPlace) {
      JSAMPROW target = sink->rgba8Row(y);
      if (target) {
        jpeg_read_scanlines(&read.cinfo, &target, 1);
        sink->rgba8RowWritten(y, width);
        continue;
      }
    }
    jpeg_read_scanlines(&read.cinfo, row, 1);
    const JSAMPLE* p = row[0];
    if (packed3 && !inPlace) {
      // The decoded row already is the packed row.
      uint32_t* words = reinterpret_cast<uint32_t*>(row[0]);
      sink->setPixelRow(y, words, width);
      continue;
    } else if (components == 4 || inPlace) {
      // Four bytes with alpha last (also an in-place row the sink did not give).
      for (unsigned x = 0; x < width; ++x, p += 4)
        packed[x] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    } else {
      for (unsigned x = 0; x < width; ++x, ++p) packed[x] = 0xFF000000u | uint32_t(*p) * 0x010101u;
    }
    sink->setPixelRow(y, packed.data(), width);
  }
  jpeg_finish_decompress(&read.cinfo);
  if (info) {
    info->width = width;
    info->height = height;
    info->channels = unsigned(components);
    info->bitsPerPixel = unsigned(components) * 8;
    info->bytesPerPixel = unsigned(components) * 4;
  }
  return {};
}

}  // namespace ZUtils
