// Texel conversion of the formats: exact where the format is, correctly rounded where not.
#include <gtest/gtest.h>

#include <swd/shader.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "half_lanes.h"
#include "test_vectors.h"

namespace swd {
namespace {

TEST(Format, HalfFloatsConvertExactlyAndRoundToNearestEven) {
  // Every half survives the trip through float and back.
  for (uint32_t h = 0; h < 0x10000; ++h) {
    if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF)) continue;  // NaNs: any NaN will do
    ASSERT_EQ(h, floatToHalf(halfToFloat(uint16_t(h)))) << std::hex << h;
  }
  EXPECT_EQ(0x3C00, floatToHalf(1.0f));
  EXPECT_EQ(0x3C00, floatToHalf(1.0f + 1.0f / 4096));  // below half an ulp
  EXPECT_EQ(0x3C00, floatToHalf(1.0f + 1.0f / 2048));  // a tie rounds to even
  EXPECT_EQ(0x3C02, floatToHalf(1.0f + 3.0f / 2048));  // a tie rounds to even, upwards
  EXPECT_EQ(0x7BFF, floatToHalf(65504.0f));
  EXPECT_EQ(0x7C00, floatToHalf(65520.0f));  // rounds past the largest half
  EXPECT_EQ(0x0001, floatToHalf(std::ldexp(1.0f, -24)));
  EXPECT_EQ(0x0000, floatToHalf(std::ldexp(1.0f, -26)));
  EXPECT_EQ(0x8000, floatToHalf(-0.0f));
  EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::numeric_limits<float>::quiet_NaN()))));
}

struct Case {
  DXGI_FORMAT format;
  float4 in;
  float4 out;  // what a load of the stored texel gives
};

// The four-lane conversions the run writes use (portable and F16C): floatToHalf's bits
// for a spread of all float patterns, and for every exponent at the rounding ties and
// their neighbours.
TEST(Format, HalfLanesConvertAsFloatToHalf) {
  std::vector<uint32_t> patterns;
  for (uint64_t b = 0; b <= 0xFFFFFFFFull; b += 4093) patterns.push_back(uint32_t(b));
  for (uint32_t sign : {0u, 0x80000000u})
    for (uint32_t e = 0; e < 256; ++e)
      for (uint32_t low :
           {0x0u, 0xFFFu, 0x1000u, 0x1001u, 0x1FFFu, 0x2000u, 0x3000u, 0x7FE000u, 0x7FF000u, 0x7FFFFFu})
        patterns.push_back(sign | e << 23 | low);
  while (patterns.size() % 4) patterns.push_back(0);
  for (size_t i = 0; i < patterns.size(); i += 4) {
    Bits4 in;
    std::memcpy(&in, &patterns[i], sizeof in);
    const Halves4 got = floatsToHalves(in);
    const Halves4 f16c = processorHasF16C() ? floatsToHalvesF16C(in) : got;
    for (int j = 0; j < 4; ++j) {
      float f;
      std::memcpy(&f, &patterns[i + j], 4);
      ASSERT_EQ(got[j], floatToHalf(f)) << std::hex << patterns[i + j];
      ASSERT_EQ(f16c[j], floatToHalf(f)) << "F16C " << std::hex << patterns[i + j];
    }
  }
}

TEST(Format, StoresAndLoadsFollowEachFormatsEncoding) {
  const Case cases[] = {
      {DXGI_FORMAT_R8G8B8A8_UNORM, {0.5f, 2.0f, -1.0f, 1.0f}, {128 / 255.f, 1, 0, 1}},
      {DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0, 0.2f, 1}, {1, 0, 51 / 255.f, 1}},
      {DXGI_FORMAT_R8G8B8A8_SNORM, {-1, 0.5f, 1, -2}, {-1, 64 / 127.f, 1, -1}},
      {DXGI_FORMAT_R16G16_UNORM, {0.25f, 1, 0, 0}, {16384 / 65535.f, 1, 0, 1}},
      {DXGI_FORMAT_R16G16B16A16_FLOAT,
       {1.5f, -2, 65504, 0.1f},
       {1.5f, -2, 65504, halfToFloat(floatToHalf(0.1f))}},
      {DXGI_FORMAT_R32G32B32_FLOAT, {1.25f, -3, 7, 9}, {1.25f, -3, 7, 1}},
      {DXGI_FORMAT_R32_FLOAT, {0.3f, 9, 9, 9}, {0.3f, 0, 0, 1}},
      {DXGI_FORMAT_R8_UNORM, {1, 0, 0, 0}, {1, 0, 0, 1}},
      {DXGI_FORMAT_R10G10B10A2_UNORM, {1, 0, 0.5f, 1}, {1, 0, 512 / 1023.f, 1}},
      {DXGI_FORMAT_R11G11B10_FLOAT, {1, 2, 0.5f, 0}, {1, 2, 0.5f, 1}},
      {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, {1, 0, 0, 0.5f}, {1, 0, 0, 128 / 255.f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format);
    uint8_t texel[16] = {};
    storeTexel(c.format, texel, c.in);
    float4 got = loadTexel(c.format, texel);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c.out[i], got[i]) << "channel " << i;
  }
}

TEST(Format, IntegerFormatsKeepTheirBits) {
  uint8_t texel[16];
  storeTexelUint(DXGI_FORMAT_R16G16B16A16_SINT, texel, {uint32_t(-5), 7, uint32_t(-32768), 32767});
  uint4 v = loadTexelUint(DXGI_FORMAT_R16G16B16A16_SINT, texel);
  EXPECT_EQ(int32_t(-5), int32_t(v.x));
  EXPECT_EQ(int32_t(-32768), int32_t(v.z));
  storeTexelUint(DXGI_FORMAT_R32G32_UINT, texel, {0xFFFFFFFFu, 3, 0, 0});
  EXPECT_TRUE(test::sameVector(uint4{0xFFFFFFFFu, 3, 0, 1}, loadTexelUint(DXGI_FORMAT_R32G32_UINT, texel)));
  // An unknown format loads as the default and writes nothing.
  std::memset(texel, 0xAA, sizeof texel);
  storeTexel(DXGI_FORMAT_BC1_UNORM, texel, {1, 1, 1, 1});
  EXPECT_EQ(0xAA, texel[0]);
  EXPECT_TRUE(test::sameVector(float4{0, 0, 0, 1}, loadTexel(DXGI_FORMAT_BC1_UNORM, texel)));
}

}  // namespace
}  // namespace swd
