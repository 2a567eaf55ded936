// The colour picker popup: every control's edit and what it reports, the colour spaces
// and ranges, presets, the recent colours and what the next picker remembers, and the
// colour button that opens it.
#include "ui/tesmor_color_picker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <functional>
#include <memory>

#include "foundation/color_math.h"
#include "ui/color_conversion.h"
#include "ui/color_function.h"
#include "ui/tesmor_color_button.h"
#include "ui/tesmor_color_map.h"
#include "ui/tesmor_color_slider.h"
#include "ui/tesmor_color_square_button.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/ui_events.h"

namespace {

using Picker = TesmorColorPicker;

// Linear red 0.2140 is 0.500 in sRGB, and in 8 bits 55 against 128, so the tests can expect round
// numbers. The three components differ, which gives the colour a hue and a saturation.
const QColor kOpening = QColor::fromRgbF(0.2140, 0.5, 0.9);

// These statics outlive each picker, so without a reset one test's choices would show up in the
// next.
void resetRemembered() {
  Picker::lastColorSpaceIndex = 0;
  Picker::lastRangeIndex = 0;
  Picker::recentColors.clear();
}

// Objects given to deleteLater normally wait for the event loop. Sending the deferred deletions by
// hand, for all receivers, lets a test check right away that a picker has gone.
void deleteLaterNow() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Selects the field's text, types over it and presses Enter.
void type(QAbstractSpinBox* box, const QString& text) {
  // The spin box's line edit is not publicly accessible, so it is looked up as a child. Return is
  // needed at the end because the fields have keyboard tracking off and report nothing while text
  // is being typed.
  box->findChild<QLineEdit*>()->selectAll();
  QTest::keyClicks(box, text);
  QTest::keyClick(box, Qt::Key_Return);
}

// Builds a table of its own instead of using the picker's, so the expected temperature does not
// depend on the shared one.
int lookupTemperature(const QColor& c) {
  ZUtils::TemperatureLookup lookup;
  lookup.build(ZUtils::kColorSpaceCieRgb);
  int kelvin = 0;
  lookup.findTemperature({float(c.redF()), float(c.greenF()), float(c.blueF())}, &kelvin);
  return kelvin;
}

// Offers two kinds of picker: open() gives one the test owns and that ignores focus, for checking
// edits, and openFocused() gives one that ends itself, for checking what closing does.
struct PickerFixture : ::testing::Test {
  // Another window to move the focus to.
  QWidget other;
  // Owned by the window above it, which must be declared first because members are initialised in
  // order.
  QLineEdit* otherField = new QLineEdit(&other);

  void SetUp() override { resetRemembered(); }
  void TearDown() override { resetRemembered(); }

  // A picker shown in the colour space and range given, staying open whatever the focus.
  std::unique_ptr<Picker> open(const QColor& initial, int colorSpace = 0, int range = 0) {
    // Set before construction, since the constructor reads the remembered indices.
    Picker::lastColorSpaceIndex = colorSpace;
    Picker::lastRangeIndex = range;
    auto picker = std::make_unique<Picker>(initial);
    // The unique_ptr owns this picker, so it must not also delete itself when the focus moves.
    picker->ignoreFocusLoss = true;
    picker->show();
    return picker;
  }

  // A picker as the button opens it: shown, active, the focus inside; it closes and
  // deletes itself when the focus leaves.
  QPointer<Picker> openFocused(const QColor& initial) {
    // Nothing here owns the picker. The returned QPointer turns null when it deletes itself, which
    // the tests use as proof of closing.
    auto* picker = new Picker(initial);
    picker->show();
    QApplication::setActiveWindow(picker);
    // The focus has to be inside the picker first; only then does moving it to the other window
    // count as leaving.
    picker->colorSpaceSelector->setFocus();
    return picker;
  }

