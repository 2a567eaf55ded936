/*
 * Checks both table-driven spectra at single wavelengths and then through spectrumToColor. The
 * sample arrays are locals declared before the spectra built on them, because a spectrum keeps
 * just the pointers. The point tests fix what both forms share: linear interpolation, a first
 * wavelength that counts, a last one that gives zero, and zero for NaN or too few samples.
 */
#include "renderer/lights/spectrum.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/color_math.h"

namespace ZUtils {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The spacing is 50 nm, so 499 nm lies at sample position 99 * 2 / 100 = 1.98 and gives 0.02 * 3 +
// 0.98 * 7 = 6.92. At 500 nm the half-open range already gives zero.
TEST(RegularSpectrum, InterpolatesBetweenEvenlySpacedSamplesAndIsZeroOutside) {
  const float samples[] = {1.0f, 3.0f, 7.0f};  // at 400, 450, 500 nm
  const RegularSpectrum s(400.0f, 500.0f, 3, samples);
  struct Case {
    float wavelength, expected;
  } cases[] = {
      {399.99f, 0.0f}, {400.0f, 1.0f},
      {425.0f, 2.0f},  {450.0f, 3.0f},
      {475.0f, 5.0f},  {499.0f, 6.92f},
      {500.0f, 0.0f},  {600.0f, 0.0f},
      {kNaN, 0.0f},    {-std::numeric_limits<float>::infinity(), 0.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(s.value(c.wavelength), c.expected, 1e-4f) << c.wavelength;
}

TEST(RegularSpectrum, SamplesSpanTheRangeInclusively) {
  // 114 samples from 350 to 806 nm lie 456/113 nm apart, not 4 nm.
  std::vector<float> samples(114);
  for (int i = 0; i < 114; ++i) samples[i] = static_cast<float>(i);
  const RegularSpectrum s(350.0f, 806.0f, 114, samples.data());
  const float spacing = 456.0f / 113.0f;
  EXPECT_NEAR(s.value(350.0f + 100.0f * spacing), 100.0f, 1e-3f);
  // 750 nm lies at position 400 / 4.035 = 99.12; a spacing of 456 / 114 = 4 nm would give 100 and
  // fail.
  EXPECT_NEAR(s.value(350.0f + 4.0f * 100.0f), 400.0f / spacing, 1e-3f);
  EXPECT_NEAR(s.value(805.9f), (805.9f - 350.0f) / spacing, 1e-3f);
}

TEST(RegularSpectrum, DegenerateRangesYieldZero) {
  const float one[] = {5.0f};
  EXPECT_EQ(RegularSpectrum(400.0f, 500.0f, 1, one).value(450.0f), 0.0f);
  EXPECT_EQ(RegularSpectrum(400.0f, 500.0f, 0, nullptr).value(450.0f), 0.0f);
  const float two[] = {1.0f, 2.0f};
  // An empty or reversed range fails the range test in value(), so the division by end - start is
  // not reached.
  EXPECT_EQ(RegularSpectrum(450.0f, 450.0f, 2, two).value(450.0f), 0.0f);
  EXPECT_EQ(RegularSpectrum(500.0f, 400.0f, 2, two).value(450.0f), 0.0f);
}

// For 640 nm the segment is 500 to 780, t is 140 / 280 = 0.5, and the value is halfway between 4
// and 1.
TEST(IrregularSpectrum, InterpolatesBetweenExplicitWavelengths) {
  const float wavelengths[] = {380.0f, 400.0f, 500.0f, 780.0f};
  const float values[] = {0.0f, 2.0f, 4.0f, 1.0f};
  const IrregularSpectrum s(values, wavelengths, 4);
  struct Case {
    float wavelength, expected;
  } cases[] = {
      // Exactly on a sample gives that sample's value.
      {380.0f, 0.0f},
      {400.0f, 2.0f},
      {500.0f, 4.0f},
      {390.0f, 1.0f},
      {450.0f, 3.0f},
      {640.0f, 2.5f},
      // The last wavelength and everything outside is zero.
      {780.0f, 0.0f},
      {379.0f, 0.0f},
      {900.0f, 0.0f},
      {kNaN, 0.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(s.value(c.wavelength), c.expected, 1e-5f) << c.wavelength;
}

TEST(IrregularSpectrum, TooFewSamplesYieldZero) {
  const float w[] = {400.0f};
  const float v[] = {3.0f};
  EXPECT_EQ(IrregularSpectrum(v, w, 1).value(400.0f), 0.0f);
  EXPECT_EQ(IrregularSpectrum(nullptr, nullptr, 0).value(400.0f), 0.0f);
}

TEST(Spectrum, RegularAndIrregularFormsOfOneTableIntegrateAlike) {
  // The same 10 nm table both ways: the colour integration sees one function.
  std::vector<float> wavelengths, values;
  // Both ends are included: 46 samples make 45 steps of 10 nm, which matches the regular form's
  // (800 - 350) / 45.
  for (int i = 0; i <= 45; ++i) {
    wavelengths.push_back(350.0f + 10.0f * i);
    values.push_back(1.0f + 0.5f * std::sin(i * 0.3f));
  }
  const RegularSpectrum regular(350.0f, 800.0f, 46, values.data());
  const IrregularSpectrum irregular(values.data(), wavelengths.data(), 46);
  const Vector3f a = spectrumToColor(regular), b = spectrumToColor(irregular);
  for (int i = 0; i < 3; ++i) {
    EXPECT_GT(a[i], 0.0f);
    // The tolerance is relative to the colour, which the check above requires to be positive.
    EXPECT_NEAR(a[i], b[i], 1e-4f * a[i]) << i;
  }
}

}  // namespace
}  // namespace ZUtils
