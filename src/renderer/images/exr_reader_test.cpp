/*
 * Writes small OpenEXR files with OpenEXR's own writers, loads them through the program's reader
 * and compares pixels, image facts, hashes and errors. Two helpers produce the inputs: one fills
 * channels from a formula that the tests evaluate again for their expected values, the other
 * stores raw 16-bit patterns. Later tests patch or truncate written files, or load prepared
 * damaged ones, and check that a refusal comes with the right code and message. Where memory is
 * the concern, an allocation watch is set up just before the load and its largest allocation is
 * compared with a bound.
 */
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>
#include <ImfStringAttribute.h>
#include <ImfTiledOutputFile.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "renderer/images/counting_sink.h"
#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"
#include "renderer/images/test_support/allocation_watch.h"
#include "renderer/images/test_support/fixtures.h"

namespace ZUtils {
namespace {

using namespace testing;

// Channel values of the test images: distinct per channel, pixel and row.
float sampleValue(int channel, int x, int y) {
  // Channel 1 at x = 2, y = 3 gives about 0.2 + 0.02 + 0.003 = 0.223. Expected values must come
  // from this same function, because the float rounding is then identical and exact comparison
  // works.
  return float(channel + 1) * 0.1f + float(x) * 0.01f + float(y) * 0.001f;
}

// Describes one file for writeExr. The defaults give an 11 by 7 image at the origin,
// ZIP-compressed in scan lines, so a test sets only what it is about.
struct ExrFileDesc {
  // The map sorts by name, and a channel's rank in that order is the channel number given to
  // sampleValue: with R, G and B present, B is 0, G is 1 and R is 2.
  std::map<std::string, Imf::PixelType> channels;
  int width = 11, height = 7;
  // Minimum corner of both the data window and the display window; it may be negative.
  Imath::V2i origin{0, 0};
  Imf::Compression compression = Imf::ZIP_COMPRESSION;
  bool tiled = false;
  // Written as string attributes, name to text; the hash test uses them.
  std::map<std::string, std::string> strings;
};

// Writes the described image under the fixture path and returns that path. The output object is
// destroyed at the end of its branch, so the file is complete before a caller opens it.
std::string writeExr(const std::string& name, const ExrFileDesc& desc) {
  std::string path = fixturePath(name);
  Imath::Box2i window(desc.origin, desc.origin + Imath::V2i(desc.width - 1, desc.height - 1));
  Imf::Header header(window, window);
  header.compression() = desc.compression;
  for (const auto& [channel, type] : desc.channels) header.channels().insert(channel, Imf::Channel(type));
  for (const auto& [key, value] : desc.strings) header.insert(key, Imf::StringAttribute(value));
  size_t count = size_t(desc.width) * desc.height;
  // The frame buffer holds raw pointers into these vectors, so they must live until the pixels are
  // written. Map nodes do not move when further channels are added, which keeps the earlier
  // pointers valid.
  std::map<std::string, std::vector<float>> floats;
  std::map<std::string, std::vector<uint32_t>> uints;
  std::map<std::string, std::vector<half>> halves;
  Imf::FrameBuffer frame;
  int c = 0;
  for (const auto& [channel, type] : desc.channels) {
    auto& f = floats[channel];
    f.resize(count);
    for (int y = 0; y < desc.height; ++y)
      for (int x = 0; x < desc.width; ++x) f[size_t(y) * desc.width + x] = sampleValue(c, x, y);
    if (type == Imf::UINT) {
      auto& u = uints[channel];
      u.resize(count);
      // The cast truncates, so a test expecting UINT samples has to repeat the same multiplication
      // and cast rather than round.
      for (size_t i = 0; i < count; ++i) u[i] = uint32_t(f[i] * 1000.0f);
      // Make is given the window so that it can shift the base pointer: OpenEXR addresses samples
      // by absolute coordinates, and with the origin at (-3, 5) the first vector element must
      // answer to that corner.
      frame.insert(channel, Imf::Slice::Make(Imf::UINT, u.data(), window, sizeof(uint32_t),
                                             sizeof(uint32_t) * desc.width));
    } else if (type == Imf::HALF) {
      auto& h = halves[channel];
      // Converting to half rounds, so expected values for such channels go through half as well.
      h.assign(f.begin(), f.end());
      frame.insert(channel,
                   Imf::Slice::Make(Imf::HALF, h.data(), window, sizeof(half), sizeof(half) * desc.width));
    } else {
      frame.insert(channel,
                   Imf::Slice::Make(Imf::FLOAT, f.data(), window, sizeof(float), sizeof(float) * desc.width));
    }
    ++c;
  }
  if (desc.tiled) {
    // Tiles of 4 by 4 do not divide 11 by 7: there are 3 by 2 tiles, the last column 3 pixels wide
    // and the last row 3 high, so partial tiles are covered. The description must be in the header
    // before the tiled file is constructed from it.
    header.setTileDescription(Imf::TileDescription(4, 4, Imf::ONE_LEVEL));
    Imf::TiledOutputFile out(path.c_str(), header);
    out.setFrameBuffer(frame);
    out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);
  } else {
    Imf::OutputFile out(path.c_str(), header);
    out.setFrameBuffer(frame);
    out.writePixels(desc.height);
  }
  return path;
}

// Goes through LoadImageFile rather than the EXR loader directly. The reference is OpenEXR's
// decode of the same file, not the source samples, because DWAA is lossy; widening half to float
// is exact, so equality can still be demanded.
TEST(ExrReader, RgbaFilesMatchOpenExrsOwnRgbaDecode) {
  struct Case {
    const char* name;
    Imf::Compression compression;
    bool tiled;
  } cases[] = {{"zip", Imf::ZIP_COMPRESSION, false},
               {"piz", Imf::PIZ_COMPRESSION, false},
               {"none", Imf::NO_COMPRESSION, false},
               {"dwaa", Imf::DWAA_COMPRESSION, false},
               {"tiled", Imf::ZIPS_COMPRESSION, true}};
  for (const Case& c : cases) {
    ExrFileDesc desc;
    desc.channels = {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"A", Imf::HALF}};
    desc.compression = c.compression;
    desc.tiled = c.tiled;
    std::string path = writeExr(std::string(c.name) + ".exr", desc);
    RgbaImage image;
    ImageInfo info;
    ErrorCode result = LoadImageFile(path.c_str(), &image, &info);
    ASSERT_FALSE(result) << c.name << ": " << textOf(result);
    EXPECT_EQ(info.channels, 4u);
    // Four channels of 16 bits each.
    EXPECT_EQ(info.bitsPerPixel, 64u);
    Imf::RgbaInputFile reference(path.c_str());
    std::vector<Imf::Rgba> pixels(size_t(desc.width) * desc.height);
    // Strides count pixels here, not bytes, and the base needs no shift because the window starts
    // at (0, 0).
    reference.setFrameBuffer(pixels.data(), 1, size_t(desc.width));
    reference.readPixels(0, desc.height - 1);
    for (int y = 0; y < desc.height; ++y)
      for (int x = 0; x < desc.width; ++x) {
        const Imf::Rgba& p = pixels[size_t(y) * desc.width + x];
        const float* q = image.pixel(unsigned(x), unsigned(y));
        ASSERT_EQ(q[0], float(p.r)) << c.name;
        ASSERT_EQ(q[1], float(p.g));
        ASSERT_EQ(q[2], float(p.b));
        ASSERT_EQ(q[3], float(p.a));
      }
  }
}

