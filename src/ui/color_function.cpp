#include "ui/color_function.h"

#include <algorithm>

#include "foundation/color_math.h"

namespace {

// QColor takes no component outside 0..1 (it warns and gives an invalid colour); the
// track positions and a base's components always lie inside, but rounding must not
// push a computed one out.
qreal unit(qreal v) {
  return std::clamp(v, qreal(0), qreal(1));
}

// A hue for QColor: -1 (a grey's) stays -1, anything else in 0..1.
qreal hue(qreal h) {
  return h < 0 ? qreal(-1) : unit(h);
}

}  // namespace

QColor HueRampFunction::colorAt(float t) const {
  return QColor::fromHsvF(hue(t), 1, 1, 1);
}

void ChannelFunction::setBase(const QColor& color) {
  if (color == base) return;
  base = color;
  emit changed();
}

QColor RedFunction::colorAt(float t) const {
  return QColor::fromRgbF(unit(t), base.greenF(), base.blueF(), 1);
}

QColor GreenFunction::colorAt(float t) const {
  return QColor::fromRgbF(base.redF(), unit(t), base.blueF(), 1);
}

QColor BlueFunction::colorAt(float t) const {
  return QColor::fromRgbF(base.redF(), base.greenF(), unit(t), 1);
}

QColor HueFunction::colorAt(float t) const {
  return QColor::fromHsvF(hue(t), base.hsvSaturationF(), base.valueF(), 1);
}

QColor SaturationFunction::colorAt(float t) const {
  return QColor::fromHsvF(hue(base.hsvHueF()), unit(t), base.valueF(), 1);
}

QColor ValueFunction::colorAt(float t) const {
  return QColor::fromHsvF(hue(base.hsvHueF()), base.hsvSaturationF(), unit(t), 1);
}

TemperatureFunction::TemperatureFunction(float minKelvin, float maxKelvin, QObject* parent)
    : ColorFunction(parent), minKelvin(minKelvin), maxKelvin(maxKelvin) {}

QColor TemperatureFunction::colorAt(float t) const {
  return temperatureToColor(minKelvin + t * (maxKelvin - minKelvin), colorSpace);
}

QColor temperatureToColor(float kelvin, int colorSpace) {
  ZUtils::Vector3f rgb = ZUtils::blackbodyColor(kelvin, colorSpace);
  float largest = 0.0f;
  for (int c = 0; c < 3; ++c) {
    if (!(rgb[c] > 0.0f)) rgb[c] = 0.0f;  // NaN too
    largest = std::max(largest, rgb[c]);
  }
  if (largest > 1.0f) {
    for (int c = 0; c < 3; ++c) rgb[c] /= largest;
  }
  return QColor::fromRgbF(unit(rgb[0]), unit(rgb[1]), unit(rgb[2]), 1);
}
