/*
 * Draws a colour channel as a gradient sampled from a shared colour function and turns the mouse
 * position into a value. A left press or drag maps a pixel to a 0..1 fraction, decodes it when the
 * track is display-encoded and hands it to setValue, which stores, reports and repaints.
 * handlePosition is the reverse path, from value to pixel, and must keep the same one-pixel
 * margins. A change in the function repaints the track but leaves the value alone.
 */
#include "ui/tesmor_color_slider.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include <algorithm>

#include "ui/color_conversion.h"
#include "ui/color_function.h"
#include "ui/ui_palette.h"

TesmorColorSlider::TesmorColorSlider(bool displayEncoded, Qt::Orientation orientation,
                                     std::shared_ptr<ColorFunction> function, QWidget* parent)
    : QWidget(parent),
      orientation(orientation),
      function(std::move(function)),
      displayEncoded(displayEncoded) {
  setLength(160);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The member is meant: the parameter of the same name has been moved from and is null here.
  connect(this->function.get(), &ColorFunction::changed, this, qOverload<>(&QWidget::update));
}

void TesmorColorSlider::setLength(int n) {
  if (orientation == Qt::Horizontal) {
    setFixedSize(n, 20);
  } else {
    setFixedSize(20, n);
  }
}

void TesmorColorSlider::setValue(double v) {
  // An unchanged value emits nothing, so two objects that set each other's value come to rest.
  if (v == value) return;
  value = v;
  emit valueChanged(v);
  emit colorChanged(function->colorAt(static_cast<float>(v)));
  update();
}

int TesmorColorSlider::handlePosition() const {
  double b = displayEncoded ? srgbEncode(static_cast<float>(value)) : value;
  b = std::clamp(b, 0.0, 1.0);
  // With a width of 160, 0 gives 1, 0.5 gives 80 and 1 gives 158, the first and last gradient
  // columns. The vertical track is flipped, with 1 at the top.
  if (orientation == Qt::Horizontal) return static_cast<int>((width() - 3) * b + 1.5);
  return static_cast<int>((height() - 3) * (1.0 - b) + 1.5);
}

void TesmorColorSlider::paintEvent(QPaintEvent* /*event*/) {
  const int w = width();
  const int h = height();
  QPainter painter(this);
  painter.setPen(uiPalette().color(QPalette::Light));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(0, 0, w - 1, h - 1);

  // The image fills the inside of the one-pixel frame. Dividing by w - 3 makes its last column
  // exactly 1, so the length must exceed 3.
  QImage gradient(w - 2, h - 2, QImage::Format_RGB32);
  if (orientation == Qt::Horizontal) {
    auto* first = reinterpret_cast<QRgb*>(gradient.scanLine(0));
    for (int i = 0; i <= w - 3; ++i) {
      first[i] = function->colorAt(static_cast<float>(i) / static_cast<float>(w - 3)).rgb();
    }
    for (int row = 1; row < gradient.height(); ++row) {
      std::copy(first, first + gradient.width(), reinterpret_cast<QRgb*>(gradient.scanLine(row)));
    }
  } else {
    for (int i = 0; i <= h - 3; ++i) {
      const QRgb rgb = function->colorAt(1.0f - static_cast<float>(i) / static_cast<float>(h - 3)).rgb();
      auto* line = reinterpret_cast<QRgb*>(gradient.scanLine(i));
      std::fill(line, line + gradient.width(), rgb);
    }
  }
  painter.drawImage(1, 1, gradient);

  // Pointers that stand out from the colour under them.
  const QColor under = function->colorAt(static_cast<float>(value));
  // valueF is the largest RGB component, so pure blue counts as bright and gets black pointers.
  const QColor contrast = under.valueF() > 0.5 ? Qt::black : Qt::white;
  painter.setPen(contrast);
  painter.setBrush(contrast);
  const int at = handlePosition();
  QPolygon pointer;
  if (orientation == Qt::Horizontal) {
    pointer << QPoint(-3, 1) << QPoint(3, 1) << QPoint(0, 4);
    painter.translate(at, 0);
    painter.drawPolygon(pointer);
    painter.translate(0, h - 1);
  } else {
    pointer << QPoint(1, -3) << QPoint(1, 3) << QPoint(4, 0);
    painter.translate(0, at);
    painter.drawPolygon(pointer);
    painter.translate(w - 1, 0);
  }
  // The origin now lies on the opposite edge, so a half turn points the same triangle back inward.
  painter.rotate(180);
  painter.drawPolygon(pointer);
}

void TesmorColorSlider::mousePressEvent(QMouseEvent* event) {
  // Tests the held buttons, since mouseMoveEvent forwards here and a move has no button of its
  // own.
  if (!(event->buttons() & Qt::LeftButton)) return;
  double p = 0.0;
  if (orientation == Qt::Horizontal) {
    p = (std::min(std::max(event->localPos().x(), 1.0), width() - 2.0) - 1.0) / (width() - 3);
  } else {
    p = 1.0 - (std::min(std::max(event->localPos().y(), 1.0), height() - 2.0) - 1.0) / (height() - 3);
  }
  setValue(displayEncoded ? srgbDecode(static_cast<float>(p)) : p);
}

// A drag sets the value continuously, clamped to the track once it leaves it.
void TesmorColorSlider::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) mousePressEvent(event);
}
