// A combo box that takes the wheel only with Ctrl held, so the wheel scrolls the panel.
#pragma once

#include <QComboBox>

class TesmorComboBox : public QComboBox {
  Q_OBJECT

 public:
  using QComboBox::QComboBox;

 protected:
  void wheelEvent(QWheelEvent* event) override;
};
