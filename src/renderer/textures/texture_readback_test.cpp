// The texels every device holds after a load, against ImageMagick's own decode of the
// same file turned upside down (the first GPU row is the image's bottom row), after
// the reduction table has kept its components. Two software adapters, so that each
// texture is checked on both.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/images/test_support/fixtures.h"
#include "renderer/textures/half_float.h"
#include "renderer/textures/testing/texture_testing.h"

namespace zedx {
namespace {

// Before the device layer makes its adapters.
const int kTwoAdapters = setenv("SWD_ADAPTERS", "2", 1);

enum class Depth { Bits8, Bits16, Float };

// ImageMagick's samples of the file, bottom row first, red, green, blue, alpha, as floats.
std::vector<float> magickSamples(const std::string& path, const std::string& options, Depth depth) {
  std::string format = depth == Depth::Float    ? "-define quantum:format=floating-point -depth 32"
                       : depth == Depth::Bits16 ? "-depth 16 -endian LSB"
                                                : "-depth 8";
  // Floating-point samples need the HDRI build; the plain one rounds them to 16 bits.
  std::string tool = depth == Depth::Float ? "convert-im6.q16hdri" : "convert";
  std::string command = tool + " '" + path + "[0]' " + options + " -flip " + format + " rgba:-";
  std::vector<uint8_t> bytes;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      bytes.insert(bytes.end(), buffer, buffer + n);
    ::pclose(pipe);
  }
  std::vector<float> samples;
  if (depth == Depth::Bits8) {
    for (uint8_t b : bytes) samples.push_back(float(b) / 255.0f);
  } else if (depth == Depth::Bits16) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      samples.push_back(float(bytes[i] | bytes[i + 1] << 8) / 65535.0f);
  } else {
    samples.resize(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  }
  return samples;
}

struct TexelLayout {
  int components;         // stored per texel
  int kept[4];            // the reference component each one holds
  int bytesPerComponent;  // 1 unorm, 2 half, 4 float
};

TexelLayout layoutOf(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R8_UNORM:
      return {1, {0}, 1};
    case DXGI_FORMAT_R8G8_UNORM:
      return {2, {0, 3}, 1};
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      return {4, {0, 1, 2, 3}, 1};
    case DXGI_FORMAT_R16_FLOAT:
      return {1, {0}, 2};
    case DXGI_FORMAT_R16G16_FLOAT:
      return {2, {0, 3}, 2};
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      return {4, {0, 1, 2, 3}, 2};
    case DXGI_FORMAT_R32_FLOAT:
      return {1, {0}, 4};
    case DXGI_FORMAT_R32G32_FLOAT:
      return {2, {0, 3}, 4};
    case DXGI_FORMAT_R32G32B32_FLOAT:
      return {3, {0, 1, 2}, 4};
    default:
      return {4, {0, 1, 2, 3}, 4};
  }
}

