#pragma once
// Image files for the texture tests, written in the test's own folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "renderer/images/image_formats.h"

namespace zedx::testing {

// A folder of its own for one test program, removed at exit.
inline const std::string& textureDir() {
  struct Folder {
    std::string path;
    Folder() {
      path = (std::filesystem::temp_directory_path() / ("prosket-textures-" + std::to_string(getpid())))
                 .string();
      std::filesystem::create_directories(path);
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static Folder folder;
  return folder.path;
}

inline std::string texturePath(const std::string& name) {
  return textureDir() + "/" + name;
}

// An 8-bit RGBA PNG whose pixel (x, y), y = 0 the top row, is argb(x, y) as 0xAARRGGBB.
inline std::string writePng(const std::string& name, unsigned width, unsigned height,
                            const std::function<uint32_t(unsigned, unsigned)>& argb) {
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      uint32_t c = argb(x, y);
      uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
      p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c), p[3] = uint8_t(c >> 24);
    }
  ZUtils::ImageInfo info;
  info.width = width;
  info.height = height;
  info.bitsPerPixel = 32;
  info.channels = 4;
  info.bytesPerPixel = 4;
  info.bgrOrder = 0;
  std::string path = texturePath(name);
  if (ZUtils::SavePNGFile(path.c_str(), info, pixels.data())) return {};
  return path;
}

// A 16-bit PNG of 1 to 4 channels; rgba(x, y, out) fills red, green, blue and alpha
// (grey files keep red).
std::string writePng16(const std::string& name, unsigned width, unsigned height, int channels,
                       const std::function<void(unsigned, unsigned, uint16_t*)>& rgba);
// An EXR of 32-bit float channels named by the letters of channelNames ("RGBA", "Y").
std::string writeFloatExr(const std::string& name, unsigned width, unsigned height, const char* channelNames,
                          const std::function<float(unsigned, unsigned, char)>& value);
// An uncompressed SGI file whose header claims the channel count.
std::string writeSgiHeader(const std::string& name, unsigned width, unsigned height, unsigned channels);

}  // namespace zedx::testing
