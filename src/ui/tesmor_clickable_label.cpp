/*
 * Turns mouse events into signals; a double click emits clicked once, since Qt sends its second
 * press as a double-click event, which leaves pressed false.
 */
#include "ui/tesmor_clickable_label.h"

void TesmorClickableLabel::mousePressEvent(QMouseEvent* /*event*/) {
  if (!clickOnRelease) emit clicked();
  pressed = true;
}

void TesmorClickableLabel::mouseReleaseEvent(QMouseEvent* /*event*/) {
  if (clickOnRelease && pressed) emit clicked();
  pressed = false;
}

void TesmorClickableLabel::mouseDoubleClickEvent(QMouseEvent* /*event*/) {
  emit doubleClicked();
}
