// A slider that shows its value in a tool tip while it is hovered or dragged.
#pragma once

#include "ui/tesmor_slider.h"

class TesmorTooltipSlider : public TesmorSlider {
  Q_OBJECT

 public:
  using TesmorSlider::TesmorSlider;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
};
