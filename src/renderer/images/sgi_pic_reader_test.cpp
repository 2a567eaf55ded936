/*
 * Checks the SGI and PIC loaders by writing files to disk, loading them into an RgbaImage and
 * comparing pixels or error codes. The SGI layouts are compared with what ImageMagick decodes from
 * the same file. The other tests assemble their bytes by hand through sgiHeader, be32 and pic,
 * which gives them exact control over packets, offsets and truncation. Expected codes are 2 for
 * data that ends early or overruns a row, 3 for a bad signature, 4 for a size the sink refuses and
 * 5 for unsupported packets.
 */
#include <gtest/gtest.h>

#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"
#include "renderer/images/test_support/fixtures.h"

namespace ZUtils {
namespace {

using namespace testing;

// The last two fields are what the header must report for a file made with these options, not
// inputs to its creation.
struct SgiCase {
  const char* name;
  const char* options;
  bool alpha, sixteen;
  unsigned channels, bytesPerSample;
};

class SgiFixtures : public ::testing::TestWithParam<SgiCase> {};

TEST_P(SgiFixtures, PixelsMatchImageMagick) {
  const SgiCase& c = GetParam();
  std::string path = makeFixture(std::string(c.name) + ".sgi", 23, 11, c.alpha, c.sixteen, c.options);
  ASSERT_FALSE(path.empty());
  ImageInfo header;
  ASSERT_FALSE(LoadImageHeader(path.c_str(), &header));
  EXPECT_EQ(header.width, 23u);
  EXPECT_EQ(header.channels, c.channels);
  // For rgba16raw this is 4 * 2 * 8 = 64: the header describes the samples in the file, not the
  // 8-bit pixels delivered.
  EXPECT_EQ(header.bitsPerPixel, c.channels * c.bytesPerSample * 8);
  RgbaImage image;
  ErrorCode result = LoadImageFile(path.c_str(), &image, nullptr);
  ASSERT_FALSE(result) << textOf(result);
  // setPixelRow counts pixel by pixel, so a full image gives 253.
  EXPECT_EQ(image.deliveries(), 23u * 11u);
  // Two-byte samples arrive as their high byte.
  EXPECT_LE(maxDifference(image, magickDecode(path)), (c.sixteen ? 1.0f : 0.5f) / 255.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SgiFixtures,
    ::testing::Values(SgiCase{"rgbarle", "-depth 8 -compress RLE ", true, false, 4, 1},
                      SgiCase{"rgbraw", "-alpha off -depth 8 -compress None ", false, false, 3, 1},
                      SgiCase{"grey", "-colorspace Gray -depth 8 -compress RLE ", false, false, 1, 1},
                      SgiCase{"rgba16raw", "-depth 16 -compress None ", true, true, 4, 2},
                      SgiCase{"rgb16rle", "-alpha off -depth 16 -compress RLE ", false, true, 3, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds just the 512-byte header, with its two-byte fields big-endian; 0x01DA is the 474 the
// reader compares with. Storage 0 means verbatim rows and 1 run-length rows. Samples or row tables
// are for the caller to append.
std::vector<uint8_t> sgiHeader(unsigned storage, unsigned width, unsigned height, unsigned channels) {
  std::vector<uint8_t> h(512, 0);
  h[0] = 0x01, h[1] = 0xDA, h[2] = uint8_t(storage), h[3] = 1;
  h[5] = 3;
  h[6] = uint8_t(width >> 8), h[7] = uint8_t(width);
  h[8] = uint8_t(height >> 8), h[9] = uint8_t(height);
  h[10] = uint8_t(channels >> 8), h[11] = uint8_t(channels);
  return h;
}

void be32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// Two small verbatim images, each 1 wide and 2 high. With two channels the reader delivers zeros,
// alpha included, and never looks at the four sample bytes.
TEST(SgiReader, TwoChannelsDeliverZeroAndBottomRowIsStoredFirst) {
  std::vector<uint8_t> bytes = sgiHeader(0, 1, 2, 2);
  bytes.insert(bytes.end(), {10, 20, 30, 40});
  std::string path = fixturePath("two.sgi");
  writeFile(path, bytes);
  RgbaImage image;
  ASSERT_FALSE(LoadSGIFile(path.c_str(), &image, nullptr));
  EXPECT_EQ(image.argb(0, 0), 0u);
  // Checked before the second load because the counter is not reset when the same image is used
  // again.
  EXPECT_EQ(image.deliveries(), 2u);

  bytes = sgiHeader(0, 1, 2, 1);
  bytes.insert(bytes.end(), {10, 20});
  writeFile(path, bytes);
  ASSERT_FALSE(LoadSGIFile(path.c_str(), &image, nullptr));
  EXPECT_EQ(image.argb(0, 0), 0xFF141414u);  // stored row 1 is the top
  EXPECT_EQ(image.argb(0, 1), 0xFF0A0A0Au);
}

TEST(SgiReader, RunLengthRowsStopAtTheirEnd) {
  // One grey row of 4: a run of 9 (past the end) ends it; a second row ends early with 0.
  std::vector<uint8_t> bytes = sgiHeader(1, 4, 2, 1);
  // Row offsets come first: 512 header bytes plus four 4-byte table entries put the first row at
  // 528, and its three bytes put the second at 531. The two lengths of 3 follow.
  be32(bytes, 528);
  be32(bytes, 531);
  be32(bytes, 3);
  be32(bytes, 3);
  // Row 0 is a run of nine 0x55 cut to four pixels. Row 1 is 0x82, two literal samples, then a 0
  // that ends it after two pixels.
  bytes.insert(bytes.end(), {0x09, 0x55, 0x00, 0x82, 0x11, 0x22, 0x00});
  std::string path = fixturePath("rle.sgi");
  writeFile(path, bytes);
  RgbaImage image;
  ASSERT_FALSE(LoadSGIFile(path.c_str(), &image, nullptr));
  // Stored row 0 is the bottom one, so it appears at y = 1.
  for (unsigned x = 0; x < 4; ++x) EXPECT_EQ(image.argb(x, 1), 0xFF555555u);
  EXPECT_EQ(image.argb(0, 0), 0xFF111111u);
  EXPECT_EQ(image.argb(1, 0), 0xFF222222u);
  // The early end leaves what the row buffer held from the row before.
  EXPECT_EQ(image.argb(2, 0), 0xFF555555u);
}

TEST(SgiReader, BadMagicShortDataAndRefusedSize) {
  std::string path = fixturePath("bad.sgi");
  std::vector<uint8_t> bytes = sgiHeader(0, 4, 4, 3);
  bytes[1] = 0xDB;
  writeFile(path, bytes);
  RgbaImage image;
  EXPECT_EQ(LoadSGIFile(path.c_str(), &image, nullptr).code(), 3);
  EXPECT_EQ(LoadSGIHeader(path.c_str(), nullptr).code(), 3);
  // A valid header with no samples behind it: the first row read comes up short.
  writeFile(path, sgiHeader(0, 4, 4, 3));
  EXPECT_EQ(LoadSGIFile(path.c_str(), &image, nullptr).code(), 2);
  // The size is refused by allocate before the row tables are read, so a bare header is enough to
  // get 4 and not 2.
  writeFile(path, sgiHeader(1, 60000, 60000, 4));
  EXPECT_EQ(LoadSGIFile(path.c_str(), &image, nullptr).code(), 4);
}

// A PIC file: header, the packets, then the data bytes.
std::vector<uint8_t> pic(unsigned width, unsigned height, const std::vector<std::array<uint8_t, 4>>& packets,
                         const std::vector<uint8_t>& data) {
  // The four-byte signature starts the file, PICT sits at byte 88, width and height at 92 and 94,
  // and the packets begin at 104. The gaps are zero-filled.
  std::vector<uint8_t> b = {0x53, 0x80, 0xF6, 0x34};
  b.resize(88, 0);
  b.insert(b.end(), {'P', 'I', 'C', 'T'});
  b.insert(b.end(), {uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height)});
  b.resize(104, 0);
  for (const auto& p : packets) b.insert(b.end(), p.begin(), p.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Each packet is a flag saying whether another follows, the bits per channel, the compression type
// and a channel mask: 0xE0 for RGB, 0x10 for alpha. In mixed data a byte below 128 announces that
// many plus one literal pixels, one above 128 a run of the byte minus 127, and 128 itself a
// two-byte count. So 0 is one literal, 129 a run of two and {128, 0, 3} a run of three. Without an
// alpha channel the delivered alpha is 0.
TEST(PicReader, PacketsMaskCompressionAndChannels) {
  struct Case {
    const char* name;
    std::vector<std::array<uint8_t, 4>> packets;
    std::vector<uint8_t> data;
    unsigned channels;
    uint32_t first, last;  // pixels (0, 0) and (2, 0) of a 3 x 1 image
  } cases[] = {
      {"raw-rgb", {{0, 8, 0, 0xE0}}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 0x00010203u, 0x00070809u},
      {"pure-rle", {{0, 8, 1, 0xE0}}, {2, 1, 2, 3, 1, 9, 9, 9}, 3, 0x00010203u, 0x00090909u},
      {"mixed-literal-and-run", {{0, 8, 2, 0xE0}}, {0, 1, 2, 3, 129, 7, 7, 7}, 3, 0x00010203u, 0x00070707u},
      {"long-run", {{0, 8, 2, 0xF0}}, {128, 0, 3, 1, 2, 3, 4}, 4, 0x04010203u, 0x04010203u},
      {"rgb-then-alpha",
       {{1, 8, 0, 0xE0}, {0, 8, 2, 0x10}},
       {1, 2, 3, 1, 2, 3, 1, 2, 3, 130, 0x80},
       4,
       0x80010203u,
       0x80010203u},
  };
  for (const Case& c : cases) {
    std::string path = fixturePath(std::string(c.name) + ".pic");
    writeFile(path, pic(3, 1, c.packets, c.data));
    ImageInfo header;
    ASSERT_FALSE(LoadImageHeader(path.c_str(), &header)) << c.name;
    EXPECT_EQ(header.channels, c.channels) << c.name;
    EXPECT_EQ(header.bitsPerPixel, 8 * c.channels) << c.name;
    RgbaImage image;
    ErrorCode result = LoadImageFile(path.c_str(), &image, nullptr);
    ASSERT_FALSE(result) << c.name << " " << textOf(result);
    EXPECT_EQ(image.argb(0, 0), c.first) << c.name;
    EXPECT_EQ(image.argb(2, 0), c.last) << c.name;
  }
}

// Unsupported packet fields give 5, while data that runs out or past the row gives 2. Rows are 3
// pixels wide, so a run of 4 overruns, as does literal byte 3, which means four pixels. The
// truncated case has 4 of the 9 bytes it needs.
TEST(PicReader, MalformedFiles) {
  struct Case {
    const char* name;
    std::vector<std::array<uint8_t, 4>> packets;
    std::vector<uint8_t> data;
    int code;
  } cases[] = {
      {"size-16", {{0, 16, 0, 0xE0}}, {}, 5},
      {"high-type-bits", {{0, 8, 0x10, 0xE0}}, {}, 5},
      {"other-channel-bits", {{0, 8, 0, 0xE1}}, {}, 5},
      {"compression-3", {{0, 8, 3, 0xE0}}, {1, 2, 3}, 5},
      {"truncated", {{0, 8, 0, 0xE0}}, {1, 2, 3, 4}, 2},
      {"run-past-row", {{0, 8, 1, 0xE0}}, {4, 1, 2, 3}, 2},
      {"literal-past-row", {{0, 8, 2, 0xE0}}, {3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}, 2},
  };
  for (const Case& c : cases) {
    std::string path = fixturePath(std::string(c.name) + ".pic");
    writeFile(path, pic(3, 1, c.packets, c.data));
    RgbaImage image;
    EXPECT_EQ(LoadPICFile(path.c_str(), &image, nullptr).code(), c.code) << c.name;
  }
  std::string path = fixturePath("badid.pic");
  std::vector<uint8_t> bytes = pic(1, 1, {{0, 8, 0, 0xE0}}, {1, 2, 3});
  // Spoils the first letter of PICT and leaves the leading signature intact, so the header check
  // has to look at both.
  bytes[88] = 'X';
  writeFile(path, bytes);
  EXPECT_EQ(LoadPICHeader(path.c_str(), nullptr).code(), 3);
}

}  // namespace
}  // namespace ZUtils
