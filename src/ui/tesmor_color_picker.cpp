/*
 * Builds the colour popup and funnels each edit, whichever control makes it, into setColor, which
 * emits colorChanged once. The receivers wired in connectControls then write that colour back into
 * the map, sliders, fields and swatches, while a guard drops the signals those writes raise.
 * Channel edits start from the colour the map holds, and redisplay and closing read the one in the
 * current swatch, so both must have received a colour first. Construction therefore runs in a
 * fixed order: controls, layout, connections, remembered selector indices, opening colour. When
 * focus leaves and the dialog has been accepted, the final colour joins the process-wide recent
 * list.
 */
#include "ui/tesmor_color_picker.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/color_math.h"
#include "ui/color_conversion.h"
#include "ui/color_function.h"
#include "ui/tesmor_color_map.h"
#include "ui/tesmor_color_slider.h"
#include "ui/tesmor_color_square_button.h"
#include "ui/tesmor_separators.h"

namespace {

// The text is only marked for translation here and goes through tr() when the combo boxes are
// filled. The temperature travels with it as item data, which applyPreset reads back.
struct Preset {
  const char* text;
  float kelvin;
};

// Temperatures must stay within minKelvin and maxKelvin, because applyPreset turns them into a
// slider fraction without clamping: 12000 becomes 11000 / 14000, about 0.786.
const Preset kNaturalPresets[] = {
    {QT_TRANSLATE_NOOP("TesmorColorPicker", "Clear Sky"), 12000.0f},
    {QT_TRANSLATE_NOOP("TesmorColorPicker", "Clear Sky, Shade"), 8000.0f},
    {QT_TRANSLATE_NOOP("TesmorColorPicker", "Cloudy Sky"), 6500.0f},
    {QT_TRANSLATE_NOOP("TesmorColorPicker", "Noon Sunlight"), 5300.0f},
    {QT_TRANSLATE_NOOP("TesmorColorPicker", "2h After Sunrise"), 4500.0f},
    {QT_TRANSLATE_NOOP("TesmorColorPicker", "1h After Sunrise"), 3500.0f},
    {QT_TRANSLATE_NOOP("TesmorColorPicker", "Sunrise/Sunset"), 2000.0f},
};

const Preset kArtificialPresets[] = {
    {QT_TRANSLATE_NOOP("TesmorColorPicker", "Fluorescent: \"Daylight\""), 6500.0f},
    {QT_TRANSLATE_NOOP("TesmorColorPicker", "Fluorescent: Day White"), 5000.0f},
    {QT_TRANSLATE_NOOP("TesmorColorPicker", "Fluorescent: White"), 4200.0f},
    {QT_TRANSLATE_NOOP("TesmorColorPicker", "Fluorescent: Warm White"), 3500.0f},
    {QT_TRANSLATE_NOOP("TesmorColorPicker", "Incandescent"), 3000.0f},
    {QT_TRANSLATE_NOOP("TesmorColorPicker", "Candlelight"), 2000.0f},
};

// The row labels, the integer fields' tops and which channels are shown (and picked on
// their sliders) through the sRGB encoding.
const char* const kChannelLabels[] = {"R", "G", "B", "H", "S", "V"};
// Hue stops at 359 because QColor's integer hue is in degrees, with 360 the same as 0.
const int kIntegerMaximum[] = {255, 255, 255, 359, 255, 255};
// Value is encoded like R, G and B because it is the largest of the three linear components. Hue
// and saturation pass through unchanged in both colour spaces.
const bool kEncoded[] = {true, true, true, false, false, true};

std::shared_ptr<ChannelFunction> makeChannelFunction(int channel) {
  switch (channel) {
    case TesmorColorPicker::Red:
      return std::make_shared<RedFunction>();
    case TesmorColorPicker::Green:
      return std::make_shared<GreenFunction>();
    case TesmorColorPicker::Blue:
      return std::make_shared<BlueFunction>();
    case TesmorColorPicker::Hue:
      return std::make_shared<HueFunction>();
    case TesmorColorPicker::Saturation:
      return std::make_shared<SaturationFunction>();
    default:
      return std::make_shared<ValueFunction>();
  }
}

// The table of black-body colours the kelvin row searches: 14000 colours, made when the
// first picker opens and kept, so that later pickers open at once.
std::shared_ptr<ZUtils::TemperatureLookup> sharedTemperatureLookup() {
  // The function-local static is initialised on the first call and once only. Callers get a copy
  // of the pointer, so they all search the same table and none may rebuild it.
  static const std::shared_ptr<ZUtils::TemperatureLookup> lookup = [] {
    auto table = std::make_shared<ZUtils::TemperatureLookup>();
    table->build(ZUtils::kColorSpaceCieRgb);
    return table;
  }();
  return lookup;
}

// A linear channel fraction as a slider holds it: a grey's hue (-1) included.
double linearFraction(int channel, const QColor& c) {
  // QColor gives -1 as the hue of a grey. It is passed on as it is; the fraction field's range of
  // 0 to 1 turns it into 0.
  switch (channel) {
    case TesmorColorPicker::Red:
      return c.redF();
    case TesmorColorPicker::Green:
      return c.greenF();
    case TesmorColorPicker::Blue:
      return c.blueF();
    case TesmorColorPicker::Hue:
      return c.hsvHueF();
    case TesmorColorPicker::Saturation:
      return c.hsvSaturationF();
    default:
      return c.valueF();
  }
}

// The 8-bit counterpart of linearFraction. A grey's hue is -1 here too, and the integer field's
// minimum makes it 0.
int linearInteger(int channel, const QColor& c) {
  switch (channel) {
    case TesmorColorPicker::Red:
      return c.red();
    case TesmorColorPicker::Green:
      return c.green();
    case TesmorColorPicker::Blue:
      return c.blue();
    case TesmorColorPicker::Hue:
      return c.hsvHue();
    case TesmorColorPicker::Saturation:
      return c.hsvSaturation();
    default:
      return c.value();
  }
}

QLabel* rightAligned(const QString& text) {
  auto* label = new QLabel(text);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

}  // namespace

// The connections must exist before the selectors are set, so that a remembered index of 1 reaches
// onRangeChanged and flips the field pages. An index of 0 raises no signal, as the first item is
// already current, and page 0 is already in front. The closing setColor fills the controls and
// clears the preset boxes, which selected their first item when filled; nobody outside can be
// connected yet, so opening reports nothing.
TesmorColorPicker::TesmorColorPicker(const QColor& initial, QWidget* parent)
    : TesmorToolDialog(false, false, parent), initialColor(initial) {
  buildControls();
  buildLayout();
  connectControls();
  colorSpaceSelector->setCurrentIndex(lastColorSpaceIndex);
  rangeSelector->setCurrentIndex(lastRangeIndex);
  setColor(initial);
}

TesmorColorPicker::~TesmorColorPicker() = default;

void TesmorColorPicker::buildControls() {
  colorSpaceSelector = new QComboBox(this);
  colorSpaceSelector->addItem(tr("Linear (render)"));
  colorSpaceSelector->addItem(tr("sRGB (display)"));
  rangeSelector = new QComboBox(this);
  rangeSelector->addItem(QStringLiteral("0.0 - 1.0"));
  rangeSelector->addItem(QStringLiteral("0 - 255"));

  // The fraction box goes in first and the integer box second, so page numbers equal the range
  // selector's indices. The boxes are made without a parent and belong to the stack once added.
  // Each channel function is shared with its slider, which lets the picker change the function's
  // base later without going through the slider.
  for (int channel = 0; channel < ChannelCount; ++channel) {
    auto* fraction = new TesmorDoubleSpinBox;
    fraction->setRange(0.0, 1.0);
    fraction->setSingleStep(0.001);
    fractionBoxes[channel] = fraction;
    auto* integer = new TesmorIntSpinBox;
    integer->setRange(0, kIntegerMaximum[channel]);
    integerBoxes[channel] = integer;
    auto* stack = new QStackedWidget(this);
    stack->addWidget(fraction);
    stack->addWidget(integer);
    valueStacks[channel] = stack;
    channelFunctions[channel] = makeChannelFunction(channel);
    channelSliders[channel] =
        new TesmorColorSlider(kEncoded[channel], Qt::Horizontal, channelFunctions[channel], this);
  }
  kelvinBox = new TesmorDoubleSpinBox(this);
  kelvinBox->setRange(minKelvin, maxKelvin);
  // A typed value is one edit, taken on Enter or when the field loses focus: were each
  // keystroke taken, the field would be rewritten with the colour's value under the
  // typing (an sRGB "2" is linear 0, shown back as "0").
  kelvinBox->setKeyboardTracking(false);
  for (int channel = 0; channel < ChannelCount; ++channel) {
    fractionBoxes[channel]->setKeyboardTracking(false);
    integerBoxes[channel]->setKeyboardTracking(false);
  }
  temperatureFunction = std::make_shared<TemperatureFunction>(minKelvin, maxKelvin);
  kelvinSlider = new TesmorColorSlider(false, Qt::Horizontal, temperatureFunction, this);

  map = new TesmorColorMap(this);
  hueSlider = new TesmorColorSlider(false, Qt::Vertical, std::make_shared<HueRampFunction>(), this);
  // The hue slider stands beside the map, so it takes the map's height.
  hueSlider->setLength(map->height());

  previousSwatch = new TesmorColorSquareButton(QSize(65, 65), initialColor, this);
  // An invalid colour marks that nothing has been shown yet; onColorSpaceChanged tests for it.
  currentSwatch = new TesmorColorSquareButton(QSize(65, 65), QColor(), this);
  for (int i = 0; i < kRecentCount; ++i) {
    // value(i) yields an invalid colour past the end of the list, so a short list leaves the
    // remaining swatches empty. The swatches are a snapshot taken when the picker opens.
    recentSwatches[i] = new TesmorColorSquareButton(QSize(24, 32), recentColors.value(i), this);
  }

  naturalPresets = new QComboBox(this);
  for (const Preset& preset : kNaturalPresets) naturalPresets->addItem(tr(preset.text), preset.kelvin);
  artificialPresets = new QComboBox(this);
  for (const Preset& preset : kArtificialPresets) artificialPresets->addItem(tr(preset.text), preset.kelvin);

  temperatureLookup = sharedTemperatureLookup();
}

// Widgets created here without a parent are adopted by the dialog once their layouts hang under
// rows.
void TesmorColorPicker::buildLayout() {
  auto* rows = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  top->addWidget(map);
  top->addWidget(hueSlider);
  auto* channels = new QGridLayout;
  channels->addWidget(new QLabel(tr("Color Space")), 0, 0, 1, 2);
  channels->addWidget(colorSpaceSelector, 0, 2);
  channels->addWidget(new QLabel(tr("Range")), 1, 0, 1, 2);
  channels->addWidget(rangeSelector, 1, 2);
  int row = 2;
  for (int channel = 0; channel < ChannelCount; ++channel) {
    // A separator precedes R and H. With two selector rows on top, the grid becomes: 2 separator,
    // 3 to 5 RGB, 6 separator, 7 to 9 HSV, 10 separator, 11 kelvin.
    if (channel % 3 == 0) channels->addWidget(new TesmorHSeparator, row++, 0, 1, 3);
    channels->addWidget(new QLabel(QString::fromLatin1(kChannelLabels[channel])), row, 0);
    channels->addWidget(valueStacks[channel], row, 1);
    channels->addWidget(channelSliders[channel], row, 2);
    ++row;
  }
  channels->addWidget(new TesmorHSeparator, row++, 0, 1, 3);
  channels->addWidget(new QLabel(QStringLiteral("K")), row, 0);
  channels->addWidget(kelvinBox, row, 1);
  channels->addWidget(kelvinSlider, row, 2);
  top->addLayout(channels);
  rows->addLayout(top);

  auto* bottom = new QGridLayout;
  bottom->addWidget(new QLabel(tr("Previous")), 0, 0);
  bottom->addWidget(new QLabel(tr("Current")), 0, 1);
  bottom->addWidget(new QLabel(tr("Recent")), 0, 2, 1, 2);
  auto* swatches = new QHBoxLayout;
  swatches->setSpacing(0);
  swatches->addWidget(previousSwatch);
  swatches->addWidget(currentSwatch);
  bottom->addLayout(swatches, 1, 0, 2, 2);
  auto* recent = new QGridLayout;
  recent->setSpacing(1);
  // Ten swatches to a row: entry 13 lands in row 1, column 3.
  for (int i = 0; i < kRecentCount; ++i) recent->addWidget(recentSwatches[i], i / 10, i % 10);
  bottom->addLayout(recent, 1, 2, 2, 2);
  // The expanding spacer takes the spare width in column 4 and pushes the presets in column 5 to
  // the right edge.
  bottom->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 4);
  auto* presets = new QVBoxLayout;
  presets->setContentsMargins(0, 0, 0, 0);
  presets->addWidget(rightAligned(tr("Preset Natural")));
  presets->addWidget(naturalPresets);
  presets->addWidget(rightAligned(tr("Preset Artificial")));
  presets->addWidget(artificialPresets);
  bottom->addLayout(presets, 0, 5, 3, 1);
  rows->addLayout(bottom);
}

