// One file into one slot: the sink each header picks, the reduction table over real
// files, the size limit, and the failures the load reports.
#include "renderer/textures/texture_load.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "renderer/gpu/testing/captured_log.h"
#include "renderer/images/test_support/allocation_watch.h"
#include "renderer/images/test_support/fixtures.h"
#include "renderer/textures/testing/texture_files.h"
#include "renderer/textures/testing/texture_testing.h"

namespace zedx {
namespace {

using testing::TextureBed;
using testing::texturePath;

// Equal channels and full alpha, so the reduction can drop all but one component. The value wraps
// at 256: x = 8, y = 4 gives 232 + 212 = 444, stored as 188.
uint32_t grey(unsigned x, unsigned y) {
  uint32_t v = (x * 29 + y * 53) & 0xFF;
  return 0xFF000000u | v << 16 | v << 8 | v;
}

// ImageMagick writes a fixture: "convert <args> 'path'", a format prefix ending the
// arguments joined to the path; empty when it failed.
std::string magick(const std::string& name, const std::string& args) {
  std::string path = texturePath(name);
  // With "PNG8:" at the end the command needs PNG8:'path' with no space, or the prefix would count
  // as an argument of its own.
  std::string gap = !args.empty() && args.back() == ':' ? "" : " ";
  return ZUtils::testing::run("convert " + args + gap + "'" + path + "'") ? path : std::string();
}

// A palette PNG whose header claims the size and whose data holds a few rows only.
std::string writeClaimingPalettePng(const std::string& name, uint32_t width, uint32_t height) {
  std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // A PNG chunk is its data length, a four-letter type, the data and a CRC, with numbers in
  // big-endian order. The CRC covers type and data but not the length, so start is taken after the
  // length is written.
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    auto be32 = [&](uint32_t v) {
      for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(v >> s));
    };
    be32(uint32_t(data.size()));
    size_t start = bytes.size();
    bytes.insert(bytes.end(), type, type + 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    be32(uint32_t(crc32(0, bytes.data() + start, uInt(bytes.size() - start))));
  };
  std::vector<uint8_t> ihdr;
  for (uint32_t v : {width, height})
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(uint8_t(v >> s));
  ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});  // 8-bit palette
  chunk("IHDR", ihdr);
  chunk("PLTE", {255, 0, 0});
  // Each row is a filter byte plus one palette index per pixel. A claimed width of 20000 gives 2 x
  // 20001 = 40002 zero bytes, two rows however many the header claims.
  std::vector<uint8_t> raw(2 * (size_t(width) + 1), 0), packed(compressBound(uLong(raw.size())));
  uLongf packedSize = uLongf(packed.size());
  compress(packed.data(), &packedSize, raw.data(), uLong(raw.size()));
  // The buffer was sized for the worst case; compress sets packedSize to the bytes really used,
  // and only those may enter the chunk.
  packed.resize(packedSize);
  chunk("IDAT", packed);
  chunk("IEND", {});
  std::string path = texturePath(name);
  ZUtils::testing::writeFile(path, bytes);
  return path;
}

// The file is made by a function rather than named by a path, so it is written when its test runs
// and not while the table is being initialised.
struct ReductionCase {
  const char* name;
  std::function<std::string()> make;
  DXGI_FORMAT format;
  uint32_t info;
  uint32_t bits;
};