// Pins down how readEXRInfo classifies channels and what the transfer fills in for absent ones.
// The expected bits are the reported channel count times 16 for half or 32 for the other types, so
// Y with A as floats gives 2 * 32 = 64.
TEST(ExrReader, ChannelSetsChooseColourOrLuminance) {
  struct Case {
    const char* name;
    std::map<std::string, Imf::PixelType> channels;
    unsigned infoChannels, bits;
    // Expected components of pixel (x, y) from the channel values in name order.
    std::function<std::array<float, 4>(int, int)> expect;
  } cases[] = {
      {"ya",
       {{"A", Imf::FLOAT}, {"Y", Imf::FLOAT}},
       2,
       64,
       [](int x, int y) {
         // A sorts before Y, so alpha is channel 0 and luminance channel 1.
         float v = sampleValue(1, x, y);
         return std::array<float, 4>{v, v, v, sampleValue(0, x, y)};
       }},
      {"lowercase-y",
       {{"y", Imf::HALF}},
       1,
       16,
       [](int x, int y) {
         // Names are matched without regard to case, but the slice must use the file's own
         // spelling, since OpenEXR looks channels up exactly; otherwise the luminance would be the
         // fill value 0.
         float v = float(half(sampleValue(0, x, y)));
         return std::array<float, 4>{v, v, v, 1};
       }},
      {"g-only",
       {{"G", Imf::FLOAT}},
       1,
       32,
       [](int x, int y) {
         // A single colour channel without Y is treated as luminance and copied to all three
         // components.
         float v = sampleValue(0, x, y);
         return std::array<float, 4>{v, v, v, 1};
       }},
      {"r-and-y",
       {{"R", Imf::FLOAT}, {"Y", Imf::FLOAT}},
       3,
       96,
       [](int x, int y) {
         // With Y present, a lone R stays colour: Y is ignored, G and B are filled with 0 and
         // alpha with 1.
         return std::array<float, 4>{sampleValue(0, x, y), 0, 0, 1};
       }},
      {"rgb-float",
       {{"B", Imf::FLOAT}, {"G", Imf::FLOAT}, {"R", Imf::FLOAT}},
       3,
       96,
       [](int x, int y) {
         return std::array<float, 4>{sampleValue(2, x, y), sampleValue(1, x, y), sampleValue(0, x, y), 1};
       }},
      {"uint-y",
       {{"Y", Imf::UINT}},
       1,
       32,
       [](int x, int y) {
         // The reader asks for float slices here, so OpenEXR converts the unsigned integers to
         // their numeric value without scaling them to 0..1.
         float v = float(uint32_t(sampleValue(0, x, y) * 1000.0f));
         return std::array<float, 4>{v, v, v, 1};
       }},
      {"layered",
       {{"diffuse.R", Imf::HALF}, {"diffuse.G", Imf::HALF}},
       3,
       48,
       [](int, int) {
         // Layer-prefixed names match neither colour nor luminance. The reader falls back to
         // colour mode with the default half type, 3 * 16 = 48 bits, and every component is a fill
         // value.
         return std::array<float, 4>{0, 0, 0, 1};
       }},
  };
  for (const Case& c : cases) {
    ExrFileDesc desc;
    desc.channels = c.channels;
    std::string path = writeExr(std::string(c.name) + ".exr", desc);
    ImageInfo header;
    // The header-only path must report the channel facts without a sink.
    ASSERT_FALSE(LoadEXRHeader(path.c_str(), &header)) << c.name;
    EXPECT_EQ(header.channels, c.infoChannels) << c.name;
    EXPECT_EQ(header.bitsPerPixel, c.bits) << c.name;
    RgbaImage image;
    ErrorCode result = LoadEXRFile(path.c_str(), &image, nullptr);
    ASSERT_FALSE(result) << c.name << ": " << textOf(result);
    for (int y = 0; y < desc.height; ++y)
      for (int x = 0; x < desc.width; ++x) {
        std::array<float, 4> want = c.expect(x, y);
        for (int k = 0; k < 4; ++k)
          ASSERT_EQ(image.pixel(unsigned(x), unsigned(y))[k], want[k]) << c.name << " " << k;
      }
  }
}

