#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"
#include "renderer/images/test_support/fixtures.h"

namespace ZUtils {
namespace {

using namespace testing;

struct PsdCase {
  const char* name;
  const char* options;
  bool alpha, sixteen;
  float tolerance;
};

class PsdFixtures : public ::testing::TestWithParam<PsdCase> {};

TEST_P(PsdFixtures, MergedImageMatchesImageMagickAndIsOpaque) {
  const PsdCase& c = GetParam();
  std::string path = makeFixture(std::string(c.name) + ".psd", 23, 11, c.alpha, c.sixteen, c.options);
  ASSERT_FALSE(path.empty());
  ImageInfo header;
  ASSERT_FALSE(LoadImageHeader(path.c_str(), &header));
  EXPECT_EQ(header.width, 23u);
  EXPECT_EQ(header.height, 11u);
  EXPECT_EQ(header.channels, 4u);
  EXPECT_EQ(header.bitsPerPixel, 32u);
  RgbaImage image;
  ImageInfo info;
  ErrorCode result = LoadImageFile(path.c_str(), &image, &info);
  ASSERT_FALSE(result) << textOf(result);
  EXPECT_EQ(info.bytesPerPixel, 4u);
  // ImageMagick cannot read back its own indexed documents; with at most 256 colours
  // in the pattern their palette is exact, so the pattern itself is the reference.
  std::string reference = std::string(c.name) == "indexed" ? path + ".pam" : path;
  EXPECT_LE(maxDifference(image, magickDecode(reference), false), c.tolerance);
  for (unsigned y = 0; y < 11; ++y)
    for (unsigned x = 0; x < 23; ++x) ASSERT_EQ(image.pixel(x, y)[3], 1.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PsdFixtures,
    ::testing::Values(PsdCase{"rgb", "-alpha off ", false, false, 0.5f / 255},
                      PsdCase{"rgbraw", "-alpha off -compress None ", false, false, 0.5f / 255},
                      PsdCase{"grey", "-alpha off -colorspace Gray ", false, false, 0.5f / 255},
                      PsdCase{"rgb16", "-alpha off -depth 16 ", false, true, 1.0f / 255},
                      PsdCase{"indexed", "-alpha off -type Palette ", false, false, 0.5f / 255},
                      PsdCase{"cmyk", "-alpha off -colorspace CMYK ", false, false, 1.5f / 255}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds small RGB documents with raw channel data, for the layer paths.
struct PsdLayerSpec {
  std::string name;
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::string key = "norm";
  uint8_t opacity = 255;
  bool clipping = false, hidden = false;
  int section = 0;                       // 0 layer, 1 group folder, 3 end of group
  uint8_t r = 0, g = 0, b = 0, a = 255;  // a flat colour
};

struct PsdBuilder {
  std::vector<uint8_t> out;
  void u8(unsigned v) { out.push_back(uint8_t(v)); }
  void u16(unsigned v) { u8(v >> 8), u8(v); }
  void u32(uint32_t v) { u16(v >> 16), u16(v & 0xFFFF); }
  void text(const char* s) { out.insert(out.end(), s, s + std::strlen(s)); }
  size_t reserve32() {
    u32(0);
    return out.size() - 4;
  }
  void patch32(size_t at) {
    uint32_t v = uint32_t(out.size() - at - 4);
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (24 - 8 * i));
  }
};

std::vector<uint8_t> buildPsd(unsigned width, unsigned height, const std::vector<PsdLayerSpec>& layers,
                              const std::vector<uint8_t>& merged, bool transparencyChannel,
                              const std::vector<uint8_t>& transparency = {}) {
  PsdBuilder p;
  p.text("8BPS");
  p.u16(1);
  for (int i = 0; i < 6; ++i) p.u8(0);
  p.u16(transparencyChannel ? 4 : 3);
  p.u32(height), p.u32(width);
  p.u16(8), p.u16(3);
  p.u32(0);  // colour mode data
  size_t resources = p.reserve32();
  if (transparencyChannel) {
    p.text("8BIM");
    p.u16(1045);
    p.u16(0);  // empty name, padded
    size_t data = p.reserve32();
    const char* name = "Transparency";
    p.u32(uint32_t(std::strlen(name) + 1));
    for (const char* c = name; *c; ++c) p.u16(unsigned(*c));
    p.u16(0);
    p.patch32(data);
  }
  p.patch32(resources);
  size_t section = p.reserve32();
  size_t info = p.reserve32();
  p.u16(unsigned(layers.size()));
  for (const PsdLayerSpec& l : layers) {
    p.u32(uint32_t(l.top)), p.u32(uint32_t(l.left)), p.u32(uint32_t(l.bottom)), p.u32(uint32_t(l.right));
    int64_t area = l.section == 0 ? int64_t(l.bottom - l.top) * (l.right - l.left) : 0;
    p.u16(4);
    for (int id : {-1, 0, 1, 2}) p.u16(unsigned(id) & 0xFFFF), p.u32(uint32_t(area + 2));
    p.text("8BIM");
    p.text(l.key.c_str());
    p.u8(l.opacity), p.u8(l.clipping ? 1 : 0), p.u8(l.hidden ? 2 : 0), p.u8(0);
    size_t extra = p.reserve32();
    p.u32(0);                    // no mask
    p.u32(0);                    // no blending ranges
    p.u8(0), p.u16(0), p.u8(0);  // empty Pascal name padded to 4
    p.text("8BIM");
    p.text("luni");
    p.u32(uint32_t(4 + 2 * l.name.size() + (l.name.size() % 2 ? 2 : 0)));
    p.u32(uint32_t(l.name.size()));
    for (char c : l.name) p.u16(unsigned(c));
    if (l.name.size() % 2) p.u16(0);
    if (l.section) {
      p.text("8BIM");
      p.text("lsct");
      p.u32(4);
      p.u32(uint32_t(l.section));
    }
    p.patch32(extra);
  }
  for (const PsdLayerSpec& l : layers) {
    int64_t area = l.section == 0 ? int64_t(l.bottom - l.top) * (l.right - l.left) : 0;
    for (uint8_t value : {l.a, l.r, l.g, l.b}) {
      p.u16(0);
      for (int64_t i = 0; i < area; ++i) p.u8(value);
    }
  }
  while ((p.out.size() - info - 4) % 4) p.u8(0);
  p.patch32(info);
  p.u32(0);  // global mask
  p.patch32(section);
  p.u16(0);  // raw merged image
  p.out.insert(p.out.end(), merged.begin(), merged.end());
  if (transparencyChannel) p.out.insert(p.out.end(), transparency.begin(), transparency.end());
  return p.out;
}

// Merged planes of a w x h document: red, green, blue all `value`.
std::vector<uint8_t> flatMerged(unsigned w, unsigned h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> m;
  for (uint8_t v : {r, g, b}) m.insert(m.end(), size_t(w) * h, v);
  return m;
}

RgbaImage load(const std::vector<uint8_t>& bytes, const char* layers, const char* alpha, int code = 0) {
  std::string path = fixturePath("built.psd");
  writeFile(path, bytes);
  RgbaImage image;
  EXPECT_EQ(LoadImageFile(path.c_str(), layers, alpha, &image, nullptr).code(), code);
  return image;
}

uint32_t at(const RgbaImage& image, unsigned x, unsigned y) {
  return image.argb(x, y);
}

TEST(PsdReader, TransparencyChannelAppliesOnlyWhenSelected) {
  std::vector<uint8_t> alpha = {0, 51, 255, 102};
  auto bytes = buildPsd(2, 2, {}, flatMerged(2, 2, 200, 100, 50), true, alpha);
  RgbaImage plain = load(bytes, nullptr, nullptr);
  EXPECT_EQ(at(plain, 0, 0), 0xFFC86432u);
  RgbaImage selected = load(bytes, "Composite", "Transparency");
  EXPECT_EQ(at(selected, 0, 0) >> 24, 0u);
  EXPECT_EQ(at(selected, 1, 0) >> 24, 51u);
  EXPECT_EQ(at(selected, 1, 1) >> 24, 102u);
  RgbaImage kept = load(bytes, "Composite", "Default");
  EXPECT_EQ(at(kept, 0, 0) >> 24, 255u);
}

PsdLayerSpec layer(const char* name, int top, int left, int bottom, int right, uint8_t r, uint8_t g,
                   uint8_t b, uint8_t a = 255) {
  PsdLayerSpec l;
  l.name = name;
  l.top = top, l.left = left, l.bottom = bottom, l.right = right;
  l.r = r, l.g = g, l.b = b, l.a = a;
  return l;
}

PsdLayerSpec marker(const char* name, int section) {
  PsdLayerSpec l;
  l.name = name;
  l.section = section;
  return l;
}

// Records run bottom to top; a group is its end marker, its children, then its folder.
TEST(PsdReader, NamedGroupCompositesItsChildrenBottomToTopOnWhite) {
  PsdLayerSpec hidden = layer("hidden", 0, 0, 1, 4, 0, 0, 255);
  hidden.hidden = true;
  auto bytes = buildPsd(4, 1,
                        {marker("</Group>", 3), layer("base", 0, 0, 1, 2, 255, 0, 0),
                         layer("top", 0, 1, 1, 3, 0, 255, 0), hidden, marker("Group", 1)},
                        flatMerged(4, 1, 9, 9, 9), false);
  RgbaImage image = load(bytes, "Group", "Transparency");
  EXPECT_EQ(at(image, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(at(image, 1, 0), 0xFF00FF00u);  // top covers base
  EXPECT_EQ(at(image, 2, 0), 0xFF00FF00u);
  EXPECT_EQ(at(image, 3, 0), 0xFFFFFFFFu);  // nothing there: flattened on white
  load(bytes, "NoSuchGroup", "Transparency", 2);
}

TEST(PsdReader, BlendModesOpacityAndDissolve) {
  PsdLayerSpec multiply = layer("mul", 0, 0, 1, 1, 128, 128, 128);
  multiply.key = "mul ";
  PsdLayerSpec half = layer("half", 0, 1, 1, 2, 0, 0, 255);
  half.opacity = 128;
  PsdLayerSpec gone = layer("gone", 0, 2, 1, 3, 0, 0, 255);
  gone.key = "diss";
  gone.opacity = 0;
  PsdLayerSpec kept = layer("kept", 0, 3, 1, 4, 0, 0, 255);
  kept.key = "diss";
  auto bytes = buildPsd(4, 1,
                        {marker("</G>", 3), layer("grey", 0, 0, 1, 4, 128, 128, 128), multiply, half, gone,
                         kept, marker("G", 1)},
                        flatMerged(4, 1, 0, 0, 0), false);
  RgbaImage image = load(bytes, "G", "Default");
  EXPECT_NEAR(int(at(image, 0, 0) & 0xFF), 64, 1);   // 0.5 × 0.5
  EXPECT_NEAR(int(at(image, 1, 0) & 0xFF), 191, 1);  // half blue over grey
  EXPECT_NEAR(int(at(image, 1, 0) >> 16 & 0xFF), 63, 1);
  EXPECT_EQ(at(image, 2, 0), 0xFF808080u);  // dissolved away
  EXPECT_EQ(at(image, 3, 0), 0xFF0000FFu);  // dissolve at full opacity keeps it
}

TEST(PsdReader, ClippedLayerColoursOnlyWhereItsBaseHasAlpha) {
  PsdLayerSpec clipped = layer("clip", 0, 0, 1, 2, 0, 0, 255);
  clipped.clipping = true;
  auto bytes =
      buildPsd(2, 1, {marker("</G>", 3), layer("base", 0, 0, 1, 1, 255, 0, 0), clipped, marker("G", 1)},
               flatMerged(2, 1, 0, 0, 0), false);
  RgbaImage image = load(bytes, "G", "Default");
  EXPECT_EQ(at(image, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(at(image, 1, 0) >> 24, 0u);
}

TEST(PsdReader, SingleLayerModeExtractsALayerOrCopiesTheMergedImage) {
  auto bytes =
      buildPsd(3, 1, {layer("full", 0, 0, 1, 2, 10, 20, 30, 128), layer("shifted", 0, 1, 1, 3, 1, 2, 3)},
               flatMerged(3, 1, 7, 8, 9), false);
  RgbaImage full = load(bytes, "full", "ZethSingleLayer");
  EXPECT_EQ(at(full, 0, 0), 0x800A141Eu);
  EXPECT_EQ(at(full, 2, 0) >> 24, 0u);
  RgbaImage shifted = load(bytes, "shifted", "ZethSingleLayer");
  EXPECT_EQ(at(shifted, 0, 0), 0xFF070809u);
  load(bytes, "absent", "ZethSingleLayer", 2);
}

TEST(PsdReader, LayerFarOutsideTheDocumentIsKeptToIt) {
  auto bytes = buildPsd(
      2, 1, {marker("</G>", 3), layer("wide", 0, -1000000, 1, 1000000, 5, 6, 7, 255), marker("G", 1)},
      flatMerged(2, 1, 0, 0, 0), false);
  // The claimed layer has two million pixels per row but no data for them: it is not
  // decoded, and the canvas stays the document's size.
  RgbaImage image = load(bytes, "G", "Default");
  EXPECT_EQ(image.width(), 2u);
}

std::vector<uint8_t> header(unsigned channels, uint32_t height, uint32_t width, unsigned depth,
                            unsigned mode) {
  PsdBuilder p;
  p.text("8BPS");
  p.u16(1);
  for (int i = 0; i < 6; ++i) p.u8(0);
  p.u16(channels), p.u32(height), p.u32(width), p.u16(depth), p.u16(mode);
  return p.out;
}

TEST(PsdReader, RejectedHeadersAndUnsupportedDocuments) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int code;
  } cases[] = {
      {"57-channels", header(57, 2, 2, 8, 3), 3}, {"too-wide", header(3, 2, 30001, 8, 3), 3},
      {"depth-4", header(3, 2, 2, 4, 3), 3},      {"depth-1-rgb", header(3, 2, 2, 1, 3), 3},
      {"multichannel", header(3, 2, 2, 8, 7), 5}, {"duotone", header(1, 2, 2, 8, 8), 5},
  };
  for (auto& c : cases) {
    std::string path = fixturePath(std::string(c.name) + ".psd");
    std::vector<uint8_t> bytes = c.bytes;
    bytes.resize(bytes.size() + 64, 0);
    writeFile(path, bytes);
    RgbaImage image;
    EXPECT_EQ(LoadPSDFile(path.c_str(), nullptr, nullptr, &image, nullptr).code(), c.code) << c.name;
  }
  // Indexed with colour data that is not a 768-byte palette.
  std::vector<uint8_t> indexed = header(1, 2, 2, 8, 2);
  indexed.insert(indexed.end(), {0, 0, 0, 12});
  indexed.resize(indexed.size() + 64, 0);
  std::string path = fixturePath("indexed.psd");
  writeFile(path, indexed);
  RgbaImage image;
  EXPECT_EQ(LoadPSDFile(path.c_str(), nullptr, nullptr, &image, nullptr).code(), 3);
  // A zip-compressed merged image.
  auto zipped = buildPsd(2, 2, {}, {}, false);
  zipped[zipped.size() - 1] = 2;
  writeFile(path, zipped);
  EXPECT_EQ(LoadPSDFile(path.c_str(), nullptr, nullptr, &image, nullptr).code(), 5);
  // A document the sink cannot hold is refused before its pixels are read.
  writeFile(path, buildPsd(30, 30, {}, flatMerged(30, 30, 1, 2, 3), false));
  RgbaImage small(16);
  EXPECT_EQ(LoadPSDFile(path.c_str(), nullptr, nullptr, &small, nullptr).code(), 4);
  EXPECT_EQ(LoadPSDHeader(fixturePath("absent.psd").c_str(), nullptr).code(), 1);
}

}  // namespace
}  // namespace ZUtils
