// What colour lies at each position t (0..1) of a colour slider's track. The channel
// functions vary one channel of a base colour (the picker's current one); the hue ramp
// and the temperature function depend on nothing else. Colours are linear RGB.
#pragma once

#include <QColor>
#include <QObject>

class ColorFunction : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual QColor colorAt(float t) const = 0;

  // The colour space the temperature function works in; nothing sets another.
  int colorSpace = 0;

 signals:
  // The colour the function depends on changed: its sliders repaint.
  void changed();
};

// The full hue circle at full saturation and value.
class HueRampFunction : public ColorFunction {
  Q_OBJECT

 public:
  using ColorFunction::ColorFunction;
  QColor colorAt(float t) const override;
};

// One channel of base varied, the others as base holds them.
class ChannelFunction : public ColorFunction {
  Q_OBJECT

 public:
  using ColorFunction::ColorFunction;

  // Takes a base other than the one held (spec included: a grey's HSV hue matters) and
  // reports the change.
  void setBase(const QColor& color);

  QColor base;
};

class RedFunction : public ChannelFunction {
  Q_OBJECT

 public:
  using ChannelFunction::ChannelFunction;
  QColor colorAt(float t) const override;
};

class GreenFunction : public ChannelFunction {
  Q_OBJECT

 public:
  using ChannelFunction::ChannelFunction;
  QColor colorAt(float t) const override;
};

class BlueFunction : public ChannelFunction {
  Q_OBJECT

 public:
  using ChannelFunction::ChannelFunction;
  QColor colorAt(float t) const override;
};

class HueFunction : public ChannelFunction {
  Q_OBJECT

 public:
  using ChannelFunction::ChannelFunction;
  QColor colorAt(float t) const override;
};

class SaturationFunction : public ChannelFunction {
  Q_OBJECT

 public:
  using ChannelFunction::ChannelFunction;
  QColor colorAt(float t) const override;
};

class ValueFunction : public ChannelFunction {
  Q_OBJECT

 public:
  using ChannelFunction::ChannelFunction;
  QColor colorAt(float t) const override;
};

// Black-body colours from minKelvin (t = 0) to maxKelvin (t = 1).
class TemperatureFunction : public ColorFunction {
  Q_OBJECT

 public:
  TemperatureFunction(float minKelvin, float maxKelvin, QObject* parent = nullptr);
  QColor colorAt(float t) const override;

  float minKelvin;
  float maxKelvin;
};

// The black-body colour of a temperature (kelvin) in a colour space as a showable
// colour: negative components 0, scaled down so that none exceeds 1; opaque.
QColor temperatureToColor(float kelvin, int colorSpace);
