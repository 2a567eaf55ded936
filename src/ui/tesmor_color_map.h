// The saturation/value plane of one hue: saturation across, value upwards (linear in the
// display encoding), with a ring marking the colour. The colour is linear RGB; its hue
// picks the plane, and a grey (no hue) shows a grey ramp.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>

class TesmorColorMap : public QWidget {
  Q_OBJECT

 public:
  explicit TesmorColorMap(QWidget* parent = nullptr);

  // Another hue keeps saturation and value, and is reported.
  void setHue(float h);
  // Stores and shows a colour; reports nothing.
  void setColor(const QColor& c);

  // The marker's centre for the colour held.
  QPoint markerCenter() const;

  QColor color{Qt::gray};

 signals:
  void colorChanged(QColor color);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  // The plane of the colour's hue at the widget's size, made again only when either
  // changes: a drag across the map moves the marker over the same plane.
  const QImage& plane();

  QImage plane_;
  float planeHue_ = 0.0f;
};
