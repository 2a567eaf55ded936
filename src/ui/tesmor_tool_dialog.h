// The frameless, non-modal popup of the colour picker, the camera panel's section
// settings and the animation duration: dragged by its background, closed when focus
// moves outside it (unless told to stay), deleted on closing unless persistent.
#pragma once

#include <QDialog>
#include <QPoint>

class TesmorToolDialog : public QDialog {
  Q_OBJECT

 public:
  TesmorToolDialog(bool persistent, bool ignoreFocusLoss, QWidget* parent);
  ~TesmorToolDialog() override;

  // Stay open when focus moves elsewhere.
  bool ignoreFocusLoss = false;
  // A left-button drag of the dialog is running; dragAnchor is the pointer's global
  // position at its last step.
  bool dragging = false;
  QPoint dragAnchor;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

  // The application's focus moved from old to now: closes (accepts) the shown dialog
  // unless now is the dialog or inside it. Subclasses may react differently.
  virtual void onFocusChanged(QWidget* old, QWidget* now);

 private:
  QMetaObject::Connection focusConnection_;
};
