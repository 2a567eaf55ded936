#pragma once
// Fixture files for the image tests, made at test time with the Debian tools, and
// ImageMagick's own decode of a file as the reference the readers are held to.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error_code.h"
#include "renderer/images/rgba_image.h"

namespace ZUtils::testing {

// A folder of its own for one test program, removed at exit.
const std::string& fixtureDir();
std::string fixturePath(const std::string& name);

// Runs a shell command; true when it exits with 0.
bool run(const std::string& command);
bool haveTool(const char* name);

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::string& path);

// A deterministic test pattern: colour ramps, hard edges and pseudo-random noise, with
// alpha. Components are 16-bit, four per pixel.
struct Pattern {
  unsigned width = 0, height = 0;
  std::vector<uint16_t> rgba;
};
Pattern makePattern(unsigned width, unsigned height, unsigned seed = 1);
// Writes the pattern as a PAM file (RGB_ALPHA, or RGB without alpha) for ImageMagick.
std::string writePam(const std::string& name, const Pattern& pattern, bool alpha, bool sixteenBit);

// ImageMagick's decode of a file: 16-bit RGBA, top row first; the options apply
// after reading ("-auto-orient").
struct Reference {
  unsigned width = 0, height = 0;
  std::vector<uint16_t> rgba;
  float at(unsigned x, unsigned y, int c) const { return rgba[(size_t(y) * width + x) * 4 + c] / 65535.0f; }
};
Reference magickDecode(const std::string& path, const std::string& options = "");

// Largest component difference between the sink's pixels and the reference, over
// every pixel; +inf when the sizes differ.
float maxDifference(const RgbaImage& image, const Reference& reference, bool compareAlpha = true);

}  // namespace ZUtils::testing

namespace ZUtils::testing {
// Converts the test pattern with ImageMagick: "convert pattern.pam <options><prefix>path".
// Empty when ImageMagick failed.
std::string makeFixture(const std::string& name, unsigned width, unsigned height, bool alpha, bool sixteenBit,
                        const std::string& options);
}  // namespace ZUtils::testing

namespace ZUtils::testing {
// The newest record's location ("" for none) and message, and the whole chain's text.
std::string whereOf(const ErrorCode& error);
std::string messageOf(const ErrorCode& error);
std::string textOf(const ErrorCode& error);
}  // namespace ZUtils::testing

namespace ZUtils::testing {
// A sink that keeps 8-bit RGBA rows and lets the reader decode into them; what lands
// there is handed on as packed pixels so that it can be compared with a plain decode.
class InPlaceSink : public RgbaImage {
 public:
  explicit InPlaceSink(bool giveRows) : giveRows_(giveRows) {}
  bool allocate() override {
    if (!RgbaImage::allocate()) return false;
    bytes_.assign(size_t(width()) * height() * 4, 0);
    return true;
  }
  bool keepsRgba8Rows() const override { return true; }
  uint8_t* rgba8Row(unsigned y) override { return giveRows_ ? &bytes_[size_t(y) * width() * 4] : nullptr; }
  void rgba8RowWritten(unsigned y, unsigned count) override {
    ++rowsWritten;
    const uint8_t* p = &bytes_[size_t(y) * width() * 4];
    for (unsigned x = 0; x < count; ++x, p += 4)
      setPixel(x, y, uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
  }
  unsigned rowsWritten = 0;

 private:
  bool giveRows_;
  std::vector<uint8_t> bytes_;
};

}  // namespace ZUtils::testing
