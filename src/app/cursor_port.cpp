/*
 * Forwards each cursor request to Qt's global cursor or to the viewport widget; a null viewport
 * reads as an arrow and ignores a shape change.
 */
#include "app/cursor_port.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QPoint QtCursorPort::position() const { return QCursor::pos(); }

void QtCursorPort::moveTo(QPoint global) { QCursor::setPos(global); }

Qt::CursorShape QtCursorPort::shape(const QWidget* viewport) const {
  return viewport ? viewport->cursor().shape() : Qt::ArrowCursor;
}

void QtCursorPort::setShape(QWidget* viewport, Qt::CursorShape shape) {
  if (viewport) viewport->setCursor(QCursor(shape));
}

QRect QtCursorPort::screenGeometryAt(QPoint global) const {
  // A point on no monitor, such as a gap between two, gives null.
  QScreen* screen = QGuiApplication::screenAt(global);
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect();
}
