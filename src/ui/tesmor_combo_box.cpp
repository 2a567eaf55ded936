/*
 * Ctrl+wheel reaches QComboBox; other wheel events are ignored, so Qt offers them to the parent.
 */
#include "ui/tesmor_combo_box.h"

#include <QWheelEvent>

void TesmorComboBox::wheelEvent(QWheelEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) {
    QComboBox::wheelEvent(event);
    return;
  }
  event->ignore();
}
