// The mouse cursor as the viewport navigator sees it: its global position, moving it,
// the viewport's cursor shape and the geometry of the screen under a point. The program
// uses Qt's cursor; tests record what the navigator asks (an offscreen platform cannot
// move the cursor).
#pragma once

#include <QPoint>
#include <QRect>
#include <Qt>

class QWidget;

class CursorPort {
 public:
  virtual ~CursorPort() = default;
  virtual QPoint position() const = 0;
  virtual void moveTo(QPoint global) = 0;
  virtual Qt::CursorShape shape(const QWidget* viewport) const = 0;
  virtual void setShape(QWidget* viewport, Qt::CursorShape shape) = 0;
  // The screen holding the point (the primary one when none does); empty without screens.
  virtual QRect screenGeometryAt(QPoint global) const = 0;
};

class QtCursorPort : public CursorPort {
 public:
  QPoint position() const override;
  void moveTo(QPoint global) override;
  Qt::CursorShape shape(const QWidget* viewport) const override;
  void setShape(QWidget* viewport, Qt::CursorShape shape) override;
  QRect screenGeometryAt(QPoint global) const override;
};
