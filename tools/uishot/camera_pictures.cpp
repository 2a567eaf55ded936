/*
 * Paints a thumbnail-sized picture whose hues, hill position and printed number all follow from k,
 * so neighbouring cameras in a shot look different.
 */
#include "camera_pictures.h"

#include <QLinearGradient>
#include <QPainter>

#include "settings/camera_config.h"

QPixmap landscape(int k) {
  QPixmap pixmap(CameraConfig::thumbnailPixelSize());
  pixmap.setDevicePixelRatio(CameraConfig::devicePixelRatio());
  QPainter painter(&pixmap);
  QLinearGradient sky(0, 0, 0, 50);
  // The modulo keeps the hue inside fromHsv's range: k = 10 gives 370 % 360 = 10 here and 30 at
  // the horizon.
  sky.setColorAt(0, QColor::fromHsv((k * 37) % 360, 120, 230));
  sky.setColorAt(1, QColor::fromHsv((k * 37 + 20) % 360, 40, 250));
  painter.fillRect(QRect(0, 0, 144, 50), sky);
  painter.fillRect(QRect(0, 50, 144, 31), QColor::fromHsv((k * 53 + 90) % 360, 110, 110));
  painter.setBrush(QColor(60, 60, 70));
  painter.setPen(Qt::NoPen);
  painter.drawPolygon(QPolygon({QPoint(20 + k * 5, 50), QPoint(50 + k * 5, 18), QPoint(80 + k * 5, 50)}));
  painter.setPen(Qt::white);
  painter.drawText(QRect(0, 0, 140, 78), Qt::AlignRight | Qt::AlignBottom, QString::number(k));
  return pixmap;
}
