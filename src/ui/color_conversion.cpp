#include "ui/color_conversion.h"

#include <algorithm>
#include <cmath>

namespace {

float srgbEncodeChannel(float c) {
  if (c <= 0.0031308f) return 12.92f * c;
  return 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// max(0, NaN) is 0; the upper bound only matters for a NaN beside a channel above 1,
// where no channel was divided.
int byteOf(float channel) {
  return static_cast<int>(std::clamp(std::max(0.0f, channel), 0.0f, 1.0f) * 255.0f);
}

}  // namespace

QColor linearToSrgbColor(const QColor& linear) {
  auto encoded = [](qreal channel) {
    return std::clamp(srgbEncodeChannel(static_cast<float>(channel)), 0.0f, 1.0f);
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