// The order matters: the receivers of colorChanged run in it, and the button that
// opened the picker connects after them.
void TesmorColorPicker::connectControls() {
  connect(colorSpaceSelector, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &TesmorColorPicker::onColorSpaceChanged);
  connect(rangeSelector, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &TesmorColorPicker::onRangeChanged);
  // The hue slider does not call setColor itself. The map combines the hue with its own saturation
  // and value and reports the result, which the next connection picks up.
  connect(hueSlider, &TesmorColorSlider::valueChanged, map,
          [this](double h) { map->setHue(static_cast<float>(h)); });
  connect(map, &TesmorColorMap::colorChanged, this, &TesmorColorPicker::setColor);

  for (int i = 0; i < ChannelCount; ++i) {
    const auto channel = static_cast<Channel>(i);
    // Both fields of a channel stay connected although one page is hidden. The hidden one changes
    // only while setColor shows a colour, and the guard drops its signal then.
    connect(fractionBoxes[i], qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            [this, channel](double x) { setColor(withFraction(channel, x)); });
    connect(integerBoxes[i], qOverload<int>(&QSpinBox::valueChanged), this,
            [this, channel](int n) { setColor(withInteger(channel, n)); });
  }
  // The typed temperature sets the colour, and syncTemperature then writes back the temperature
  // found for that colour, which can differ slightly from what was typed.
  connect(kelvinBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double k) {
    setColor(temperatureToColor(static_cast<float>(k), ZUtils::kColorSpaceCieRgb));
  });

  for (TesmorColorSlider* slider : channelSliders) {
    connect(slider, &TesmorColorSlider::colorChanged, this, &TesmorColorPicker::setColor);
  }
  connect(kelvinSlider, &TesmorColorSlider::colorChanged, this, &TesmorColorPicker::setColor);

  // The map is updated first, so it already holds the new colour when the later receivers set
  // their controls.
  connect(this, &TesmorColorPicker::colorChanged, map, &TesmorColorMap::setColor);
  connect(this, &TesmorColorPicker::colorChanged, hueSlider,
          [this](const QColor& c) { hueSlider->setValue(c.hsvHueF()); });
  connect(this, &TesmorColorPicker::colorChanged, this, [this](const QColor& c) {
    for (Channel channel : {Red, Green, Blue}) fractionBoxes[channel]->setValue(shownFraction(channel, c));
  });
  connect(this, &TesmorColorPicker::colorChanged, this, [this](const QColor& c) {
    for (Channel channel : {Red, Green, Blue}) integerBoxes[channel]->setValue(shownInteger(channel, c));
  });
  connect(this, &TesmorColorPicker::colorChanged, this, [this](const QColor& c) {
    for (Channel channel : {Hue, Saturation, Value})
      fractionBoxes[channel]->setValue(shownFraction(channel, c));
  });
  connect(this, &TesmorColorPicker::colorChanged, this, [this](const QColor& c) {
    for (Channel channel : {Hue, Saturation, Value})
      integerBoxes[channel]->setValue(shownInteger(channel, c));
  });
  // The sliders get the linear fraction in either colour space; only the fields go through
  // shownFraction and shownInteger.
  connect(this, &TesmorColorPicker::colorChanged, this, [this](const QColor& c) {
    for (int channel = 0; channel < ChannelCount; ++channel) {
      channelSliders[channel]->setValue(linearFraction(channel, c));
    }
  });
  connect(this, &TesmorColorPicker::colorChanged, this, &TesmorColorPicker::syncTemperature);
  // The functions are the same objects the channel sliders were given, so setting the base here
  // changes what those sliders draw from.
  connect(this, &TesmorColorPicker::colorChanged, this, [this](const QColor& c) {
    for (const auto& function : channelFunctions) function->setBase(c);
  });
  connect(this, &TesmorColorPicker::colorChanged, currentSwatch, &TesmorColorSquareButton::setColor);

  connect(previousSwatch, &TesmorColorSquareButton::colorClicked, this, &TesmorColorPicker::setColor);
  for (TesmorColorSquareButton* swatch : recentSwatches) {
    connect(swatch, &TesmorColorSquareButton::colorClicked, this, &TesmorColorPicker::setColor);
  }

  connect(naturalPresets, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this](int index) { applyPreset(naturalPresets, index); });
  connect(artificialPresets, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this](int index) { applyPreset(artificialPresets, index); });
}