// Across the rows, info is 4 for opaque grey, 5 for grey with alpha, 6 for opaque colour and 7 for
// colour with alpha, whatever the element type. Opaque 8-bit and 16-bit colour still has a
// four-component format; only float colour is stored with three.
const ReductionCase kReductionCases[] = {
    {"GreyOpaque8", [] { return testing::writePng("grey.png", 9, 5, grey); }, DXGI_FORMAT_R8_UNORM, 4, 8},
    {"GreyWithOneAlpha254",
     [] {
       return testing::writePng("grey254.png", 9, 5, [](unsigned x, unsigned y) {
         // One pixel of 45 has alpha 254 instead of 255. That alone must keep the alpha channel,
         // so 8-bit opacity is exact.
         return x == 3 && y == 2 ? (grey(x, y) & 0xFFFFFF) | 0xFE000000u : grey(x, y);
       });
     },
     DXGI_FORMAT_R8G8_UNORM, 5, 8},
    {"OpaqueColour8",
     [] {
       // Red follows x and blue follows y, so the image is not grey. It differs from the next case
       // in info, 6 against 7, but not in format.
       return testing::writePng("colour.png", 9, 5,
                                [](unsigned x, unsigned y) { return 0xFF000000u | x << 16 | y; });
     },
     DXGI_FORMAT_R8G8B8A8_UNORM, 6, 8},
    {"ColourWithAlpha8",
     [] {
       return testing::writePng("colour-alpha.png", 9, 5,
                                [](unsigned x, unsigned) { return 0x7F0000FFu | x << 8; });
     },
     DXGI_FORMAT_R8G8B8A8_UNORM, 7, 8},
    {"GreyAlpha16WithAlmostFullAlphaIsOpaque",
     [] {
       // 65502 / 65535 becomes the half 0.99951171875: full.
       return testing::writePng16("greyalpha16.png", 6, 4, 2, [](unsigned x, unsigned, uint16_t* v) {
         // The callback fills four values whatever the channel count, so alpha is entry 3 even in
         // a file with two channels.
         v[0] = uint16_t(x * 9000), v[3] = 65502;
       });
     },
     DXGI_FORMAT_R16_FLOAT, 4, 16},
    {"GreyAlpha16WithAlpha",
     [] {
       return testing::writePng16("greyalpha16b.png", 6, 4, 2, [](unsigned x, unsigned y, uint16_t* v) {
         // Alpha runs from 60000 to 60003, about 0.916 of full, so here the channel must stay.
         v[0] = uint16_t(x * 9000), v[3] = uint16_t(60000 + y);
       });
     },
     DXGI_FORMAT_R16G16_FLOAT, 5, 16},
    {"Colour16",
     [] {
       return testing::writePng16("rgb16.png", 6, 4, 3, [](unsigned x, unsigned y, uint16_t* v) {
         // Three 16-bit channels are read into the four-channel sink, hence the RGBA format with
         // the opaque info 6.
         v[0] = uint16_t(x * 9000), v[1] = uint16_t(y * 9000), v[2] = 77;
       });
     },
     DXGI_FORMAT_R16G16B16A16_FLOAT, 6, 16},
    {"FloatExrColourAlpha",
     [] {
       return testing::writeFloatExr("rgba.exr", 5, 3, "RGBA", [](unsigned x, unsigned y, char c) {
         return c == 'A' ? 0.5f : c == 'R' ? 2.5f * float(x) : float(y);
       });
     },
     DXGI_FORMAT_R32G32B32A32_FLOAT, 7, 32},
    {"FloatExrColour",
     [] {
       return testing::writeFloatExr("rgb.exr", 5, 3, "RGB", [](unsigned x, unsigned, char c) {
         return c == 'G' ? 1e-3f * float(x) : 3.0f;
       });
     },
     DXGI_FORMAT_R32G32B32_FLOAT, 6, 32},
    {"FloatExrLuminance",
     [] {
       return testing::writeFloatExr("y.exr", 5, 3, "Y",
                                     [](unsigned x, unsigned, char) { return 0.25f * float(x); });
     },
     DXGI_FORMAT_R32_FLOAT, 4, 32},
    {"RadianceByName", [] { return magick("sky.hdr", "-size 8x4 gradient:red-blue"); },
     DXGI_FORMAT_R32G32B32_FLOAT, 6, 32},
    // Found by content, the header's 4 channels of 32 bits give 8 bits a channel.
    {"RadianceByContent",
     [] {
       // The copy has the same bytes under another extension, so the rule that forces 32 bits for
       // .hdr does not apply and the 8-bit sink is chosen.
       std::string hdr = magick("sky2.hdr", "-size 8x4 gradient:red-blue");
       std::string path = texturePath("sky.radiance");
       std::filesystem::copy_file(hdr, path, std::filesystem::copy_options::overwrite_existing);
       return path;
     },
     DXGI_FORMAT_R8G8B8A8_UNORM, 6, 8},
    {"PalettePngReadAsRgba8",
     [] { return magick("palette.png", "-size 8x8 gradient:red-blue -colors 4 PNG8:"); },
     DXGI_FORMAT_R8G8B8A8_UNORM, 6, 8},
    {"GreyJpeg",
     [] { return magick("grey.jpg", "-size 16x16 gradient: -colorspace Gray -type Grayscale -quality 95"); },
     DXGI_FORMAT_R8_UNORM, 4, 8},
    // A .jpe follows its header (4 channels of 32 bits) into the float sink.
    {"GreyJpeByHeader",
     [] { return magick("grey.jpe", "-size 16x16 gradient: -colorspace Gray -type Grayscale JPEG:"); },
     DXGI_FORMAT_R32_FLOAT, 4, 32},
    {"WidestAllowed", [] { return testing::writePng("wide.png", 16384, 1, grey); }, DXGI_FORMAT_R8_UNORM, 4,
     8},
};

class ReductionTable : public ::testing::TestWithParam<ReductionCase> {};

// Checks the manager's summary of the slot and then the Direct3D resource itself, so a summary
// that disagrees with the created texture is caught.
TEST_P(ReductionTable, FileGivesFormatInfoAndBits) {
  const ReductionCase& c = GetParam();
  std::string path = c.make();
  // The fixture writers answer an empty path on failure. Stopping here keeps a missing tool or a
  // failed write from looking like a loader error.
  ASSERT_FALSE(path.empty()) << "fixture";
  zedx::testing::CapturedLog log;
  TextureBed bed(1);
  TextureHandle handle = bed.manager->requestFile(path.c_str(), nullptr);
  bed.manager->waitForAll(false);
  TextureManager::SlotSummary s = bed.manager->describeSlot(handle.slot());
  EXPECT_EQ(s.format, c.format);
  EXPECT_EQ(s.info, c.info);
  EXPECT_EQ(s.bitsPerChannel, c.bits);
  EXPECT_EQ(log.count("failed"), 0) << (log.lines().empty() ? "" : log.lines()[0]);
  const TextureSlot* record = bed.manager->slotRecord(handle.slot());
  ASSERT_TRUE(record->resources[0]);
  EXPECT_EQ(record->resources[0]->GetDesc().Format, c.format);
  EXPECT_EQ(record->resources[0]->GetDesc().Width, s.width);
}

