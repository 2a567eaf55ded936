// One channel of a colour as a gradient track with a pointer on each long edge. The
// gradient comes from a ColorFunction (shared with the picker that keeps its base
// colour); the value is the linear channel value in 0..1, shown and picked through the
// sRGB encoding when display-encoded.
#pragma once

#include <QColor>
#include <QWidget>

#include <memory>

class ColorFunction;

class TesmorColorSlider : public QWidget {
  Q_OBJECT

 public:
  TesmorColorSlider(bool displayEncoded, Qt::Orientation orientation, std::shared_ptr<ColorFunction> function,
                    QWidget* parent = nullptr);

  // Fixed n × 20 when horizontal, 20 × n when vertical.
  void setLength(int n);
  // Another value is stored and reported (valueChanged, then colorChanged with the
  // function's colour there), from code as from the pointer.
  void setValue(double v);

  // Where the pointers stand along the track for the value: x when horizontal, y when
  // vertical. Values outside 0..1 (a grey's hue, -1) stand at the nearer end.
  int handlePosition() const;

  Qt::Orientation orientation;
  std::shared_ptr<ColorFunction> function;
  double value = 0.0;
  bool displayEncoded;

 signals:
  void colorChanged(QColor color);
  void valueChanged(double value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
};