// Rows and columns handed to the sink count from the data window's corner, so file position (-3,
// 5) lands at pixel (0, 0).
TEST(ExrReader, OffsetDataWindowFillsTheSinkFromItsCorner) {
  ExrFileDesc desc;
  desc.channels = {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}};
  desc.origin = Imath::V2i(-3, 5);
  std::string path = writeExr("window.exr", desc);
  RgbaImage image;
  ImageInfo info;
  ASSERT_FALSE(LoadEXRFile(path.c_str(), &image, &info));
  // The field is unsigned and holds -3 wrapped modulo 2^32; casting back recovers the sign.
  EXPECT_EQ(int32_t(info.dataWindowX), -3);
  EXPECT_EQ(info.dataWindowY, 5u);
  EXPECT_EQ(info.dataWindowWidth, 11u);
  EXPECT_EQ(info.displayWindowHeight, 7u);
  EXPECT_EQ(image.width(), 11u);
  // R is channel 2 because the names sort as B, G, R.
  EXPECT_EQ(image.pixel(0, 0)[0], sampleValue(2, 0, 0));
  // Pixel (10, 6) is the last of the 11 by 7 image; its alpha is the fill value, as the file has
  // no A.
  EXPECT_EQ(image.pixel(10, 6)[3], 1.0f);
}

