/*
 * Checks the BMP reader from two sides. Fixtures made with ImageMagick options cover the layouts
 * it accepts and are compared with what magickDecode returns, while files patched or built byte by
 * byte cover row order, palettes, short data, a wrong signature and oversized claims. The patching
 * tests change fixed header offsets and write the bytes back before loading them. Failures are
 * told apart by number: 2 for missing data, 3 for a wrong signature, 4 for a refused size and 5
 * for an unsupported layout.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"
#include "renderer/images/test_support/fixtures.h"

namespace ZUtils {
namespace {

using namespace testing;

// One stored layout, with bits as the depth the reader must report. The odd widths force row
// padding: 23 pixels of 24 bits take 69 bytes and are stored as 72, and 33 one-bit pixels spill
// into a second 32-bit word.
struct BmpCase {
  const char* name;
  unsigned width;
  const char* options;
  bool alpha;
  unsigned bits;
  bool headerReadable;  // only uncompressed 24- and 32-bit files have a header
};

class BmpFixtures : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpFixtures, PixelsMatchImageMagick) {
  const BmpCase& c = GetParam();
  std::string path = makeFixture(std::string(c.name) + ".bmp", c.width, 9, c.alpha, false, c.options);
  ASSERT_FALSE(path.empty());
  RgbaImage image;
  ImageInfo info;
  ErrorCode result = LoadImageFile(path.c_str(), &image, &info);
  ASSERT_FALSE(result) << textOf(result);
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, 9u);
  EXPECT_EQ(info.bitsPerPixel, c.bits);
  // Integer division, so the 4-bit and 1-bit layouts are expected to report 0 channels and the
  // 8-bit ones 1.
  EXPECT_EQ(info.channels, c.bits / 8);
  // Row padding must not reach the sink: 23 by 9 gives 207 deliveries.
  EXPECT_EQ(image.deliveries(), uint64_t(c.width) * 9);
  // Palette files are opaque whatever their reserved bytes hold.
  EXPECT_LE(maxDifference(image, magickDecode(path)), 0.5f / 255.0f);

  // The header reader accepts fewer layouts than the full load, so a palette file that has just
  // decoded must still fail here with 5.
  ImageInfo header;
  ErrorCode headerResult = LoadBMPHeader(path.c_str(), &header);
  if (c.headerReadable) {
    ASSERT_FALSE(headerResult);
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.bitsPerPixel, c.bits);
  } else {
    EXPECT_EQ(headerResult.code(), 5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BmpFixtures,
    ::testing::Values(BmpCase{"rgb24", 23, "BMP3:", false, 24, true},
                      BmpCase{"rgba32", 23, "-define bmp3:alpha=true BMP3:", true, 32, true},
                      BmpCase{"v5rgb24", 23, "-alpha off BMP:", false, 24, true},
                      BmpCase{"palette8", 23, "-compress None -type Palette BMP3:", false, 8, false},
                      BmpCase{"v5palette8", 23, "-compress None -type Palette BMP:", false, 8, false},
                      BmpCase{"palette4", 23, "-compress None -type Palette -colors 16 BMP3:", false, 4,
                              false},
                      BmpCase{"bilevel33", 33, "-type bilevel BMP3:", false, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Stores v lowest byte first, the byte order of BMP headers. The vector must already hold at + 4
// bytes.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

TEST(BmpReader, NegativeHeightIsDeliveredTopRowFirst) {
  std::string path = makeFixture("bottomup.bmp", 7, 5, false, false, "BMP3:");
  std::vector<uint8_t> bytes = readFile(path);
  RgbaImage bottomUp;
  ASSERT_FALSE(LoadBMPFile(path.c_str(), &bottomUp, nullptr));
  // Same rows stored the other way round, announced with a negative height.
  uint32_t offset = bytes[10] | bytes[11] << 8;
  // Rows are padded to 4 bytes: 7 pixels need 168 bits, which round up to 6 words, so 24 bytes
  // with 3 of padding.
  size_t stride = ((24 * 7 + 31) / 32) * 4;
  std::vector<uint8_t> flipped = bytes;
  for (int r = 0; r < 5; ++r)
    std::copy_n(bytes.begin() + offset + stride * r, stride, flipped.begin() + offset + stride * (4 - r));
  // The height lies at offset 22 and is read as signed, so this says -5 while info must still
  // report 5.
  put32(flipped, 22, uint32_t(-5));
  std::string topDown = fixturePath("topdown.bmp");
  writeFile(topDown, flipped);
  RgbaImage image;
  ImageInfo info;
  ASSERT_FALSE(LoadBMPFile(topDown.c_str(), &image, &info));
  EXPECT_EQ(info.height, 5u);
  EXPECT_EQ(image.data(), bottomUp.data());
}

TEST(BmpReader, SixteenBitAndCompressedFilesAreNotSupported) {
  std::string path = makeFixture("sixteen.bmp", 4, 4, false, false, "BMP3:");
  std::vector<uint8_t> bytes = readFile(path);
  // Offset 28 is the low byte of the bit count. Nothing else changes, so the depth alone causes
  // the refusal.
  bytes[28] = 16;
  writeFile(path, bytes);
  RgbaImage image;
  EXPECT_EQ(LoadBMPFile(path.c_str(), &image, nullptr).code(), 5);
  EXPECT_EQ(LoadBMPHeader(path.c_str(), nullptr).code(), 5);
  // The palette cases above pass -compress None; without it this fixture is run-length coded.
  std::string rle = makeFixture("rle8.bmp", 16, 4, false, false, "-type Palette BMP3:");
  EXPECT_EQ(LoadBMPFile(rle.c_str(), &image, nullptr).code(), 5);
}

// An 8-bit bitmap of one row with a table of `entries` colours (entry i is grey i,
// reserved byte 0) that announces `claimed` colours.
std::vector<uint8_t> paletteBmp(const std::vector<uint8_t>& indices, unsigned entries, uint32_t claimed) {
  // Rounds the row up to 4 bytes, so 2 indices occupy 4 bytes and so do 4.
  uint32_t stride = (uint32_t(indices.size()) + 3) / 4 * 4;
  // The file header takes 14 bytes and the info header 40. The table follows at 4 bytes an entry,
  // so 2 entries put the pixels at 62.
  uint32_t offset = 54 + entries * 4;
  std::vector<uint8_t> b(offset + stride, 0);
  b[0] = 'B', b[1] = 'M';
  put32(b, 10, offset);
  put32(b, 14, 40);
  put32(b, 18, uint32_t(indices.size()));
  put32(b, 22, 1);
  b[26] = 1, b[28] = 8;
  put32(b, 46, claimed);
  for (unsigned i = 0; i < entries; ++i) b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = uint8_t(i);
  std::copy(indices.begin(), indices.end(), b.begin() + offset);
  return b;
}

TEST(BmpReader, PaletteEntriesAreOpaqueAndIndicesPastThemAreOpaqueBlack) {
  std::string path = fixturePath("indices.bmp");
  // Indices 201 and 255 lie past the 2 entries. Index 0 is inside the table and comes out black
  // because entry 0 is grey 0.
  writeFile(path, paletteBmp({1, 201, 255, 0}, 2, 2));
  RgbaImage image;
  ASSERT_FALSE(LoadBMPFile(path.c_str(), &image, nullptr));
  EXPECT_EQ(image.argb(0, 0), 0xFF010101u);
  EXPECT_EQ(image.argb(1, 0), 0xFF000000u);
  EXPECT_EQ(image.argb(2, 0), 0xFF000000u);
  EXPECT_EQ(image.argb(3, 0), 0xFF000000u);
}

TEST(BmpReader, TableClaimingMoreThan256ColoursReadsTheFirst256) {
  std::string path = fixturePath("manycolours.bmp");
  // The table really holds 256 entries, so the pixels start at 54 + 1024 = 1078 whatever the claim
  // says. Index 255 must find the last entry, which is white.
  writeFile(path, paletteBmp({7, 255}, 256, 100000));
  RgbaImage image;
  ASSERT_FALSE(LoadBMPFile(path.c_str(), &image, nullptr));
  EXPECT_EQ(image.argb(0, 0), 0xFF070707u);
  EXPECT_EQ(image.argb(1, 0), 0xFFFFFFFFu);
}

TEST(BmpReader, ShortFilesAndWrongSignature) {
  std::string path = makeFixture("short.bmp", 16, 16, false, false, "BMP3:");
  std::vector<uint8_t> bytes = readFile(path);
  // 30 bytes end inside the headers. The second cut keeps the headers and loses the last 20 bytes
  // of the pixels.
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 30);
  writeFile(path, cut);
  RgbaImage image;
  EXPECT_EQ(LoadBMPFile(path.c_str(), &image, nullptr).code(), 2);
  cut.assign(bytes.begin(), bytes.end() - 20);
  writeFile(path, cut);
  EXPECT_EQ(LoadBMPFile(path.c_str(), &image, nullptr).code(), 2);
  // The full length is back, so the signature is the one thing wrong and 3 cannot stem from a
  // short read.
  bytes[0] = 'X';
  writeFile(path, bytes);
  EXPECT_EQ(LoadBMPFile(path.c_str(), &image, nullptr).code(), 3);
}

TEST(BmpReader, HugeClaimedSizeIsRefusedByTheSinkBeforeAnyRowIsRead) {
  std::string path = makeFixture("huge.bmp", 4, 4, false, false, "BMP3:");
  std::vector<uint8_t> bytes = readFile(path);
  // The largest positive signed value, so the height does not count as negative. Expecting 4
  // rather than 2 shows that the size is refused before the missing rows are noticed.
  put32(bytes, 18, 0x7FFFFFFF);
  put32(bytes, 22, 0x7FFFFFFF);
  writeFile(path, bytes);
  RgbaImage image;
  EXPECT_EQ(LoadBMPFile(path.c_str(), &image, nullptr).code(), 4);
}

}  // namespace
}  // namespace ZUtils
