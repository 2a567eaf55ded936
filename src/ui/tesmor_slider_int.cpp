/*
 * Adds an integer face to the double-valued slider: reports are rounded, and integers clamped, on
 * the way.
 */
#include "ui/tesmor_slider_int.h"

#include <cmath>

TesmorSliderInt::TesmorSliderInt(QWidget* parent) : TesmorSlider(parent) {
  connect(this, &TesmorSlider::valueChanged, this, [this](double v) { emit valueIntChanged(qRound(v)); });
}

void TesmorSliderInt::setValueInt(int v) {
  setValueInternal(qBound(minimum, static_cast<double>(v), maximum), false);
}
