/*
 * Each move goes to the base slider first; the tip then shows value to three significant digits.
 */
#include "ui/tesmor_tooltip_slider.h"

#include <QMouseEvent>
#include <QToolTip>

void TesmorTooltipSlider::mouseMoveEvent(QMouseEvent* event) {
  TesmorSlider::mouseMoveEvent(event);
  if (!hovered && !dragging) {
    QToolTip::hideText();
    return;
  }
  QToolTip::showText(event->globalPos(), QStringLiteral("%1").arg(value, 0, 'g', 3));
}
