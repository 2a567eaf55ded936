/*
 * Checks the DDS reader against ImageMagick fixtures and against files built in memory. The built
 * files start with ddsHeader, get their pixel bytes appended by hand and go through decode, which
 * writes, loads and checks the result code. This lets a test choose exact block bits and work out
 * the expected colour on paper. Codes seen here are 3 for malformed or short data, 5 for an
 * unsupported layout and 6 for a size the sink refuses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"
#include "renderer/images/test_support/fixtures.h"

namespace ZUtils {
namespace {

using namespace testing;

// One layout with the largest difference allowed in any channel, on a scale where 1 is full
// intensity.
struct DdsCase {
  const char* name;
  const char* options;
  bool alpha;
  float tolerance;
};

class DdsFixtures : public ::testing::TestWithParam<DdsCase> {};

TEST_P(DdsFixtures, PixelsMatchImageMagick) {
  const DdsCase& c = GetParam();
  // Neither 13 nor 7 is a multiple of four, so block layouts have to clip at the right and bottom
  // edges.
  std::string path = makeFixture(std::string(c.name) + ".dds", 13, 7, c.alpha, false,
                                 std::string("-define dds:mipmaps=0 ") + c.options);
  ASSERT_FALSE(path.empty());
  RgbaImage image;
  ImageInfo info;
  ErrorCode result = LoadImageFile(path.c_str(), &image, &info);
  ASSERT_FALSE(result) << textOf(result);
  EXPECT_EQ(info.width, 13u);
  EXPECT_EQ(info.height, 7u);
  EXPECT_EQ(image.deliveries(), 13u * 7u);
  EXPECT_LE(maxDifference(image, magickDecode(path)), c.tolerance);
}

// Block formats expand 5:6:5 endpoints slightly differently from ImageMagick.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DdsFixtures,
    ::testing::Values(DdsCase{"dxt1", "-alpha off -define dds:compression=dxt1 ", false, 3.0f / 255},
                      DdsCase{"dxt5", "-define dds:compression=dxt5 ", true, 3.0f / 255},
                      DdsCase{"bgra", "-define dds:compression=none ", true, 0.5f / 255},
                      DdsCase{"bgr", "-alpha off -define dds:compression=none ", false, 0.5f / 255}),
    [](const auto& info) { return std::string(info.param.name); });

// Copies in host byte order, which matches the file on a little-endian machine.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  std::memcpy(&b[at], &v, 4);
}

// Fills in the fields that the reader looks at and leaves the others zero. The result is exactly
// 128 bytes, so whatever a test appends is pixel data.
std::vector<uint8_t> ddsHeader(uint32_t width, uint32_t height, uint32_t flags, uint32_t code, uint32_t bits,
                               uint32_t r = 0, uint32_t g = 0, uint32_t b = 0, uint32_t a = 0) {
  std::vector<uint8_t> h(128, 0);
  std::memcpy(&h[0], "DDS ", 4);
  put32(h, 4, 124);
  put32(h, 12, height);
  put32(h, 16, width);
  put32(h, 76, 32);
  put32(h, 80, flags);
  put32(h, 84, code);
  put32(h, 88, bits);
  put32(h, 92, r), put32(h, 96, g), put32(h, 100, b), put32(h, 104, a);
  return h;
}

// Copies the characters in memory order, and put32 copies them back, so they reach the file in
// reading order.
uint32_t code(const char* s) {
  uint32_t v;
  std::memcpy(&v, s, 4);
  return v;
}

// Each call overwrites the same file. A wrong code is recorded without stopping the test, and the
// image is returned even when a failure was expected.
RgbaImage decode(const std::vector<uint8_t>& bytes, int expectCode = 0) {
  std::string path = fixturePath("case.dds");
  writeFile(path, bytes);
  RgbaImage image;
  EXPECT_EQ(LoadDDSFile(path.c_str(), &image, nullptr).code(), expectCode);
  return image;
}

TEST(DdsReader, Dxt1ThreeAndFourColourBlocks) {
  // c0 = white, c1 = black; all texels index 3.
  std::vector<uint8_t> bytes = ddsHeader(4, 4, 0x4, code("DXT1"), 0);
  // Endpoints 0xFFFF and 0x0000 select four colours, where index 3 is (1 * white + 2 * black) / 3.
  bytes.insert(bytes.end(), {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
  RgbaImage opaque = decode(bytes);
  EXPECT_NEAR(opaque.pixel(0, 0)[0], 1.0f / 3.0f, 1e-6);
  EXPECT_EQ(opaque.pixel(3, 3)[3], 1.0f);
  // c0 <= c1: index 3 is transparent black, index 2 the midpoint.
  bytes = ddsHeader(4, 4, 0x4, code("DXT1"), 0);
  // The last index byte, 0xAA, gives index 2 to the whole bottom row, while the rows above have
  // index 3.
  bytes.insert(bytes.end(), {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA});
  RgbaImage clear = decode(bytes);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(clear.pixel(0, 0)[k], 0.0f);
  EXPECT_FLOAT_EQ(clear.pixel(0, 3)[1], 0.5f);
}

TEST(DdsReader, ImageNotAMultipleOfFourDeliversExactlyItsPixels) {
  std::vector<uint8_t> bytes = ddsHeader(13, 7, 0x4, code("DXT1"), 0);
  // 13 by 7 needs 4 by 2 blocks of 8 bytes. They hold 128 texels, of which 91 lie inside the
  // image.
  bytes.resize(bytes.size() + 4 * 2 * 8, 0x5A);
  RgbaImage image = decode(bytes);
  EXPECT_EQ(image.deliveries(), 13u * 7u);
}

TEST(DdsReader, Dxt5InterpolatedAlpha) {
  struct Case {
    uint8_t a0, a1;
    unsigned index;
    float alpha;
  } cases[] = {{255, 0, 1, 0.0f}, {0, 255, 6, 0.0f}, {0, 255, 7, 1.0f}, {255, 0, 2, 6.0f / 7.0f}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = ddsHeader(4, 4, 0x4, code("DXT5"), 0);
    uint64_t bits = 0;
    // Gives all 16 texels the same index, filling 48 bits that are then written as 6 bytes, lowest
    // first.
    for (int i = 0; i < 16; ++i) bits |= uint64_t(c.index) << (3 * i);
    bytes.push_back(c.a0);
    bytes.push_back(c.a1);
    for (int i = 0; i < 6; ++i) bytes.push_back(uint8_t(bits >> (8 * i)));
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    RgbaImage image = decode(bytes);
    EXPECT_NEAR(image.pixel(2, 1)[3], c.alpha, 1e-6) << int(c.a0) << " " << c.index;
  }
}

TEST(DdsReader, PremultipliedBlocksAreDividedByAlpha) {
  // Explicit alpha 0.5 (index 7.5 of 15 is not possible, so 8/15) over a grey of 0.25-ish.
  std::vector<uint8_t> bytes = ddsHeader(4, 4, 0x4, code("DXT2"), 0);
  // Each nibble is 8, so the 16 texels share alpha 8/15.
  for (int i = 0; i < 8; ++i) bytes.push_back(0x88);
  uint16_t grey = uint16_t((8 << 11) | (16 << 5) | 8);  // red 8/31, green 16/63, blue 8/31
  bytes.insert(bytes.end(),
               {uint8_t(grey), uint8_t(grey >> 8), uint8_t(grey), uint8_t(grey >> 8), 0, 0, 0, 0});
  RgbaImage image = decode(bytes);
  float alpha = 8.0f / 15.0f;
  EXPECT_NEAR(image.pixel(0, 0)[3], alpha, 1e-6);
  // The stored red is about 0.258, and dividing by 0.533 gives about 0.484.
  EXPECT_NEAR(image.pixel(0, 0)[0], (float(8 << 11) / 63488.0f) / alpha, 1e-5);
  // Alpha 0 leaves the colour as it is.
  for (int i = 0; i < 8; ++i) bytes[128 + i] = 0;
  // The alpha bytes follow directly after the 128-byte header. With alpha at zero the division is
  // skipped, so the stored red comes back unchanged.
  RgbaImage clear = decode(bytes);
  EXPECT_NEAR(clear.pixel(0, 0)[0], float(8 << 11) / 63488.0f, 1e-6);
}

TEST(DdsReader, MaskedLuminanceAlphaAndTenBitLayouts) {
  // Luminance alone: the value under the red mask must also appear in green, and alpha is 1 as no
  // alpha flag is set.
  std::vector<uint8_t> bytes = ddsHeader(2, 1, 0x20000, 0, 8, 0xFF);
  bytes.insert(bytes.end(), {0x00, 0xFF});
  RgbaImage l8 = decode(bytes);
  EXPECT_EQ(l8.pixel(1, 0)[1], 1.0f);
  EXPECT_EQ(l8.pixel(1, 0)[3], 1.0f);
  // Alpha alone: the colour has to stay black and the byte 0x80 becomes 128/255.
  bytes = ddsHeader(2, 1, 0x2, 0, 8, 0, 0, 0, 0xFF);
  bytes.insert(bytes.end(), {0x00, 0x80});
  RgbaImage a8 = decode(bytes);
  EXPECT_EQ(a8.pixel(1, 0)[0], 0.0f);
  EXPECT_FLOAT_EQ(a8.pixel(1, 0)[3], 128.0f / 255.0f);
  // 2:10:10:10 with red in the high bits is read with red and blue swapped.
  bytes = ddsHeader(1, 1, 0x41, 0, 32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000);
  // The header assigns these bits to blue, so finding them in red proves the exchange.
  uint32_t v = 0x3FF;  // low ten bits set
  bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  RgbaImage tenBit = decode(bytes);
  EXPECT_EQ(tenBit.pixel(0, 0)[0], 1.0f);
  EXPECT_EQ(tenBit.pixel(0, 0)[2], 0.0f);
}

TEST(DdsReader, WideRgbaFormatsByNumber) {
  std::vector<uint8_t> bytes = ddsHeader(1, 1, 0x4, 36, 0);
  // Components are two bytes, low byte first: 0xFFFF, 0, 0x8000 and 0xFFFF.
  bytes.insert(bytes.end(), {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF});
  RgbaImage unorm = decode(bytes);
  EXPECT_EQ(unorm.pixel(0, 0)[0], 1.0f);
  EXPECT_FLOAT_EQ(unorm.pixel(0, 0)[2], 32768.0f / 65535.0f);
  bytes = ddsHeader(1, 1, 0x4, 113, 0);
  // 0x3C00 is 1, 0xC000 is -2, 0x0001 the smallest denormal and 0x7C00 infinity.
  bytes.insert(bytes.end(), {0x00, 0x3C, 0x00, 0xC0, 0x01, 0x00, 0x00, 0x7C});
  RgbaImage half = decode(bytes);
  EXPECT_EQ(half.pixel(0, 0)[0], 1.0f);
  EXPECT_EQ(half.pixel(0, 0)[1], -2.0f);
  EXPECT_EQ(half.pixel(0, 0)[2], 0.0f);  // a denormal becomes zero
  EXPECT_TRUE(std::isinf(half.pixel(0, 0)[3]));
  bytes = ddsHeader(1, 1, 0x4, 116, 0);
  // 2.0 and -1.0 lie outside 0 to 1 and must arrive without clamping.
  float values[4] = {0.5f, 2.0f, -1.0f, 0.25f};
  bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(values), reinterpret_cast<uint8_t*>(values) + 16);
  RgbaImage floats = decode(bytes);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(floats.pixel(0, 0)[k], values[k]);
}

TEST(DdsReader, UnsupportedTruncatedAndHeaderOnly) {
  // Neither file has pixel data. Code 5 instead of 3 shows that the layout is refused before any
  // pixels are read.
  decode(ddsHeader(4, 4, 0x4, code("DX10"), 0), 5);
  decode(ddsHeader(4, 4, 0x40, 0, 12), 5);
  std::vector<uint8_t> bytes = ddsHeader(8, 8, 0x4, code("DXT1"), 0);
  // 8 by 8 needs four blocks, or 32 bytes. 12 bytes are enough for the first block and half of the
  // second, so the read fails partway.
  bytes.resize(bytes.size() + 12);
  decode(bytes, 3);
  bytes = ddsHeader(4, 4, 0x4, code("DXT1"), 0);
  // Clears the low byte of the size field, turning 124 into 0.
  bytes[4] = 0;
  decode(bytes, 3);
  // Ends before the 128 header bytes are complete, which counts as a format error and not a read
  // error.
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 60);
  decode(cut, 3);

  // The file stops after its header, so success means that no pixels were asked for. The
  // 4-character-code flag adds no channels, and the count is raised from 0 to 1.
  bytes = ddsHeader(64, 32, 0x4, code("DXT1"), 0);
  std::string path = fixturePath("header.dds");
  writeFile(path, bytes);
  ImageInfo info;
  ASSERT_FALSE(LoadImageHeader(path.c_str(), &info));
  EXPECT_EQ(info.width, 64u);
  EXPECT_EQ(info.height, 32u);
  EXPECT_EQ(info.bitsPerPixel, 0u);
  EXPECT_EQ(info.channels, 1u);

  // 64 by 32 is too large for this sink. The refusal comes before the missing blocks are read,
  // hence 6 and not 3.
  RgbaImage small(16);
  EXPECT_EQ(LoadDDSFile(path.c_str(), &small, nullptr).code(), 6);
}

}  // namespace
}  // namespace ZUtils
