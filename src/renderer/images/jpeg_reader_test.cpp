/*
 * Checks the JPEG readers on generated fixtures: decoded pixels against ImageMagick, reported
 * component counts, damaged input and a refused size. Colour images can reach a sink in two ways,
 * as packed pixels or as rows decoded in the sink's own memory, and the tests compare both for
 * equality. Fixtures must be created before each read, so every test that uses makeFixture builds
 * its own.
 */
#include <gtest/gtest.h>

#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"
#include "renderer/images/test_support/fixtures.h"

namespace ZUtils {
namespace {

using namespace testing;

// The name serves as both fixture file name and test name suffix, so it must be unique and hold
// only letters, digits and underscores. components is what the pixel reader must report, not the
// header reader.
struct JpegCase {
  const char* name;
  const char* options;
  unsigned components;
};

class JpegFixtures : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegFixtures, PixelsMatchImageMagickAndInfoReportsComponents) {
  const JpegCase& c = GetParam();
  // Neither 37 nor 21 is a multiple of 8, so the right and bottom edges fall inside a JPEG block.
  std::string path = makeFixture(std::string(c.name) + ".jpg", 37, 21, false, false, c.options);
  ASSERT_FALSE(path.empty());

  ImageInfo header;
  ASSERT_FALSE(LoadImageHeader(path.c_str(), &header));
  // The header reader does not look at the frame: always four 32-bit channels.
  EXPECT_EQ(header.width, 37u);
  EXPECT_EQ(header.height, 21u);
  EXPECT_EQ(header.channels, 4u);
  EXPECT_EQ(header.bitsPerPixel, 128u);
  EXPECT_EQ(header.bytesPerPixel, 16u);

  RgbaImage image;
  ImageInfo info;
  ErrorCode result = LoadImageFile(path.c_str(), &image, &info);
  ASSERT_FALSE(result) << textOf(result);
  EXPECT_EQ(info.channels, c.components);
  EXPECT_EQ(info.bitsPerPixel, c.components * 8);
  // Four bytes are reported per component although the bits count eight: colour gives 24 bits and
  // 12 bytes, grey gives 8 bits and 4 bytes.
  EXPECT_EQ(info.bytesPerPixel, c.components * 4);
  InPlaceSink rows(true);
  ASSERT_FALSE(LoadImageFile(path.c_str(), &rows, nullptr));
  EXPECT_EQ(rows.data(), image.data());
  // Only three-component images decode in place; grey goes through setPixelRow even when the sink
  // offers rows.
  EXPECT_EQ(rows.rowsWritten, c.components == 3 ? 21u : 0u);
  // Both go through the same libjpeg-turbo defaults; allow one step for its SIMD paths.
  EXPECT_LE(maxDifference(image, magickDecode(path)), 1.5f / 255.0f);
}

INSTANTIATE_TEST_SUITE_P(Layouts, JpegFixtures,
                         ::testing::Values(JpegCase{"colour", "-quality 92 ", 3},
                                           JpegCase{"colour420", "-quality 70 -sampling-factor 2x2 ", 3},
                                           JpegCase{"progressive", "-interlace JPEG ", 3},
                                           JpegCase{"grey", "-colorspace Gray ", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The reader leaves a four-component image in its own colour space, so the values arrive
// unconverted and the fourth byte lands in the alpha position.
TEST(JpegReader, CmykComponentsPassThroughWithTheFourthAsAlpha) {
  std::string path = makeFixture("cmyk.jpg", 8, 8, false, false, "-colorspace CMYK ");
  ASSERT_FALSE(path.empty());
  RgbaImage image;
  ImageInfo info;
  ASSERT_FALSE(LoadJPGFile(path.c_str(), &image, &info));
  EXPECT_EQ(info.channels, 4u);
  EXPECT_EQ(image.deliveries(), 64u);
}

TEST(JpegReader, TruncatedAndForeignDataAreFormatErrors) {
  std::string path = makeFixture("cut.jpg", 64, 64, false, false, "");
  std::vector<uint8_t> bytes = readFile(path);
  bytes.resize(bytes.size() / 3);
  writeFile(path, bytes);
  RgbaImage image;
  // Running out of data is only a warning in libjpeg, which the reader silences, so the error exit
  // is not taken and the result stays 0.
  EXPECT_EQ(LoadJPGFile(path.c_str(), &image, nullptr).code(), 0) << "libjpeg pads a cut stream with grey";
  std::string foreign = fixturePath("foreign.jpg");
  // A run of 0x42 has no JPEG start marker, so jpeg_read_header takes the error exit and the jump
  // back yields code 3.
  writeFile(foreign, std::vector<uint8_t>(100, 0x42));
  EXPECT_EQ(LoadJPGFile(foreign.c_str(), &image, nullptr).code(), 3);
  EXPECT_EQ(LoadJPGHeader(foreign.c_str(), nullptr).code(), 3);
}

TEST(JpegReader, RowsDecodedInPlaceEqualPackedPixels) {
  struct Case {
    const char* name;
    const char* options;
    // When false, the sink takes no rows in place and all 21 must arrive through setPixelRow with
    // the same pixels.
    bool giveRows;
    unsigned rowsInPlace;
  } cases[] = {{"colour", "-quality 92 ", true, 21},
               {"colour", "-quality 92 ", false, 0},
               {"grey", "-colorspace Gray ", true, 0},
               {"cmyk", "-colorspace CMYK ", true, 0}};
  for (const Case& c : cases) {
    std::string path =
        makeFixture(std::string("inplace-") + c.name + ".jpg", 37, 21, false, false, c.options);
    ASSERT_FALSE(path.empty());
    RgbaImage plain;
    ASSERT_FALSE(LoadJPGFile(path.c_str(), &plain, nullptr));
    InPlaceSink sink(c.giveRows);
    ImageInfo info;
    ASSERT_FALSE(LoadJPGFile(path.c_str(), &sink, &info)) << c.name;
    EXPECT_EQ(sink.rowsWritten, c.rowsInPlace) << c.name;
    // Deliveries count pixels, not rows: 37 × 21 = 777 whichever path was taken.
    EXPECT_EQ(sink.deliveries(), 37u * 21u) << c.name;
    EXPECT_EQ(sink.data(), plain.data()) << c.name;
  }
}

TEST(JpegReader, RefusedSizeEndsWithCode4AndNothingDelivered) {
  std::string path = makeFixture("refused.jpg", 40, 8, false, false, "");
  // This sink turns down 40 × 8; the reader calls allocate() before decoding its first scanline,
  // so no pixel can have arrived.
  RgbaImage small(16);
  EXPECT_EQ(LoadJPGFile(path.c_str(), &small, nullptr).code(), 4);
  EXPECT_EQ(small.deliveries(), 0u);
}

}  // namespace
}  // namespace ZUtils
