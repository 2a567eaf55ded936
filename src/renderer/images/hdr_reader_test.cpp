/*
 * Checks the Radiance reader against an ImageMagick decode and against small files built byte by
 * byte, whose expected floats and error codes follow from those bytes. The built cases join header
 * text and pixel bytes, write them to a fixture path, then load them into an RgbaImage or read the
 * header alone. Between them they cover flat and run-length scanlines, the size line, broken input
 * and the error chain of a file that cannot be opened.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <string>

#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"
#include "renderer/images/test_support/fixtures.h"

namespace ZUtils {
namespace {

using namespace testing;

// A width of 37 is above the 8 pixels that run-length scanlines need.
TEST(HdrReader, RunLengthFileMatchesImageMagick) {
  std::string path = makeFixture("magick.hdr", 37, 9, false, true, "");
  ASSERT_FALSE(path.empty());
  ImageInfo header;
  ASSERT_FALSE(LoadImageHeader(path.c_str(), &header));
  EXPECT_EQ(header.width, 37u);
  EXPECT_EQ(header.height, 9u);
  EXPECT_EQ(header.channels, 4u);
  EXPECT_EQ(header.bitsPerPixel, 32u);
  EXPECT_EQ(header.bytesPerPixel, 16u);
  RgbaImage image;
  ErrorCode result = LoadImageFile(path.c_str(), &image, nullptr);
  ASSERT_FALSE(result) << textOf(result);
  EXPECT_TRUE(image.usedFloat());
  // ImageMagick notes the file as linear; read as it stands, the values are the file's.
  EXPECT_LE(maxDifference(image, magickDecode(path, "-set colorspace sRGB")), 1.0f / 65535.0f);
}

// Puts nothing between the two parts, so header must bring its own blank line and size line.
std::vector<uint8_t> hdr(const std::string& header, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b(header.begin(), header.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(HdrReader, ResolutionLineGivesRowsFirstWhateverTheAxisOrder) {
  for (const char* line : {"-Y 2 +X 3\n", "+X 2 -Y 3\n"}) {
    std::string path = fixturePath("axes.hdr");
    writeFile(path,
              hdr(std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n") + line, std::vector<uint8_t>(24, 0)));
    ImageInfo info;
    ASSERT_FALSE(LoadHDRHeader(path.c_str(), &info)) << line;
    EXPECT_EQ(info.width, 3u) << line;
    EXPECT_EQ(info.height, 2u) << line;
  }
}

TEST(HdrReader, PixelValuesAndFlatFiles) {
  // Four pixels wide: always flat, however the bytes look.
  std::vector<uint8_t> data = {2, 2, 0, 4, 128, 64, 32, 136, 255, 0, 0, 129, 9, 9, 9, 0};
  std::string path = fixturePath("flat.hdr");
  writeFile(path, hdr("#?RGBE\nGAMMA=2.2\nEXPOSURE=0.5\n\n-Y 1 +X 4\n", data));
  RgbaImage image;
  ASSERT_FALSE(LoadHDRFile(path.c_str(), &image, nullptr));
  // Exponent 136 scales by 1 and 129 by 1/128, while exponent 0 gives black with alpha still 1.
  // The GAMMA and EXPOSURE lines leave the values as stored.
  EXPECT_FLOAT_EQ(image.pixel(1, 0)[0], 128.0f);
  EXPECT_FLOAT_EQ(image.pixel(1, 0)[1], 64.0f);
  EXPECT_FLOAT_EQ(image.pixel(1, 0)[2], 32.0f);
  EXPECT_FLOAT_EQ(image.pixel(2, 0)[0], 255.0f / 128.0f);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(image.pixel(3, 0)[k], 0.0f);
  EXPECT_EQ(image.pixel(3, 0)[3], 1.0f);
}

TEST(HdrReader, RunLengthScanlineWidthMustMatch) {
  const unsigned width = 768;
  std::vector<uint8_t> line = {2, 2, 3, 0};
  for (int component = 0; component < 4; ++component) {
    // A count byte ends at 255, so 127 is the longest run: each component takes six runs of 127
    // and one of 6.
    for (unsigned left = width; left > 0;) {
      unsigned run = std::min(left, 127u);
      line.push_back(uint8_t(128 + run));
      line.push_back(uint8_t(component == 3 ? 128 : 10 * (component + 1)));
      left -= run;
    }
  }
  std::string path = fixturePath("rle.hdr");
  writeFile(path, hdr("#?RADIANCE\n\n-Y 1 +X 768\n", line));
  RgbaImage image;
  ASSERT_FALSE(LoadHDRFile(path.c_str(), &image, nullptr));
  // Exponent 128 scales by 1/256, so the stored 10 and 30 come back as fractions of 256.
  EXPECT_FLOAT_EQ(image.pixel(767, 0)[0], 10.0f / 256.0f);
  EXPECT_FLOAT_EQ(image.pixel(0, 0)[2], 30.0f / 256.0f);
  // The marker now says 3 * 256 + 1 = 769, one more than the size line.
  line[3] = 1;
  writeFile(path, hdr("#?RADIANCE\n\n-Y 1 +X 768\n", line));
  EXPECT_EQ(LoadHDRFile(path.c_str(), &image, nullptr).code(), 2);
  // A run longer than what is left of the component is bad data, not an overrun.
  writeFile(path, hdr("#?RADIANCE\n\n-Y 1 +X 8\n", {2, 2, 0, 8, 128 + 9, 5}));
  EXPECT_EQ(LoadHDRFile(path.c_str(), &image, nullptr).code(), 2);
}

TEST(HdrReader, FileThatStartsFlatIsReadFlatToTheEnd) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 16; ++i) data.insert(data.end(), {uint8_t(i), 0, 0, 136});
  std::string path = fixturePath("startsflat.hdr");
  writeFile(path, hdr("#?RADIANCE\n\n-Y 2 +X 8\n", data));
  RgbaImage image;
  ASSERT_FALSE(LoadHDRFile(path.c_str(), &image, nullptr));
  EXPECT_EQ(image.pixel(0, 0)[0], 0.0f);
  EXPECT_EQ(image.pixel(7, 1)[0], 15.0f);
  // One for the pixel taken from the marker check, seven for the rest of that row and eight for
  // the second: none is lost or sent twice.
  EXPECT_EQ(image.deliveries(), 16u);
}

TEST(HdrReader, MalformedHeadersAndTruncatedData) {
  struct Case {
    const char* name;
    std::string text;
    // A bad header is 3 from the loader but 2 from the header reader. The CRLF blank line is held
    // as a CR, which does not end the header, so the size line is passed over and the file runs
    // out. The short-data case has 4 of its 16 pixel bytes, so its header alone still passes.
    int fileCode, headerCode;
  } cases[] = {
      {"no-blank-line", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", 3, 2},
      {"crlf-blank-line", "#?RADIANCE\r\n\r\n-Y 1 +X 1\r\n", 3, 2},
      {"no-size", "#?RADIANCE\n\nnonsense\n", 3, 2},
      {"negative-size", "#?RADIANCE\n\n-Y -1 +X 1\n", 3, 2},
      {"short-data", std::string("#?RADIANCE\n\n-Y 2 +X 2\n") + "abcd", 2, 0},
  };
  for (const Case& c : cases) {
    std::string path = fixturePath(std::string(c.name) + ".hdr");
    writeFile(path, hdr(c.text, {}));
    RgbaImage image;
    EXPECT_EQ(LoadHDRFile(path.c_str(), &image, nullptr).code(), c.fileCode) << c.name;
    EXPECT_EQ(LoadHDRHeader(path.c_str(), nullptr).code(), c.headerCode) << c.name;
  }
  // The null sink is not touched, because opening fails first.
  ErrorCode missing = LoadHDRFile(fixturePath("absent.hdr").c_str(), nullptr, nullptr);
  EXPECT_EQ(missing.code(), 1);
  EXPECT_EQ(whereOf(missing), "LoadHDRFile");
  EXPECT_EQ(messageOf(missing).rfind("Failed to open file ", 0), 0u);
  // Behind it, the file stream's own record with the system's error number.
  ASSERT_NE(missing.record()->cause, nullptr);
  EXPECT_STREQ(missing.record()->cause->where, "PFileStream::Open");
  EXPECT_EQ(ErrorCode::codeAt(missing, 1), ENOENT);
}

}  // namespace
}  // namespace ZUtils
