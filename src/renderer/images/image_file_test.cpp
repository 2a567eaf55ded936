/*
 * Checks the error texts and chains, the extension table, the content detection and the two
 * loaders that combine them. The detection tests write small byte arrays to files and compare the
 * resulting table index and error. The loader tests use real images that are renamed, cut short or
 * absent, and tell from error codes, locations and sink counters which reader ran. Rows are mostly
 * looked up by format id, but a few assertions fix their positions, so reordering the table means
 * changing those too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"
#include "renderer/images/test_support/fixtures.h"

namespace ZUtils {
namespace {

using namespace testing;

// Translates an expected format id into the table index that detectImageTypeInternal returns, so
// the sniffing cases do not depend on row order.
int indexOf(int formatId) {
  for (int i = 0; i < kImageFormatCount; ++i)
    if (imageFormatTable[i].formatId == formatId) return i;
  return -1;
}

TEST(ImageErrors, CodesHaveTheirTextsAndChainsJoinTheirRecords) {
  const char* expected[] = {"no error",
                            "cannot open file",
                            "error reading file",
                            "error in file format",
                            "cannot allocate memory",
                            "format is not supported",
                            "internal error",
                            "error writing file",
                            "unknown error"};
  // Code 8 is the first past the defined ones, and -1 below checks the other side; both must reach
  // the default text.
  for (int code = 0; code <= 8; ++code) EXPECT_STREQ(imgErrorCodeText(code), expected[code]);
  EXPECT_STREQ(imgErrorCodeText(-1), "unknown error");
  EXPECT_FALSE(makeImgError(0));
  EXPECT_STREQ(imgErrorText(ErrorCode{}), "no error");

  ErrorCode error = makeBitmapError("LoadX", 2, "got %d", 7);
  // push puts the new record in front: index 0 becomes the outer error with code 1, and the
  // original moves to index 1. Asking past the last record gives 0, and imgErrorText follows the
  // front record.
  ErrorCode::push(error, "Outer", 1, "wrapped");
  EXPECT_EQ(ErrorCode::codeAt(error, 0), 1);
  EXPECT_EQ(ErrorCode::codeAt(error, 1), 2);
  EXPECT_EQ(ErrorCode::codeAt(error, 2), 0);
  EXPECT_STREQ(imgErrorText(error), "cannot open file");
  EXPECT_EQ(textOf(error), "[Outer] 1: wrapped | [LoadX] 2: got 7");
  EXPECT_EQ(textOf(ErrorCode{}), "No error");
  EXPECT_EQ(whereOf(makeImgError(4)), "");

  std::string longText(2000, 'x');
  // A formatted message is cut, not refused: 2000 characters come back as 510. A null format gives
  // an empty message, which the detection code relies on for unrecognised content.
  EXPECT_EQ(messageOf(makeBitmapError("L", 3, "%s", longText.c_str())).size(), 510u);
  EXPECT_EQ(messageOf(makeBitmapError("L", 3, nullptr)), "");
}

TEST(FormatTable, ExtensionsMatchCaseBlindAndOnlyWhenShorterThanThePath) {
  struct Case {
    const char* path;
    // ".rgb" finds nothing because the path is exactly as long as the extension, and "png" because
    // it lacks the dot.
    int formatId;  // -1: no entry
  } cases[] = {{"a.png", 5},  {"A.PNG", 5},  {"x.jpeg", 3}, {"x.jpe", 3},  {"x.JPG", 3},
               {"t.rgba", 6}, {".rgb", -1},  {"s.rgb", 6},  {"s.sgi", 6},  {"m.tif", 8},
               {"m.tiff", 8}, {"d.dds", 10}, {"p.psd", 9},  {"e.exr", 1},  {"h.hdr", 2},
               {"q.pic", 4},  {"b.bmp", 0},  {"t.tga", 7},  {"x.bin", -1}, {"png", -1}};
  for (const Case& c : cases) {
    int found = -1;
    // Stops at the first matching row, as the loader does.
    for (int i = 0; i < kImageFormatCount && found < 0; ++i)
      if (matchesExtension(imageFormatTable[i], c.path)) found = imageFormatTable[i].formatId;
    EXPECT_EQ(found, c.formatId) << c.path;
  }
  // These positions are fixed on purpose: row 9 is the PSD entry, whose null loadFile the loader
  // must branch around, and rows 4 and 8 are the two with a file hash function.
  EXPECT_STREQ(imageFormatTable[2].extensions, ".JPG|.JPEG|.JPE");
  EXPECT_EQ(imageFormatTable[9].loadFile, nullptr);
  EXPECT_NE(imageFormatTable[4].readFileHash, nullptr);
  EXPECT_NE(imageFormatTable[8].readFileHash, nullptr);
}

// Pads with zeros up to size but never cuts, so the default of 0 leaves the listed bytes as they
// are.
std::vector<uint8_t> bytesOf(std::initializer_list<int> values, size_t size = 0) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(uint8_t(v));
  if (out.size() < size) out.resize(size, 0);
  return out;
}

// Builds exactly 26 bytes, the least the PSD check accepts: 12 fixed bytes with version 1, then
// channels, height, width, depth and mode, high byte first. Height comes before width in the
// arguments too.
std::vector<uint8_t> psdHeader(unsigned channels, uint32_t height, uint32_t width, unsigned depth,
                               unsigned mode) {
  std::vector<uint8_t> b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  b.push_back(uint8_t(channels >> 8)), b.push_back(uint8_t(channels));
  for (uint32_t v : {height, width})
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
  b.push_back(uint8_t(depth >> 8)), b.push_back(uint8_t(depth));
  b.push_back(uint8_t(mode >> 8)), b.push_back(uint8_t(mode));
  return b;
}

// Most rejected cases break one condition and keep the rest valid. 0xBF is one below the lowest
// accepted fourth JPEG byte, 57 channels and width 30001 are one over their limits, and mode 5
// falls in the gap between 4 and 7. Type 8 passes the TGA mask and is stopped by its own test;
// depth 12 is above 8 and no multiple of 8; the short TGA has 17 bytes of the 18 needed. The DDS
// bytes fail the TGA type mask with 'S' (0x53) and match no signature.
TEST(ContentSniffer, SignaturesChooseTheirEntries) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int formatId;  // -1: not recognised
  } cases[] = {
      {"png", bytesOf({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), 5},
      {"jpeg", bytesOf({0xFF, 0xD8, 0xFF, 0xE0}), 3},
      {"jpeg-low-marker", bytesOf({0xFF, 0xD8, 0xFF, 0xBF}), -1},
      {"bmp", bytesOf({'B', 'M'}), 0},
      {"exr", bytesOf({0x76, 0x2F, 0x31, 0x01}), 1},
      {"hdr", bytesOf({'#', '?'}), 2},
      {"sgi", bytesOf({0x01, 0xDA}), 6},
      {"pic", bytesOf({0x53, 0x80, 0xF6, 0x34}), 4},
      {"tiff-le", bytesOf({'I', 'I', 0x2A, 0}), 8},
      {"tiff-be", bytesOf({'M', 'M', 0, 0x2A}), 8},
      {"tga", bytesOf({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0}), 7},
      {"tga-type-8", bytesOf({0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0}), -1},
      {"tga-depth-12", bytesOf({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 12, 0}), -1},
      {"tga-short", bytesOf({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24}), -1},
      {"psd", psdHeader(3, 10, 10, 8, 3), 9},
      {"psd-57-channels", psdHeader(57, 10, 10, 8, 3), -1},
      {"psd-too-wide", psdHeader(3, 10, 30001, 8, 3), -1},
      {"psd-depth-4", psdHeader(3, 10, 10, 4, 3), -1},
      {"psd-mode-5", psdHeader(3, 10, 10, 8, 5), -1},
      {"dds", bytesOf({'D', 'D', 'S', ' ', 124, 0, 0, 0}, 128), -1},
  };
  for (const auto& c : cases) {
    std::string path = fixturePath(std::string("sniff-") + c.name);
    writeFile(path, c.bytes);
    ErrorCode error;
    int index = detectImageTypeInternal(&error, path.c_str());
    EXPECT_EQ(index, c.formatId < 0 ? -1 : indexOf(c.formatId)) << c.name;
    if (c.formatId < 0) {
      // Unrecognised content carries code 3 with no message, unlike the open and read failures in
      // the next test, which have texts.
      EXPECT_EQ(error.code(), 3) << c.name;
      EXPECT_EQ(messageOf(error), "") << c.name;
    }
  }
}

TEST(ContentSniffer, EmptyFileMissingFileAndNoName) {
  std::string empty = fixturePath("empty.bin");
  writeFile(empty, {});
  // One error object serves several calls, since each failure replaces what it held.
  ErrorCode error;
  EXPECT_EQ(detectImageTypeInternal(&error, empty.c_str()), -1);
  EXPECT_EQ(error.code(), 2);
  EXPECT_EQ(messageOf(error), "Failed to read the header!");
  EXPECT_EQ(detectImageTypeInternal(&error, ""), -1);
  EXPECT_EQ(messageOf(error), "No filename provided!");
  EXPECT_EQ(detectImageTypeInternal(&error, fixturePath("absent.bin").c_str()), -1);
  EXPECT_EQ(error.code(), 1);
  EXPECT_EQ(whereOf(error), "detectImageTypeInternal");
  // With both arguments null the call must still answer -1, which needs the null check on error
  // before it is assigned.
  EXPECT_EQ(detectImageTypeInternal(nullptr, nullptr), -1);
}

TEST(LoadImageFile, MissingFileFailsBeforeAnyReader) {
  RgbaImage image;
  ImageInfo info;
  // A value the loader has to wipe: width reads 0 afterwards because the record is cleared before
  // the file is looked for.
  info.width = 99;
  ErrorCode result = LoadImageFile(fixturePath("nothing.png").c_str(), &image, &info);
  EXPECT_EQ(result.code(), 1);
  EXPECT_EQ(whereOf(result), "LoadImageFile");
  EXPECT_EQ(messageOf(result), "Failed to open file: no such file");
  EXPECT_EQ(info.width, 0u);
  // The location is the name of the public function called, although both share the same loading
  // code.
  EXPECT_EQ(whereOf(LoadImageHeader(fixturePath("nothing.png").c_str(), &info)), "LoadImageHeader");
}

TEST(LoadImageFile, ContentDecidesWhenTheExtensionsReaderFails) {
  std::string png = makeFixture("real.png", 5, 3, true, false, "PNG32:");
  std::string disguised = fixturePath("disguised.jpg");
  // PNG bytes under a .jpg name: the JPEG reader at row 2 fails, detection answers row 0, and as
  // the two differ the PNG reader runs.
  writeFile(disguised, readFile(png));
  RgbaImage image;
  ImageInfo info;
  ASSERT_FALSE(LoadImageFile(disguised.c_str(), &image, &info));
  EXPECT_EQ(info.channels, 4u);
  // 15 is 5 × 3, the pixels of one full image, so the failed first attempt added nothing to the
  // count.
  EXPECT_EQ(image.deliveries(), 15u);

  // No extension match: the sniffer picks TGA.
  std::string tga = makeFixture("real.tga", 5, 3, true, false, "");
  std::string unnamed = fixturePath("picture.dat");
  writeFile(unnamed, readFile(tga));
  RgbaImage fromTga;
  ASSERT_FALSE(LoadImageFile(unnamed.c_str(), &fromTga, nullptr));
  EXPECT_EQ(fromTga.deliveries(), 15u);
}

TEST(LoadImageFile, SameReaderIsNotRunTwice) {
  std::string png = makeFixture("broken.png", 30, 30, true, false, "PNG32:");
  std::vector<uint8_t> bytes = readFile(png);
  // Drops the last third, so 900 bytes would become 600. The signature at the start survives,
  // detection names the PNG row again, and the loader must return the first error, code 2. One
  // size call shows that the reader was not started a second time.
  bytes.resize(bytes.size() - bytes.size() / 3);
  writeFile(png, bytes);
  RgbaImage image;
  EXPECT_EQ(LoadImageFile(png.c_str(), &image, nullptr).code(), 2);
  EXPECT_EQ(image.sizeCalls(), 1);
}

TEST(LoadImageFile, DdsIsFoundOnlyByItsExtension) {
  std::vector<uint8_t> dds = bytesOf({'D', 'D', 'S', ' ', 124}, 128);
  std::string bin = fixturePath("texture.bin");
  writeFile(bin, dds);
  RgbaImage image;
  // No row matches .bin and the content is not recognised, so the error comes from detection: code
  // 3 with an empty message.
  ErrorCode result = LoadImageFile(bin.c_str(), &image, nullptr);
  EXPECT_EQ(result.code(), 3);
  EXPECT_EQ(messageOf(result), "");
}

TEST(LoadImageHeader, PalettePngReportsNotSupportedOnce) {
  std::string png = makeFixture("palette-header.png", 6, 6, false, false, "-colors 4 PNG8:");
  ImageInfo info;
  // The reader's own code 5 must come through: detection finds the same PNG row, so the first
  // error is returned unchanged.
  EXPECT_EQ(LoadImageHeader(png.c_str(), &info).code(), 5);
}

}  // namespace
}  // namespace ZUtils
