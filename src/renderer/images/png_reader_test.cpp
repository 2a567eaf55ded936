/*
 * Checks PNG loading and saving against independent tools. Reader fixtures start as a generated
 * pattern, are turned into PNG by ImageMagick's convert, and are then compared with what
 * ImageMagick decodes from the same file. The parameterised suite loads each layout through
 * several kinds of sink and expects identical pixels from them. The separate reader tests pin the
 * error codes for damaged, oversized, foreign and refused input, and the writer tests read saved
 * files back through libpng and ImageMagick. The convert program must be on the machine, because
 * its runs are asserted.
 */
#include <gtest/gtest.h>
#include <png.h>

#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"
#include "renderer/images/test_support/allocation_watch.h"
#include "renderer/images/test_support/fixtures.h"

namespace ZUtils {
namespace {

using namespace testing;

// The cases below fill this by position, so a new or moved field changes the meaning of every
// entry. Header and pixel values are kept apart because they can differ: one-bit grey is 1 bit in
// the header but arrives as 8 bits per pixel.
struct PngCase {
  const char* name;
  // The quoted output path is appended directly, so the text must end in a format prefix such as
  // PNG32: or in a space; otherwise the path would fuse with the last option.
  const char* convertOptions;  // how ImageMagick writes the fixture
  bool alphaSource;
  unsigned headerChannels, headerBits;  // what the header reader reports (0: code 5)
  unsigned fileChannels, fileBits;      // what the pixel reader reports
  bool floats;                          // delivered through setPixelColor
  float tolerance;
};

class PngFixtures : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngFixtures, PixelsMatchImageMagickAndHeaderReportsLayout) {
  const PngCase& c = GetParam();
  // With 23 pixels a row does not end on a byte boundary at one bit per pixel: 23 bits take 3
  // bytes with one bit left over.
  Pattern pattern = makePattern(23, 11);
  std::string source = writePam(std::string(c.name) + ".pam", pattern, c.alphaSource, true);
  std::string path = fixturePath(std::string(c.name) + ".png");
  ASSERT_TRUE(run(std::string("convert '") + source + "' " + c.convertOptions + "'" + path + "'"));

  ImageInfo header;
  ErrorCode headerResult = LoadImageHeader(path.c_str(), &header);
  // The palette cases take this branch. A refused header does not end the test, since the pixel
  // load below must still succeed for them.
  if (c.headerChannels == 0) {
    EXPECT_EQ(headerResult.code(), 5);
  } else {
    ASSERT_FALSE(headerResult) << textOf(headerResult);
    EXPECT_EQ(header.width, 23u);
    EXPECT_EQ(header.height, 11u);
    EXPECT_EQ(header.channels, c.headerChannels);
    EXPECT_EQ(header.bitsPerPixel, c.headerBits);
    // Whole-number division: 48 bits give 6 bytes, while the one-bit grey case gives 0.
    EXPECT_EQ(header.bytesPerPixel, c.headerBits / 8);
  }

  RgbaImage image;
  ImageInfo info;
  ErrorCode result = LoadImageFile(path.c_str(), &image, &info);
  ASSERT_FALSE(result) << textOf(result);
  EXPECT_EQ(info.channels, c.fileChannels);
  EXPECT_EQ(info.bitsPerPixel, c.fileBits);
  // Each pixel must be delivered exactly once, 253 in total, and that holds for the interlaced
  // case too.
  EXPECT_EQ(image.deliveries(), 23u * 11u);
  EXPECT_EQ(image.usedFloat(), c.floats);
  EXPECT_LE(maxDifference(image, magickDecode(path)), c.tolerance);

