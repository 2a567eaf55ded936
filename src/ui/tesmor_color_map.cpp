/*
 * Shows the colours of one hue as a square, saturation rising to the right and value upwards, and
 * lets the left button pick one. setHue and the mouse change the colour and emit colorChanged,
 * while setColor emits nothing, so a listener that sets the colour back starts no loop.
 * markerCenter and mousePressEvent map in opposite directions over the same 239-pixel span inside
 * a one-pixel frame and must change together.
 */
#include "ui/tesmor_color_map.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "ui/color_conversion.h"
#include "ui/ui_palette.h"

TesmorColorMap::TesmorColorMap(QWidget* parent) : QWidget(parent) {
  setFixedSize(242, 242);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TesmorColorMap::setHue(float h) {
  if (h == static_cast<float>(color.hsvHueF())) return;
  // A negative hue is passed as -1, QColor's mark for a colour without hue.
  color = QColor::fromHsvF(h < 0.0f ? -1.0 : std::min(1.0f, h), color.hsvSaturationF(), color.valueF(), 1);
  emit colorChanged(color);
  update();
}

void TesmorColorMap::setColor(const QColor& c) {
  color = c;
  update();
}

QPoint TesmorColorMap::markerCenter() const {
  const double s = color.hsvSaturationF();
  const float v = static_cast<float>(color.valueF());
  return QPoint(static_cast<int>(s * (width() - 3) + 1.5),
                static_cast<int>((height() - 3) * (1.0 - srgbEncode(v)) + 1.5));
}

const QImage& TesmorColorMap::plane() {
  const float h = static_cast<float>(color.hsvHueF());
  const QSize size(width() - 2, height() - 2);
  // Only hue and size decide the image, so moving the marker reuses it.
  if (!plane_.isNull() && plane_.size() == size && planeHue_ == h) return plane_;
  plane_ = QImage(size, QImage::Format_RGB32);
  planeHue_ = h;
  const float across = static_cast<float>(width() - 3);
  const float down = static_cast<float>(height() - 3);
  for (int i = 0; i < size.height(); ++i) {
    auto* line = reinterpret_cast<QRgb*>(plane_.scanLine(i));
    const float v = 1.0f - static_cast<float>(i) / down;
    for (int j = 0; j < size.width(); ++j) {
      line[j] = QColor::fromHsvF(h, static_cast<float>(j) / across, v, 1).rgb();
    }
  }
  return plane_;
}

void TesmorColorMap::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setPen(uiPalette().color(QPalette::Light));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(0, 0, width() - 1, height() - 1);
  painter.drawImage(1, 1, plane());

  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color.valueF() > 0.5 ? Qt::black : Qt::white, 2));
  painter.drawEllipse(QPointF(markerCenter()), 4.0, 4.0);
}

void TesmorColorMap::mousePressEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  // Qt keeps sending moves from outside the widget while the button is held, so x and y are held
  // to 1 to 240: an x of 1 gives saturation 0, and 240 gives 239 / 239 = 1.
  const int x = static_cast<int>(std::min(std::max(event->localPos().x(), 1.0), width() - 2.0));
  const int y = static_cast<int>(std::min(std::max(event->localPos().y(), 1.0), height() - 2.0));
  const float s = static_cast<float>(x - 1) / static_cast<float>(width() - 3);
  const float d = 1.0f - static_cast<float>(y - 1) / static_cast<float>(height() - 3);
  color = QColor::fromHsvF(color.hsvHueF(), s, std::clamp(srgbDecode(d), 0.0f, 1.0f), 1);
  emit colorChanged(color);
  update();
}

void TesmorColorMap::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) mousePressEvent(event);
}
