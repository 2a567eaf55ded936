/*
 * Turns a right press into an edit; setText alone would not emit textEdited.
 */
#include "ui/tesmor_line_edit.h"

#include <QMouseEvent>

void TesmorLineEdit::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::RightButton) {
    QLineEdit::mousePressEvent(event);
    return;
  }
  setText(restoreText);
  emit textEdited(restoreText);
}
