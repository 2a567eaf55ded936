/*
 * Checks the geometry, value rules, mouse handling and painting of the base slider, then the
 * integer and tooltip variants. The fixture's width turns a position into a value by simple
 * arithmetic, x = 8 + 100 v, so most expectations can be worked out by hand. Events go straight to
 * the widget, and a spy counts the reports of valueChanged.
 */
#include "ui/tesmor_slider.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>

#include "ui/tesmor_slider_int.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/ui_events.h"

namespace {

// 117 pixels wide: a track of 100 pixels from x = 8, so value v of 0..1 sits at 8 + 100 v.
struct SliderFixture : ::testing::Test {
  TesmorSlider slider;
  QSignalSpy changes{&slider, &TesmorSlider::valueChanged};

  // The spy is connected before the slider is resized and shown, so clearing it here lets a test
  // count only what it causes itself.
  void SetUp() override {
    slider.resize(117, 16);
    slider.show();
    changes.clear();
  }

  // Returns -1 when nothing was reported, a number outside the fixture's 0 to 1 range that cannot
  // pass for a value.
  double lastReported() const { return changes.isEmpty() ? -1.0 : changes.last().at(0).toDouble(); }
};

TEST_F(SliderFixture, StartsWithItsSizesAndTrack) {
  EXPECT_EQ(slider.sizeHint(), QSize(120, 16));
  EXPECT_EQ(slider.minimumSizeHint(), QSize(60, 16));
  EXPECT_EQ(slider.trackLength, 100);
  EXPECT_EQ(slider.grooveTop, 5);
  EXPECT_EQ(slider.handleCenter, QPoint(8, 8));
}

TEST_F(SliderFixture, SetValueMovesTheHandleAndReportsOnce) {
  slider.setValue(0.5);
  // 0.5 lies at 8 + 100 * 0.5 = 58.
  EXPECT_EQ(slider.handleCenter, QPoint(58, 8));
  ASSERT_EQ(changes.count(), 1);
  EXPECT_DOUBLE_EQ(lastReported(), 0.5);
  slider.setValue(0.5);  // the value it holds: nothing
  EXPECT_EQ(changes.count(), 1);
  slider.setValue(7.0);  // clamped
  EXPECT_DOUBLE_EQ(slider.value, 1.0);
  EXPECT_EQ(slider.handleCenter.x(), 108);
}

TEST_F(SliderFixture, ValueSetDuringADragLeavesTheHandleAndRepeatsTheDraggedValue) {
  slider.setValue(0.5);
  uitest::press(&slider, slider.handleCenter);
  ASSERT_TRUE(slider.dragging);
  uitest::move(&slider, QPoint(78, 8), Qt::LeftButton);
  // The pointer at 78 gives (78 - 8) / 100 = 0.7.
  EXPECT_DOUBLE_EQ(slider.value, 0.7);
  changes.clear();
  // The drag owns the value: 0.2 is dropped, and the one report carries 0.7, so whoever asked for
  // 0.2 hears what the slider really holds. After the release the same call succeeds.
  slider.setValue(0.2);
  EXPECT_DOUBLE_EQ(slider.value, 0.7);
  EXPECT_EQ(slider.handleCenter.x(), 78);
  ASSERT_EQ(changes.count(), 1);
  EXPECT_DOUBLE_EQ(lastReported(), 0.7);
  uitest::release(&slider, QPoint(78, 8));
  EXPECT_FALSE(slider.dragging);
  slider.setValue(0.2);
  EXPECT_DOUBLE_EQ(slider.value, 0.2);
}

TEST_F(SliderFixture, ShrinkingTheRangeMovesTheHandleWithoutASignal) {
  slider.setValue(0.8);
  changes.clear();
  // 0.8 is cut to the new maximum 0.5, which lies at the right end, x = 108. With -1 to 1 next,
  // the same 0.5 is three quarters along, 8 + 75 = 83. Neither call may report, so an owner that
  // changes the range has to read the value itself.
  slider.setRange(0.0, 0.5);
  EXPECT_DOUBLE_EQ(slider.value, 0.5);
  EXPECT_EQ(slider.handleCenter.x(), 108);
  EXPECT_EQ(changes.count(), 0);
  slider.setRange(-1.0, 1.0);
  EXPECT_EQ(slider.handleCenter.x(), 83);
}

TEST_F(SliderFixture, PressInTheHandlesBandJumpsPressOnTheCircleDoesNot) {
  struct Case {
    const char* what;
    QPoint press;
    double value;  // after the press, from 0.5
  };
  // At 0.5 the handle's centre is (58, 8). A press at (61, 9) is inside the circle and keeps the
  // value. One at (64, 0) is 6 pixels right and 8 up, outside the circle, so it jumps to (64 - 8)
  // / 100 = 0.56. 116 would give 1.08 and is held to 1.
  const Case cases[] = {
      {"on the circle", {61, 9}, 0.5},
      {"above the circle, within the band", {64, 0}, 0.56},
      {"below the circle, within the band", {64, 16}, 0.56},
      {"far along the groove", {88, 8}, 0.8},
      {"beyond the track's end", {116, 8}, 1.0},
  };
  for (const Case& c : cases) {
    slider.setValue(0.5);
    uitest::press(&slider, c.press);
    EXPECT_DOUBLE_EQ(slider.value, c.value) << c.what;
    EXPECT_TRUE(slider.dragging) << c.what;
    // The press on the circle, the case that stays at 0.5, is exempt from the hover check.
    EXPECT_TRUE(slider.hovered || c.value == 0.5) << c.what;
    uitest::move(&slider, QPoint(28, 8), Qt::LeftButton);  // and the drag goes on
    // x = 28 gives 0.2 in every case, also after the press 3 pixels off centre: a drag puts the
    // centre under the pointer and keeps no grab offset.
    EXPECT_DOUBLE_EQ(slider.value, 0.2) << c.what;
    uitest::release(&slider, QPoint(28, 8));
  }
  // Outside the band: nothing.
  slider.setValue(0.5);
  // The band still takes y = 16, as the table shows; 17 is the first row below it.
  uitest::press(&slider, QPoint(88, 17));
  EXPECT_FALSE(slider.dragging);
  EXPECT_DOUBLE_EQ(slider.value, 0.5);
}

TEST_F(SliderFixture, RightClickRestoresTheDefaultClampedIntoTheRange) {
  slider.setValue(0.5);
  slider.defaultValue = 0.25;
  // A jump to x = 20 would give 0.12, so 0.25 shows that a right click ignores where it lands.
  uitest::click(&slider, QPoint(20, 8), Qt::RightButton);
  EXPECT_DOUBLE_EQ(slider.value, 0.25);
  slider.defaultValue = 2.0;
  uitest::click(&slider, QPoint(20, 8), Qt::RightButton);
  EXPECT_DOUBLE_EQ(slider.value, 1.0);
  slider.defaultValue = -3.0;
  uitest::click(&slider, QPoint(20, 8), Qt::RightButton);
  EXPECT_DOUBLE_EQ(slider.value, 0.0);
  EXPECT_FALSE(slider.dragging);
}

// Two cases without a usable scale: a range of zero length, and a widget too narrow for a track.
// Both must give a fixed handle position and a defined value in place of a division by zero.
TEST_F(SliderFixture, EqualEndsAndNoTrackKeepTheHandleLeft) {
  slider.setRange(0.5, 0.5);
  EXPECT_DOUBLE_EQ(slider.value, 0.5);
  EXPECT_EQ(slider.handleCenter.x(), 8);
  uitest::press(&slider, QPoint(60, 8));
  EXPECT_DOUBLE_EQ(slider.value, 0.5);
  uitest::release(&slider, QPoint(60, 8));

  slider.setRange(0.0, 1.0);
  slider.setValue(1.0);
  slider.resize(12, 16);  // narrower than the handle: no track
  slider.setValue(0.5);
  // The handle takes 17 of the width, as 117 leaves 100, so a width of 12 leaves less than
  // nothing.
  EXPECT_LE(slider.trackLength, 0);
  EXPECT_EQ(slider.handleCenter.x(), 8);
  // Without a track a position maps to the minimum, here 0, whatever x is.
  slider.setValueFromPosition(40);
  EXPECT_DOUBLE_EQ(slider.value, 0.0);
}

TEST_F(SliderFixture, AMoveWithoutTheButtonEndsALostDrag) {
  uitest::press(&slider, slider.handleCenter);
  uitest::move(&slider, QPoint(58, 8));  // the release went to a popup
  EXPECT_FALSE(slider.dragging);
  // Had the drag gone on, x = 58 would have set 0.5.
  EXPECT_DOUBLE_EQ(slider.value, 0.0);
}

TEST_F(SliderFixture, HoverFollowsThePointerOverTheHandle) {
  uitest::move(&slider, QPoint(9, 9));
  EXPECT_TRUE(slider.hovered);
  uitest::move(&slider, QPoint(40, 9));
  EXPECT_FALSE(slider.hovered);
  // A jump press lights the handle; releasing away from it puts it out.
  uitest::press(&slider, QPoint(60, 8));
  EXPECT_TRUE(slider.hovered);
  uitest::move(&slider, QPoint(90, 8), Qt::LeftButton);
  // The release at x = 20 is far from the handle, which the drag left at 90, so the highlight goes
  // out.
  uitest::release(&slider, QPoint(20, 8));
  EXPECT_FALSE(slider.hovered);
}

// Probes of the painted slider at 0.5: the filled groove left of the handle, the
// handle's centre, the empty groove right of it.
TEST_F(SliderFixture, PaintsGrooveFillAndHandleInThePaletteColours) {
  slider.setValue(0.5);
  struct Case {
    const char* state;
    bool hovered;
    bool enabled;
    QColor handle;
  };
  const Case cases[] = {
      {"resting", false, true, QColor(0x53, 0xa4, 0xc6)},
      {"hovered", true, true, QColor(0x7a, 0xb7, 0xd2)},
      {"disabled", false, false, QColor(136, 136, 136)},
  };
  for (const Case& c : cases) {
    // The flag is set directly, so the hovered colour is tested without a pointer over the widget.
    slider.hovered = c.hovered;
    slider.setEnabled(c.enabled);
    const QImage image = slider.grab().toImage();
    EXPECT_EQ(image.pixelColor(30, 7), QColor(136, 136, 136)) << c.state;
    EXPECT_EQ(image.pixelColor(slider.handleCenter), c.handle) << c.state;
    EXPECT_NE(image.pixelColor(90, 7), QColor(136, 136, 136)) << c.state;
    // The top row of the empty groove is black in every state, disabled included.
    EXPECT_EQ(image.pixelColor(90, slider.grooveTop), QColor(Qt::black)) << c.state;
  }
}

// 25 lies above the range and is reported as 10, the clamped value and not the requested one.
TEST(TesmorSliderInt, ReportsWholeNumbersAndClampsIntegersIn) {
  TesmorSliderInt slider;
  slider.setRange(0, 10);
  QSignalSpy changes(&slider, &TesmorSliderInt::valueIntChanged);
  slider.setValueInt(4);
  slider.setValueInt(25);
  ASSERT_EQ(changes.count(), 2);
  EXPECT_EQ(changes.at(0).at(0).toInt(), 4);
  EXPECT_EQ(changes.at(1).at(0).toInt(), 10);
}

}  // namespace

#include <QToolTip>

#include "ui/tesmor_tooltip_slider.h"

namespace {

TEST(TesmorTooltipSlider, ShowsTheValueWhileHovered) {
  TesmorTooltipSlider slider;
  slider.resize(117, 16);
  slider.show();
  slider.setValue(0.123456);
  // handleCenter is read after setValue, so the move lands on the handle where it now is.
  uitest::move(&slider, slider.handleCenter);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), "0.123");
  // The tooltip is shared by the whole application; hiding it keeps it from showing up in a later
  // test.
  QToolTip::hideText();
}

}  // namespace
