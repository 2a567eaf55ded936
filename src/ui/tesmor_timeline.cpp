/*
 * Lays out, paints and handles the mouse for a slider with two trim markers. A resize fixes the
 * tick scale in layoutTicks; paintEvent draws from that stored layout but places the markers
 * afresh. Both offset setters go through setTrim, which keeps the markers from crossing and then
 * sets the value again so that it is clamped between them. Mouse events are tested against the
 * markers first and reach TesmorSlider only when no marker is being dragged.
 */
#include "ui/tesmor_timeline.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/ui_fonts.h"
#include "ui/ui_palette.h"

namespace {

// Milliseconds between ticks: the first of these larger than what 40 pixels span.
constexpr int tickSteps[] = {100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000, 100000};

// Casting an out-of-range double to int is undefined, so the value is clamped first; NaN and the
// infinities give 0 instead.
int truncatedInt(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(v, static_cast<double>(std::numeric_limits<int>::min()),
                                     static_cast<double>(std::numeric_limits<int>::max())));
}

}  // namespace

TesmorTimeline::TesmorTimeline(QWidget* parent) : TesmorSlider(parent), rulerFont(segoeUiFont(8)) {
  const QFontMetricsF metrics(rulerFont);
  fontAscent = static_cast<int>(metrics.ascent());
  timeLabelWidth = static_cast<int>(metrics.horizontalAdvance(QStringLiteral("99:99.99")));
  tickTop = fontAscent + 11;
  labelOffset = fontAscent + 19;

  handleRadius = QSize(4, 8);
  grooveHeight = fontAscent + 1;
  grooveTop = 2 * 4 - 1;
  // The tick labels' baseline lies at 2 * ascent + 19, so this height leaves two pixels below it.
  hintSize = QSize(160, 2 * fontAscent + 21);
  handleCenter = QPoint(4, (fontAscent + 1) / 2 + 7);
  // The half-width is 5: a triangle 10 pixels wide and 5 high whose origin is the middle of its
  // base, with the tip pointing up.
  const int half = handleRadius.width() + 1;
  markerShape = QPolygon({QPoint(-half, 0), QPoint(0, -half), QPoint(half, 0)});
  sendResizeToSelf();
}

QSize TesmorTimeline::sizeHint() const {
  return QSize(3 * hintSize.width(), hintSize.height());
}

void TesmorTimeline::setHandleSize(QSize /*size*/) {}

void TesmorTimeline::setValueInternal(double v, bool force) {
  // max before min: trims that meet leave one time, the start marker's.
  v = std::max(std::min(v, maximum - endOffset), minimum + startOffset);
  TesmorSlider::setValueInternal(v, force);
}

bool TesmorTimeline::isOverHandle(QPoint p) const {
  return std::abs(p.x() - handleCenter.x()) <= handleRadius.width() &&
         std::abs(p.y() - handleCenter.y()) <= handleRadius.height();
}

void TesmorTimeline::setStartOffset(double x) {
  setTrim(startOffset, endOffset, x, &TesmorTimeline::startOffsetChanged, &TesmorTimeline::endOffsetChanged);
}

void TesmorTimeline::setEndOffset(double x) {
  setTrim(endOffset, startOffset, x, &TesmorTimeline::endOffsetChanged, &TesmorTimeline::startOffsetChanged);
}

void TesmorTimeline::setTrim(double& own, double& other, double x, void (TesmorTimeline::*ownChanged)(double),
                             void (TesmorTimeline::*otherChanged)(double)) {
  if (x == own) return;
  const double span = range();
  // The inner max keeps the upper bound from falling below 0, which std::clamp requires.
  own = std::clamp(x, 0.0, std::max(span, 0.0));
  // Directly connected listeners run here, before the other offset is adjusted below.
  emit(this->*ownChanged)(own);
  // Markers that would cross push the other one along.
  if (startOffset > span - endOffset) {
    // On a 10 s range with 2 s trimmed at the end, a start of 9 exceeds 8 and cuts the end trim to
    // 1.
    other = span - own;
    emit(this->*otherChanged)(other);
  }
  // The time stays inside the trims (setValueInternal clamps it there).
  setValue(value);
  placeMarkers();
  update();
}