// NaN clearing applies only in colour mode. The loop covers single channels, which are read as
// luminance; the part after it needs two colour channels to reach the colour path.
TEST(ExrReader, NanColourBecomesTransparentBlackButLuminancePassesIt) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const char* channel : {"R", "Y"}) {
    std::string path = fixturePath(std::string("nan-") + channel + ".exr");
    Imath::Box2i window({0, 0}, {1, 0});
    Imf::Header header(window, window);
    header.channels().insert(channel, Imf::Channel(Imf::FLOAT));
    float values[2] = {nan, 0.5f};
    Imf::FrameBuffer frame;
    // A y stride of 0 is enough because the window has a single row.
    frame.insert(channel, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(values), sizeof(float), 0));
    {
      // The inner scope destroys the output file before the load; OpenEXR writes the final chunk
      // offsets on destruction.
      Imf::OutputFile out(path.c_str(), header);
      out.setFrameBuffer(frame);
      out.writePixels(1);
    }
    RgbaImage image;
    ASSERT_FALSE(LoadEXRFile(path.c_str(), &image, nullptr));
    if (channel[0] == 'R') {
      // A lone R is luminance too; NaN passes unchanged.
      EXPECT_TRUE(std::isnan(image.pixel(0, 0)[0]));
    } else {
      EXPECT_TRUE(std::isnan(image.pixel(0, 0)[1]));
    }
    // The neighbouring pixel must keep its value.
    EXPECT_EQ(image.pixel(1, 0)[0], 0.5f);
  }
  ExrFileDesc desc;
  desc.channels = {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}};
  std::string path = writeExr("nan-rg.exr", desc);
  // Poke a NaN into the first pixel's colour by rewriting with a NaN value.
  Imath::Box2i window({0, 0}, {0, 0});
  Imf::Header header(window, window);
  header.channels().insert("R", Imf::Channel(Imf::FLOAT));
  header.channels().insert("G", Imf::Channel(Imf::FLOAT));
  float r = nan, g = 0.25f;
  Imf::FrameBuffer frame;
  frame.insert("R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(&r), 4, 4));
  frame.insert("G", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(&g), 4, 4));
  {
    Imf::OutputFile out(path.c_str(), header);
    out.setFrameBuffer(frame);
    out.writePixels(1);
  }
  RgbaImage image;
  ASSERT_FALSE(LoadEXRFile(path.c_str(), &image, nullptr));
  // The finite G of 0.25 and the filled alpha of 1 are cleared too, since one NaN makes the
  // component sum NaN.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(image.pixel(0, 0)[k], 0.0f);
}

