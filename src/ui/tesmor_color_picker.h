// The popup in which a colour setting is edited: a saturation/value map with a hue
// slider, channel rows (R, G, B, H, S, V) of a value field and a gradient slider each, a
// kelvin row, temperature presets, the opening colour and recent colours. Every edit
// goes out at once through colorChanged (during drags once per move); there is no OK or
// Cancel. It closes and deletes itself when focus moves elsewhere, and then remembers
// the colour space and range shown and adds the final colour to the recent colours.
//
// Colours are linear RGB. The fields show them linear or sRGB-encoded, as fractions or
// as 8-bit values; the sliders always hold linear values.
#pragma once

#include <QColor>
#include <QList>

#include <array>
#include <memory>

#include "ui/tesmor_spin_box.h"
#include "ui/tesmor_tool_dialog.h"

class ChannelFunction;
class QComboBox;
class QStackedWidget;
class TemperatureFunction;
class TesmorColorMap;
class TesmorColorSlider;
class TesmorColorSquareButton;

namespace ZUtils {
class TemperatureLookup;
}

class TesmorColorPicker : public TesmorToolDialog {
  Q_OBJECT

 public:
  // The channel rows, in the order they are laid out.
  enum Channel { Red, Green, Blue, Hue, Saturation, Value, ChannelCount };
  static constexpr int kRecentCount = 20;

  explicit TesmorColorPicker(const QColor& initial, QWidget* parent = nullptr);
  ~TesmorColorPicker() override;

  // The one entry of every edit: reports the colour and shows it in every control. The
  // controls' own change signals, raised while it shows the colour, are ignored.
  void setColor(const QColor& c);

  // Shared by every picker of the process, lost when it exits.
  static inline int lastColorSpaceIndex = 0;
  static inline int lastRangeIndex = 0;
  // Newest first, at most kRecentCount.
  static inline QList<QColor> recentColors;

  float minKelvin = 1000.0f;
  float maxKelvin = 15000.0f;
  // "Linear (render)", "sRGB (display)".
  QComboBox* colorSpaceSelector;
  // "0.0 - 1.0", "0 - 255".
  QComboBox* rangeSelector;
  std::array<TesmorDoubleSpinBox*, ChannelCount> fractionBoxes{};
  TesmorDoubleSpinBox* kelvinBox;
  std::array<TesmorIntSpinBox*, ChannelCount> integerBoxes{};
  std::array<TesmorColorSlider*, ChannelCount> channelSliders{};
  TesmorColorSlider* kelvinSlider;
  // Page 0 the fraction box, page 1 the integer box.
  std::array<QStackedWidget*, ChannelCount> valueStacks{};
  TesmorColorMap* map;
  TesmorColorSlider* hueSlider;
  TesmorColorSquareButton* previousSwatch;
  // Empty until the first colour is shown; follows every colour reported.
  TesmorColorSquareButton* currentSwatch;
  std::array<TesmorColorSquareButton*, kRecentCount> recentSwatches{};
  QComboBox* naturalPresets;
  QComboBox* artificialPresets;
  std::shared_ptr<ZUtils::TemperatureLookup> temperatureLookup;
  QColor initialColor;
  std::array<std::shared_ptr<ChannelFunction>, ChannelCount> channelFunctions;
  std::shared_ptr<TemperatureFunction> temperatureFunction;
  // The guard of setColor: set while a colour goes out and is shown.
  bool emitting = false;
  // The close-time bookkeeping has run.
  bool committed = false;
  // A preset is being applied: its selection survives the colour it sets.
  bool applyingPreset = false;

 signals:
  void colorChanged(QColor color);

 protected:
  void onFocusChanged(QWidget* old, QWidget* now) override;

 private:
  void buildControls();
  void buildLayout();
  void connectControls();

  bool showsSrgb() const;
  // The current colour with one channel set from its field (as the field shows it).
  QColor withFraction(Channel channel, double shown) const;
  QColor withInteger(Channel channel, int shown) const;
  // A channel of a colour as its fields show it.
  double shownFraction(Channel channel, const QColor& c) const;
  int shownInteger(Channel channel, const QColor& c) const;

  void onColorSpaceChanged(int index);
  void onRangeChanged(int index);
  void syncTemperature(const QColor& c);
  void applyPreset(QComboBox* selector, int index);
};
