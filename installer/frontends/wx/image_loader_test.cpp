// The picture decoders against references made without libpng and libjpeg: PNG
// files written by a Python script with zlib and struct, and ImageMagick's decode
// of libpng's own test picture.
#include "frontends/wx/image_loader.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using wxfe::decodeImageBytes;

// Takes its directory from PNGTEST_FILE and swaps the file name: everything up to the last slash
// stays. A path without a slash makes rfind return npos, and npos + 1 wraps to 0, so the name is
// then relative to the working directory. A file that can't be opened gives an empty string.
std::string testFile(const char* name) {
  std::string path = PNGTEST_FILE;
  path = path.substr(0, path.rfind('/') + 1) + name;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Plain ints, so that -1 stays distinct from the channel values 0 to 255.
struct Pixel {
  int r, g, b, a;  // a -1: the image has no alpha
};

Pixel at(const wxImage& image, int x, int y) {
  return {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y), image.HasAlpha() ? image.GetAlpha(x, y) : -1};
}

// EXPECT rather than ASSERT, so one wrong pixel reports its four channels together.
void expectPixel(const wxImage& image, int x, int y, Pixel want, const char* name) {
  Pixel got = at(image, x, y);
  EXPECT_EQ(got.r, want.r) << name << " " << x << "," << y;
  EXPECT_EQ(got.g, want.g) << name << " " << x << "," << y;
  EXPECT_EQ(got.b, want.b) << name << " " << x << "," << y;
  EXPECT_EQ(got.a, want.a) << name << " " << x << "," << y;
}

// The load's error code (0 for success) and the buffer it filled.
int loadCode(const std::string& bytes, wxfe::wxImageBuffer& sink) {
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // Only type 2 goes to the JPEG loader. Anything else, including bytes with a broken PNG
  // signature, goes to the PNG loader, which then has to reject them itself.
  ZUtils::ErrorCode e = wxfe::detectImageType(data, int64_t(bytes.size())) == 2
                            ? wxfe::ImageLoader::LoadJPGArray(data, int64_t(bytes.size()), sink)
                            : wxfe::ImageLoader::LoadPNGArray(data, int64_t(bytes.size()), sink);
  return e.code();
}

// GoogleTest builds a new fixture for each test, so the toolkit is initialised before the body
// runs and shut down after it.
class ImageLoader : public ::testing::Test {
  wxInitializer toolkit_;
};

TEST_F(ImageLoader, PngVariantsDecodeAsTheirBytesSay) {
  // Each picture is one row high. The greys of the last row lie 85 apart, as four levels spread
  // over 0 to 255 do (255 / 3 = 85).
  struct Row {
    const char* file;
    int width;
    bool alpha;
    std::vector<Pixel> pixels;
  } rows[] = {
      {"rgb16.png", 2, false, {{255, 128, 0, -1}, {10, 10, 10, -1}}},
      {"palette.png", 3, false, {{0, 0, 255, -1}, {0, 255, 0, -1}, {255, 0, 0, -1}}},
      {"palette_trns.png", 3, true, {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 255}}},
      {"grey2.png", 4, false, {{0, 0, 0, -1}, {85, 85, 85, -1}, {170, 170, 170, -1}, {255, 255, 255, -1}}},
  };
  for (const Row& row : rows) {
    std::string bytes = testFile(row.file);
    // Stops here on a missing file, which would otherwise look like a decoding failure.
    ASSERT_FALSE(bytes.empty()) << row.file;
    wxImage image = decodeImageBytes(bytes.data(), int64_t(bytes.size()));
    ASSERT_TRUE(image.IsOk()) << row.file;
    EXPECT_EQ(image.GetWidth(), row.width) << row.file;
    EXPECT_EQ(image.GetHeight(), 1) << row.file;
    EXPECT_EQ(image.HasAlpha(), row.alpha) << row.file;
    for (int x = 0; x < row.width; ++x) expectPixel(image, x, 0, row.pixels[size_t(x)], row.file);
  }
}

TEST_F(ImageLoader, LoaderErrorCodes) {
  // The literal signatures pass their length explicitly. The 13-byte one differs from a real PNG
  // signature only in its eighth byte, 0x0b instead of 0x0a.
  struct Row {
    const char* name;
    std::string bytes;
    int code;
  } rows[] = {
      {"greyWithTransparency", testFile("grey_trns.png"), 5},
      {"corruptStream", testFile("cut.png"), 3},
      {"notASignature", std::string("\x89PNG\r\n\x1a\x0b rest", 13), 3},
      {"shortSignature", std::string("\x89PNG", 4), 3},
      {"cutJpeg", testFile("cut.jpg"), 3},
      {"jpegMarkerOnly", std::string("\xff\xd8", 2), 3},
  };
  for (const Row& row : rows) {
    // A new sink for each row, so nothing left by one failed load can reach the next.
    wxfe::wxImageBuffer sink;
    EXPECT_EQ(loadCode(row.bytes, sink), row.code) << row.name;
    EXPECT_FALSE(decodeImageBytes(row.bytes.data(), int64_t(row.bytes.size())).IsOk()) << row.name;
  }
  wxfe::wxImageBuffer sink;
  ZUtils::ErrorCode none = wxfe::ImageLoader::LoadPNGArray(nullptr, 0, sink);
  EXPECT_EQ(none.code(), 4);
  EXPECT_STREQ(none.message(), "Can't read NULL PNG data");
  EXPECT_EQ(wxfe::ImageLoader::LoadJPGArray(nullptr, 0, sink).code(), 4);
  EXPECT_EQ(std::string(ZUtils::ErrorCode::getText(wxfe::bitmapErrorFromCode(3)).text()), "3: error in file format");
}

