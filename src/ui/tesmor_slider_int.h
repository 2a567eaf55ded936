// A slider over whole numbers: valueIntChanged carries each value it reports, rounded.
#pragma once

#include "ui/tesmor_slider.h"

class TesmorSliderInt : public TesmorSlider {
  Q_OBJECT

 public:
  explicit TesmorSliderInt(QWidget* parent = nullptr);

 public slots:
  // Clamps into the range; no force.
  void setValueInt(int value);

 signals:
  void valueIntChanged(int val);
};
