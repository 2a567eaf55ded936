// Eight pixels' sums and outputs in lanes against the one-pixel form, to the bit.
#include "renderer/shaders/tracer/pixel_sums.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace zedx::tracer {
namespace {

using swd::float3;
using swd::float4;

bool sameBits(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}
// The same bits, or two NaNs: which of two NaN operands an operation keeps is the
// compiler's choice (it may swap the operands of a sum or a product).
bool same(float a, float b) {
  return sameBits(a, b) || (std::isnan(a) && std::isnan(b));
}

// Sums of every size from a restart to past the lanes' counts, with zeros of both signs,
// NaNs, infinities, subnormals and no odd samples yet among the channels; a restart (no
// sums before) and one and four samples a frame.
TEST(PixelSums, LanesGiveTheOnePixelFormsBits) {
  if (!pixelLanes()) GTEST_SKIP() << "no lanes on this processor";
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float special[] = {0.0f, -0.0f, inf, -inf, nan, 1e-40f, 1e30f, -3.5f, 0.25f, 65504.0f};
  const float counts[] = {0.0f, 1.0f, 2.0f, 3.0f, 17.0f, 1e6f, 2147483520.0f, -5.0f, 0.5f, 1e-40f};
  std::mt19937 random(11);
  std::uniform_real_distribution<float> any(-10.0f, 100.0f);
  auto pick = [&](int i) { return i % 7 == 0 ? special[size_t(i / 7) % 10] : any(random); };
  uint64_t compared = 0, refused = 0, ones = 0;
  for (int round = 0; round < 4000; ++round) {
    const bool restart = round % 5 == 0;
    // Every tenth round eight pixels of one background, alike but for one in some.
    const bool alike = round % 10 == 3;
    const float sampleCount = round % 3 == 0 ? 4.0f : 1.0f, perSample = 1.0f / sampleCount;
    float4 before[8], beforeOther[8];
    SpanFrames f;
    const uint32_t at = uint32_t(round % 7) * 8;  // the span's eight pixels from here
    for (int k = 0; k < 8; ++k) {
      for (int c = 0; c < 3; ++c) {
        before[k][c] = pick(round * 31 + k * 5 + c);
        beforeOther[k][c] = pick(round * 17 + k * 3 + c + 1);
        f.sum[c][at + k] = pick(round * 13 + k * 7 + c + 2);
        f.odd[c][at + k] = k % 3 == 0 ? 0.0f : pick(round * 11 + k + c);
        f.additional[c][at + k] = pick(round * 19 + k * 2 + c);
      }
      before[k].w = round % 11 == 0 ? pick(round + k) : counts[size_t(round + k) % 10];
      beforeOther[k].w = pick(round * 23 + k);
      f.lum2[at + k] = pick(round * 29 + k);
    }
    if (alike)
      for (int k = 1; k < 8; ++k)
        if (round % 20 != 3 || k != 5) {
          before[k] = before[0];
          beforeOther[k] = beforeOther[0];
          for (int c = 0; c < 3; ++c) {
            f.sum[c][at + k] = f.sum[c][at];
            f.odd[c][at + k] = f.odd[c][at];
          }
          f.lum2[at + k] = f.lum2[at];
        }
    LaneResults got;
    std::memset(static_cast<void*>(&got), 0xCD, sizeof got);
    if (!tracedPixelsInLanes(restart ? nullptr : before, restart ? nullptr : beforeOther, f, at, sampleCount,
                             perSample, got)) {
      // Only for a count the lanes would convert otherwise.
      bool large = false;
      for (int k = 0; k < 8; ++k) {
        const float n = std::max((restart ? 0.0f : before[k].w) + sampleCount, 1.0f);
        large |= !(n < 2147483648.0f);
      }
      EXPECT_TRUE(large) << "round " << round;
      ++refused;
      continue;
    }
    bool oneMean = true;
    for (int k = 1; k < 8; ++k)
      for (int c = 0; c < 3; ++c)
        oneMean &= sameBits(got.mean[c][k], got.mean[c][0]) && sameBits(got.oddMean[c][k], got.oddMean[c][0]);
    ASSERT_EQ(oneMean, got.oneMean) << "round " << round;
    ones += oneMean;
    for (int k = 0; k < 8; ++k) {
      const float4 b = restart ? float4{0, 0, 0, 0} : before[k],
                   o = restart ? float4{0, 0, 0, 0} : beforeOther[k];
      const float4 sum = b + float4{f.sum[0][at + k], f.sum[1][at + k], f.sum[2][at + k], sampleCount};
      const float4 other = o + float4{f.odd[0][at + k], f.odd[1][at + k], f.odd[2][at + k], f.lum2[at + k]};
      const PixelOutputs want = pixelOutputs(sum, other);
      const float3 add =
          float3{f.additional[0][at + k], f.additional[1][at + k], f.additional[2][at + k]} * perSample;
      SCOPED_TRACE(testing::Message() << "round " << round << " pixel " << k);
      for (int c = 0; c < 4; ++c) {
        ASSERT_TRUE(same(got.sum[k][c], sum[c])) << c;
        ASSERT_TRUE(same(got.other[k][c], other[c])) << c;
      }
      for (int c = 0; c < 3; ++c) {
        ASSERT_TRUE(same(got.mean[c][k], want.mean[c])) << c;
        ASSERT_TRUE(same(got.oddMean[c][k], want.oddMean[c])) << c;
        ASSERT_TRUE(same(got.additional[c][k], add[c])) << c;
      }
      ASSERT_TRUE(same(got.error[k], want.error)) << got.error[k] << " not " << want.error;
      ++compared;
    }
  }
  EXPECT_GT(compared, 20000u);
  EXPECT_GT(refused, 0u);
  EXPECT_GT(ones, 100u);
}

}  // namespace
}  // namespace zedx::tracer