// The case name becomes part of the test's name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, ReductionTable, ::testing::ValuesIn(kReductionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Red encodes the image row and green the column, so each texel tells where it came from. The
// constant blue of 7 keeps the image from being grey, which would leave one byte per texel instead
// of four.
TEST(TextureLoad, TheFirstGpuRowHoldsTheImagesBottomRow) {
  std::string path = testing::writePng("rows.png", 3, 4, [](unsigned x, unsigned y) {
    return 0xFF000000u | (y * 60) << 16 | (x * 80) << 8 | 7;
  });
  TextureBed bed(1);
  TextureHandle handle = bed.manager->requestFile(path.c_str(), nullptr);
  bed.manager->waitForAll(false);
  std::vector<uint8_t> texels = testing::readTexels(
      *bed.manager->device(0), bed.manager->slotRecord(handle.slot())->resources[0].get());
  // 3 x 4 texels of 4 bytes are 48 bytes, with the upload padding already removed by the readback.
  ASSERT_EQ(texels.size(), 3u * 4u * 4u);
  for (unsigned row = 0; row < 4; ++row)
    for (unsigned x = 0; x < 3; ++x) {
      const uint8_t* t = &texels[(row * 3 + x) * 4];
      // GPU row 0 must hold image row 3, whose red is 180, and GPU row 3 must hold image row 0
      // with red 0.
      EXPECT_EQ(t[0], (3 - row) * 60) << row;
      EXPECT_EQ(t[1], x * 80);
      EXPECT_EQ(t[3], 255);
    }
}

// The text is the exact answer of loadTexture; the manager's log line carries the same text inside
// its own message.
struct FailureCase {
  const char* name;
  std::function<std::string()> make;
  const char* text;
};

// The two oversized PNG files are one pixel past the limit of 16384, while the reduction table
// loads a file of exactly that width. Together they pin the comparison to "greater than".
const FailureCase kFailureCases[] = {
    {"Missing", [] { return texturePath("missing.png"); }, "cannot open file"},
    {"NotAnImage",
     [] {
       std::string path = texturePath("text.png");
       ZUtils::testing::writeFile(path, std::vector<uint8_t>(64, 'x'));
       return path;
     },
     "error in file format"},
    {"NoChannels", [] { return testing::writeSgiHeader("none.sgi", 2, 2, 0); }, "error in file format"},
    {"FiveChannels", [] { return testing::writeSgiHeader("five.sgi", 2, 2, 5); }, "format is not supported"},
    {"OneColumnTooWide", [] { return testing::writePng("toowide.png", 16385, 1, grey); }, kTooLargeText},
    {"OneRowTooHigh", [] { return testing::writePng("toohigh.png", 1, 16385, grey); }, kTooLargeText},
    // Its header reader gives up (code 5), so only the sink can see the size.
    {"PaletteClaimingTooMuch", [] { return writeClaimingPalettePng("claims.png", 20000, 20000); },
     kTooLargeText},
};

class LoadFailures : public ::testing::TestWithParam<FailureCase> {};

// Runs each file twice: first straight through loadTexture with a scratch slot, to see the
// returned text and the allocations, then through the manager, to see the log and the state of the
// slot.
TEST_P(LoadFailures, AreReportedWithTheirTextAndNothingLarge) {
  const FailureCase& c = GetParam();
  std::string path = c.make();
  TextureBed bed(0);
  TextureSlot scratch;
  // The scratch slot is prepared for the manager's device count, since resources[0] is read below
  // even though the load fails.
  scratch.clearContent(bed.manager->deviceCount());
  const char* text;
  {
    // The watch covers the load alone, so the bed and the fixture do not count. At four bytes a
    // pixel the claimed 20000 x 20000 would need 1.6 billion bytes, far above the limit of 1 MiB.
    ZUtils::testing::AllocationWatch watch;
    text = loadTexture(*bed.manager, scratch, path.c_str(), bed.manager->loadThreadCount());
    EXPECT_LT(watch.largest(), size_t(1) << 20) << "nothing sized by the file's claims";
  }
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, c.text);
  EXPECT_FALSE(scratch.resources[0]);

  // Through the manager: logged, the slot keeps its name and no content.
  zedx::testing::CapturedLog log;
  TextureHandle handle = bed.manager->requestFile(path.c_str(), nullptr);
  bed.manager->waitForAll(false);
  EXPECT_EQ(log.count("Loading '" + path + "' failed ! Error : " + c.text + " !"), 1);
  TextureManager::SlotSummary s = bed.manager->describeSlot(handle.slot());
  EXPECT_EQ(s.name, path);
  // An info word of 0 marks a slot without content; a failed load has to leave it so, even though
  // the slot keeps its name.
  EXPECT_EQ(s.info, 0u);
  EXPECT_EQ(s.bitsPerChannel, 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, LoadFailures, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zedx