// The slots run inside the emit, so every control has been written by the time it returns. Equal
// colours are not filtered out, which onColorSpaceChanged relies on to redraw the fields. The
// signal takes its colour by value, so c may refer to a control's own colour that a receiver
// overwrites.
void TesmorColorPicker::setColor(const QColor& c) {
  if (emitting) return;
  emitting = true;
  emit colorChanged(c);
  // An ordinary edit deselects both presets. The resulting index of -1 comes back to applyPreset,
  // which ignores it.
  if (!applyingPreset) {
    naturalPresets->setCurrentIndex(-1);
    artificialPresets->setCurrentIndex(-1);
  }
  applyingPreset = false;
  emitting = false;
}

bool TesmorColorPicker::showsSrgb() const {
  return colorSpaceSelector->currentIndex() == 1;
}

// The base is the map's colour. For example, an sRGB field showing 0.5 in the R row gives linear
// 0.214. R, G and B keep the base's alpha and yield an RGB colour; H, S and V yield an HSV colour
// with alpha 1. A grey passes its hue of -1 on, so setting saturation or value leaves it without a
// hue.
QColor TesmorColorPicker::withFraction(Channel channel, double shown) const {
  const QColor base = map->color;
  const double x = kEncoded[channel] && showsSrgb() ? srgbDecode(static_cast<float>(shown)) : shown;
  QColor c = base;
  switch (channel) {
    case Red:
      c.setRedF(x);
      break;
    case Green:
      c.setGreenF(x);
      break;
    case Blue:
      c.setBlueF(x);
      break;
    case Hue:
      c.setHsvF(x, base.hsvSaturationF(), base.valueF(), 1);
      break;
    case Saturation:
      c.setHsvF(base.hsvHueF(), x, base.valueF(), 1);
      break;
    default:
      c.setHsvF(base.hsvHueF(), base.hsvSaturationF(), x, 1);
      break;
  }
  return c;
}