  // A sink that keeps RGBA rows gets 8-bit colour rows in place, the same pixels.
  InPlaceSink rows(true);
  ImageInfo rowsInfo;
  ASSERT_FALSE(LoadImageFile(path.c_str(), &rows, &rowsInfo));
  EXPECT_EQ(rows.data(), image.data());
  EXPECT_EQ(rowsInfo.channels, info.channels);
  EXPECT_EQ(rowsInfo.bitsPerPixel, info.bitsPerPixel);
  // In place: 8-bit RGB and RGBA; palette rows only where transparency makes them RGBA.
  const std::string name = c.name;
  // The list goes by case name, so a new 8-bit colour case has to be added here. The interlaced
  // case is 32-bit RGBA as well, yet is expected to write no rows in place. The 11 below is the
  // image height.
  bool colour8 = name == "rgba8" || name == "rgb8" || name == "palettealpha";
  EXPECT_EQ(rows.rowsWritten, colour8 ? 11u : 0u);
  // A sink that declines in-place rows must end with the same pixels. The null third argument also
  // checks that the info record is optional.
  InPlaceSink noRows(false);
  ASSERT_FALSE(LoadImageFile(path.c_str(), &noRows, nullptr));
  EXPECT_EQ(noRows.data(), image.data());
}

// Half of one sample step: about 0.00196 for 8 bits, so a sample that is off by one whole step
// (about 0.0039) fails the comparison.
const float k8 = 0.5f / 255.0f, k16 = 0.5f / 65535.0f;

// The name function makes the test names readable. GoogleTest needs them unique and free of
// punctuation, and the same names form the fixture file names, so keep to letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PngFixtures,
    ::testing::Values(
        PngCase{"rgba8", "-depth 8 PNG32:", true, 4, 32, 4, 32, false, k8},
        PngCase{"rgb8", "-depth 8 PNG24:", false, 3, 24, 3, 24, false, k8},
        PngCase{"rgb16", "PNG48:", false, 3, 48, 3, 48, true, k16},
        PngCase{"rgba16", "PNG64:", true, 4, 64, 4, 64, true, k16},
        PngCase{"grey8", "-colorspace Gray -depth 8 -define png:color-type=0 ", false, 1, 8, 1, 8, false, k8},
        PngCase{"greyalpha8", "-colorspace Gray -depth 8 -define png:color-type=4 ", true, 2, 16, 2, 16,
                false, k8},
        PngCase{"grey1", "-colorspace Gray -threshold 50% -define png:bit-depth=1 -define png:color-type=0 ",
                false, 1, 1, 1, 8, false, k8},
        PngCase{"palette", "-colors 16 PNG8:", false, 0, 0, 3, 24, false, k8},
        PngCase{"palettealpha", "-channel A -threshold 50% +channel -colors 16 PNG8:", true, 0, 0, 4, 32,
                false, k8},
        PngCase{"interlaced", "-interlace PNG -depth 8 PNG32:", true, 4, 32, 4, 32, false, k8}),
    [](const auto& info) { return std::string(info.param.name); });

// The size reaches the sink before the data runs out, so one size call is expected along with
// error 2; a second call would mean that the image was started again.
TEST(PngReader, DamagedDataGivesTheReadersErrorOnce) {
  Pattern pattern = makePattern(40, 40);
  std::string source = writePam("damaged.pam", pattern, true, false);
  std::string path = fixturePath("damaged.png");
  ASSERT_TRUE(run("convert '" + source + "' PNG32:'" + path + "'"));
  std::vector<uint8_t> bytes = readFile(path);
  // Ensures that at least 100 bytes remain after halving, which is more than the 33 bytes that the
  // PNG signature and IHDR chunk occupy.
  ASSERT_GT(bytes.size(), 200u);
  // Cut the image data short: the signature still matches, the data does not.
  bytes.resize(bytes.size() / 2);
  writeFile(path, bytes);
  RgbaImage image;
  ErrorCode result = LoadImageFile(path.c_str(), &image, nullptr);
  EXPECT_EQ(result.code(), 2);
  EXPECT_EQ(image.sizeCalls(), 1);
}

// A text chunk after the image claiming 1.4 GB in a file of 341 bytes: libpng would
// allocate the claim before finding the file short.
TEST(PngReader, ChunkClaimingMoreThanTheFileIsRefusedBeforeAllocation) {
  std::string path = std::string(PROSKET_IMAGE_DATA) + "/seeds/png_jpeg_bmp_tga/oversized-text-chunk.png";
  // Declared before the load so that it sees the loader's allocations. The limit checked below is
  // 16 MiB for the largest one, far under the size that the chunk claims.
  AllocationWatch watch;
  RgbaImage image;
  EXPECT_EQ(LoadPNGFile(path.c_str(), &image, nullptr).code(), 3);
  EXPECT_LT(watch.largest(), size_t(1) << 24);
}

TEST(PngReader, WrongSignatureIsAFormatError) {
  std::string path = fixturePath("not-a.png");
  // 64 bytes are more than the 8-byte signature, so the content and not the length causes the
  // failure.
  writeFile(path, std::vector<uint8_t>(64, 'x'));
  RgbaImage image;
  EXPECT_EQ(LoadPNGFile(path.c_str(), &image, nullptr).code(), 3);
}