  // Moves the focus to the other window's field and runs the pending deletions, so the picker is
  // gone when this returns.
  void focusOutside() {
    other.show();
    QApplication::setActiveWindow(&other);
    otherField->setFocus();
    deleteLaterNow();
  }
};

// One row of the edit table: the selector indices to open with, the action on a control and the
// colour it must report.
struct EditCase {
  const char* what;
  int colorSpace;
  int range;
  std::function<void(Picker&)> edit;
  // From the colour the picker holds before the edit.
  std::function<QColor(const QColor&)> expected;
};

QColor withRedF(QColor c, double x) {
  c.setRedF(x);
  return c;
}

TEST_F(PickerFixture, EachEditReportsItsColourOnce) {
  // The track begins at pixel 1 and spans 157, so the click stands at 119 / 157, about 0.758.
  const float across = 119.0f / 157.0f;  // a click at x = 120 on a channel slider
  const EditCase cases[] = {
      {"R fraction typed", 0, 0, [](Picker& p) { type(p.fractionBoxes[Picker::Red], "0.75"); },
       [](const QColor& base) { return withRedF(base, 0.75); }},
      {"G fraction stepped up", 0, 0,
       [](Picker& p) { QTest::keyClick(p.fractionBoxes[Picker::Green], Qt::Key_Up); },
       [](QColor base) {
         // One step up is 0.001, from 0.5.
         base.setGreenF(0.501);
         return base;
       }},
      {"G integer typed", 0, 1, [](Picker& p) { type(p.integerBoxes[Picker::Green], "200"); },
       [](QColor base) {
         base.setGreen(200);
         return base;
       }},
      {"B fraction typed in sRGB", 1, 0, [](Picker& p) { type(p.fractionBoxes[Picker::Blue], "0.5"); },
       [](QColor base) {
         // Typed 0.5 is a display value, so the colour must receive about 0.214.
         base.setBlueF(srgbDecode(0.5f));
         return base;
       }},
      {"G integer typed in sRGB: 128 is linear 55", 1, 1,
       [](Picker& p) { type(p.integerBoxes[Picker::Green], "128"); },
       [](QColor base) {
         base.setGreen(55);
         return base;
       }},
      {"H fraction typed", 0, 0, [](Picker& p) { type(p.fractionBoxes[Picker::Hue], "0.25"); },
       [](const QColor& base) { return QColor::fromHsvF(0.25, base.hsvSaturationF(), base.valueF(), 1); }},
      {"S integer typed", 0, 1, [](Picker& p) { type(p.integerBoxes[Picker::Saturation], "100"); },
       [](const QColor& base) { return QColor::fromHsv(base.hsvHue(), 100, base.value(), 255); }},
      {"V fraction typed in sRGB: 1.0 is linear 1.0", 1, 0,
       [](Picker& p) { type(p.fractionBoxes[Picker::Value], "1.0"); },
       [](const QColor& base) { return QColor::fromHsvF(base.hsvHueF(), base.hsvSaturationF(), 1.0, 1); }},
      {"V integer typed in sRGB: 255 is 255", 1, 1,
       [](Picker& p) { type(p.integerBoxes[Picker::Value], "255"); },
       [](const QColor& base) { return QColor::fromHsv(base.hsvHue(), base.hsvSaturation(), 255, 255); }},
      {"K typed", 0, 0, [](Picker& p) { type(p.kelvinBox, "5300"); },
       [](const QColor&) { return temperatureToColor(5300.0f, 0); }},
      {"R slider (display-encoded)", 0, 0,
       [](Picker& p) {
         uitest::click(p.channelSliders[Picker::Red], {120, 10});
       },
       [&](const QColor& base) {
         // The track position is a display value: 0.758 decodes to about 0.535 linear.
         return QColor::fromRgbF(srgbDecode(across), base.greenF(), base.blueF(), 1);
       }},
      {"S slider (linear)", 0, 0,
       [](Picker& p) {
         uitest::click(p.channelSliders[Picker::Saturation], {120, 10});
       },
       [&](const QColor& base) { return QColor::fromHsvF(base.hsvHueF(), across, base.valueF(), 1); }},
      {"K slider", 0, 0,
       [](Picker& p) {
         // The temperature is linear along the track: 1000 + 0.758 * 14000, about 11611 K.
         uitest::click(p.kelvinSlider, {120, 10});
       },
       [&](const QColor&) { return temperatureToColor(1000.0f + across * 14000.0f, 0); }},
      {"hue slider", 0, 0,
       [](Picker& p) {
         uitest::click(p.hueSlider, {10, 61});
       },
       [](const QColor& base) {
         // The hue slider runs upwards, with 1 at the top. A click at y = 61 is 60 of 239 pixels
         // down, a hue of about 0.749.
         return QColor::fromHsvF(1.0f - 60.0f / 239.0f, base.hsvSaturationF(), base.valueF(), 1);
       }},
      {"map", 0, 0,
       [](Picker& p) {
         uitest::click(p.map, {100, 60});
       },
       [](const QColor& base) {
         // The click gives saturation 99 / 239, about 0.414. It is 59 of 239 pixels down, a
         // display value of about 0.753, which is stored decoded as about 0.527.
         return QColor::fromHsvF(base.hsvHueF(), 99.0f / 239.0f, srgbDecode(1.0f - 59.0f / 239.0f), 1);
       }},
      {"preset", 0, 0, [](Picker& p) { p.naturalPresets->setCurrentIndex(3); },
       [](const QColor&) { return temperatureToColor(5300.0f, 0); }},
      {"previous swatch", 0, 0,
       [](Picker& p) {
         // The colour is already the opening one, yet one report is expected: setColor does not
         // filter out equal colours.
         uitest::click(p.previousSwatch, {30, 30});
       },
       [](const QColor&) { return kOpening; }},
      {"recent swatch", 0, 0,
       [](Picker& p) {
         uitest::click(p.recentSwatches[1], {10, 10});
       },
       [](const QColor&) { return QColor::fromRgbF(0.9, 0.1, 0.1); }},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Must be filled before the picker opens, because the swatches copy the list at construction.
    // The recent swatch case clicks the second entry.
    Picker::recentColors = {QColor::fromRgbF(0.1, 0.9, 0.1), QColor::fromRgbF(0.9, 0.1, 0.1)};
    auto picker = open(kOpening, c.colorSpace, c.range);
    const QColor base = picker->map->color;
    ASSERT_EQ(base, kOpening);
    // Attached after opening, so the first colour shown is not counted.
    QSignalSpy reported(picker.get(), &Picker::colorChanged);
    c.edit(*picker);
    // Stops the test here on a miss, as the next line reads the first report.
    ASSERT_EQ(reported.count(), 1);
    const QColor colour = reported.at(0).at(0).value<QColor>();
    // QColor's equality compares the spec too, so an edit of R, G or B must report an RGB colour
    // and one of H, S or V an HSV colour.
    EXPECT_EQ(colour, c.expected(base));  // spec included
    EXPECT_EQ(picker->map->color, colour);
    EXPECT_EQ(picker->currentSwatch->color, colour);
  }
}

TEST_F(PickerFixture, ShowsOneColourEverywhereAndReportsItOnce) {
  auto picker = open(kOpening);
  QSignalSpy reported(picker.get(), &Picker::colorChanged);
  const QColor c = QColor::fromRgbF(0.25, 0.5, 0.75);
  picker->setColor(c);
  // Thirty controls were set and reported their changes: none of it went out again.
  EXPECT_EQ(reported.count(), 1);
  EXPECT_DOUBLE_EQ(picker->fractionBoxes[Picker::Red]->value(), 0.25);
  EXPECT_EQ(picker->integerBoxes[Picker::Blue]->value(), c.blue());
  // (0.75 - 0.25) / 0.75 is 0.6667, which the field rounds to three decimals.
  EXPECT_DOUBLE_EQ(picker->fractionBoxes[Picker::Saturation]->value(), 0.667);
  // Blue is the largest component: 240 + 60 * (0.25 - 0.5) / 0.5 = 210.
  EXPECT_EQ(picker->integerBoxes[Picker::Hue]->value(), 210);
  // Unlike the fields, the sliders hold the unrounded component.
  EXPECT_EQ(picker->channelSliders[Picker::Green]->value, c.greenF());
  EXPECT_EQ(picker->channelSliders[Picker::Value]->value, c.valueF());
  EXPECT_DOUBLE_EQ(picker->hueSlider->value, c.hsvHueF());
  EXPECT_EQ(picker->channelFunctions[Picker::Red]->base, c);
  const int kelvin = lookupTemperature(c);
  EXPECT_EQ(picker->kelvinBox->value(), kelvin);
  // The slider holds the position of the temperature found, not of one typed: the distance from
  // 1000 K over the 14000 K range.
  EXPECT_FLOAT_EQ(picker->kelvinSlider->value, (kelvin - 1000.0f) / 14000.0f);
}

TEST_F(PickerFixture, SwitchesColourSpaceAndRangeWithoutChangingTheColour) {
  auto picker = open(kOpening);
  EXPECT_EQ(picker->colorSpaceSelector->currentText(), "Linear (render)");
  EXPECT_EQ(picker->rangeSelector->currentText(), "0.0 - 1.0");
  EXPECT_EQ(picker->fractionBoxes[Picker::Red]->text(), "0.214");
  EXPECT_EQ(picker->valueStacks[Picker::Red]->currentIndex(), 0);
  const QString hue = picker->fractionBoxes[Picker::Hue]->text();
  const QString value = picker->fractionBoxes[Picker::Value]->text();

  picker->colorSpaceSelector->setCurrentIndex(1);
  EXPECT_EQ(picker->colorSpaceSelector->currentText(), "sRGB (display)");
  EXPECT_EQ(picker->fractionBoxes[Picker::Red]->text(), "0.500");
  EXPECT_EQ(picker->fractionBoxes[Picker::Hue]->text(), hue);  // never encoded
  // Value is the largest component, 0.9, and encodes to about 0.955, so its text must differ from
  // the linear one.
  EXPECT_EQ(picker->fractionBoxes[Picker::Value]->text(),
            QString::number(srgbEncode(static_cast<float>(kOpening.valueF())), 'f', 3));
  EXPECT_NE(picker->fractionBoxes[Picker::Value]->text(), value);
  EXPECT_EQ(Picker::lastColorSpaceIndex, 1);

  picker->rangeSelector->setCurrentIndex(1);
  for (QStackedWidget* stack : picker->valueStacks) EXPECT_EQ(stack->currentIndex(), 1);
  // The kelvin field has no integer page and stays in view in both ranges.
  EXPECT_TRUE(picker->kelvinBox->isVisible());
  EXPECT_EQ(picker->integerBoxes[Picker::Red]->value(), 128);
  EXPECT_EQ(Picker::lastRangeIndex, 1);

  picker->colorSpaceSelector->setCurrentIndex(0);
  // Back in linear, the same red reads 55 where sRGB showed 128.
  EXPECT_EQ(picker->integerBoxes[Picker::Red]->value(), 55);
  // The hue and saturation are never encoded; the sliders always hold linear values.
  EXPECT_EQ(picker->integerBoxes[Picker::Hue]->value(), kOpening.hsvHue());
  EXPECT_EQ(picker->channelSliders[Picker::Red]->value, kOpening.redF());
  // The switches sent the colour through setColor again; neither copy may have picked up rounding
  // from the 8-bit fields.
  EXPECT_EQ(picker->currentSwatch->color, kOpening);
  EXPECT_EQ(picker->map->color, kOpening);
}

TEST_F(PickerFixture, APresetStaysSelectedUntilTheNextEdit) {
  auto picker = open(kOpening);
  EXPECT_EQ(picker->naturalPresets->count(), 7);
  EXPECT_EQ(picker->artificialPresets->count(), 6);
  EXPECT_EQ(picker->artificialPresets->itemText(0), "Fluorescent: \"Daylight\"");
  // A combo box selects its first item when filled, so -1 shows that opening the picker cleared
  // both.
  EXPECT_EQ(picker->naturalPresets->currentIndex(), -1);
  EXPECT_EQ(picker->artificialPresets->currentIndex(), -1);

  // Gives the artificial box a selection first, so that the natural preset has something to clear.
  picker->artificialPresets->setCurrentIndex(4);  // "Incandescent"
  ASSERT_EQ(picker->naturalPresets->itemText(3), "Noon Sunlight");
  picker->naturalPresets->setCurrentIndex(3);
  EXPECT_EQ(picker->naturalPresets->currentIndex(), 3);
  EXPECT_EQ(picker->artificialPresets->currentIndex(), -1);
  const QColor noon = temperatureToColor(5300.0f, 0);
  EXPECT_EQ(picker->map->color, noon);
  // The kelvin row shows the lookup's temperature for the colour: 5300 or next to it.
  const int kelvin = lookupTemperature(noon);
  // The table need not return the exact temperature that made the colour; one kelvin either way is
  // accepted.
  EXPECT_NEAR(kelvin, 5300, 1);
  EXPECT_EQ(picker->kelvinBox->value(), kelvin);
  EXPECT_FLOAT_EQ(picker->kelvinSlider->value, (kelvin - 1000.0f) / 14000.0f);
  // The same tolerance of one kelvin, expressed as a fraction of the 14000 K range.
  EXPECT_NEAR(picker->kelvinSlider->value, 4300.0 / 14000.0, 1.0 / 14000.0);

  // An ordinary edit, which must clear the selection the preset kept.
  uitest::click(picker->channelSliders[Picker::Blue], {100, 10});
  EXPECT_EQ(picker->naturalPresets->currentIndex(), -1);
  EXPECT_EQ(picker->artificialPresets->currentIndex(), -1);
}

TEST_F(PickerFixture, APresetOfTheTemperatureShownStillEndsWithTheNextEdit) {
  auto picker = open(kOpening);
  picker->naturalPresets->setCurrentIndex(2);  // "Cloudy Sky", 6500 K
  // Attached after the first preset, so it counts only the second preset and the click on the map.
  QSignalSpy reported(picker.get(), &Picker::colorChanged);
  picker->artificialPresets->setCurrentIndex(0);  // "Fluorescent: "Daylight"", 6500 K too
  EXPECT_EQ(picker->artificialPresets->currentIndex(), 0);
  // The second preset moves nothing and raises no colour, yet the other box must still be cleared.
  EXPECT_EQ(picker->naturalPresets->currentIndex(), -1);
  uitest::click(picker->map, {50, 50});
  // If the preset flag had stayed set after a preset without a report, this click would have kept
  // the selection.
  EXPECT_EQ(picker->artificialPresets->currentIndex(), -1);
  EXPECT_EQ(reported.count(), 1) << "the second preset reported the colour it already had";
}

TEST_F(PickerFixture, AGreyShowsHueZeroAndKeepsTheMapGrey) {
  auto picker = open(QColor::fromRgbF(0.5, 0.5, 0.5));
  // The colour's hue is -1, which the fields clamp to 0 while the map keeps the -1.
  EXPECT_EQ(picker->fractionBoxes[Picker::Hue]->value(), 0.0);
  EXPECT_EQ(picker->integerBoxes[Picker::Hue]->value(), 0);
  EXPECT_EQ(picker->map->color.hsvHueF(), -1.0);
  // The handles stand at the track's start: the hue slider's bottom, the H slider's left.
  EXPECT_EQ(picker->hueSlider->handlePosition(), 240);
  EXPECT_EQ(picker->channelSliders[Picker::Hue]->handlePosition(), 1);

  // The map changes only the grey's value until a hue is chosen.
  uitest::click(picker->map, {200, 30});
  // Without a hue the colour stays grey wherever the map is clicked, so the components remain
  // equal.
  EXPECT_EQ(picker->map->color.red(), picker->map->color.green());
  uitest::click(picker->hueSlider, {10, 61});
  EXPECT_GT(picker->map->color.hsvHueF(), 0.7);
  // The components can differ only with a saturation above zero, so the one picked on the map must
  // have survived while the colour had no hue.
  EXPECT_NE(picker->map->color.red(), picker->map->color.green());
}

TEST_F(PickerFixture, RecentColoursGetTheColourOfEachEditedPickerOnce) {
  const QColor d = QColor::fromRgbF(0.6, 0.2, 0.1);
  // Closed without an edit: nothing.
  QPointer<Picker> picker = openFocused(kOpening);
  // The colour still equals the opening one, so closing must record nothing.
  focusOutside();
  EXPECT_TRUE(picker.isNull());
  EXPECT_TRUE(Picker::recentColors.isEmpty());

  // Opened on a colour the map made (HSV), an edit back to its values in RGB is none.
  const QColor fromMap = QColor::fromHsvF(0.6, 0.5, 0.8);
  picker = openFocused(fromMap);
  uitest::click(picker->map, {100, 60});
  // The values match the opening colour but the spec is RGB instead of HSV; a plain comparison
  // would record it as an edit.
  picker->setColor(fromMap.toRgb());
  focusOutside();
  EXPECT_TRUE(Picker::recentColors.isEmpty());

  picker = openFocused(kOpening);
  uitest::click(picker->map, {100, 60});
  // The click before this was only a step on the way: the list gets the colour held at closing,
  // not each one tried.
  picker->setColor(d);
  focusOutside();
  ASSERT_EQ(Picker::recentColors, QList<QColor>{d});

  // 21 more distinct colours, as the map makes them: the newest first, the oldest (d)
  // dropped.
  auto mapColour = [](int i) { return QColor::fromHsvF(i / 32.0, 0.5, 0.5); };
  // Each round is a separate picker, as a picker adds at most one colour. Dividing by 32 keeps the
  // hues distinct and below 1.
  for (int i = 1; i <= 21; ++i) {
    picker = openFocused(kOpening);
    picker->setColor(mapColour(i));
    focusOutside();
  }
  ASSERT_EQ(Picker::recentColors.size(), 20);
  EXPECT_EQ(Picker::recentColors.first(), mapColour(21));
  // With d there were 22 colours for 20 places, so d and the first of the series have been
  // dropped.
  EXPECT_EQ(Picker::recentColors.last(), mapColour(2));
  EXPECT_FALSE(Picker::recentColors.contains(d));

  // A colour already there, reached again in RGB, moves nowhere.
  const QList<QColor> before = Picker::recentColors;
  picker = openFocused(kOpening);
  EXPECT_EQ(picker->recentSwatches[19]->color, before.last());
  // Entry 5 is the colour of round 16. It is recognised by value despite the other spec, and is
  // not moved to the front.
  picker->setColor(before.at(5).toRgb());
  focusOutside();
  EXPECT_EQ(Picker::recentColors, before);
}

TEST_F(PickerFixture, TheNextPickerOpensWithTheLastColourSpaceAndRange) {
  QPointer<Picker> picker = openFocused(kOpening);
  EXPECT_EQ(picker->colorSpaceSelector->currentIndex(), 0);
  EXPECT_EQ(picker->rangeSelector->currentIndex(), 0);
  // Changing the selectors is enough to be remembered; no colour is edited here.
  picker->colorSpaceSelector->setCurrentIndex(1);
  picker->rangeSelector->setCurrentIndex(1);
  focusOutside();
  ASSERT_TRUE(picker.isNull());

  picker = openFocused(kOpening);
  EXPECT_EQ(picker->colorSpaceSelector->currentIndex(), 1);
  EXPECT_EQ(picker->rangeSelector->currentIndex(), 1);
  EXPECT_EQ(picker->valueStacks[Picker::Value]->currentIndex(), 1);
  // The opening red of linear 0.2140 as an 8-bit sRGB value, which shows that both remembered
  // settings are in effect.
  EXPECT_EQ(picker->integerBoxes[Picker::Red]->value(), 128);
  EXPECT_EQ(picker->currentSwatch->color, kOpening);
  // The focus never leaves this picker, so it does not delete itself.
  delete picker;
}

// A button in a window near the screen's top-left corner.
struct ColorButtonFixture : PickerFixture {
  // Declared before the button, which it owns as its parent.
  QWidget window;
  TesmorColorButton* button = new TesmorColorButton(&window);

