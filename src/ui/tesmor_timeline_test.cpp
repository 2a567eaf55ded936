/*
 * Exercises the timeline, apart from the formatTime check, as a shown widget: synthetic mouse
 * events and setters go in, and public fields, signal counts and grabbed pixels are compared. The
 * fixture's fixed size and range make the expected numbers predictable, and tests that count
 * signals clear the spies after their own setup. Time-to-pixel conversions truncate, so drags are
 * checked to 0.03 s, a little more than the 10 / 391 = 0.026 s of one pixel.
 */
#include "ui/tesmor_timeline.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "ui/testing/qt_printers.h"
#include "ui/testing/ui_events.h"
#include "ui/ui_palette.h"

namespace {

// 0 to 10 s on 400 pixels: a track of 391 pixels from x = 4.
struct TimelineFixture : ::testing::Test {
  // Declared before the spies, so it is built before them and destroyed after them.
  TesmorTimeline timeline;
  QSignalSpy values{&timeline, &TesmorSlider::valueChanged};
  QSignalSpy starts{&timeline, &TesmorTimeline::startOffsetChanged};
  QSignalSpy ends{&timeline, &TesmorTimeline::endOffsetChanged};

  void SetUp() override {
    timeline.resize(400, timeline.sizeHint().height());
    timeline.setRange(0.0, 10.0);
    timeline.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&timeline));
    clearSpies();
  }
  void clearSpies() {
    values.clear();
    starts.clear();
    ends.clear();
  }
  // The x of a time on the track.
  int xOf(double seconds) const { return static_cast<int>(4 + timeline.trackLength * seconds / 10.0); }
  // A point inside a marker's triangle.
  static QPoint inside(QPoint anchor) { return anchor + QPoint(0, -2); }
  // Each call renders the widget again, so the colour reflects the current hover and enabled
  // state.
  QColor pixel(QPoint p) { return timeline.grab().toImage().pixelColor(p); }
};

TEST_F(TimelineFixture, GeometryComesFromTheFontsMetrics) {
  // The test needs this font to be what Qt resolves for rulerFont.
  EXPECT_EQ(QFontInfo(timeline.rulerFont).family(), "DejaVu Sans");
  EXPECT_EQ(timeline.rulerFont.pointSize(), 8);
  const QFontMetricsF metrics(timeline.rulerFont);
  const int ascent = static_cast<int>(metrics.ascent());
  EXPECT_EQ(timeline.fontAscent, ascent);
  EXPECT_EQ(timeline.timeLabelWidth, static_cast<int>(metrics.horizontalAdvance("99:99.99")));
  EXPECT_EQ(timeline.sizeHint(), QSize(480, 2 * ascent + 21));
  EXPECT_EQ(timeline.minimumSizeHint(), QSize(160, 2 * ascent + 21));
  EXPECT_EQ(timeline.grooveHeight, ascent + 1);
  EXPECT_EQ(timeline.grooveTop, 7);
  EXPECT_EQ(timeline.tickTop, ascent + 11);
  EXPECT_EQ(timeline.labelOffset, ascent + 19);
  EXPECT_EQ(timeline.handleCenter, QPoint(4, (ascent + 1) / 2 + 7));
  timeline.setHandleSize(QSize(30, 30));
  EXPECT_EQ(timeline.handleRadius, QSize(4, 8));
}

TEST_F(TimelineFixture, TenSecondsOnFourHundredPixels) {
  EXPECT_EQ(timeline.trackLength, 391);
  EXPECT_EQ(timeline.tickInterval, 2000);
  EXPECT_EQ(timeline.tickCount, 6);
  EXPECT_NEAR(timeline.tickSpacing, 78.2, 1e-9);
  // Only ticks 0, 2 and 4 carry labels; at 2 s a tick these are 0, 4 and 8 s.
  EXPECT_EQ(timeline.tickLabels, (std::vector<QString>{"0:00.00", "0:04.00", "0:08.00"}));
}