QString TesmorTimeline::formatTime(double seconds) {
  const int minutes = truncatedInt(seconds / 60.0);
  const double rest = seconds - minutes * 60.0;
  return QStringLiteral("%1:%2").arg(minutes).arg(rest, 5, 'f', 2, QLatin1Char('0'));
}

void TesmorTimeline::resizeEvent(QResizeEvent* event) {
  TesmorSlider::resizeEvent(event);
  layoutTicks();
  placeMarkers();
  update();
}

void TesmorTimeline::layoutTicks() {
  tickLabels.clear();
  tickCount = 0;
  tickInterval = 0;
  tickSpacing = minTickSpacing;
  const double span = range();
  // No room, or no time to lay out: no ticks (an empty track would make the
  // interval infinite).
  if (trackLength <= 0 || !std::isfinite(span) || span < 0.0) return;

  tickCount = trackLength / minTickSpacing + 1;
  // Ten seconds on 391 pixels: 40 pixels span 1023 ms, the next step is 2000, and 10 / 2 + 1 makes
  // 6 ticks, 391 / 5 = 78.2 pixels apart.
  tickInterval = truncatedInt(minTickSpacing * span * 1000.0 / trackLength);
  const int* step =
      std::find_if(std::begin(tickSteps), std::end(tickSteps), [&](int s) { return s > tickInterval; });
  // Without a larger step the measured interval stays, with ticks minTickSpacing apart.
  if (step != std::end(tickSteps)) {
    tickInterval = *step;
    const double n = span / (tickInterval * 0.001) + 1.0;
    tickCount = static_cast<int>(n);
    // A span of zero gives n = 1 and would divide by zero, so the default spacing stays.
    if (n > 1.0) tickSpacing = trackLength / (n - 1.0);
  }
  // Label k belongs to tick 2k, which is how paintEvent looks it up.
  for (int i = 0; i < tickCount; i += 2)
    tickLabels.push_back(formatTime(i * static_cast<double>(tickInterval) * 0.001));
}

void TesmorTimeline::placeMarkers() {
  const double span = range();
  // An empty range puts the start marker at the left end of the track and the end marker at the
  // right.
  const double startFraction = span > 0.0 ? startOffset / span : 0.0;
  const double endFraction = span > 0.0 ? (span - endOffset) / span : 1.0;
  const int x0 = handleRadius.width();
  const int y = tickTop + 3;
  startMarker = QPoint(truncatedInt(trackLength * startFraction + x0), y);
  endMarker = QPoint(truncatedInt(trackLength * endFraction + x0), y);
}

bool TesmorTimeline::isOverStartMarker(QPoint p) const {
  const QPoint d = p - startMarker;
  // k is the x of the shape's left corner, -5: the hit area is a box reaching 6 pixels to either
  // side and from the tip down to the base, larger than the triangle.
  const int k = markerShape.first().x();
  return std::abs(d.x()) <= 1 - k && d.y() >= k && d.y() <= 0;
}

bool TesmorTimeline::isOverEndMarker(QPoint p) const {
  const QPoint d = p - endMarker;
  const int k = markerShape.first().x();
  return std::abs(d.x()) <= 1 - k && d.y() >= k && d.y() <= 0;
}

