/*
 * Checks the pixel sinks by feeding them small images and reading the stored elements back. Each
 * test follows the order the sink needs: setSize, then allocate, then pixels, since a pixel that
 * arrives before allocate is dropped. Reads go through data() or rowData(), which count rows in
 * buffer order, so a test with several image rows has to flip the row number. The flags start true
 * and can only fall, which is why each flag case gets a new sink.
 */
#include "renderer/textures/upload_sink.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include "renderer/images/test_support/allocation_watch.h"

namespace zedx {
namespace {

// Gives every pixel the same packed colour. A failed ASSERT_TRUE returns from this helper only,
// and the calling test runs on.
template <class Sink>
void fill(Sink& sink, unsigned w, unsigned h, uint32_t argb) {
  sink.setSize(w, h);
  ASSERT_TRUE(sink.allocate());
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) sink.setPixel(x, y, argb);
}

TEST(UploadSink, RowsArePaddedTo256BytesForEveryElementTypeAndChannelCount) {
  // The pitch is counted in elements, not bytes, so the same 256 bytes read as 256 for uint8_t,
  // 128 for Half and 64 for float.
  auto check = [](auto sink, unsigned width, uint32_t pitch) {
    sink.setSize(width, 2);
    EXPECT_EQ(sink.rowPitch(), pitch) << width;
    ASSERT_TRUE(sink.allocate());
    EXPECT_EQ(sink.elementCount(), uint64_t(pitch) * 2);
  };
  check(TexMgrImgBufferBase<uint8_t, 1>(), 1, 256);
  check(TexMgrImgBufferBase<uint8_t, 1>(), 257, 512);
  check(TexMgrImgBufferBase<uint8_t, 4>(), 64, 256);
  // 65 pixels of 4 bytes are 260 bytes, which pads to 512; the 64 pixels above fill 256 exactly
  // and get no padding.
  check(TexMgrImgBufferBase<uint8_t, 4>(), 65, 512);
  check(TexMgrImgBufferBase<Half, 2>(), 64, 128);
  // 33 x 4 halves are 264 bytes, padded to 512, which is 256 halves.
  check(TexMgrImgBufferBase<Half, 4>(), 33, 256);
  // Three floats per pixel: the smallest multiple of 64 floats that holds 3 x width.
  check(TexMgrImgBufferBase<float, 3>(), 21, 64);
  check(TexMgrImgBufferBase<float, 3>(), 22, 128);
  check(TexMgrImgBufferBase<float, 4>(), 16, 64);
}

TEST(UploadSink, TheImagesTopRowIsTheBuffersLastRow) {
  TexMgrImgBufferBase<uint8_t, 4> sink;
  sink.setSize(2, 3);
  ASSERT_TRUE(sink.allocate());
  // Red carries the position as y * 16 + x, so pixel (1, 2) has red 33 and must turn up in buffer
  // row 0 at p[4], the red byte of the second pixel.
  for (unsigned y = 0; y < 3; ++y)
    for (unsigned x = 0; x < 2; ++x) sink.setPixel(x, y, 0xFF000000u | (y * 16 + x) << 16);
  for (unsigned row = 0; row < 3; ++row) {
    const uint8_t* p = sink.rowData(row);
    EXPECT_EQ(p[0], (2 - row) * 16) << row;
    EXPECT_EQ(p[4], (2 - row) * 16 + 1) << row;
  }
}

TEST(UploadSink, StoredChannelsByCount) {
  // Four different channel values, so that a swapped or wrongly chosen channel shows up.
  const uint32_t argb = 0x80402010;  // alpha 0x80, red 0x40, green 0x20, blue 0x10
  TexMgrImgBufferBase<uint8_t, 1> one;
  fill(one, 1, 1, argb);
  EXPECT_EQ(one.data()[0], 0x40);
  TexMgrImgBufferBase<uint8_t, 2> two;
  fill(two, 1, 1, argb);
  EXPECT_EQ(two.data()[0], 0x40);
  EXPECT_EQ(two.data()[1], 0x80);
  TexMgrImgBufferBase<float, 3> three;
  fill(three, 1, 1, argb);
  EXPECT_EQ(three.data()[0], float(0x40) * (1.0f / 255.0f));
  EXPECT_EQ(three.data()[2], float(0x10) * (1.0f / 255.0f));
  TexMgrImgBufferBase<Half, 4> four;
  fill(four, 1, 1, argb);
  EXPECT_EQ(four.data()[1], floatToHalf(float(0x20) * (1.0f / 255.0f)));
  EXPECT_EQ(four.data()[3], floatToHalf(float(0x80) * (1.0f / 255.0f)));
}

TEST(UploadSink, FloatsBecomeBytesScaledBy256AndClamped) {
  struct Case {
    float value;
    uint8_t byte;
  } cases[] = {{0.0f, 0},          {-1.0f, 0},   {0.5f, 128},
               {0.99f, 253},       {1.0f, 255},  {7.0f, 255},
               {1.0f / 256.0f, 1}, {0.0039f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Case& c : cases) {
    TexMgrImgBufferBase<uint8_t, 1> sink;
    sink.setSize(1, 1);
    ASSERT_TRUE(sink.allocate());
    float rgba[4] = {c.value, 0, 0, 1};
    sink.setPixelColor(0, 0, rgba);
    EXPECT_EQ(sink.data()[0], c.byte) << c.value;
  }
}

TEST(UploadSink, GreyAndOpaqueFlagsFollowTheStoredValues) {
  struct Case {
    const char* name;
    float rgba[4];
    bool grey, opaque;
  } cases[] = {
      {"greyOpaque", {0.5f, 0.5f, 0.5f, 1.0f}, true, true},
      {"colour", {0.5f, 0.5f, 0.6f, 1.0f}, false, true},
      {"alphaJustBelow", {0.5f, 0.5f, 0.5f, 0.99f}, true, false},
      // 0.9995 becomes the half 0.99951171875, at or above the half of 0.999.
      {"halfAlphaCountsAsFull", {0.2f, 0.2f, 0.2f, 0.9995f}, true, true},
      {"halfAlphaBelow", {0.2f, 0.2f, 0.2f, 0.9985f}, true, false},
  };
  for (const Case& c : cases) {
    TexMgrImgBufferBase<Half, 4> sink;
    sink.setSize(2, 1);
    ASSERT_TRUE(sink.allocate());
    // The first pixel leaves both flags true, so the result depends on the second pixel alone.
    const float opaqueGrey[4] = {0.1f, 0.1f, 0.1f, 1.0f};
    sink.setPixelColor(0, 0, opaqueGrey);
    sink.setPixelColor(1, 0, c.rgba);
    EXPECT_EQ(sink.isGrey(), c.grey) << c.name;
    EXPECT_EQ(sink.isOpaque(), c.opaque) << c.name;
  }
  // Eight-bit alpha of 254 is not full; float colour differences up to 1e-6 are grey.
  TexMgrImgBufferBase<uint8_t, 2> greyAlpha;
  // The three colour bytes are equal and the alpha is 0xFE, or 254.
  fill(greyAlpha, 1, 1, 0xFE808080u);
  EXPECT_FALSE(greyAlpha.isOpaque());
  TexMgrImgBufferBase<float, 4> nearlyGrey;
  nearlyGrey.setSize(1, 1);
  ASSERT_TRUE(nearlyGrey.allocate());
  // Green differs by about 4.8e-7, inside the 1e-6 tolerance, and the alpha lies above the float
  // limit of 0.999999.
  const float close[4] = {0.5f, 0.5000005f, 0.5f, 0.9999995f};
  nearlyGrey.setPixelColor(0, 0, close);
  EXPECT_TRUE(nearlyGrey.isGrey());
  EXPECT_TRUE(nearlyGrey.isOpaque());
  // One- and two-channel sinks never judge grey, one-channel ones never opacity.
  TexMgrImgBufferBase<uint8_t, 1> one;
  // Pure red with alpha 0 would fail both judgements, but this sink stores red alone and has
  // nothing to judge by.
  fill(one, 1, 1, 0x00FF0000u);
  EXPECT_TRUE(one.isGrey());
  EXPECT_TRUE(one.isOpaque());
}

TEST(UploadSink, InPlaceRowsAreJudgedWhenWritten) {
  TexMgrImgBufferBase<uint8_t, 4> sink;
  ASSERT_TRUE(sink.keepsRgba8Rows());
  sink.setSize(3, 2);
  ASSERT_TRUE(sink.allocate());
  for (unsigned y = 0; y < 2; ++y) {
    uint8_t* row = sink.rgba8Row(y);
    ASSERT_NE(row, nullptr);
    for (int i = 0; i < 12; ++i) row[i] = 200;
    if (y == 1) row[7] = 254;  // one alpha below full
    // Bytes written through the row pointer bypass the sink's own store step, so the flags learn
    // of them only through this call.
    sink.rgba8RowWritten(y, 3);
  }
  EXPECT_TRUE(sink.isGrey());
  EXPECT_FALSE(sink.isOpaque());
  EXPECT_EQ(sink.rowData(0)[7], 254) << "image row 1 is the first buffer row";
  EXPECT_FALSE((TexMgrImgBufferBase<Half, 4>().keepsRgba8Rows()));
}

TEST(UploadSink, FileHalvesKeepTheirBitsExceptSubnormals) {
  TexMgrImgBufferBase<Half, 4> sink;
  sink.setSize(2, 1);
  ASSERT_TRUE(sink.allocate());
  // In order: 1.0, the smallest subnormal, the largest negative subnormal, a NaN, the largest
  // finite half, minus infinity, the smallest normal half and the half just below 1.0. Subnormals
  // have no exponent bits set and keep only their sign, so 0x83FF becomes 0x8000.
  const uint16_t row[8] = {0x3C00, 0x0001, 0x83FF, 0x7E00, 0x7BFF, 0xFC00, 0x0400, 0x3BFF};
  sink.setPixelHalfRow(0, row, 2);
  const uint16_t expected[8] = {0x3C00, 0x0000, 0x8000, 0x7E00, 0x7BFF, 0xFC00, 0x0400, 0x3BFF};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sink.data()[i].bits, expected[i]) << i;
}

TEST(UploadSink, SizesAboveTheLimitAreRefusedBeforeAnyAllocation) {
  TexMgrImgBufferBase<uint8_t, 1> widest;
  widest.setSize(16384, 1);
  EXPECT_FALSE(widest.tooLarge());
  ASSERT_TRUE(widest.allocate());
  EXPECT_EQ(widest.rowPitch(), 16384u);
  // The last pair would need 2^30 x 2^30 x 16 = 2^64 bytes, which wraps to 0 in 64 bits, so the
  // dimensions themselves must be tested, not the byte count.
  for (auto [w, h] : {std::pair{16385u, 1u}, std::pair{1u, 16385u}, std::pair{0x40000000u, 0x40000000u}}) {
    TexMgrImgBufferBase<float, 4> sink;
    ZUtils::testing::AllocationWatch watch;
    sink.setSize(w, h);
    EXPECT_TRUE(sink.tooLarge());
    EXPECT_FALSE(sink.allocate());
    EXPECT_EQ(watch.largest(), 0u) << w << "x" << h;
    sink.setPixel(0, 0, 0xFFFFFFFFu);  // ignored, not written past the empty buffer
    EXPECT_EQ(sink.elementCount(), 0u);
  }
}

TEST(UploadSink, PixelsOutsideTheImageAreIgnored) {
  TexMgrImgBufferBase<uint8_t, 1> sink;
  sink.setSize(2, 2);
  ASSERT_TRUE(sink.allocate());
  sink.setPixel(2, 0, 0x00FF0000u);
  // Without the bounds check the flipped row number, 2 - 1 - 2, would wrap to a huge unsigned
  // value.
  sink.setPixel(0, 2, 0x00FF0000u);
  const uint32_t row[4] = {0x00010000u, 0x00020000u, 0x00030000u, 0x00040000u};
  // Four pixels are offered to a row of two; the count is clipped to the width.
  sink.setPixelRow(0, row, 4);
  EXPECT_EQ(sink.rowData(1)[0], 1);
  EXPECT_EQ(sink.rowData(1)[1], 2);
}

}  // namespace
}  // namespace zedx
