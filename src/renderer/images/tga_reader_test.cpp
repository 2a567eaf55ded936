/*
 * Checks the TGA reader in two ways. Converted fixtures go through the general image loaders and
 * are compared with ImageMagick's decode, across compressed, mapped, grey and reoriented layouts.
 * Hand-written files then go straight to the TGA functions to pin down edge cases that a converter
 * would not produce: overlong runs, missing data, mirrored rows, bad indices and bad headers.
 * Those build on an 18-byte header helper and append the map or pixel bytes themselves.
 */
#include <gtest/gtest.h>

#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"
#include "renderer/images/test_support/fixtures.h"

namespace ZUtils {
namespace {

using namespace testing;

// One converter layout. The name becomes both the file name and the test name, so it must be
// unique and made of letters, digits or underscores.
struct TgaCase {
  const char* name;
  // Nonempty options end in a space because makeFixture puts the quoted output path right after
  // them.
  const char* options;
  bool alpha;
  unsigned headerBits;  // pixel depth
  unsigned fileBits;    // colour-map entry size when mapped
};

class TgaFixtures : public ::testing::TestWithParam<TgaCase> {};

TEST_P(TgaFixtures, PixelsMatchImageMagick) {
  const TgaCase& c = GetParam();
  // Width 21 and height 10 differ, so swapped dimensions would show.
  std::string path = makeFixture(std::string(c.name) + ".tga", 21, 10, c.alpha, false, c.options);
  ASSERT_FALSE(path.empty());
  ImageInfo header;
  ASSERT_FALSE(LoadImageHeader(path.c_str(), &header));
  EXPECT_EQ(header.width, 21u);
  EXPECT_EQ(header.height, 10u);
  // The header call reports the stored pixel depth and the full load the colour depth, hence two
  // expected values; they differ for mapped files.
  EXPECT_EQ(header.bitsPerPixel, c.headerBits);
  EXPECT_EQ(header.channels, c.headerBits / 8);
  RgbaImage image;
  ImageInfo info;
  ErrorCode result = LoadImageFile(path.c_str(), &image, &info);
  ASSERT_FALSE(result) << textOf(result);
  EXPECT_EQ(info.bitsPerPixel, c.fileBits);
  // 21 x 10 pixels, counted as they arrive.
  EXPECT_EQ(image.deliveries(), 210u);
  // ImageMagick keeps the stored row order and notes the origin; oriented, it is the picture.
  EXPECT_LE(maxDifference(image, magickDecode(path, "-auto-orient")), 0.5f / 255.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TgaFixtures,
    ::testing::Values(TgaCase{"rgba", "", true, 32, 32}, TgaCase{"rgb", "-alpha off ", false, 24, 24},
                      TgaCase{"rle", "-compress RLE ", true, 32, 32},
                      TgaCase{"topleft", "-orient TopLeft ", true, 32, 32},
                      TgaCase{"grey", "-colorspace Gray -type Grayscale ", false, 8, 8},
                      TgaCase{"mapped", "-type Palette ", false, 8, 24},
                      TgaCase{"mappedrle", "-type Palette -compress RLE ", false, 8, 24}),
    [](const auto& info) { return std::string(info.param.name); });

// All other bytes stay 0: no id text and no colour map, unless a test sets them afterwards.
std::vector<uint8_t> header(unsigned type, unsigned width, unsigned height, unsigned depth,
                            unsigned descriptor) {
  std::vector<uint8_t> h(18, 0);
  h[2] = uint8_t(type);
  h[12] = uint8_t(width), h[13] = uint8_t(width >> 8);
  h[14] = uint8_t(height), h[15] = uint8_t(height >> 8);
  h[16] = uint8_t(depth);
  h[17] = uint8_t(descriptor);
  return h;
}

TEST(TgaReader, RunPastTheImageEndCompletesTheImage) {
  // Type 11 is run-length grey, and descriptor 0x20 puts the top row first.
  std::vector<uint8_t> bytes = header(11, 3, 2, 8, 0x20);
  // One run of 128 grey pixels for an image of 6.
  bytes.insert(bytes.end(), {0xFF, 0x40});
  std::string path = fixturePath("longrun.tga");
  writeFile(path, bytes);
  RgbaImage image;
  ASSERT_FALSE(LoadTGAFile(path.c_str(), &image, nullptr));
  EXPECT_EQ(image.deliveries(), 6u);
  // The last pixel of the last row shows that the run filled the whole image.
  EXPECT_EQ(image.argb(2, 1), 0xFF404040u);
}

TEST(TgaReader, MissingPacketOrPixelIsAReadError) {
  std::vector<uint8_t> bytes = header(11, 4, 4, 8, 0);
  // After the run of two, the read of the next packet byte meets the end of the file.
  bytes.insert(bytes.end(), {0x81, 0x10});  // two pixels of sixteen
  std::string path = fixturePath("shortrun.tga");
  writeFile(path, bytes);
  RgbaImage image;
  EXPECT_EQ(LoadTGAFile(path.c_str(), &image, nullptr).code(), 2);
  bytes = header(3, 4, 4, 8, 0);
  // Five of the sixteen uncompressed pixels are there, so the sixth read fails.
  bytes.resize(bytes.size() + 5);
  writeFile(path, bytes);
  EXPECT_EQ(LoadTGAFile(path.c_str(), &image, nullptr).code(), 2);
}

TEST(TgaReader, RightToLeftRowsAndBottomFirstRows) {
  // 2x2 grey, stored right to left and bottom first: bytes 1 2 / 3 4.
  std::vector<uint8_t> bytes = header(3, 2, 2, 8, 0x10);
  bytes.insert(bytes.end(), {1, 2, 3, 4});
  std::string path = fixturePath("mirrored.tga");
  writeFile(path, bytes);
  RgbaImage image;
  ASSERT_FALSE(LoadTGAFile(path.c_str(), &image, nullptr));
  // The first stored row, 1 2, is the bottom one, and its first byte belongs to the right column;
  // so 2 is at the left of row 1.
  EXPECT_EQ(image.argb(0, 1) & 0xFF, 2u);
  EXPECT_EQ(image.argb(1, 1) & 0xFF, 1u);
  EXPECT_EQ(image.argb(0, 0) & 0xFF, 4u);
}

TEST(TgaReader, IndexPastTheColourMapIsTransparentBlack) {
  std::vector<uint8_t> bytes = header(1, 2, 1, 8, 0x20);
  bytes[1] = 1;   // colour map present
  bytes[5] = 1;   // one entry
  bytes[7] = 24;  // of 24 bits
  // The map entry is blue 0x10, green 0x20, red 0x30; the pixels 0 and 9 follow, and 9 lies past
  // the single entry.
  bytes.insert(bytes.end(), {0x10, 0x20, 0x30, 0, 9});
  std::string path = fixturePath("index.tga");
  writeFile(path, bytes);
  RgbaImage image;
  ASSERT_FALSE(LoadTGAFile(path.c_str(), &image, nullptr));
  EXPECT_EQ(image.argb(0, 0), 0xFF302010u);
  EXPECT_EQ(image.argb(1, 0), 0u);
}

TEST(TgaReader, UnsupportedTypeAndShortHeader) {
  std::string path = fixturePath("type.tga");
  // The header is complete, so the type alone causes the error.
  writeFile(path, header(32, 2, 2, 8, 0));
  RgbaImage image;
  EXPECT_EQ(LoadTGAFile(path.c_str(), &image, nullptr).code(), 3);
  // Ten bytes are fewer than the 18 of a header, which both entry points report as code 3.
  writeFile(path, std::vector<uint8_t>(10, 0));
  EXPECT_EQ(LoadTGAFile(path.c_str(), &image, nullptr).code(), 3);
  EXPECT_EQ(LoadTGAHeader(path.c_str(), nullptr).code(), 3);
}

}  // namespace
}  // namespace ZUtils