TEST(PngReader, SinkThatRefusesTheSizeEndsWithCode4BeforeDecoding) {
  Pattern pattern = makePattern(64, 8);
  std::string source = writePam("wide.pam", pattern, false, false);
  std::string path = fixturePath("wide-palette.png");
  ASSERT_TRUE(run("convert '" + source + "' -colors 8 PNG8:'" + path + "'"));
  // The picture is 64 pixels wide against the sink's 32. No delivery may happen, which shows that
  // the refusal comes before pixels are handed over.
  RgbaImage small(32);
  EXPECT_EQ(LoadPNGFile(path.c_str(), &small, nullptr).code(), 4);
  EXPECT_EQ(small.deliveries(), 0u);
}

// Reads a PNG straight through libpng as 8-bit RGBA rows.
std::vector<uint8_t> libpngRgba(const std::string& path, unsigned& width, unsigned& height) {
  // libpng's simplified API expects a zeroed structure with the version set. On failure the
  // function returns an empty vector and leaves width and height alone, so a comparison with real
  // pixels fails.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // The format has to be set before PNG_IMAGE_SIZE, which computes the buffer size from it; libpng
  // then converts whatever the file holds to this layout.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return pixels;
}

TEST(PngWriter, OutputReadsBackByteIdenticalThroughLibpngAndImageMagick) {
  const unsigned width = 19, height = 9;
  Pattern pattern = makePattern(width, height);
  std::vector<uint8_t> rgba(size_t(width) * height * 4);
  // Pattern samples have 16 bits and the upper byte is kept, so 0xABCD becomes 0xAB.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(pattern.rgba[i] >> 8);
  ImageInfo info;
  info.width = width;
  info.height = height;
  info.bitsPerPixel = 32;
  info.channels = 4;
  // Set explicitly because a fresh record has bgrOrder 1, which would make the writer swap red and
  // blue.
  info.bgrOrder = 0;
  std::string path = fixturePath("written.png");
  ASSERT_FALSE(SavePNGFile(path.c_str(), info, rgba.data()));

  unsigned w = 0, h = 0;
  EXPECT_EQ(libpngRgba(path, w, h), rgba);
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);

  std::string raw = fixturePath("written.rgba");
  ASSERT_TRUE(run("convert '" + path + "' -depth 8 RGBA:'" + raw + "'"));
  // A raw RGBA file has no header, so its 19 * 9 * 4 = 684 bytes can be compared directly.
  EXPECT_EQ(readFile(raw), rgba);
}

TEST(PngWriter, BlueFirstPixelsAreSwappedIntoRedGreenBlue) {
  const uint8_t bgra[] = {10, 20, 30, 40, 50, 60, 70, 80};
  ImageInfo info;  // a caller's record: bgrOrder 1
  info.width = 2;
  info.height = 1;
  info.bitsPerPixel = 32;
  info.channels = 4;
  std::string path = fixturePath("bgr.png");
  ASSERT_FALSE(SavePNGFile(path.c_str(), info, bgra));
  unsigned w = 0, h = 0;
  // The first and third byte of each pixel change places and alpha stays last: 10, 20, 30, 40
  // becomes 30, 20, 10, 40.
  std::vector<uint8_t> expected = {30, 20, 10, 40, 70, 60, 50, 80};
  EXPECT_EQ(libpngRgba(path, w, h), expected);
}

TEST(PngWriter, RejectsADepthItsRowsCannotHoldAndAMissingFolder) {
  // 16 bytes hold 2 x 2 pixels at 32 bits. At 64 bits the image would need 32, so the depth must
  // be refused before the pixels are read.
  const uint8_t pixels[16] = {};
  ImageInfo info;
  info.width = 2;
  info.height = 2;
  info.bitsPerPixel = 64;
  info.channels = 4;
  EXPECT_EQ(SavePNGFile(fixturePath("deep.png").c_str(), info, pixels).code(), 6);
  // Back to a valid depth, so that the missing folder is the only reason left to fail.
  info.bitsPerPixel = 32;
  ErrorCode missing = SavePNGFile(fixturePath("no/such/folder.png").c_str(), info, pixels);
  EXPECT_EQ(missing.code(), 1);
  EXPECT_EQ(whereOf(missing), "SavePNGFile");
}

}  // namespace
}  // namespace ZUtils