// Records the half rows a reader hands over, and widens them as the default does.
class HalfRecordingSink : public RgbaImage {
 public:
  // The row is copied because the reader reuses its chunk buffer, so the pointer is good only
  // during the call. The count is in pixels, four halves each.
  void setPixelHalfRow(unsigned y, const uint16_t* rgba, unsigned count) override {
    rows.emplace_back(rgba, rgba + size_t(count) * 4);
    rowIndices.push_back(y);
    RgbaImage::setPixelHalfRow(y, rgba, count);
  }
  // Stays empty when the reader delivers float rows, which is how a test tells the two paths
  // apart.
  std::vector<std::vector<uint16_t>> rows;
  std::vector<unsigned> rowIndices;
};

// Writes a one-row file from raw half bit patterns, so NaNs, infinities and subnormals reach it
// without a float conversion. The values are interleaved pixel by pixel in the order of the
// channel names given, and there must be at least names times width of them.
std::string writeHalfPixels(const std::string& name, const std::vector<std::string>& channels,
                            const std::vector<uint16_t>& values, int width) {
  std::string path = fixturePath(name);
  Imath::Box2i window({0, 0}, {width - 1, 0});
  Imf::Header header(window, window);
  for (const std::string& c : channels) header.channels().insert(c, Imf::Channel(Imf::HALF));
  Imf::FrameBuffer frame;
  // Bytes from one pixel to the next: four channels give 8, and the third channel then starts 4
  // bytes into each pixel.
  size_t stride = channels.size() * 2;
  for (size_t c = 0; c < channels.size(); ++c)
    frame.insert(channels[c],
                 Imf::Slice(Imf::HALF, reinterpret_cast<char*>(const_cast<uint16_t*>(values.data()) + c),
                            stride, stride * size_t(width)));
  Imf::OutputFile out(path.c_str(), header);
  out.setFrameBuffer(frame);
  out.writePixels(1);
  return path;
}

TEST(ExrReader, HalfFilesArriveAsTheirOwnHalves) {
  // Pixels in A, B, G, R order as the channel list sorts them.
  constexpr uint16_t kNan = 0x7E00, kInf = 0x7C00, kNegInf = 0xFC00, kOne = 0x3C00, kHalf = 0x3800;
  const std::vector<uint16_t> abgr = {
      kOne,   kHalf,  kHalf,   kNan,    // NaN colour: transparent black
      kOne,   0,      kNegInf, kInf,    // infinities of both signs sum to NaN: transparent black
      kOne,   0,      kHalf,   kInf,    // one infinity stays
      kOne,   kOne,   0x8001,  0x0001,  // subnormals pass unchanged
      0x3A00, 0x3400, 0x3000,  0x2C00,
  };
  std::string path = writeHalfPixels("halves.exr", {"A", "B", "G", "R"}, abgr, 5);
  HalfRecordingSink sink;
  ASSERT_FALSE(LoadEXRFile(path.c_str(), &sink, nullptr));
  ASSERT_EQ(sink.rows.size(), 1u);
  // The same pixels in R, G, B, A order, so each group of four is reversed; the first two are
  // cleared, alpha included.
  const std::vector<uint16_t> want = {0, 0,    0,      0,      0,    0,    0,      0,      kInf,   kHalf,
                                      0, kOne, 0x0001, 0x8001, kOne, kOne, 0x2C00, 0x3000, 0x3400, 0x3A00};
  EXPECT_EQ(sink.rows[0], want);
  // The default widening gives the values exactly.
  EXPECT_EQ(sink.pixel(3, 0)[0], std::ldexp(1.0f, -24));
  // 0x0001 and 0x8001 are the smallest half subnormals, plus and minus 2^-24; a widening that
  // flushed them to zero would fail here.
  EXPECT_EQ(sink.pixel(3, 0)[1], -std::ldexp(1.0f, -24));
  EXPECT_TRUE(std::isinf(sink.pixel(2, 0)[0]));
  // 0x3A00 is 1.5 * 2^-1 = 0.75.
  EXPECT_EQ(sink.pixel(4, 0)[3], 0.75f);

  // Luminance with alpha, halves too: (Y, Y, Y, A); a NaN passes.
  path = writeHalfPixels("halves-ya.exr", {"A", "Y"}, {kHalf, kNan, kOne, 0x3400}, 2);
  HalfRecordingSink luminance;
  ASSERT_FALSE(LoadEXRFile(path.c_str(), &luminance, nullptr));
  ASSERT_EQ(luminance.rows.size(), 1u);
  EXPECT_EQ(luminance.rows[0],
            (std::vector<uint16_t>{kNan, kNan, kNan, kHalf, 0x3400, 0x3400, 0x3400, kOne}));

  // A file that mixes half with float channels is read as floats.
  ExrFileDesc mixed;
  // One float channel among those read is enough to move the whole file to float rows. G sorts
  // first, so it is channel 0 and R channel 1; R still shows its half rounding while G keeps full
  // float precision.
  mixed.channels = {{"R", Imf::HALF}, {"G", Imf::FLOAT}};
  path = writeExr("mixed.exr", mixed);
  HalfRecordingSink floats;
  ASSERT_FALSE(LoadEXRFile(path.c_str(), &floats, nullptr));
  EXPECT_TRUE(floats.rows.empty());
  EXPECT_EQ(floats.pixel(2, 3)[0], float(half(sampleValue(1, 2, 3))));
  EXPECT_EQ(floats.pixel(2, 3)[1], sampleValue(0, 2, 3));
  EXPECT_EQ(floats.pixel(2, 3)[3], 1.0f);
}