// Works like withFraction in 8-bit steps: 128 typed in sRGB becomes linear 55. The H, S and V
// branches also read the two untouched components as integers, so these are rounded to 8 bits by
// the edit.
QColor TesmorColorPicker::withInteger(Channel channel, int shown) const {
  const QColor base = map->color;
  const int n = kEncoded[channel] && showsSrgb() ? srgbDecodeByte(shown) : shown;
  QColor c = base;
  switch (channel) {
    case Red:
      c.setRed(n);
      break;
    case Green:
      c.setGreen(n);
      break;
    case Blue:
      c.setBlue(n);
      break;
    case Hue:
      c.setHsv(n, base.hsvSaturation(), base.value(), 255);
      break;
    case Saturation:
      c.setHsv(base.hsvHue(), n, base.value(), 255);
      break;
    default:
      c.setHsv(base.hsvHue(), base.hsvSaturation(), n, 255);
      break;
  }
  return c;
}

// The inverse of the decoding in withFraction: linear 0.214 in an encoded channel shows as 0.5 in
// sRGB.
double TesmorColorPicker::shownFraction(Channel channel, const QColor& c) const {
  const double linear = linearFraction(channel, c);
  return kEncoded[channel] && showsSrgb() ? srgbEncode(static_cast<float>(linear)) : linear;
}

