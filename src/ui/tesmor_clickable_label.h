// A label that reports clicks: on the press, or with clickOnRelease on a release that
// follows a press on it; and double clicks. Any mouse button counts.
#pragma once

#include <QLabel>

class TesmorClickableLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

  bool clickOnRelease = false;
  bool pressed = false;

 signals:
  void clicked();
  void doubleClicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
};