// Half a second measures 51 ms for 40 pixels and takes the 100 ms step. 1000 s measures 102301 ms,
// beyond the last step of 100000, so 391 / 40 + 1 = 10 ticks keep the 40-pixel spacing. Widths of
// 9 and 3 leave no track, and layoutTicks returns with its reset values.
TEST_F(TimelineFixture, TickLayoutCases) {
  struct Case {
    const char* what;
    int width;
    double maximum;
    int interval, count;
    double spacing;
    size_t labels;
  };
  const Case cases[] = {
      {"a short range: 100 ms steps", 400, 0.5, 100, 6, 78.2, 3},
      {"no step long enough: the measured interval, 40 pixels apart", 400, 1000.0, 102301, 10, 40.0, 5},
      {"no time at all: a single tick, none drawn", 400, 0.0, 100, 1, 40.0, 1},
      {"no track: no ticks", 9, 10.0, 0, 0, 40.0, 0},
      {"less than no track: no ticks", 3, 10.0, 0, 0, 40.0, 0},
  };
  for (const Case& c : cases) {
    timeline.setRange(0.0, c.maximum);
    timeline.resize(c.width, timeline.height());
    EXPECT_EQ(timeline.tickInterval, c.interval) << c.what;
    EXPECT_EQ(timeline.tickCount, c.count) << c.what;
    EXPECT_NEAR(timeline.tickSpacing, c.spacing, 1e-9) << c.what;
    EXPECT_EQ(timeline.tickLabels.size(), c.labels) << c.what;
    timeline.grab();  // and it paints
  }
}

TEST(TesmorTimeline, FormatTime) {
  EXPECT_EQ(TesmorTimeline::formatTime(65.5), "1:05.50");
  EXPECT_EQ(TesmorTimeline::formatTime(7.25), "0:07.25");
  EXPECT_EQ(TesmorTimeline::formatTime(0.0), "0:00.00");
  EXPECT_EQ(TesmorTimeline::formatTime(600.0), "10:00.00");
}

TEST_F(TimelineFixture, StartMarkerDraggedPastTheEndPushesItAlong) {
  timeline.setEndOffset(2.0);  // the end marker at 8 s
  timeline.grab();
  clearSpies();
  const QPoint from = inside(timeline.startMarker);
  uitest::press(&timeline, from);
  EXPECT_TRUE(timeline.draggingStart);
  // xOf(9.0) is 355, so the fraction is 351 / 391 and the start becomes about 8.98 s. That passes
  // the end marker at 8 s, so the end trim shrinks from 2 to about 1.02.
  uitest::move(&timeline, QPoint(xOf(9.0), from.y()), Qt::LeftButton);
  uitest::release(&timeline, QPoint(xOf(9.0), from.y()));
  EXPECT_FALSE(timeline.draggingStart);
  EXPECT_NEAR(timeline.startOffset, 9.0, 0.03);
  EXPECT_NEAR(timeline.endOffset, 10.0 - timeline.startOffset, 1e-12);
  // One move gives one signal for each offset; press and release add none.
  ASSERT_EQ(starts.count(), 1);
  ASSERT_EQ(ends.count(), 1);
  EXPECT_DOUBLE_EQ(ends.last().at(0).toDouble(), timeline.endOffset);
  // The time followed the start marker.
  EXPECT_DOUBLE_EQ(timeline.value, timeline.startOffset);
}

