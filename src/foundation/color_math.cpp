/*
 * Converts colours between XYZ and three RGB spaces, computes black-body colours, integrates
 * spectra against the CIE observers and finds the temperature that best matches a colour.
 * Black-body colours are summed in XYZ, converted by matrix, scaled per space and divided by their
 * mean, so they carry hue but no brightness. TemperatureLookup stores these colours for one space
 * and narrows a temperature range by comparing against them, which is why it divides its input by
 * the mean as well.
 */
#include "foundation/color_math.h"

#include <cmath>
#include <new>

#include "foundation/cie_observers.h"

namespace ZUtils {
namespace {

// Rows of the mathematical matrices, by colour space.
constexpr float kRgbToXyz[kColorSpaceCount][3][3] = {
    {{0.488718f, 0.310680f, 0.200602f}, {0.176204f, 0.812985f, 0.010811f}, {0.0f, 0.010205f, 0.989795f}},
    {{0.412424f, 0.357579f, 0.180464f}, {0.212656f, 0.715158f, 0.072186f}, {0.019332f, 0.119193f, 0.950444f}},
    {{0.662454f, 0.134004f, 0.156188f},
     {0.272229f, 0.674082f, 0.053690f},
     {-0.005575f, 0.004061f, 1.010339f}},
};
// Each matrix is the inverse of the one at the same index above, to about six decimals. Changing
// one means changing its partner, or round trips drift.
constexpr float kXyzToRgb[kColorSpaceCount][3][3] = {
    {{2.370673f, -0.900039f, -0.470634f},
     {-0.513883f, 1.425302f, 0.088581f},
     {0.005298f, -0.014695f, 1.009397f}},
    {{3.240709f, -1.537259f, -0.498570f},
     {-0.969257f, 1.875995f, 0.041556f},
     {0.055635f, -0.203996f, 1.057070f}},
    {{1.641023f, -0.324803f, -0.236425f},
     {-0.663663f, 1.615332f, 0.016756f},
     {0.011722f, -0.008284f, 0.988395f}},
};

Vector3f applyRows(const float (&rows)[3][3], Vector3f p) {
  Vector3f out;
  for (int i = 0; i < 3; ++i) out[i] = rows[i][0] * p.x + rows[i][1] * p.y + rows[i][2] * p.z;
  return out;
}

bool validSpace(int space) {
  return space >= 0 && space < kColorSpaceCount;
}

// Sums Planck's law times the observer curves. The space indexes a table here, so callers pass a
// valid one. The scale is applied before the division by the mean, so the components still average
// 1 afterwards.
Vector3f blackbodyColorScaled(float temperature, int space, Vector3f scale) {
  const CieObserver& cmf = kCie1964Observer10;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  // Covers 380 nm to 780 nm in steps of 5 nm; i = 80 is the last real sample, and the closing 0 is
  // not needed.
  for (int i = 0; i <= 80; ++i) {
    const float lambda = float(i * 5e-9 + 3.8e-7);
    const double l = lambda;
    const double c = std::exp(1.9864455003959036e-25 / (l * 1.3806504e-23 * double(temperature)));
    const float b = float(3.7417712843186317e-16 / ((c - 1.0) * (l * l * l * l * l)));
    x += b * cmf.bar[0][i];
    y += b * cmf.bar[1][i];
    z += b * cmf.bar[2][i];
  }
  Vector3f rgb = applyRows(kXyzToRgb[space], {x * 5.0f, y * 5.0f, z * 5.0f});
  rgb = {rgb.x * scale.x, rgb.y * scale.y, rgb.z * scale.z};
  const float mean = (rgb.x + rgb.y + rgb.z) / 3.0f;
  if (mean != 0.0f) rgb = {rgb.x / mean, rgb.y / mean, rgb.z / mean};
  return rgb;
}

// Per-space scales that make 6500 K white in the spaces with a D65-like white.
struct BlackbodyScales {
  Vector3f scale[kColorSpaceCount];
  BlackbodyScales() {
    for (int space = 0; space < kColorSpaceCount; ++space) {
      scale[space] = {1.0f, 1.0f, 1.0f};
      if (space == kColorSpaceCieRgb) continue;
      // Calls the scaled function directly, since blackbodyColor would ask for the static scales
      // while they are still being built.
      const Vector3f white = blackbodyColorScaled(6500.0f, space, {1.0f, 1.0f, 1.0f});
      // Multiplying the 6500 K colour by its own reciprocals gives (1, 1, 1), whose mean is
      // already 1, so the later division leaves it alone.
      scale[space] = {1.0f / white.x, 1.0f / white.y, 1.0f / white.z};
    }
  }
};

const BlackbodyScales& blackbodyScales() {
  // Built on first use; the language makes this initialisation run once even when several threads
  // arrive together.
  static const BlackbodyScales scales;
  return scales;
}

// Midpoint sum over 1000 steps of 0.405 nm, from 380 nm to 785 nm. The observer value is
// interpolated between its 5 nm samples.
Vector3f integrate(const Spectrum& spectrum, const CieObserver& cmf) {
  double sum[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < 1000; ++i) {
    const float lambda = float(i * 0.405 + 380.2025);
    const double s = spectrum.value(lambda);
    // Position in units of 5 nm samples: 0.0405 at i = 0 and 80.9595 at i = 999. There k is 80 and
    // k + 1 reads the closing 0, so the array needs its 82nd entry.
    const double p = i * 0.081 + 0.0405;
    int k = int(p);
    if (k < 0) k = 0;
    if (k > 80) k = 80;
    const double f = p - k;
    for (int c = 0; c < 3; ++c) sum[c] += s * ((1.0 - f) * cmf.bar[c][k] + f * cmf.bar[c][k + 1]);
  }
  return {float(sum[0] * 0.405), float(sum[1] * 0.405), float(sum[2] * 0.405)};
}

}  // namespace

Vector3f colorSpaceToXYZ(Vector3f color, int space) {
  return validSpace(space) ? applyRows(kRgbToXyz[space], color) : color;
}

Vector3f xyzToColorSpace(Vector3f xyz, int space) {
  return validSpace(space) ? applyRows(kXyzToRgb[space], xyz) : xyz;
}

Vector3f blackbodyColor(float temperature, int space) {
  // Unlike the two conversions, which return their input, a bad index falls back to CIE RGB here.
  if (!validSpace(space)) space = kColorSpaceCieRgb;
  return blackbodyColorScaled(temperature, space, blackbodyScales().scale[space]);
}

Vector3f spectrumToColor(const Spectrum& spectrum) {
  return integrate(spectrum, kCie1964Observer10);
}

Vector3f spectrumToColor1931(const Spectrum& spectrum) {
  return integrate(spectrum, kCie1931Observer2);
}

void TemperatureLookup::build(int space) {
  space_ = space;
  // When this yields null, the loop does not run and isBuilt stays false, so the next search tries
  // again.
  table_.reset(new (std::nothrow) Vector3f[kTableSize]);
  for (int i = 0; table_ && i < kTableSize; ++i)
    table_[i] = blackbodyColor(float(kFirstTemperature + i), space);
}

// Splits the range into 11 parts, keeps the part whose middle is nearest the colour, and repeats
// up to four times. The width shrinks from 14000 K to about 1273, 116, 10.5 and 0.96 K.
Vector3f TemperatureLookup::findTemperature(Vector3f color, int* temperature) {
  if (!table_) build(space_);
  const float mean = (color.x + color.y + color.z) / 3.0f;
  Vector3f target;
  // Dividing by the mean removes brightness. For black both sides of the test are 0, so the target
  // becomes (0, 0, 0) instead of NaN.
  for (int c = 0; c < 3; ++c) {
    target[c] = std::fabs(color[c]) >= 1e18f * std::fabs(mean) ? 0.0f : color[c] / mean;
  }

  constexpr double kLast = kFirstTemperature + kTableSize;  // 15000
  double low = kFirstTemperature, high = kLast;
  for (int pass = 0; pass < 4 && int(low) != int(high); ++pass) {
    const double step = (high - low) / 11.0;
    // Stays at the central part when no distance compares below the limit, as with a NaN colour.
    int best = 5;
    float bestDistance = 1e18f;
    for (int j = 0; j <= 10; ++j) {
      const double middle = low + (j + 0.5) * step;
      int index = 0;
      if (middle >= kLast) {
        index = kTableSize - 1;
      } else if (middle >= kFirstTemperature) {
        // The table has one entry per whole kelvin: a middle of 6500.7 reads index 5500.
        index = int(middle) - kFirstTemperature;
      }
      // Without memory for the table the colours are computed as needed.
      const Vector3f entry =
          table_ ? table_[index] : blackbodyColor(float(kFirstTemperature + index), space_);
      const Vector3f d = entry - target;
      const float distance = dot(d, d);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = j;
      }
    }
    // low has to move before high is taken from it. If j = 4 wins the first pass, the range
    // becomes about 6091 to 7364.
    low += best * step;
    high = low + step;
  }
  const int found = int(std::floor((low + high) * 0.5));
  if (temperature) *temperature = found;
  return blackbodyColor(float(found), space_);
}

}  // namespace ZUtils
