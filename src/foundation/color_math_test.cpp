/*
 * Checks the colour conversions, black-body colours, temperature search and spectrum integrals,
 * mostly through properties that must hold, such as round trips, a mean of 1 and linearity. Where
 * numbers are expected, they follow from the matrices or from the areas of the observer curves.
 * The search tests feed black-body colours back in and expect their temperature, and two small
 * spectra drive the integration.
 */
#include "foundation/color_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace ZUtils;

void expectNear(Vector3f a, Vector3f b, float tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(ColorSpace, XyzConversionsInvertEachOther) {
  const Vector3f colours[] = {{1, 1, 1}, {0.2f, 0.7f, 0.1f}, {3.0f, 0.0f, 0.5f}};
  for (int space = 0; space < kColorSpaceCount; ++space) {
    for (Vector3f c : colours) {
      // The matrices are rounded, so a round trip returns the colour only to within 6e-5.
      expectNear(xyzToColorSpace(colorSpaceToXYZ(c, space), space), c, 2e-5f * 3);
    }
  }
}

TEST(ColorSpace, SrgbWhiteIsD65AndPrimariesAreTheColumns) {
  // White gives the row sums of the matrix, for example 0.412424 + 0.357579 + 0.180464 = 0.950467
  // for X.
  expectNear(colorSpaceToXYZ({1, 1, 1}, kColorSpaceLinearSrgb), {0.950467f, 1.0f, 1.088969f}, 1e-5f);
  // Pure red picks out the first column, so the tolerance can be far tighter.
  expectNear(colorSpaceToXYZ({1, 0, 0}, kColorSpaceLinearSrgb), {0.412424f, 0.212656f, 0.019332f}, 1e-7f);
  // Equal-energy white stays equal in CIE RGB.
  expectNear(colorSpaceToXYZ({1, 1, 1}, kColorSpaceCieRgb), {1.0f, 1.0f, 1.0f}, 1e-5f);
}

TEST(Blackbody, SixThousandFiveHundredKelvinIsWhiteOnlyInTheD65Spaces) {
  expectNear(blackbodyColor(6500, kColorSpaceLinearSrgb), {1, 1, 1}, 1e-6f);
  expectNear(blackbodyColor(6500, kColorSpaceAcesCg), {1, 1, 1}, 1e-6f);
  const Vector3f cie = blackbodyColor(6500, kColorSpaceCieRgb);
  // CIE RGB keeps a scale of 1, so 6500 K must stay visibly off white there.
  EXPECT_GT(std::fabs(cie.x - 1.0f) + std::fabs(cie.z - 1.0f), 0.01f);
}

TEST(Blackbody, ComponentsAverageOneAndLowIsRedHighIsBlue) {
  for (int space = 0; space < kColorSpaceCount; ++space) {
    for (float t : {1500.0f, 3000.0f, 9000.0f, 14000.0f}) {
      const Vector3f c = blackbodyColor(t, space);
      EXPECT_NEAR((c.x + c.y + c.z) / 3.0f, 1.0f, 1e-5f) << space << " " << t;
    }
    const Vector3f low = blackbodyColor(1500, space);
    const Vector3f high = blackbodyColor(14000, space);
    // The components average 1, so these comparisons test hue and not brightness.
    EXPECT_GT(low.x, low.y) << space;
    EXPECT_GT(low.x, low.z) << space;
    EXPECT_GT(high.z, high.x) << space;
    EXPECT_GT(high.z, high.y) << space;
  }
}

TEST(TemperatureLookup, StartsInSrgbWithoutTable) {
  TemperatureLookup lookup;
  EXPECT_EQ(lookup.space(), kColorSpaceLinearSrgb);
  EXPECT_FALSE(lookup.isBuilt());
}

TEST(TemperatureLookup, FindsTheTemperatureOfABlackbodyColourInItsOwnSpace) {
  for (int space = 0; space < kColorSpaceCount; ++space) {
    TemperatureLookup lookup;
    lookup.build(space);
    for (int kelvin : {1200, 2700, 4000, 6500, 11000}) {
      int found = 0;
      const Vector3f c = blackbodyColor(float(kelvin), space);
      const Vector3f result = lookup.findTemperature(c * 2.5f, &found);  // scale must not matter
      // The last part of the search is just under 1 K wide and its centre is rounded down, so the
      // neighbouring kelvin is accepted.
      EXPECT_LE(std::abs(found - kelvin), 1) << space << " " << kelvin;
      expectNear(result, blackbodyColor(float(found), space), 1e-6f);
    }
  }
}

TEST(TemperatureLookup, GreyInSrgbIsAboutSixThousandFiveHundred) {
  TemperatureLookup lookup;
  lookup.build(kColorSpaceLinearSrgb);
  int found = 0;
  // Grey divided by its mean is (1, 1, 1), which is the 6500 K colour in this space.
  lookup.findTemperature({0.3f, 0.3f, 0.3f}, &found);
  EXPECT_NEAR(found, 6500, 2);
}

TEST(TemperatureLookup, ExtremesAndBlackStayInRange) {
  TemperatureLookup lookup;
  lookup.build(kColorSpaceLinearSrgb);
  int found = 0;
  // Divided by its mean, red becomes (3, 0, 0), which no black body reaches. The search runs to
  // the reddest end, near 1000 K, and blue below runs to the other end.
  lookup.findTemperature({1, 0, 0}, &found);
  EXPECT_LT(found, 1100);
  lookup.findTemperature({0, 0, 1}, &found);
  EXPECT_GT(found, 14000);
  EXPECT_LE(found, 15000);
  lookup.findTemperature({0, 0, 0}, &found);  // mean 0: every component is dropped
  // Black has no temperature of its own, so only the range of the answer is checked.
  EXPECT_GE(found, 1000);
  EXPECT_LE(found, 15000);
}

// The same value at every wavelength, so the integral reduces to the area under each observer
// curve times that value.
class ConstantSpectrum : public Spectrum {
 public:
  explicit ConstantSpectrum(float v) : v_(v) {}
  float value(float) const override { return v_; }

 private:
  float v_;
};

// The band is just under 0.5 nm wide and the integration steps by 0.405 nm, so a line inside the
// range meets at least one sample. At 450 nm it meets exactly one, i = 172 at 449.8625 nm.
class LineSpectrum : public Spectrum {
 public:
  // 1 in a narrow band around the wavelength.
  explicit LineSpectrum(float nm) : nm_(nm) {}
  float value(float lambda) const override { return std::fabs(lambda - nm_) < 0.25f ? 1.0f : 0.0f; }

 private:
  float nm_;
};

TEST(SpectrumToColor, FlatSpectrumGivesTheObserverAreas) {
  // The areas of the CIE functions (5 nm sums times 5) are close to these.
  const Vector3f tenDegree = spectrumToColor(ConstantSpectrum(1.0f));
  // Both observers are balanced for equal energy, so the three areas nearly agree; z gets a wider
  // tolerance.
  EXPECT_NEAR(tenDegree.x, 116.6f, 0.6f);
  EXPECT_NEAR(tenDegree.y, 116.6f, 0.6f);
  EXPECT_NEAR(tenDegree.z, 116.6f, 0.8f);
  const Vector3f twoDegree = spectrumToColor1931(ConstantSpectrum(1.0f));
  EXPECT_NEAR(twoDegree.x, 106.8f, 0.6f);
  EXPECT_NEAR(twoDegree.y, 106.8f, 0.6f);
  EXPECT_NEAR(twoDegree.z, 106.8f, 0.8f);
  const Vector3f doubled = spectrumToColor(ConstantSpectrum(2.0f));
  // The integral is linear in the spectrum, so twice the input gives twice the result up to float
  // rounding.
  EXPECT_NEAR(doubled.y, 2 * tenDegree.y, 1e-3f);
}

TEST(SpectrumToColor, TheTwoObserversDiffer) {
  // At 555 nm the 2° ȳ is 1.0 and the 10° ȳ 0.99911; at 450 nm z̄ differs a lot.
  const Vector3f a = spectrumToColor(LineSpectrum(450.0f));
  const Vector3f b = spectrumToColor1931(LineSpectrum(450.0f));
  // These two checks show that the narrow band was sampled at all; otherwise both results would be
  // 0.
  EXPECT_GT(a.z, 0.0f);
  EXPECT_GT(b.z, 0.0f);
  EXPECT_NE(a.z, b.z);
  EXPECT_GT(a.z, b.z);  // 10° z̄(450) = 1.9948 against 2° z̄(450) = 1.7471
}

}  // namespace