// Checks the order of the lookup: a comments attribute decides the result by itself, and only
// without one are the named attributes tried.
TEST(ExrReader, HashFromCommentsOrAttributes) {
  ExrFileDesc desc;
  desc.channels = {{"Y", Imf::HALF}};
  desc.strings = {{"comments", "SHA-1=aaaa and later SHA-1=bbbb"}};
  std::string path = writeExr("hash.exr", desc);
  char out[64];
  // A SHA-1 in hex takes 40 characters plus the terminator, so a capacity of 40 is refused before
  // the file is opened.
  EXPECT_EQ(readEXRFileHash(path.c_str(), out, 40), 0);
  ASSERT_EQ(readEXRFileHash(path.c_str(), out, sizeof out), 1);
  // When the text holds several hashes, the last one wins.
  EXPECT_STREQ(out, "bbbb");
  desc.strings = {{"oiio:SHA-1", "cafe"}};
  path = writeExr("hash2.exr", desc);
  ASSERT_EQ(readEXRFileHash(path.c_str(), out, sizeof out), 1);
  // This attribute's text is copied as it stands, with no check that it looks like a hash.
  EXPECT_STREQ(out, "cafe");
  desc.strings = {};
  path = writeExr("hash3.exr", desc);
  EXPECT_EQ(readEXRFileHash(path.c_str(), out, sizeof out), 0);
  // An unreadable file counts as having no hash; the OpenEXR exception does not reach the caller.
  EXPECT_EQ(readEXRFileHash(fixturePath("absent.exr").c_str(), out, sizeof out), 0);
}

TEST(ExrReader, AttributeClaimingMoreThanTheFileIsRefusedBeforeAllocation) {
  // A header whose attribute claims about two gigabytes; OpenEXR would allocate it.
  std::string path = std::string(PROSKET_IMAGE_DATA) + "/seeds/exr/oversized-attribute.exr";
  RgbaImage image;
  ErrorCode result = LoadEXRFile(path.c_str(), &image, nullptr);
  EXPECT_EQ(result.code(), 2);
  EXPECT_NE(messageOf(result).find("larger than the file"), std::string::npos) << textOf(result);
  // The refusal comes while the stream is being constructed, before the reader has told the sink a
  // size.
  EXPECT_EQ(image.sizeCalls(), 0);
}

