// The program's horizontal slider: a double-valued range, a thin chamfered groove filled
// up to the handle, a round handle lit while the pointer is over it; a right click puts
// the default value back. Base of the slider edit and the animation timeline.
#pragma once

#include <QPoint>
#include <QSize>
#include <QWidget>

class QPainter;

class TesmorSlider : public QWidget {
  Q_OBJECT

 public:
  explicit TesmorSlider(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Handle size (both halves are its radius); recomputes the groove and the track.
  virtual void setHandleSize(QSize size);
  // Sets the value unless it is the current one. While the user drags, a value set
  // without force leaves the slider where the user holds it; valueChanged follows in
  // both cases, with the value the slider then holds.
  virtual void setValueInternal(double v, bool force);
  // The point lies strictly inside the handle's circle.
  virtual bool isOverHandle(QPoint p) const;

  // Stores a new range and clamps the value into it without a signal.
  void setRange(double min, double max);
  // The value under x (clamped to the track), set with force.
  void setValueFromPosition(int x);

  QSize hintSize{60, 16};
  QSize handleRadius{8, 8};
  bool hovered = false;
  bool dragging = false;
  double minimum = 0.0;
  double maximum = 1.0;
  double value = 0.0;
  // Restored by a right click; owners set it directly.
  double defaultValue = 0.0;
  QPoint handleCenter{8, 8};
  // Pixels the handle centre can travel: width - 2 * handleRadius.width - 1.
  int trackLength = 0;
  int grooveHeight = 4;
  int grooveTop = 5;

 public slots:
  // Clamps into the range; no force.
  void setValue(double value);

 signals:
  void valueChanged(double val);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  void updateHandlePosition();
  // The groove filled up to the handle in grey, with its chamfered black outline.
  void paintGroove(QPainter& painter) const;
  void sendResizeToSelf();
};