void TesmorTimeline::paintEvent(QPaintEvent* /*event*/) {
  const QPalette& palette = uiPalette();
  const QColor grey = palette.color(QPalette::Disabled, QPalette::WindowText);
  const bool enabled = isEnabled();
  const int x0 = handleRadius.width();
  QPainter painter(this);

  placeMarkers();
  paintGroove(painter);

  painter.setPen(grey);
  painter.setFont(rulerFont);
  if (tickCount > 1) {
    for (int i = 0; i < tickCount; ++i) {
      const int x = static_cast<int>(i * tickSpacing + x0);
      const bool major = i % 2 == 0;
      const int h = major ? tickHeight : tickHeight / 2;
      // drawLine includes both end points, hence the - 1 for a height of h.
      painter.drawLine(x, tickTop, x, tickTop + h - 1);
      if (major && static_cast<std::size_t>(i / 2) < tickLabels.size()) {
        painter.drawText(QPoint(x, fontAscent + labelOffset), tickLabels[static_cast<std::size_t>(i / 2)]);
      }
    }
  }

  // The time inside the filled groove when it fits there, else grey beside the handle.
  const QString time = formatTime(value);
  const int timeBaseline = fontAscent + grooveTop;
  // At this limit a text of timeLabelWidth, starting at x0 + 3, ends 4 pixels left of the
  // playhead's edge.
  if (handleCenter.x() >= x0 + 3 + timeLabelWidth + 8) {
    painter.setPen(Qt::black);
    painter.drawText(QPoint(x0 + 3, timeBaseline), time);
  } else {
    // The pen is still the ticks' grey.
    painter.drawText(QPoint(x0 + 3 + timeLabelWidth + 5 * x0, timeBaseline), time);
  }

  painter.setPen(Qt::black);
  painter.setBrush(!enabled ? grey : startHovered ? QColor(0, 200, 0) : QColor(0, 160, 0));
  painter.drawPolygon(markerShape.translated(startMarker));
  painter.setBrush(!enabled ? grey : endHovered ? QColor(200, 0, 0) : QColor(160, 0, 0));
  painter.drawPolygon(markerShape.translated(endMarker));

  const int rx = handleRadius.width();
  const int ry = handleRadius.height();
  // Drawn after the markers, so the playhead covers them where they overlap.
  const QPolygon playhead(
      {QPoint(-rx, -ry), QPoint(rx, -ry), QPoint(rx, ry / 2), QPoint(0, ry), QPoint(-rx, ry / 2)});
  QColor fill = hovered ? palette.color(QPalette::Active, QPalette::Highlight)
                        : palette.color(QPalette::Active, QPalette::AlternateBase);
  if (!enabled) fill = grey;
  painter.setBrush(fill);
  painter.drawPolygon(playhead.translated(handleCenter));
  painter.setPen(enabled ? fill : QColor(Qt::black));
  painter.drawLine(handleCenter.x(), tickTop - 1, handleCenter.x(), tickTop + tickHeight);
}

void TesmorTimeline::mousePressEvent(QMouseEvent* event) {
  // Only the left button: the ruler has no right-click reset.
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  // Both flags are set when the markers overlap under the pointer; mouseMoveEvent then moves the
  // start marker.
  draggingStart = isOverStartMarker(event->pos());
  draggingEnd = isOverEndMarker(event->pos());
  if (draggingStart || draggingEnd) {
    event->accept();
    return;
  }
  TesmorSlider::mousePressEvent(event);
}

void TesmorTimeline::mouseMoveEvent(QMouseEvent* event) {
  const int x0 = handleRadius.width();
  if (draggingStart || draggingEnd) {
    // Guards the division below and keeps the clamp's bounds in order.
    if (trackLength <= 0) return;
    const int x = std::clamp(event->pos().x(), x0, x0 + trackLength);
    const double fraction = static_cast<double>(x - x0) / trackLength;
    // Markers that meet are taken by the start marker.
    if (draggingStart) {
      setStartOffset(range() * fraction);
    } else {
      setEndOffset(range() * (1.0 - fraction));
    }
    return;
  }
  const bool overStart = isOverStartMarker(event->pos());
  // Where the markers overlap, only the start marker lights up.
  const bool overEnd = !overStart && isOverEndMarker(event->pos());
  if (overStart != startHovered || overEnd != endHovered) {
    startHovered = overStart;
    endHovered = overEnd;
    update();
  }
  TesmorSlider::mouseMoveEvent(event);
}

void TesmorTimeline::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  // Read before the flags are cleared: the slider gets no release for a press that was kept from
  // it.
  const bool markerDrag = draggingStart || draggingEnd;
  draggingStart = false;
  draggingEnd = false;
  // Moves during a drag return before the hover test, so the hover flags may be out of date here.
  if (startHovered && !isOverStartMarker(event->pos())) {
    startHovered = false;
    update();
  }
  if (endHovered && !isOverEndMarker(event->pos())) {
    endHovered = false;
    update();
  }
  if (!markerDrag) TesmorSlider::mouseReleaseEvent(event);
}
