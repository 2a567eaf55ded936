// A cursor for the navigator's tests: a position the test sets, every move and shape the
// navigator asks for recorded in order, and one screen of a given geometry.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

#include "app/cursor_port.h"

class FakeCursor : public CursorPort {
 public:
  QPoint position() const override { return at; }
  void moveTo(QPoint global) override {
    moves.append(global);
    at = global;
  }
  Qt::CursorShape shape(const QWidget*) const override { return current; }
  void setShape(QWidget*, Qt::CursorShape shape) override {
    shapes.append(shape);
    current = shape;
  }
  QRect screenGeometryAt(QPoint) const override { return screen; }

  QPoint at{100, 100};
  Qt::CursorShape current = Qt::ArrowCursor;
  QRect screen{0, 0, 1920, 1080};
  QList<QPoint> moves;
  QList<Qt::CursorShape> shapes;
};
