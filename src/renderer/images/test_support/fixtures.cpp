/*
 * Makes image files for tests and measures decoded pixels against ImageMagick. A repeatable
 * pattern is written as a PAM file and converted by a shell command into the wanted format;
 * magickDecode then turns such a file into 16-bit reference pixels, and maxDifference reduces the
 * comparison to one number. Paths come from a per-process folder, created on first use and deleted
 * at exit. A failed conversion or decode comes back as an empty value.
 */
#include "renderer/images/test_support/fixtures.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

namespace ZUtils::testing {

namespace {

// The process id in the name keeps test programs that run at the same time out of each other's
// files.
struct FixtureFolder {
  std::string path;
  FixtureFolder() {
    path = (std::filesystem::temp_directory_path() / ("prosket-images-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(path);
  }
  ~FixtureFolder() {
    // With an error code remove_all reports a failure instead of throwing, which would end the
    // program from inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::string& fixtureDir() {
  // Built on the first call and destroyed at exit, so the returned reference holds for the whole
  // test run.
  static FixtureFolder folder;
  return folder.path;
}

std::string fixturePath(const std::string& name) {
  return fixtureDir() + "/" + name;
}

bool run(const std::string& command) {
  // The parentheses let the outer redirection silence the whole command while a redirection inside
  // it, like the one magickDecode uses for the size, still works.
  return std::system(("( " + command + " ) >/dev/null 2>&1").c_str()) == 0;
}

bool haveTool(const char* name) {
  return run(std::string("command -v ") + name);
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Pattern makePattern(unsigned width, unsigned height, unsigned seed) {
  Pattern p;
  p.width = width;
  p.height = height;
  p.rgba.resize(size_t(width) * height * 4);
  // The same seed repeats the same noise. Seed 1 starts at 2654448106; a state of 0 would stay 0
  // through the shifts below.
  uint32_t state = seed * 2654435761u + 12345u;
  auto next = [&]() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      uint16_t* o = &p.rgba[(size_t(y) * width + x) * 4];
      // The ramp runs from 0 to 65535: at width 21, column 10 gets 32767. The max avoids a
      // division by zero for a single column.
      o[0] = uint16_t(65535u * x / std::max(1u, width - 1));
      o[1] = uint16_t(65535u * y / std::max(1u, height - 1));
      o[2] = uint16_t(next());
      // A mix of opaque, clear and partial alpha.
      unsigned band = (x + y) % 4;
      // The low bit is set so that a partial alpha is never 0.
      o[3] = band == 0 ? 65535 : band == 1 ? 0 : uint16_t(next() | 1);
    }
  return p;
}

std::string writePam(const std::string& name, const Pattern& pattern, bool alpha, bool sixteenBit) {
  std::string path = fixturePath(name);
  std::string header = "P7\nWIDTH " + std::to_string(pattern.width) + "\nHEIGHT " +
                       std::to_string(pattern.height) + "\nDEPTH " + (alpha ? "4" : "3") + "\nMAXVAL " +
                       (sixteenBit ? "65535" : "255") + "\nTUPLTYPE " + (alpha ? "RGB_ALPHA" : "RGB") +
                       "\nENDHDR\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  for (size_t i = 0; i < pattern.rgba.size(); ++i) {
    // Every fourth component is alpha, which a three-channel file must not contain.
    if (!alpha && i % 4 == 3) continue;
    uint16_t v = pattern.rgba[i];
    if (sixteenBit) {
      // PAM stores 16-bit samples with the high byte first.
      bytes.push_back(uint8_t(v >> 8));
      bytes.push_back(uint8_t(v));
    } else {
      // Eight-bit files keep the high byte, so 65535 becomes 255.
      bytes.push_back(uint8_t(v >> 8));
    }
  }
  writeFile(path, bytes);
  return path;
}

Reference magickDecode(const std::string& path, const std::string& options) {
  Reference ref;
  std::string raw = path + ".reference.rgba";
  std::string size = path + ".reference.size";
  // The suffix [0] picks the first image of a file that holds several.
  if (!run("convert '" + path + "[0]' " + options + " -depth 16 -endian LSB RGBA:'" + raw + "'")) return ref;
  if (!run("identify -format '%w %h' '" + path + "[0]' > '" + size + "'")) return ref;
  std::vector<uint8_t> text = readFile(size);
  std::string dims(text.begin(), text.end());
  if (std::sscanf(dims.c_str(), "%u %u", &ref.width, &ref.height) != 2) return {};
  std::vector<uint8_t> bytes = readFile(raw);
  // Four components of two bytes make 8 bytes a pixel, so 21 x 10 needs 1680; another length gives
  // an empty reference.
  if (bytes.size() != size_t(ref.width) * ref.height * 8) return {};
  ref.rgba.resize(bytes.size() / 2);
  for (size_t i = 0; i < ref.rgba.size(); ++i) ref.rgba[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return ref;
}

float maxDifference(const RgbaImage& image, const Reference& reference, bool compareAlpha) {
  // An empty reference counts as a mismatch, so a failed ImageMagick run cannot pass for a perfect
  // match.
  if (image.width() != reference.width || image.height() != reference.height || reference.rgba.empty())
    return std::numeric_limits<float>::infinity();
  float worst = 0.0f;
  for (unsigned y = 0; y < image.height(); ++y)
    for (unsigned x = 0; x < image.width(); ++x)
      for (int c = 0; c < (compareAlpha ? 4 : 3); ++c)
        worst = std::max(worst, std::fabs(image.pixel(x, y)[c] - reference.at(x, y, c)));
  return worst;
}

}  // namespace ZUtils::testing

namespace ZUtils::testing {
std::string makeFixture(const std::string& name, unsigned width, unsigned height, bool alpha, bool sixteenBit,
                        const std::string& options) {
  Pattern pattern = makePattern(width, height);
  std::string source = writePam(name + ".pam", pattern, alpha, sixteenBit);
  std::string path = fixturePath(name);
  // The options end with the output's format prefix when one is wanted ("BMP3:").
  if (!run("convert '" + source + "' " + options + "'" + path + "'")) return {};
  return path;
}
}  // namespace ZUtils::testing

namespace ZUtils::testing {
std::string whereOf(const ErrorCode& error) {
  const ErrorRecord* record = error.record();
  return record && record->where ? record->where : "";
}
std::string messageOf(const ErrorCode& error) {
  return error.record() ? error.record()->message : "";
}
std::string textOf(const ErrorCode& error) {
  return error.text().text();
}
}  // namespace ZUtils::testing
