#include "ui/color_conversion.h"

#include <algorithm>
#include <cmath>

namespace {

// The byte rule of the display values: 256 steps, the top one folded into 255.
int byteOf256(float fraction) {
  return static_cast<int>(std::min(255.0f, 256.0f * fraction));
}

// max(0, NaN) is 0; the upper bound only matters for a NaN beside a channel above 1,
// where no channel was divided.
int byteOf(float channel) {
  return static_cast<int>(std::clamp(std::max(0.0f, channel), 0.0f, 1.0f) * 255.0f);
}

}  // namespace

float srgbEncode(float linear) {
  if (linear <= 0.0031308f) return 12.92f * linear;
  return 1.055f * std::pow(linear, 0.41666666f) - 0.055f;
}

float srgbDecode(float display) {
  if (display < 0.04045f) return display / 12.92f;
  return std::pow((display + 0.055f) / 1.055f, 2.4f);
}

int srgbEncodeByte(int linear) {
  return byteOf256(srgbEncode(static_cast<float>(linear) / 255.0f));
}

int srgbDecodeByte(int display) {
  return byteOf256(srgbDecode(static_cast<float>(display) / 255.0f));
}

bool sameColorValues(const QColor& a, const QColor& b) {
  if (a.isValid() != b.isValid()) return false;
  return !a.isValid() || a.rgba64() == b.rgba64();
}

QColor linearToSrgbColor(const QColor& linear) {
  auto encoded = [](qreal channel) {
    return std::clamp(srgbEncode(static_cast<float>(channel)), 0.0f, 1.0f);
  };
  return QColor::fromRgbF(encoded(linear.redF()), encoded(linear.greenF()), encoded(linear.blueF()), 1.0);
}

NormalizedColor normalizeColorIntensity(float r, float g, float b) {
  NormalizedColor result;
  const float largest = std::max({r, g, b});
  if (largest > 1.0f) {
    r /= largest;
    g /= largest;
    b /= largest;
    result.multiplier = largest;
  }
  result.color = QColor(byteOf(r), byteOf(g), byteOf(b), 255);
  return result;
}
