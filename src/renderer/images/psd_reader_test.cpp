#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <string>

#include "renderer/images/counting_sink.h"
#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"
#include "renderer/images/psd_document.h"
#include "renderer/images/test_support/allocation_watch.h"
#include "renderer/images/test_support/fixtures.h"
#include "renderer/images/test_support/psd_builder.h"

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

// A clipping flag on a group folder above a layer: only ordinary layers of the
// base's own group clip to it, so the walk ends there instead of decoding the group
// into itself while it is being composited.
TEST(PsdReader, AClippingGroupFolderEndsTheClippingWalk) {
  PsdLayerSpec group = marker("G", 1);
  group.clipping = true;
  group.bottom = 2, group.right = 2;
  auto bytes = buildPsd(2, 2, {marker("</G>", 3), layer("base", 0, 0, 2, 2, 10, 200, 30), group},
                        flatMerged(2, 2, 0, 0, 0), false);
  std::string path = fixturePath("clip-group.psd");
  writeFile(path, bytes);
  CountingSink counted;
  ASSERT_FALSE(LoadImageFile(path.c_str(), "G", "Transparency", &counted, nullptr));
  EXPECT_EQ(counted.fault(), "");
  EXPECT_TRUE(counted.complete());
  RgbaImage image = load(bytes, "G", "Transparency");
  EXPECT_EQ(at(image, 1, 1), 0xFF0AC81Eu);
}

// Records of groups nested n deep: the end markers, one layer, then the folders from
// the innermost out; the outermost is "G".
std::vector<uint8_t> nestedGroups(unsigned n) {
  std::vector<PsdLayerSpec> layers;
  for (unsigned i = n; i >= 1; --i) layers.push_back(marker("</G>", 3));
  layers.push_back(layer("leaf", 0, 0, 1, 1, 1, 2, 3));
  for (unsigned i = n; i >= 1; --i) layers.push_back(marker(i == 1 ? "G" : "inner", 1));
  return buildPsd(1, 1, layers, flatMerged(1, 1, 0, 0, 0), false);
}

TEST(PsdReader, GroupsNestedDeeperThanSixtyFourAreNotSupported) {
  RgbaImage deepest = load(nestedGroups(kMaxPsdGroupDepth), "G", "Default");
  EXPECT_EQ(at(deepest, 0, 0), 0xFF010203u);
  load(nestedGroups(kMaxPsdGroupDepth + 1), "G", "Default", 5);
}

// Sixteen thousand nested groups, composited on a thread with a 1 MB stack: refused
// before any recursion could run out of it.
TEST(PsdReader, VeryDeepNestingIsRefusedOnASmallStack) {
  std::vector<uint8_t> bytes = nestedGroups(16000);
  EXPECT_GT(bytes.size(), 1000000u);
  std::string path = fixturePath("deep-groups.psd");
  writeFile(path, bytes);
  struct Run {
    std::string path;
    int code = -1;
    bool clean = false;
  } run{path};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 1 << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* arg) -> void* {
                  auto* r = static_cast<Run*>(arg);
                  CountingSink sink;
                  r->code = LoadImageFile(r->path.c_str(), "G", "Default", &sink, nullptr).code();
                  r->clean = sink.fault().empty();
                  return nullptr;
                },
                &run),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(run.code, 5);
  EXPECT_TRUE(run.clean);
}

// A 40-byte file that claims a 16384 x 16384 merged image holds none of it: the
// reader fails without making room for it (raw), or for more than its row table (RLE).
TEST(PsdReader, MergedPlanesWaitUntilTheFileHoldsTheirData) {
  for (unsigned compression : {0u, 1u}) {
    SCOPED_TRACE(compression);
    PsdBuilder p;
    p.out = psdHeader(3, 16384, 16384, 8, 3);
    p.u32(0), p.u32(0), p.u32(0);
    p.u16(compression);
    if (compression == 1)
      for (int i = 0; i < 3 * 16384; ++i) p.u16(100);
    if (compression == 0) {
      EXPECT_EQ(p.out.size(), 40u);
    }
    std::string path = fixturePath("claims.psd");
    writeFile(path, p.out);
    CountingSink sink;
    AllocationWatch watch;
    EXPECT_EQ(LoadImageFile(path.c_str(), &sink, nullptr).code(), 2);
    EXPECT_LT(watch.largest(), size_t(1) << 20);
  }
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

TEST(PsdReader, RejectedHeadersAndUnsupportedDocuments) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int code;
  } cases[] = {
      {"57-channels", psdHeader(57, 2, 2, 8, 3), 3}, {"too-wide", psdHeader(3, 2, 30001, 8, 3), 3},
      {"depth-4", psdHeader(3, 2, 2, 4, 3), 3},      {"depth-1-rgb", psdHeader(3, 2, 2, 1, 3), 3},
      {"multichannel", psdHeader(3, 2, 2, 8, 7), 5}, {"duotone", psdHeader(1, 2, 2, 8, 8), 5},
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
  std::vector<uint8_t> indexed = psdHeader(1, 2, 2, 8, 2);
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
