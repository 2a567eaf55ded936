// The reduction's sums, four rows at a time, against the plain row-by-row sums:
// equal bit for bit for every shape, with and without alpha.
#include "frontends/wx/image_helpers.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// The row-by-row reduction: each source row across, then into its two target rows.
std::vector<float> rowByRowSums(wxfe::Resampler& resampler, const wxImage& image, int width, int height) {
  const int sw = image.GetWidth(), sh = image.GetHeight();
  // The tables come from the same Resampler as the code under test, so the comparison covers the
  // summing and not the weights themselves.
  const auto& across = resampler.weights(sw, width);
  const auto& down = resampler.weights(sh, height);
  const unsigned char* rgb = image.GetData();
  const unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
  const int C = alpha ? 4 : 3;
  const size_t n = size_t(width) * size_t(C);
  std::vector<float> sums(n * size_t(height), 0.0f), row(n, 0.0f);
  for (int y = 0; y < sh; ++y) {
    float a0[4] = {}, a1[4] = {};
    int current = 0;
    for (int x = 0; x < sw; ++x) {
      const int k = across.target[size_t(x)];
      if (k != current) {
        for (int c = 0; c < C; ++c) {
          row[size_t(current) * C + c] = a0[c];
          a0[c] = a1[c];
          a1[c] = 0;
        }
        current = k;
      }
      const float f = across.fraction[size_t(x)], g = 1.0f - f;
      const size_t p = size_t(y) * size_t(sw) + size_t(x);
      // Divides directly where the tested code looks up a table; both compute float(byte) /
      // 255.0f, so the values are identical.
      float v[4] = {float(rgb[3 * p]) / 255.0f, float(rgb[3 * p + 1]) / 255.0f, float(rgb[3 * p + 2]) / 255.0f, 0};
      if (alpha) v[3] = float(alpha[p]) / 255.0f;
      for (int c = 0; c < C; ++c) {
        a0[c] += g * v[c];
        a1[c] += f * v[c];
      }
    }
    for (int c = 0; c < C; ++c) {
      row[size_t(current) * C + c] = a0[c];
      if (current + 1 < width) row[size_t(current + 1) * C + c] = a1[c];
    }
    const int k = down.target[size_t(y)];
    const float f = down.fraction[size_t(y)], keep = 1.0f - f;
    // Multiplies and adds in the same order as the tested code; regrouping the terms could change
    // the last bits and fail the comparison.
    for (size_t i = 0; i < n; ++i) sums[size_t(k) * n + i] += keep * row[i];
    if (k + 1 < height && f != 0.0f)
      for (size_t i = 0; i < n; ++i) sums[size_t(k + 1) * n + i] += f * row[i];
  }
  return sums;
}

// The same seed reproduces the same picture, so a failing shape can be run again. The image is
// created uncleared because the loop fills every byte.
wxImage noise(int w, int h, bool alpha, unsigned seed) {
  std::mt19937 random(seed);
  wxImage image(w, h, false);
  unsigned char* p = image.GetData();
  for (size_t i = 0; i < size_t(w) * size_t(h) * 3; ++i) p[i] = static_cast<unsigned char>(random());
  if (alpha) {
    image.InitAlpha();
    unsigned char* a = image.GetAlpha();
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) a[i] = static_cast<unsigned char>(random());
  }
  return image;
}

TEST(ReduceImage, FourRowsAtOnceGiveTheRowByRowSumsBitForBit) {
  // Keeps wxWidgets initialised until the test ends.
  wxInitializer toolkit;
  struct Shape {
    int sw, sh, w, h;
  };
  // The sizes reach the different paths: 4096 x 12 fills whole blocks, 1001 x 37 leaves one pixel
  // and one row over, 7 x 3 has too few rows for a block and 3 x 8 is too narrow for one. Reducing
  // to 1 x 1 puts all weight on a single target, and 4 x 4 to 4 x 4 has only zero fractions.
  const Shape shapes[] = {{4096, 12, 512, 2}, {1001, 37, 123, 9}, {64, 64, 63, 1}, {5, 5, 1, 1},
                          {17, 9, 16, 8},     {4, 4, 4, 4},       {7, 3, 2, 3},   {3, 8, 2, 5},
                          {640, 480, 320, 240}};
  // Nine shapes, each with and without alpha, use seeds 1 to 18.
  unsigned seed = 1;
  for (const Shape& s : shapes)
    for (bool alpha : {false, true}) {
      const wxImage image = noise(s.sw, s.sh, alpha, seed++);
      wxfe::Resampler resampler;
      std::vector<float> sums;
      wxfe::reductionSums(resampler, image, s.w, s.h, sums);
      const std::vector<float> want = rowByRowSums(resampler, image, s.w, s.h);
      ASSERT_EQ(sums.size(), want.size());
      // memcmp compares the bits, so even a difference in the last place fails, which a tolerance
      // would hide.
      EXPECT_EQ(std::memcmp(sums.data(), want.data(), sums.size() * sizeof(float)), 0)
          << s.sw << "x" << s.sh << " -> " << s.w << "x" << s.h << (alpha ? " with alpha" : "");
      // And the bytes follow from the sums alone.
      wxImage out;
      // Reuses the Resampler, so the tables are already cached. What is checked is that an image
      // comes out and that its alpha channel matches the source's.
      wxfe::reduceImage(resampler, out, image, s.w, s.h);
      ASSERT_TRUE(out.IsOk());
      EXPECT_EQ(out.HasAlpha(), alpha);
    }
}

}  // namespace