// The inverse of the decoding in withInteger: linear 55 shows as 128 in sRGB.
int TesmorColorPicker::shownInteger(Channel channel, const QColor& c) const {
  const int linear = linearInteger(channel, c);
  return kEncoded[channel] && showsSrgb() ? srgbEncodeByte(linear) : linear;
}

// Showing the current colour again rewrites the fields in the new encoding. It takes the normal
// path through setColor, so the unchanged colour is reported once more and a selected preset is
// cleared.
void TesmorColorPicker::onColorSpaceChanged(int index) {
  lastColorSpaceIndex = index;
  // Before the first colour (while the picker is built) there is nothing to show again.
  if (currentSwatch->color.isValid()) setColor(currentSwatch->color);
}

// No colour needs to be shown again: every colour is written to both pages, so the page brought
// forward is already up to date.
void TesmorColorPicker::onRangeChanged(int index) {
  lastRangeIndex = index;
  for (QStackedWidget* stack : valueStacks) stack->setCurrentIndex(index);
}

// Runs while the guard is set, so writing the kelvin field does not turn the temperature back into
// a colour. The field clamps to its own range, but the slider fraction must be clamped here: 5300
// gives 4300 / 14000, about 0.307, and anything below minKelvin gives 0.
void TesmorColorPicker::syncTemperature(const QColor& c) {
  int kelvin = 0;
  temperatureLookup->findTemperature(
      {static_cast<float>(c.redF()), static_cast<float>(c.greenF()), static_cast<float>(c.blueF())}, &kelvin);
  kelvinBox->setValue(kelvin);
  const float clamped = std::clamp(static_cast<float>(kelvin), minKelvin, maxKelvin);
  kelvinSlider->setValue((clamped - minKelvin) / (maxKelvin - minKelvin));
}