// Loads a damaged seed of data/images/seeds/exr, which must be refused as an OpenEXR
// error naming `why`; returns the largest allocation the attempt made.
size_t largestAllocationOfRefusedSeed(const char* seed, const char* why) {
  // The path is built before the watch starts, so the figure covers the load and the checks on its
  // result.
  const std::string path = std::string(PROSKET_IMAGE_DATA) + "/seeds/exr/" + seed;
  AllocationWatch watch;
  CountingSink sink;
  ErrorCode result = LoadEXRFile(path.c_str(), &sink, nullptr);
  EXPECT_EQ(result.code(), 2) << seed;
  EXPECT_NE(messageOf(result).find(why), std::string::npos) << textOf(result);
  return watch.largest();
}

// An attribute of a type OpenEXR reads by its own layout (a box of 16 bytes) that
// declares 48: OpenEXR would read the attributes after it from the wrong place and
// allocate what it found there; the value must fill its size exactly.
TEST(ExrReader, AttributeWhoseLayoutDoesNotFillItsSizeIsRefused) {
  // The bound of 1 MiB stays above the 524288 bytes the reader gives its stream as buffer size.
  EXPECT_LT(largestAllocationOfRefusedSeed("misread-attribute.exr", "larger than the file"), size_t(1) << 20);
  // A deep scan-line file is read through OpenEXR's flattening of it.
  std::string deep = std::string(PROSKET_IMAGE_DATA) + "/seeds/exr/deep-scanline.exr";
  // The counterpart to the refusals: an acceptable deep file must pass the header and chunk checks
  // and deliver its image in full.
  CountingSink deepSink;
  EXPECT_FALSE(LoadEXRFile(deep.c_str(), &deepSink, nullptr));
  EXPECT_TRUE(deepSink.complete());
  EXPECT_EQ(deepSink.fault(), "");
}

// A deep file of 622 bytes whose chunk claims half a gigabyte of packed samples:
// refused from the chunk's header, before OpenEXR allocates for it.
TEST(ExrReader, DeepChunkClaimingMoreThanTheFileIsRefusedBeforeAllocation) {
  EXPECT_LT(largestAllocationOfRefusedSeed("deep-sample-counts-claim-gigabytes.exr",
                                           "more memory or offsets than the file"),
            size_t(64) << 20);
}

