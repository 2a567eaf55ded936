// A text field that a right-button press resets to a stored text, as if typed.
#pragma once

#include <QLineEdit>

class TesmorLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  using QLineEdit::QLineEdit;

  // Put back (and reported through textEdited) by a right-button press.
  QString restoreText;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};
