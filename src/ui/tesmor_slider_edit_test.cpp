/*
 * Drives the slider and its numeric field through key, mouse and drag events and checks that each
 * side follows the other. The fixture builds a titled control with a range of -5 to 5; the later
 * tests build their own for the default value and for the layout. The tests read the public
 * slider, edit and caption members directly.
 */
#include "ui/tesmor_slider_edit.h"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "ui/tesmor_line_edit.h"
#include "ui/tesmor_slider.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/ui_events.h"

namespace {

// The tool bar's "Exposure": -5 to 5.
struct SliderEditFixture : ::testing::Test {
  TesmorSliderEdit control{QStringLiteral("Exposure")};

  void SetUp() override {
    control.slider->setRange(-5.0, 5.0);
    control.resize(120, 30);
    control.show();
  }

  // Selecting everything first makes the new keys replace the old text. The keys arrive one by
  // one, so "1.5" passes through "1" and "1." on its way.
  void type(const QString& text) {
    control.edit->selectAll();
    QTest::keyClicks(control.edit, text);
  }
};

TEST_F(SliderEditFixture, TypingMovesTheSliderAndKeepsTheTypedText) {
  type(QStringLiteral("1.5"));
  EXPECT_DOUBLE_EQ(control.slider->value, 1.5);
  EXPECT_EQ(control.edit->text(), "1.5");
  EXPECT_FALSE(control.editing);
}

// A number outside the range is the case where the typed text is replaced: 9 becomes "5.000" and
// -12 becomes "-5.000".
TEST_F(SliderEditFixture, TypingBeyondTheRangeSnapsToTheEnd) {
  type(QStringLiteral("9"));
  EXPECT_DOUBLE_EQ(control.slider->value, 5.0);
  EXPECT_EQ(control.edit->text(), "5.000");
  type(QStringLiteral("-12"));
  EXPECT_DOUBLE_EQ(control.slider->value, -5.0);
  EXPECT_EQ(control.edit->text(), "-5.000");
}

TEST_F(SliderEditFixture, DraggingShowsThreeDecimals) {
  EXPECT_EQ(control.edit->text(), "0.000");
  TesmorSlider* slider = control.slider;
  // The value reached by 17 pixels depends on the track's length, so only its sign is checked, and
  // the field is compared with whatever value the slider holds.
  uitest::drag(slider, slider->handleCenter, slider->handleCenter + QPoint(17, 0));
  EXPECT_GT(slider->value, 0.0);
  EXPECT_EQ(control.edit->text(), QStringLiteral("%1").arg(slider->value, 0, 'f', 3));
}

TEST(TesmorSliderEdit, RightClicksRestoreTheDefault) {
  // The tool bar's "Denoiser": 0 to 100, default 50.
  TesmorSliderEdit control{QStringLiteral("Denoiser")};
  control.slider->setRange(0.0, 100.0);
  control.setDefaultValue(50.0);
  control.resize(120, 30);
  control.show();
  QSignalSpy changes(control.slider, &TesmorSlider::valueChanged);

  uitest::click(control.edit, QPoint(5, 5), Qt::RightButton);
  EXPECT_EQ(control.edit->text(), "50.000");
  EXPECT_DOUBLE_EQ(control.slider->value, 50.0);
  // The click changes both the field and the slider, yet the slider may report only once.
  ASSERT_EQ(changes.count(), 1);

  control.slider->setValue(20.0);
  EXPECT_EQ(control.edit->text(), "20.000");
  uitest::click(control.slider, QPoint(5, 4), Qt::RightButton);
  EXPECT_DOUBLE_EQ(control.slider->value, 50.0);
  EXPECT_EQ(control.edit->text(), "50.000");
}

TEST(TesmorSliderEdit, LaysOutCaptionAndFieldByTitle) {
  TesmorSliderEdit titled{QStringLiteral("Exposure")};
  auto* grid = static_cast<QGridLayout*>(titled.layout());
  ASSERT_NE(titled.caption, nullptr);
  EXPECT_EQ(titled.caption->text(), "Exposure");
  EXPECT_EQ(grid->itemAtPosition(1, 0)->widget(), titled.caption);
  EXPECT_EQ(grid->itemAtPosition(1, 1)->widget(), titled.edit);
  EXPECT_EQ(titled.slider->handleRadius, QSize(4, 4));
  EXPECT_EQ(titled.edit->font().pixelSize(), 10);
  EXPECT_EQ(titled.edit->contextMenuPolicy(), Qt::PreventContextMenu);

  TesmorSliderEdit untitled{QString()};
  auto* plain = static_cast<QGridLayout*>(untitled.layout());
  EXPECT_EQ(untitled.caption, nullptr);
  // Without a title no label may exist at all, and the field takes column 0 of the second row.
  EXPECT_EQ(untitled.findChild<QLabel*>(), nullptr);
  EXPECT_EQ(plain->itemAtPosition(1, 0)->widget(), untitled.edit);
  EXPECT_EQ(plain->itemAtPosition(0, 0)->widget(), untitled.slider);
}

}  // namespace
