/*
 * Checks the TIFF reader against files from three sources: converted fixtures, small files written
 * through libtiff, and byte streams built tag by tag for layouts a normal writer would not
 * produce. Each test puts a file at a fixture path, loads it through the general entry points or
 * the TIFF ones, then compares pixels, reported layout or error code. Converted fixtures are
 * judged against a separate decode within a tolerance, while handwritten samples have their
 * results worked out in the test. Forged files go to a counting sink, which checks how pixels are
 * delivered rather than their colours.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>

#include "renderer/images/counting_sink.h"
#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"
#include "renderer/images/test_support/allocation_watch.h"
#include "renderer/images/test_support/fixtures.h"
#include "renderer/images/test_support/tiff_builder.h"

namespace ZUtils {
namespace {

using namespace testing;

// One row of the layout table. The name becomes the file name and the test suffix, so it must be
// unique and hold only characters gtest accepts in a test name. The options, alpha and sixteen
// shape the fixture; the remaining fields are what the reader must report or achieve.
struct TiffCase {
  const char* name;
  const char* options;
  bool alpha, sixteen;
  // These describe the samples as stored, not the RGBA result: a palette file counts as 1 channel
  // of 8 bits. In this table sampleType is 0 for unsigned integers and 2 for floating point; the
  // signed test below expects 1.
  unsigned channels, bits, sampleType;
  float tolerance;
};

class TiffFixtures : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffFixtures, PixelsMatchImageMagickAndHeaderReportsLayout) {
  const TiffCase& c = GetParam();
  // The odd size leaves remainders in every layout: a 1-bit row of 29 pixels ends 5 bits into its
  // fourth byte, 16 x 16 tiles overhang the right and bottom edges, and strips of 3 rows leave a
  // last strip of 1 row.
  std::string path = makeFixture(std::string(c.name) + ".tif", 29, 13, c.alpha, c.sixteen, c.options);
  ASSERT_FALSE(path.empty());
  ImageInfo header;
  // An ErrorCode tests true when it holds an error, so ASSERT_FALSE here means the call succeeded.
  ASSERT_FALSE(LoadImageHeader(path.c_str(), &header));
  EXPECT_EQ(header.width, 29u);
  EXPECT_EQ(header.height, 13u);
  EXPECT_EQ(header.channels, c.channels);
  EXPECT_EQ(header.bitsPerPixel, c.bits * c.channels);
  // Integer division, so the expectation rounds down: four 16-bit channels give 8 bytes, but a
  // bilevel pixel gives 1 / 8 = 0. Code that sizes a buffer from this field has to allow for that
  // zero.
  EXPECT_EQ(header.bytesPerPixel, c.bits * c.channels / 8);
  EXPECT_EQ(header.sampleType, c.sampleType);
  RgbaImage image;
  ImageInfo info;
  ErrorCode result = LoadImageFile(path.c_str(), &image, &info);
  ASSERT_FALSE(result) << textOf(result);
  // Counts pixels handed over, 377 in total, so a tile overhang that is delivered or a strip that
  // is skipped shows up even if the colours match.
  EXPECT_EQ(image.deliveries(), 29u * 13u);
  // The reference is turned upright by -auto-orient, so the BottomLeft, BottomRight and TopRight
  // rows pass only if the reader applies the orientation itself.
  EXPECT_LE(maxDifference(image, magickDecode(path, "-auto-orient")), c.tolerance);
}

// k8 is half an 8-bit step, so rounding to the nearest 8-bit value must agree; k16 is one whole
// 16-bit step. The half row in the table has a wider 0.001, because half floats just below 1 are
// already 1/2048, about 0.0005, apart.
const float k8 = 0.5f / 255.0f, k16 = 1.0f / 65535.0f;

INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffFixtures,
    ::testing::Values(
        TiffCase{"rgb8", "-alpha off -depth 8 -compress None ", false, false, 3, 8, 0, k8},
        TiffCase{"rgba8lzw", "-depth 8 -compress LZW ", true, false, 4, 8, 0, k8},
        TiffCase{"rgb16zip", "-alpha off -depth 16 -compress Zip ", false, true, 3, 16, 0, k16},
        TiffCase{"rgba16", "-depth 16 ", true, true, 4, 16, 0, k16},
        TiffCase{"grey8", "-colorspace Gray -depth 8 ", false, false, 1, 8, 0, k8},
        TiffCase{"grey16", "-colorspace Gray -depth 16 ", false, true, 1, 16, 0, k16},
        TiffCase{"float32", "-alpha off -depth 32 -define quantum:format=floating-point -compress Zip ",
                 false, true, 3, 32, 2, k16},
        TiffCase{"half", "-alpha off -depth 16 -define quantum:format=floating-point -compress Zip ", false,
                 true, 3, 16, 2, 0.001f},
        TiffCase{"palette", "-alpha off -type Palette ", false, false, 1, 8, 0, k16},
        TiffCase{"bilevelwhite",
                 "-colorspace Gray -threshold 50% -depth 1 -define quantum:polarity=min-is-white ", false,
                 false, 1, 1, 0, k8},
        TiffCase{"bilevelblack", "-colorspace Gray -threshold 50% -depth 1 ", false, false, 1, 1, 0, k8},
        TiffCase{"tiled", "-depth 8 -define tiff:tile-geometry=16x16 ", true, false, 4, 8, 0, k8},
        TiffCase{"planar", "-alpha off -depth 8 -interlace plane ", false, false, 3, 8, 0, k8},
        TiffCase{"planartiled", "-depth 16 -interlace plane -define tiff:tile-geometry=16x16 ", true, true, 4,
                 16, 0, k16},
        TiffCase{"bottomleft", "-alpha off -depth 8 -orient BottomLeft ", false, false, 3, 8, 0, k8},
        TiffCase{"bottomright", "-alpha off -depth 8 -orient BottomRight ", false, false, 3, 8, 0, k8},
        TiffCase{"topright", "-alpha off -depth 8 -orient TopRight ", false, false, 3, 8, 0, k8},
        TiffCase{"strips3", "-alpha off -depth 8 -define tiff:rows-per-strip=3 ", false, false, 3, 8, 0, k8}),
    [](const auto& info) { return std::string(info.param.name); });

// libtiff's RGBA reader serves grey with alpha; its 8-bit premultiplied colours come
// back within a step of the colour over the pixel's alpha.
TEST(TiffReader, GreyWithAlphaTakesTheFallbackAndKeepsItsAlpha) {
  std::string path = makeFixture("greyalpha.tif", 29, 13, true, false, "-colorspace Gray -depth 8 ");
  RgbaImage image;
  ImageInfo info;
  ASSERT_FALSE(LoadImageFile(path.c_str(), &image, &info));
  EXPECT_EQ(info.channels, 2u);
  Reference reference = magickDecode(path);
  // Stops the test before the loops index a reference of another size.
  ASSERT_EQ(reference.width, 29u);
  for (unsigned y = 0; y < 13; ++y)
    for (unsigned x = 0; x < 29; ++x) {
      float a = reference.at(x, y, 3);
      ASSERT_NEAR(image.pixel(x, y)[3], a, 0.5f / 255.0f);
      // Where alpha is 0 the colour cannot be recovered from premultiplied data, so only alpha is
      // compared there.
      if (a > 0.0f) {
        // Dividing by alpha magnifies rounding: at alpha 10/255 one premultiplied step becomes
        // 25.5 colour steps. Multiplying both sides by alpha again brings the error back to about
        // one step, which the 1.5 step limit covers.
        ASSERT_NEAR(image.pixel(x, y)[0] * a, reference.at(x, y, 0) * a, 1.5f / 255.0f);
      }
    }
}

TEST(TiffReader, CmykTakesTheFallback) {
  std::string path = makeFixture("cmyk.tif", 9, 5, false, false, "-colorspace CMYK -depth 8 ");
  RgbaImage image;
  ImageInfo info;
  ASSERT_FALSE(LoadImageFile(path.c_str(), &image, &info));
  // The count is of stored samples: four inks here, with no alpha among them.
  EXPECT_EQ(info.channels, 4u);
  EXPECT_LE(maxDifference(image, magickDecode(path)), 2.0f / 255.0f);
}

// Writes a one-strip TIFF with the given tags and sample bytes.
std::string writeTiff(const char* name, uint32_t width, uint32_t height, uint16_t samples, uint16_t bits,
                      uint16_t format, uint16_t photometric, uint16_t orientation, const void* data,
                      size_t bytes, const char* description = nullptr) {
  // The byte count must match width, height, samples and bits, since the whole image goes out as
  // one strip. An existing file of the same name is overwritten.
  std::string path = fixturePath(name);
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
  // Making the strip as tall as the image is what lets the single write to strip 0 hold every row.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  if (description) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description);
  TIFFWriteEncodedStrip(tif, 0, const_cast<void*>(data), tmsize_t(bytes));
  // Closing writes out the directory, so it must happen before the path is given to a reader.
  TIFFClose(tif);
  return path;
}

TEST(TiffReader, SignedSamplesSpanMinusOneToOne) {
  // The scale is 1/32767 with a clamp at -1. Unclamped, -32768 would give about -1.00003, which is
  // too far from -1 for EXPECT_FLOAT_EQ to accept.
  const int16_t samples[4] = {-32768, -32767, 0, 32767};
  std::string path =
      writeTiff("signed.tif", 4, 1, 1, 16, SAMPLEFORMAT_INT, PHOTOMETRIC_MINISBLACK, 1, samples, 8);
  RgbaImage image;
  ImageInfo info;
  ASSERT_FALSE(LoadTIFFile(path.c_str(), &image, &info));
  EXPECT_EQ(info.sampleType, 1u);
  EXPECT_FLOAT_EQ(image.pixel(0, 0)[0], -1.0f);
  EXPECT_FLOAT_EQ(image.pixel(1, 0)[0], -1.0f);
  EXPECT_FLOAT_EQ(image.pixel(2, 0)[0], 0.0f);
  EXPECT_FLOAT_EQ(image.pixel(3, 0)[0], 1.0f);
}

TEST(TiffReader, TransposingOrientationsOnlyMirror) {
  const uint8_t grey[6] = {1, 2, 3, 4, 5, 6};  // 3 x 2
  struct Case {
    uint16_t orientation;
    uint8_t topLeft;
  } cases[] = {{1, 1}, {2, 3}, {3, 6}, {4, 4}, {5, 1}, {6, 3}, {7, 6}, {8, 4}, {9, 1}};
  // Orientations 5 to 8 are expected to act like 1 to 4, without swapping rows and columns. With
  // rows 1 2 3 and 4 5 6, a left-right mirror puts 3 at the top left, a half turn 6, and a
  // top-bottom flip 4. The 9 lies outside the standard's range and must leave the picture
  // unturned.
  for (const Case& c : cases) {
    std::string path = writeTiff("orient.tif", 3, 2, 1, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK,
                                 c.orientation, grey, 6);
    RgbaImage image;
    ASSERT_FALSE(LoadTIFFile(path.c_str(), &image, nullptr)) << c.orientation;
    // A real transpose would make the width 2.
    EXPECT_EQ(image.width(), 3u);
    EXPECT_EQ(image.argb(0, 0) & 0xFF, c.topLeft) << c.orientation;
  }
}

TEST(TiffReader, HalfFloatsArriveExactly) {
  // The middle value has exponent bits 13 and fraction 341, so it is (1 + 341/1024) / 4. Every
  // half fits a float exactly, which is why the checks below use plain equality.
  const uint16_t halves[3] = {0x3C00, 0x3555, 0xC000};  // 1, 0.333251953125, -2
  std::string path = writeTiff("half.tif", 1, 1, 3, 16, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_RGB, 1, halves, 6);
  RgbaImage image;
  ASSERT_FALSE(LoadTIFFile(path.c_str(), &image, nullptr));
  EXPECT_EQ(image.pixel(0, 0)[0], 1.0f);
  EXPECT_EQ(image.pixel(0, 0)[1], 0.333251953125f);
  // Floating-point samples are not clamped to the 0 to 1 range.
  EXPECT_EQ(image.pixel(0, 0)[2], -2.0f);
  // With no alpha sample in the file, the pixel comes out opaque.
  EXPECT_EQ(image.pixel(0, 0)[3], 1.0f);
}

TEST(TiffReader, HashComesFromTheLastMarkerOfTheDescription) {
  const uint8_t grey[1] = {0};
  std::string path = writeTiff("hash.tif", 1, 1, 1, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, 1, grey, 1,
                               "made SHA-1=first then SHA-1=0123456789abcdef0123456789abcdef0123456789");
  char out[64] = {};
  ASSERT_EQ(readTIFFFileHash(path.c_str(), out, sizeof out), 1);
  // These are the first 39 of the 42 characters after the last marker; a search that stopped at
  // the earlier marker would return text starting with "first".
  EXPECT_STREQ(out, "0123456789abcdef0123456789abcdef0123456");
  // A capacity of 40 is refused with 0, so callers must offer more than that.
  EXPECT_EQ(readTIFFFileHash(path.c_str(), out, 40), 0);
}

TEST(TiffReader, MissingFileAndDamagedStrip) {
  RgbaImage image;
  ErrorCode missing = LoadTIFFile(fixturePath("absent.tif").c_str(), &image, nullptr);
  EXPECT_EQ(missing.code(), 1);
  EXPECT_EQ(whereOf(missing), "LoadTIFFile");

  // A regular file libtiff cannot parse is not retried as if it were locked, and it is
  // one that cannot be read (code 2): an empty one, and one cut before its directory.
  std::string empty = fixturePath("empty.tif");
  writeFile(empty, {});
  EXPECT_EQ(LoadTIFFile(empty.c_str(), &image, nullptr).code(), 2);
  std::string whole = makeFixture("whole.tif", 32, 32, false, false, "-alpha off -depth 8 -compress None ");
  std::vector<uint8_t> head = readFile(whole);
  ASSERT_GT(head.size(), 2000u);
  // The size check above makes sure this really shortens the file.
  head.resize(500);
  std::string truncated = fixturePath("truncated.tif");
  writeFile(truncated, head);
  EXPECT_EQ(LoadTIFFile(truncated.c_str(), &image, nullptr).code(), 2);
  ImageInfo info;
  EXPECT_EQ(LoadTIFHeader(truncated.c_str(), &info).code(), 2);
  // A folder is not a file: it cannot be opened.
  EXPECT_EQ(LoadTIFFile(fixturePath("").c_str(), &image, nullptr).code(), 1);

  std::string path = makeFixture("cut.tif", 64, 64, false, false, "-alpha off -depth 8 -compress None ");
  std::vector<uint8_t> bytes = readFile(path);
  // The strip offsets stay, the pixel data behind them is gone.
  ASSERT_GT(bytes.size(), 4000u);
  // Keeps the first 2000 and last 400 bytes. The pixels alone took 64 * 64 * 3 = 12288 bytes, so
  // most of them are lost; the test asks only for some error, not a particular code.
  std::vector<uint8_t> cut;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (i < 2000 || i >= bytes.size() - 400) cut.push_back(bytes[i]);
  writeFile(path, cut);
  ErrorCode result = LoadTIFFile(path.c_str(), &image, nullptr);
  EXPECT_NE(result.code(), 0);
}

// Forged layouts, each read into a counting sink: a reader that wrote past its
// buffers or the image shows as a fault (and under ASan as a crash).
TEST(TiffReader, ForgedLayoutsFailCleanly) {
  // 1 x 7, 8-bit RGB by Photometric but one sample a pixel, one 7-byte strip: the RGB
  // conversion needs three samples, so the reader leaves it to libtiff, which refuses.
  std::vector<uint8_t> oneSample = buildTiff({{256, 3, {1}},
                                              {257, 3, {7}},
                                              {258, 3, {8}},
                                              {259, 3, {1}},
                                              {262, 3, {2}},
                                              {273, 4, {0}},
                                              {277, 3, {1}},
                                              {278, 3, {7}},
                                              {279, 4, {7}}},
                                             {1, 2, 3, 4, 5, 6, 7});
  // 16 x 16 grey with 65536 x 65536 tiles and one tile of 256 bytes: the tile cannot
  // be in so small a file, so no 4 GiB buffer is made for it.
  std::vector<uint8_t> hugeTile = buildTiff({{256, 3, {16}},
                                             {257, 3, {16}},
                                             {258, 3, {8}},
                                             {259, 3, {1}},
                                             {262, 3, {1}},
                                             {277, 3, {1}},
                                             {322, 4, {65536}},
                                             {323, 4, {65536}},
                                             {324, 4, {0}},
                                             {325, 4, {256}}},
                                            std::vector<uint8_t>(256, 0x80));
  // Keeps the premise true: the file must stay tiny next to the tile size it claims.
  EXPECT_LT(hugeTile.size(), 400u);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int code;
  } cases[] = {{"rgb-one-sample.tif", oneSample, 5}, {"huge-tile.tif", hugeTile, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = fixturePath(c.name);
    writeFile(path, c.bytes);
    CountingSink sink;
    // Set up before the load so that the reader's allocations are seen. The 1 MiB limit below is
    // far under the 4 GiB the forged tile asks for.
    AllocationWatch watch;
    EXPECT_EQ(LoadImageFile(path.c_str(), &sink, nullptr).code(), c.code);
    EXPECT_EQ(sink.fault(), "");
    EXPECT_LT(watch.largest(), size_t(1) << 20);
  }
}

// A tile taller than the image: only its rows inside the image are decoded, and
// every pixel arrives once.
TEST(TiffReader, TilesTallerThanTheImageDeliverEveryPixelOnce) {
  std::vector<uint8_t> tile(size_t(32) * 48);
  // Values repeat only every 251 bytes, and the visible part ends at offset 4 * 32 + 19 = 147, so
  // each visible pixel has its own value and a misplaced one cannot pass for another.
  for (size_t i = 0; i < tile.size(); ++i) tile[i] = uint8_t(i % 251);
  std::vector<uint8_t> bytes = buildTiff({{256, 3, {20}},
                                          {257, 3, {5}},
                                          {258, 3, {8}},
                                          {259, 3, {1}},
                                          {262, 3, {1}},
                                          {277, 3, {1}},
                                          {322, 4, {32}},
                                          {323, 4, {48}},
                                          {324, 4, {0}},
                                          {325, 4, {uint32_t(tile.size())}}},
                                         tile);
  std::string path = fixturePath("tall-tile.tif");
  writeFile(path, bytes);
  CountingSink counted;
  ASSERT_FALSE(LoadImageFile(path.c_str(), &counted, nullptr));
  EXPECT_EQ(counted.fault(), "");
  EXPECT_TRUE(counted.complete());
  EXPECT_EQ(counted.deliveries(), 20u * 5u);
  RgbaImage image;
  ASSERT_FALSE(LoadImageFile(path.c_str(), &image, nullptr));
  // Rows in the tile are 32 bytes apart, not the image's 20, so pixel (3, 2) is byte 67, or 0x43,
  // and the result is 0xFF434343. Stepping by the image width would give 43 instead.
  EXPECT_EQ(image.argb(3, 2), 0xFF000000u | 0x010101u * ((2 * 32 + 3) % 251));
}

}  // namespace
}  // namespace ZUtils
