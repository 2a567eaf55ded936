/*
 * Writes small image files for tests, each under the path texturePath gives for its name, and
 * returns that path. The PNG and EXR writers ask a callback for their samples, while the SGI
 * writer fills in a header and leaves the pixels zero. A file that cannot be opened gives an empty
 * string from the PNG and SGI writers; OpenEXR reports its errors by throwing.
 */
#include "renderer/textures/testing/texture_files.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <png.h>

#include <cstdio>

namespace zedx::testing {

// Channels must be 1 to 4, as the count less one indexes both the colour types and the stored
// layouts.
std::string writePng16(const std::string& name, unsigned width, unsigned height, int channels,
                       const std::function<void(unsigned, unsigned, uint16_t*)>& rgba) {
  static const int kColourTypes[4] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                      PNG_COLOR_TYPE_RGB_ALPHA};
  std::string path = texturePath(name);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return {};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler installed, libpng jumps back here on a failure, and this branch releases
  // its structures and the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return {};
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 16, kColourTypes[channels - 1], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(size_t(width) * channels * 2);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      // The callback may leave entries alone: they start as opaque black.
      uint16_t v[4] = {0, 0, 0, 65535};
      rgba(x, y, v);
      // Grey files take red as their grey, and alpha last.
      const uint16_t stored[4][4] = {{v[0]}, {v[0], v[3]}, {v[0], v[1], v[2]}, {v[0], v[1], v[2], v[3]}};
      for (int c = 0; c < channels; ++c) {
        // PNG wants the high byte first, so 0x1234 is stored as 0x12, 0x34. For x = 2, c = 1 and
        // three channels the pair starts at byte 14.
        row[(size_t(x) * channels + c) * 2] = uint8_t(stored[channels - 1][c] >> 8);
        row[(size_t(x) * channels + c) * 2 + 1] = uint8_t(stored[channels - 1][c]);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return path;
}

// Each character of channelNames is a channel of its own, and is handed to the callback to tell
// which one is wanted.
std::string writeFloatExr(const std::string& name, unsigned width, unsigned height, const char* channelNames,
                          const std::function<float(unsigned, unsigned, char)>& value) {
  std::string path = texturePath(name);
  // The window's corners are inclusive, so a width of 4 spans 0 to 3.
  Imath::Box2i window({0, 0}, {int(width) - 1, int(height) - 1});
  Imf::Header header(window, window);
  std::string names = channelNames;
  // All planes are allocated before the slices take pointers into them, and must live until
  // writePixels has read them.
  std::vector<std::vector<float>> planes(names.size(), std::vector<float>(size_t(width) * height));
  Imf::FrameBuffer frame;
  for (size_t c = 0; c < names.size(); ++c) {
    std::string channel(1, names[c]);
    header.channels().insert(channel, Imf::Channel(Imf::FLOAT));
    for (unsigned y = 0; y < height; ++y)
      for (unsigned x = 0; x < width; ++x) planes[c][size_t(y) * width + x] = value(x, y, names[c]);
    frame.insert(channel, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(planes[c].data()), sizeof(float),
                                     sizeof(float) * width));
  }
  // The header goes into the file on construction, so its channels have to be complete by now.
  Imf::OutputFile out(path.c_str(), header);
  out.setFrameBuffer(frame);
  out.writePixels(int(height));
  return path;
}

// Produces a whole black image: the 512-byte header and one zero byte per sample after it.
std::string writeSgiHeader(const std::string& name, unsigned width, unsigned height, unsigned channels) {
  std::vector<uint8_t> bytes(512 + size_t(width) * height * channels, 0);
  // SGI header fields are big-endian: 474 is 0x01DA, stored as 0x01, 0xDA. Only the low 16 bits
  // are kept, so sizes must stay below 65536.
  auto be16 = [&](size_t at, unsigned v) {
    bytes[at] = uint8_t(v >> 8);
    bytes[at + 1] = uint8_t(v);
  };
  be16(0, 474);  // magic
  bytes[2] = 0;  // verbatim
  bytes[3] = 1;  // one byte per sample
  // Three dimensions: width, height and channels, whose sizes follow.
  be16(4, 3);
  be16(6, width);
  be16(8, height);
  be16(10, channels);
  std::string path = texturePath(name);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return {};
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return path;
}

}  // namespace zedx::testing
