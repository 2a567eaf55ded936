// The numeric field of the panels and dialogs: press and drag up or down to change it
// (one single step per pixel, the cursor wrapping between the screen's top and bottom),
// right click to restore a stored value; the wheel never changes it, it scrolls the
// panel behind instead. The floating-point field also takes a comma for the point and
// swallows one digit too many.
#pragma once

#include <QDoubleSpinBox>
#include <QPoint>
#include <QSpinBox>

template <typename T, typename Base>
class TesmorSpinBoxT : public Base {
 public:
  explicit TesmorSpinBoxT(QWidget* parent = nullptr);
  ~TesmorSpinBoxT() override;

  QValidator::State validate(QString& input, int& pos) const override;

  // Global pointer position at the last drag step.
  QPoint lastGlobalPos{0, 0};
  // What a right click restores; owners set it, usually to the value just loaded.
  T defaultValue = 0;
  T dragStartValue = 0;
  // Vertical pixels moved since the drag began, upwards positive.
  int dragAccumulated = 0;
  // Larger single moves are ignored (the window system's jump after a wrap).
  int maxJump = 0;
  // The wrap lines, in global y.
  int wrapTop = 0;
  int wrapBottom = 0;
  bool dragging = false;
  bool leftPressed = false;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  // The text field covers most of the box: its presses, moves and releases drive the
  // same drag before the field handles them.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void dragPress(QMouseEvent* event);
  void dragMove(QMouseEvent* event, QPoint localPos);
  void dragRelease(QMouseEvent* event);
  void endDrag();
};

using TesmorIntSpinBox = TesmorSpinBoxT<int, QSpinBox>;
using TesmorDoubleSpinBox = TesmorSpinBoxT<double, QDoubleSpinBox>;

// The floating-point field repairs commas, a deleted point and one digit too many.
template <>
QValidator::State TesmorSpinBoxT<double, QDoubleSpinBox>::validate(QString& input, int& pos) const;

extern template class TesmorSpinBoxT<int, QSpinBox>;
extern template class TesmorSpinBoxT<double, QDoubleSpinBox>;