float componentAt(const uint8_t* p, int bytes) {
  if (bytes == 1) return float(*p) / 255.0f;
  if (bytes == 2) {
    uint16_t h;
    std::memcpy(&h, p, 2);
    return halfToFloat(Half{h});
  }
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

struct CrossCheck {
  const char* name;
  const char* file;
  bool alpha, sixteenBit;  // of the source pattern
  const char* writeOptions;
  const char* readOptions;  // how ImageMagick reads it back
  Depth depth;
  DXGI_FORMAT format;
  float tolerance;  // absolute for bytes, relative for floats (halves: their rounding)
};

constexpr float k8 = 0.5f / 255.0f;
constexpr float kJpeg = 1.5f / 255.0f;
// Half rounding: half a step of ten mantissa bits near 1, and the flush below 2^-14.
constexpr float kHalf = 0x1p-11f;

const CrossCheck kChecks[] = {
    {"PngGrey8", "g8.png", false, false, "-colorspace Gray -depth 8 -define png:color-type=0 ", "",
     Depth::Bits8, DXGI_FORMAT_R8_UNORM, k8},
    {"PngGreyAlpha8", "ga8.png", true, false, "-colorspace Gray -depth 8 -define png:color-type=4 ", "",
     Depth::Bits8, DXGI_FORMAT_R8G8_UNORM, k8},
    {"PngRgb8", "rgb8.png", false, false, "-depth 8 PNG24:", "", Depth::Bits8, DXGI_FORMAT_R8G8B8A8_UNORM,
     k8},
    {"PngRgba8", "rgba8.png", true, false, "-depth 8 PNG32:", "", Depth::Bits8, DXGI_FORMAT_R8G8B8A8_UNORM,
     k8},
    {"PngGrey16", "g16.png", false, true, "-colorspace Gray -depth 16 -define png:color-type=0 ", "",
     Depth::Bits16, DXGI_FORMAT_R16_FLOAT, kHalf},
    {"PngGreyAlpha16", "ga16.png", true, true, "-colorspace Gray -depth 16 -define png:color-type=4 ", "",
     Depth::Bits16, DXGI_FORMAT_R16G16_FLOAT, kHalf},
    {"PngRgb16", "rgb16.png", false, true, "PNG48:", "", Depth::Bits16, DXGI_FORMAT_R16G16B16A16_FLOAT,
     kHalf},
    {"PngRgba16", "rgba16.png", true, true, "PNG64:", "", Depth::Bits16, DXGI_FORMAT_R16G16B16A16_FLOAT,
     kHalf},
    {"Jpeg", "colour.jpg", false, false, "-quality 92 ", "", Depth::Bits8, DXGI_FORMAT_R8G8B8A8_UNORM, kJpeg},
    {"Tga24", "rgb.tga", false, false, "", "-auto-orient", Depth::Bits8, DXGI_FORMAT_R8G8B8A8_UNORM, k8},
    {"Tga32", "rgba.tga", true, false, "", "-auto-orient", Depth::Bits8, DXGI_FORMAT_R8G8B8A8_UNORM, k8},
    {"Bmp24", "rgb.bmp", false, false, "BMP3:", "", Depth::Bits8, DXGI_FORMAT_R8G8B8A8_UNORM, k8},
    {"RadianceHdr", "sky.hdr", false, true, "", "-set colorspace sRGB", Depth::Float,
     DXGI_FORMAT_R32G32B32_FLOAT, 1e-6f},
};

class DevicesHoldImageMagicksSamples : public ::testing::TestWithParam<CrossCheck> {};

TEST_P(DevicesHoldImageMagicksSamples, AfterTheReduction) {
  const CrossCheck& c = GetParam();
  const unsigned width = 23, height = 11;
  std::string path =
      ZUtils::testing::makeFixture(c.file, width, height, c.alpha, c.sixteenBit, c.writeOptions);
  ASSERT_FALSE(path.empty()) << "fixture";
  std::vector<float> reference = magickSamples(path, c.readOptions, c.depth);
  ASSERT_EQ(reference.size(), size_t(width) * height * 4);

  testing::TextureBed bed(2);
  ASSERT_EQ(bed.manager->deviceCount(), 2);
  TextureHandle handle = bed.manager->requestFile(path.c_str(), nullptr);
  bed.manager->waitForAll(false);
  TextureManager::SlotSummary slot = bed.manager->describeSlot(handle.slot());
  ASSERT_EQ(slot.format, c.format);
  ASSERT_EQ(slot.width, width);
  const TexelLayout layout = layoutOf(slot.format);
  const size_t texelBytes = size_t(layout.components) * layout.bytesPerComponent;

  std::vector<uint8_t> first;
  for (int d = 0; d < 2; ++d) {
    std::vector<uint8_t> texels = testing::readTexels(
        *bed.manager->device(d), bed.manager->slotRecord(handle.slot())->resources[d].get());
    ASSERT_EQ(texels.size(), texelBytes * width * height) << "device " << d;
    float worst = 0;
    for (size_t i = 0; i < size_t(width) * height; ++i)
      for (int k = 0; k < layout.components; ++k) {
        float got = componentAt(&texels[i * texelBytes + size_t(k) * layout.bytesPerComponent],
                                layout.bytesPerComponent);
        float want = reference[i * 4 + size_t(layout.kept[k])];
        // How far off a component may be: absolute for bytes, relative for floats, and for
        // halves half a step of their ten mantissa bits (values below 2^-14 become 0).
        float allowed = c.depth == Depth::Float    ? c.tolerance * std::fabs(want)
                        : c.depth == Depth::Bits16 ? std::max(std::fabs(want) * kHalf, 0x1p-14f)
                                                   : c.tolerance;
        worst = std::max(worst, std::fabs(got - want) / std::max(allowed, 1e-30f));
      }
    EXPECT_LE(worst, 1.0f) << "worst error in allowed steps, device " << d;
    if (d == 0)
      first = texels;
    else
      EXPECT_EQ(texels, first) << "both devices hold the same texels";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, DevicesHoldImageMagicksSamples, ::testing::ValuesIn(kChecks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zedx