void TesmorColorPicker::applyPreset(QComboBox* selector, int index) {
  // Clearing a selection, here or in setColor, arrives as index -1 and must not count as a choice.
  if (index < 0) return;
  applyingPreset = true;
  const float kelvin = selector->itemData(index).toFloat();
  // Moving the slider is what sets the colour: its colorChanged reaches setColor, which sees the
  // flag and leaves the selection alone.
  kelvinSlider->setValue((kelvin - minKelvin) / (maxKelvin - minKelvin));
  // The slider may already stand there and report nothing: the flag must not outlive
  // this preset, or the next edit would keep the selection.
  applyingPreset = false;
  // setColor skipped the clearing for this preset, so the other box is cleared here; only one of
  // the two shows a selection.
  QComboBox* other = selector == naturalPresets ? artificialPresets : naturalPresets;
  other->setCurrentIndex(-1);
}

void TesmorColorPicker::onFocusChanged(QWidget* old, QWidget* now) {
  TesmorToolDialog::onFocusChanged(old, now);
  // The base class handles the focus change first, and only afterwards does result() tell whether
  // the dialog has closed. Deletion is deferred, so further focus changes may still arrive;
  // committed keeps them from recording the colour again.
  if (result() != Accepted || committed) return;
  // Another picker may have changed the shared indices meanwhile, so the one that closes writes
  // its own.
  lastColorSpaceIndex = colorSpaceSelector->currentIndex();
  lastRangeIndex = rangeSelector->currentIndex();
  const QColor last = currentSwatch->color;
  // Colours are compared by value because QColor's equality also compares the spec: the same
  // colour held as HSV and as RGB would count as two.
  const bool known = std::any_of(recentColors.begin(), recentColors.end(),
                                 [&](const QColor& recent) { return sameColorValues(recent, last); });
  // A colour edited back to the opening one is not recorded, and one already in the list keeps its
  // place. Each close adds at most one entry, so removing a single one restores the limit.
  if (!sameColorValues(last, initialColor) && !known) {
    recentColors.prepend(last);
    if (recentColors.size() > kRecentCount) recentColors.removeLast();
  }
  committed = true;
}