  void SetUp() override {
    // The override hides the base SetUp, which must still run to reset the remembered state.
    PickerFixture::SetUp();
    window.resize(200, 100);
    window.move(30, 40);
    button->move(10, 10);
    window.show();
    QApplication::setActiveWindow(&window);
    // Set before any test attaches its spy, so this colour is not among the changes counted.
    button->setColor(kOpening);
  }

  // Clicks the button and lets pending events run so that the picker is shown and active. Children
  // are listed in order of creation, so the last picker is the newest even while an older one
  // awaits deletion.
  QPointer<Picker> click() {
    uitest::click(button, QPoint(10, 10));
    QApplication::processEvents();
    const auto pickers = button->findChildren<Picker*>();
    return pickers.isEmpty() ? nullptr : pickers.last();
  }
};

TEST_F(ColorButtonFixture, OpensAFreshPickerBesideItselfAtEachClick) {
  QSignalSpy changes(button, &TesmorColorButton::colorChanged);
  QPointer<Picker> first = click();
  ASSERT_FALSE(first.isNull());
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(first->isActiveWindow());
  EXPECT_EQ(first->initialColor, kOpening);
  // The picker's corner lies 20 pixels right of and below the button's own.
  EXPECT_EQ(first->pos(), button->mapToGlobal(QPoint(0, 0)) + QPoint(20, 20));
  EXPECT_EQ(changes.count(), 0);  // opening reports nothing

  // Live: each edit reaches the button at once; showing the colour again does not.
  uitest::click(first->map, {100, 60});
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(button->color, first->map->color);
  // The style sheet is in display colours, so the linear colour is expected there converted to
  // sRGB.
  EXPECT_TRUE(button->styleSheet().contains(linearToSrgbColor(first->map->color).name()));
  uitest::drag(first->channelSliders[Picker::Red], {20, 10}, {60, 10}, 4);  // a press, four moves
  // One from the click on the map, one from the press and four from the moves.
  EXPECT_EQ(changes.count(), 6);
  uitest::click(first->map, {150, 90});
  ASSERT_EQ(changes.count(), 7);
  // The same values again: shown in another colour space, or reached in RGB.
  first->colorSpaceSelector->setCurrentIndex(1);
  // The picker emits for both of these steps; the button compares the values and does not pass
  // them on, so the count stays at 7.
  first->setColor(first->map->color.toRgb());
  EXPECT_EQ(changes.count(), 7);
  const QColor last = button->color;
  // Compared by value, because the map now holds an RGB colour while the button may have kept the
  // HSV one.
  EXPECT_TRUE(sameColorValues(last, first->map->color));

  // Closed by the focus moving elsewhere: deleted, the last colour kept.
  focusOutside();
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(button->color, last);
  EXPECT_TRUE(sameColorValues(Picker::recentColors.value(0), last));

  // Closing the first picker left the other window active, so the button's window is activated
  // again before the next click.
  QApplication::setActiveWindow(&window);
  QPointer<Picker> second = click();
  ASSERT_FALSE(second.isNull());
  EXPECT_EQ(second->initialColor, last);
  // A click while one is open: the new one takes the focus and the old one goes.
  QPointer<Picker> third = click();
  ASSERT_FALSE(third.isNull());
  // The second picker lost the focus when the third opened, but its deletion is still pending
  // until this runs.
  deleteLaterNow();
  EXPECT_TRUE(second.isNull());
  EXPECT_EQ(button->findChildren<Picker*>().size(), 1);
  // Opening and closing the later pickers without an edit reported nothing.
  EXPECT_EQ(changes.count(), 7);
  delete third;
}

}  // namespace
