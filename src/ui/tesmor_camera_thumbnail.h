// The picture of a saved-camera entry: clicked on release, double-clicked, and a drag
// reported once the pointer has moved the start-drag distance with the left button held.
#pragma once

#include <QPoint>

#include "ui/tesmor_clickable_label.h"

class TesmorCameraThumbnail : public TesmorClickableLabel {
  Q_OBJECT

 public:
  explicit TesmorCameraThumbnail(QWidget* parent = nullptr);

  // Where the left button went down.
  QPoint pressPos;

 signals:
  void dragStarted();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
};