TEST_F(TimelineFixture, EndMarkerDragsAndClampsAtTheTrack) {
  timeline.grab();
  const QPoint from = inside(timeline.endMarker);
  uitest::press(&timeline, from);
  EXPECT_TRUE(timeline.draggingEnd);
  uitest::move(&timeline, QPoint(xOf(7.0), from.y()), Qt::LeftButton);
  EXPECT_NEAR(timeline.endOffset, 3.0, 0.03);
  // Beyond the track the pointer is clamped to its right end, x = 395, where the fraction is 1 and
  // nothing is trimmed.
  uitest::move(&timeline, QPoint(1000, from.y()), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(timeline.endOffset, 0.0);
  uitest::release(&timeline, QPoint(1000, from.y()));
}

TEST_F(TimelineFixture, TheTimeNeverLeavesTheTrims) {
  timeline.setValue(2.0);
  timeline.setStartOffset(3.0);
  EXPECT_DOUBLE_EQ(timeline.value, 3.0);
  timeline.setValue(1.0);
  EXPECT_DOUBLE_EQ(timeline.value, 3.0);
  timeline.setEndOffset(1.0);
  timeline.setValue(9.5);
  EXPECT_DOUBLE_EQ(timeline.value, 9.0);
  // The end moves to 5 s and pulls the value down from 9 without a setValue here.
  timeline.setEndOffset(5.0);
  EXPECT_DOUBLE_EQ(timeline.value, 5.0);
  // A press on the track beyond the end marker stops at it.
  uitest::press(&timeline, QPoint(xOf(8.0), timeline.handleCenter.y()));
  EXPECT_DOUBLE_EQ(timeline.value, 5.0);
  uitest::release(&timeline, QPoint(xOf(8.0), timeline.handleCenter.y()));
  // Offsets are clamped into the range.
  timeline.setStartOffset(-4.0);
  EXPECT_DOUBLE_EQ(timeline.startOffset, 0.0);
  // 40 is cut to the 10 s range. The end then meets the start at 0 s without crossing it, so the
  // start offset stays 0.
  timeline.setEndOffset(40.0);
  EXPECT_DOUBLE_EQ(timeline.endOffset, 10.0);
  EXPECT_DOUBLE_EQ(timeline.value, 0.0);
}

TEST_F(TimelineFixture, RightClickChangesNothing) {
  timeline.setValue(4.0);
  // Differs from the current value, so a reset to the default would show.
  timeline.defaultValue = 0.0;
  timeline.grab();
  clearSpies();
  // One point on the groove and one on a marker, since a left press takes a different path for
  // each.
  for (const QPoint p : {QPoint(xOf(6.0), timeline.handleCenter.y()), inside(timeline.startMarker)}) {
    uitest::click(&timeline, p, Qt::RightButton);
  }
  EXPECT_DOUBLE_EQ(timeline.value, 4.0);
  EXPECT_FALSE(timeline.dragging || timeline.draggingStart || timeline.draggingEnd);
  EXPECT_EQ(values.count() + starts.count() + ends.count(), 0);
}

TEST_F(TimelineFixture, MarkerAndPlayheadColours) {
  // Times of 1, 4 and 8 s keep the three shapes apart, so each sampled pixel belongs to one of
  // them.
  timeline.setStartOffset(1.0);
  timeline.setEndOffset(2.0);
  timeline.setValue(4.0);
  timeline.grab();
  const QPoint start = inside(timeline.startMarker);
  const QPoint end = inside(timeline.endMarker);
  const QPoint head = timeline.handleCenter;
  const QColor accent = uiColor(UiColor::Accent);
  const QColor highlight = uiPalette().color(QPalette::Active, QPalette::Highlight);
  const QColor grey = uiPalette().color(QPalette::Disabled, QPalette::WindowText);

  EXPECT_EQ(pixel(start), QColor(0, 160, 0));
  EXPECT_EQ(pixel(end), QColor(160, 0, 0));
  EXPECT_EQ(pixel(head), accent);
  EXPECT_EQ(pixel(QPoint(head.x(), timeline.tickTop + 2)), accent) << "the playhead's line";

  uitest::move(&timeline, start);
  EXPECT_TRUE(timeline.startHovered);
  EXPECT_EQ(pixel(start), QColor(0, 200, 0));
  // One move both clears the start marker's highlight and sets the end marker's.
  uitest::move(&timeline, end);
  EXPECT_FALSE(timeline.startHovered);
  EXPECT_EQ(pixel(start), QColor(0, 160, 0));
  EXPECT_EQ(pixel(end), QColor(200, 0, 0));
  uitest::move(&timeline, head);
  EXPECT_EQ(pixel(head), highlight);
  EXPECT_EQ(pixel(end), QColor(160, 0, 0));

  // Disabled, all three shapes share the grey while the playhead's line turns black.
  timeline.setEnabled(false);
  for (const QPoint p : {start, end, head}) EXPECT_EQ(pixel(p), grey) << p.x() << "," << p.y();
  EXPECT_EQ(pixel(QPoint(head.x(), timeline.tickTop + 2)), QColor(Qt::black));
}

}  // namespace
