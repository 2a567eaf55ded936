/*
 * Maps between a double value and the handle's pixel position and lets the mouse drag the handle.
 * A new value goes through setValueInternal, which stores it, signals, moves the handle and
 * repaints. Pointer positions become values in setValueFromPosition, and updateHandlePosition is
 * the way back. Both depend on trackLength, which resizeEvent computes, so setHandleSize and
 * setRange send the widget a resize event to refresh the geometry at once.
 */
#include "ui/tesmor_slider.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "ui/ui_palette.h"

TesmorSlider::TesmorSlider(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_MouseTracking);
  TesmorSlider::setHandleSize(QSize(16, 16));
}

QSize TesmorSlider::sizeHint() const {
  return QSize(2 * hintSize.width(), hintSize.height());
}

QSize TesmorSlider::minimumSizeHint() const {
  return hintSize;
}

// With the 16-pixel default the radius is 8 and grooveTop is 8 - 2 - 1 = 5; a handle of 8 gives 4
// - 2 - 1 = 1.
void TesmorSlider::setHandleSize(QSize size) {
  handleRadius = QSize(size.width() / 2, size.height() / 2);
  hintSize.setHeight(size.height());
  grooveTop = std::max(handleRadius.height() - grooveHeight / 2 - 1, 0);
  handleCenter = QPoint(handleRadius.width(), handleRadius.height());
  sendResizeToSelf();
}

void TesmorSlider::sendResizeToSelf() {
  QResizeEvent event(size(), size());
  QApplication::sendEvent(this, &event);
}

void TesmorSlider::setValueInternal(double v, bool force) {
  if (v == value) return;
  // A drag at 0.4 meeting setValue(0.9) keeps 0.4 and signals 0.4, so listeners can return to the
  // held value. The signal goes out before the handle moves, so a slot sees the new value with the
  // old handleCenter.
  if (force || !dragging) value = v;
  emit valueChanged(value);
  updateHandlePosition();
  update();
}

bool TesmorSlider::isOverHandle(QPoint p) const {
  const float dx = static_cast<float>(p.x() - handleCenter.x());
  const float dy = static_cast<float>(p.y() - handleCenter.y());
  return std::sqrt(dx * dx + dy * dy) < static_cast<float>(handleRadius.width());
}

void TesmorSlider::setValue(double v) {
  setValueInternal(qBound(minimum, v, maximum), false);
}

void TesmorSlider::setRange(double min, double max) {
  if (min == minimum && max == maximum) return;
  minimum = min;
  maximum = max;
  // Clamped directly, so setValueInternal finds the value unchanged and returns without a signal;
  // the resize below then moves the handle.
  value = qBound(minimum, value, maximum);
  setValueInternal(value, false);
  sendResizeToSelf();
  update();
}

void TesmorSlider::setValueFromPosition(int x) {
  // A track without room has no position to read: the value is the lower end.
  if (trackLength <= 0) {
    setValueInternal(minimum, true);
    return;
  }
  x = std::clamp(x, handleRadius.width(), handleRadius.width() + trackLength);
  // With radius 4 and a width of 109 the track is 100 pixels long: x = 54 gives (54 - 4) / 100 =
  // 0.5, which in a range of 0 to 10 is 5.
  const double fraction = static_cast<double>(x - handleRadius.width()) / trackLength;
  setValueInternal(fraction * (maximum - minimum) + minimum, true);
}

void TesmorSlider::updateHandlePosition() {
  // Zero, the left end, also serves an empty range, a track without room and a fraction that is
  // not finite.
  int offset = 0;
  if (maximum > minimum && trackLength > 0) {
    const double fraction = (value - minimum) / (maximum - minimum);
    // A value outside the range (owners may write it directly) keeps the handle on the track.
    if (std::isfinite(fraction)) offset = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * trackLength);
  }
  // The height stays where the geometry put it (the timeline's handle sits lower).
  handleCenter = QPoint(handleRadius.width() + offset, handleCenter.y());
}

void TesmorSlider::resizeEvent(QResizeEvent* event) {
  // Zero or negative for a narrow widget, so the conversions between value and position test it
  // before using it.
  trackLength = event->size().width() - 2 * handleRadius.width() - 1;
  updateHandlePosition();
  QWidget::resizeEvent(event);
}

void TesmorSlider::paintGroove(QPainter& painter) const {
  const QColor grey = uiPalette().color(QPalette::Disabled, QPalette::WindowText);
  painter.fillRect(QRect(handleRadius.width() + 1, grooveTop + 1, handleCenter.x() - 1, grooveHeight - 1),
                   grey);

  const int x0 = handleRadius.width();
  const int x1 = x0 + trackLength;
  const int y0 = grooveTop;
  const int y1 = y0 + grooveHeight;
  const QPolygon outline({QPoint(x0, y0 + 2), QPoint(x0, y1 - 2), QPoint(x0 + 2, y1), QPoint(x1 - 2, y1),
                          QPoint(x1, y1 - 2), QPoint(x1, y0 + 2), QPoint(x1 - 2, y0), QPoint(x0 + 2, y0),
                          QPoint(x0, y0 + 2)});
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Qt::black, 1));
  painter.drawPolyline(outline);
}

void TesmorSlider::paintEvent(QPaintEvent* /*event*/) {
  const QPalette& palette = uiPalette();
  const QColor grey = palette.color(QPalette::Disabled, QPalette::WindowText);
  QPainter painter(this);
  paintGroove(painter);

  QColor handle = hovered ? palette.color(QPalette::Active, QPalette::Highlight)
                          : palette.color(QPalette::Active, QPalette::AlternateBase);
  if (!isEnabled()) handle = grey;
  painter.setPen(Qt::NoPen);
  // Switched on after the groove, whose one-pixel outline it could blur.
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(handle);
  painter.drawEllipse(QPointF(handleCenter), handleRadius.width(), handleRadius.width());
}

void TesmorSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    setValueInternal(qBound(minimum, defaultValue, maximum), false);
    return;
  }
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  dragging = isOverHandle(event->pos());
  if (!dragging && std::abs(event->pos().y() - handleCenter.y()) <= handleRadius.height()) {
    // A press beside the handle but level with it brings the handle under the pointer. dragging is
    // set first, so a slot that answers valueChanged with setValue cannot pull the value away.
    hovered = true;
    dragging = true;
    setValueFromPosition(event->pos().x());
  }
  QWidget::mousePressEvent(event);
  // The base marks the press unwanted; the slider took it, so it must not reach a
  // parent (a tool dialog would start moving with the handle).
  event->accept();
}

void TesmorSlider::mouseMoveEvent(QMouseEvent* event) {
  // A release that went elsewhere (a popup took it) ends the drag: the handle does not
  // follow a pointer without the button.
  if (dragging && !(event->buttons() & Qt::LeftButton)) dragging = false;
  if (dragging) {
    setValueFromPosition(event->pos().x());
  } else {
    const bool over = isOverHandle(event->pos());
    if (over != hovered) {
      hovered = over;
      update();
    }
  }
  QWidget::mouseMoveEvent(event);
}

void TesmorSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  dragging = false;
  // The highlight is not updated during a drag, so a release away from the handle has to clear it.
  if (hovered && !isOverHandle(event->pos())) {
    hovered = false;
    update();
  }
  QWidget::mouseReleaseEvent(event);
}