TEST_F(ImageLoader, LibpngsTestPictureEqualsImageMagicksDecode) {
  std::string bytes = testFile("pngtest.png");
  std::string reference = testFile("pngtest.rgba");
  wxImage image = decodeImageBytes(bytes.data(), int64_t(bytes.size()));
  ASSERT_TRUE(image.IsOk());
  // The loop below indexes the reference by the image's own size, so a mismatch has to end the
  // test first.
  ASSERT_EQ(size_t(image.GetWidth() * image.GetHeight() * 4), reference.size());
  // Differences are counted, so a bad decode gives one failure instead of one per pixel.
  int differing = 0;
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x) {
      const auto* want = reinterpret_cast<const unsigned char*>(reference.data()) + (y * image.GetWidth() + x) * 4;
      Pixel got = at(image, x, y);
      // The reference has four bytes for each pixel; an image without alpha counts as opaque.
      if (got.a < 0) got.a = 255;
      if (got.r != want[0] || got.g != want[1] || got.b != want[2] || got.a != want[3]) ++differing;
    }
  EXPECT_EQ(differing, 0);
}

TEST_F(ImageLoader, JpegDecodesRgbAndKeepsCmykComponentsInOrder) {
  std::string rgb = testFile("rgb.jpg");
  std::string reference = testFile("rgb.rgb");
  wxImage image = decodeImageBytes(rgb.data(), int64_t(rgb.size()));
  ASSERT_TRUE(image.IsOk());
  EXPECT_FALSE(image.HasAlpha());
  ASSERT_EQ(size_t(image.GetWidth() * image.GetHeight() * 3), reference.size());
  EXPECT_EQ(std::memcmp(image.GetData(), reference.data(), reference.size()), 0);

  // ImageMagick wrote C 0, M 128, Y 255, K 0 with Adobe's inverted samples.
  std::string cmyk = testFile("cmyk.jpg");
  wxImage four = decodeImageBytes(cmyk.data(), int64_t(cmyk.size()));
  ASSERT_TRUE(four.IsOk());
  ASSERT_TRUE(four.HasAlpha());
  // The inverted samples land in red, green, blue and alpha without conversion: 255 - 0, 255 -
  // 128, 255 - 255 and 255 - 0. The margin of 2 allows for lossy coding.
  Pixel p = at(four, 3, 3);
  EXPECT_NEAR(p.r, 255, 2);
  EXPECT_NEAR(p.g, 127, 2);
  EXPECT_NEAR(p.b, 0, 2);
  EXPECT_NEAR(p.a, 255, 2);
}

TEST_F(ImageLoader, RawPixelsNeedTheirFullLengthAndASaneSize) {
  // 2 x 1: two words of size, two pixels 0xAARRGGBB.
  const unsigned char raw[16] = {2, 0, 0, 0, 1, 0, 0, 0, 0x30, 0x20, 0x10, 0x80, 0xff, 0xee, 0xdd, 0xff};
  // The words are little-endian: 30 20 10 80 reads as 0x80102030, which is alpha 0x80, red 0x10,
  // green 0x20, blue 0x30.
  wxImage image = decodeImageBytes(raw, 16);
  ASSERT_TRUE(image.IsOk());
  expectPixel(image, 0, 0, {0x10, 0x20, 0x30, 0x80}, "raw");
  expectPixel(image, 1, 0, {0xdd, 0xee, 0xff, 0xff}, "raw");
  // The size needs 8 + 2 * 4 = 16 bytes, so 15 is one short.
  EXPECT_FALSE(decodeImageBytes(raw, 15).IsOk());
  // Long enough for 6400 x 1 pixels, so the refusal comes from the width and not from the length.
  std::vector<unsigned char> wide((6400 + 2) * 4, 0);
  wide[0] = 6400 & 0xff;
  wide[1] = 6400 >> 8;
  wide[4] = 1;
  EXPECT_FALSE(decodeImageBytes(wide.data(), int64_t(wide.size())).IsOk());
  // One pixel narrower is accepted, although the buffer is now four bytes longer than needed.
  wide[0] = 6399 & 0xff;
  wide[1] = 6399 >> 8;
  EXPECT_TRUE(decodeImageBytes(wide.data(), int64_t(wide.size())).IsOk());
  EXPECT_FALSE(decodeImageBytes(nullptr, 10).IsOk());
}

TEST_F(ImageLoader, TheBufferHandsItsPixelsOverOnce) {
  wxfe::wxImageBuffer buffer;
  buffer.setSize(1, 1);
  ASSERT_TRUE(buffer.allocate(false));
  buffer.setPixel(0, 0, 0xff010203);
  wxImage first = buffer.takeImage();
  EXPECT_TRUE(first.IsOk());
  EXPECT_EQ(first.GetBlue(0, 0), 3);
  EXPECT_FALSE(buffer.takeImage().IsOk());
  // Without setSize the buffer is 0 x 0, and allocate refuses that.
  wxfe::wxImageBuffer empty;
  EXPECT_FALSE(empty.allocate(true));
}

}  // namespace