// OpenEXR sizes each compressor's chunk buffer and the chunk offset table from the
// data window alone; a window far wider or taller than the file could hold must be
// refused before that allocation, while the widest image the program loads is read.
TEST(ExrReader, DataWindowBeyondWhatTheFileHoldsIsRefusedBeforeAllocation) {
  // Four float channels take 16 bytes a pixel and DWAB packs 256 rows a chunk, so the 128 MiB
  // chunk limit admits widths up to 134217728 / 16 / 256 = 32768. The full 256 rows are counted
  // although this image has only 2.
  ExrFileDesc desc;
  desc.channels = {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}, {"A", Imf::FLOAT}};
  desc.width = int(kMaxImageDimension);
  desc.height = 2;
  desc.compression = Imf::DWAB_COMPRESSION;
  std::string wide = writeExr("widest.exr", desc);
  CountingSink wideSink;
  EXPECT_FALSE(LoadEXRFile(wide.c_str(), &wideSink, nullptr));
  EXPECT_TRUE(wideSink.complete());

  // Half RGBA takes 8 bytes a pixel, and with 16 rows a chunk the limit is 1048576 pixels of
  // width. Both wide cases exceed it, yet would pass if a chunk were counted as one row (limit
  // 16777216). The tall case needs 67108864 chunks, whose 8-byte offsets alone would take 512 MiB.
  desc.channels = {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"A", Imf::HALF}};
  desc.compression = Imf::ZIP_COMPRESSION;
  desc.width = 8;
  desc.height = 8;
  // The length is explicit because the tag contains null characters: 10 + 1 + 5 + 1 = 17.
  const std::string tag("dataWindow\0box2i\0", 17);
  // Without a compression attribute OpenEXR reads the file as ZIP, 16 rows a chunk.
  struct Case {
    const char* name;
    int32_t xmax, ymax;
    bool unnameCompression;
  } cases[] = {{"too-wide.exr", 15925255, 7, false},
               {"too-tall.exr", 7, 0x3ffffff0, false},
               {"too-wide-unnamed-compression.exr", 12779527, 7, true}};
  for (const Case& c : cases) {
    std::string path = writeExr(c.name, desc);
    std::vector<uint8_t> bytes = readFile(path);
    auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    ASSERT_NE(at, bytes.end());
    // Skips the 4-byte size field after the type name. The box holds xmin, ymin, xmax, ymax as
    // 4-byte integers, so the maxima sit at offsets 8 and 12.
    size_t box = size_t(at - bytes.begin()) + tag.size() + 4;
    std::memcpy(&bytes[box + 8], &c.xmax, 4);
    std::memcpy(&bytes[box + 12], &c.ymax, 4);
    if (c.unnameCompression) {
      const std::string compression("compression\0compression\0", 24);
      auto named = std::search(bytes.begin(), bytes.end(), compression.begin(), compression.end());
      ASSERT_NE(named, bytes.end());
      // Alters one letter of the attribute's name and leaves its type and length alone. The header
      // still parses, but no attribute named compression remains and the reader must assume the
      // default.
      named[7] = '}';
    }
    writeFile(path, bytes);
    AllocationWatch watch;
    ImageInfo info;
    // Reading only the header has to be refused too, since OpenEXR prepares its buffers when the
    // file object is constructed.
    ErrorCode result = LoadEXRHeader(path.c_str(), &info);
    EXPECT_EQ(result.code(), 2) << c.name;
    EXPECT_NE(messageOf(result).find("data window"), std::string::npos) << textOf(result);
    EXPECT_LT(watch.largest(), size_t(1) << 20) << c.name;
  }
}

TEST(ExrReader, FailuresAreOpenExrErrors) {
  RgbaImage image;
  ErrorCode missing = LoadEXRFile(fixturePath("absent.exr").c_str(), &image, nullptr);
  EXPECT_EQ(missing.code(), 2);
  EXPECT_EQ(whereOf(missing), "LoadEXRFile");
  EXPECT_NE(messageOf(missing).find("OpenEXR error: Failed to open EXR file ("), std::string::npos);

  ExrFileDesc desc;
  desc.channels = {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}};
  desc.width = 64;
  desc.height = 64;
  std::string path = writeExr("cut.exr", desc);
  std::vector<uint8_t> bytes = readFile(path);
  // Keeps the first half of the bytes, so the header survives while pixel data is missing.
  bytes.resize(bytes.size() / 2);
  writeFile(path, bytes);
  ErrorCode cut = LoadEXRFile(path.c_str(), &image, nullptr);
  EXPECT_EQ(cut.code(), 2);
  // Each entry point names itself in its errors, and a null info is accepted.
  EXPECT_EQ(whereOf(LoadEXRHeader(fixturePath("absent.exr").c_str(), nullptr)), "LoadEXRHeader");

  RgbaImage small(8);
  ErrorCode refused = LoadEXRFile(writeExr("big.exr", desc).c_str(), &small, nullptr);
  // A sink whose allocate() fails gives code 4, returned as a plain image error instead of thrown,
  // so it carries neither the OpenEXR text nor a function name.
  EXPECT_EQ(refused.code(), 4);
  EXPECT_EQ(whereOf(refused), "");
}

}  // namespace
}  // namespace ZUtils
