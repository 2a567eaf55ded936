#include "ui/tesmor_tool_dialog.h"

#include <QApplication>
#include <QMouseEvent>

#include "ui/ui_palette.h"

TesmorToolDialog::TesmorToolDialog(bool persistent, bool ignoreFocusLoss, QWidget* parent)
    : QDialog(parent), ignoreFocusLoss(ignoreFocusLoss) {
  setModal(false);
  setFocusPolicy(Qt::StrongFocus);
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
  setStyleSheet(QStringLiteral("QDialog { border: 1px solid ") +
                uiPalette().color(QPalette::Highlight).name() + QStringLiteral(" }"));
  focusConnection_ = connect(qApp, &QApplication::focusChanged, this, &TesmorToolDialog::onFocusChanged);
  if (!persistent) connect(this, &QDialog::finished, this, &QObject::deleteLater);
}

// The dialog's base hides it on destruction, which moves the focus: by then this part
// of the object is gone and must not be called.
TesmorToolDialog::~TesmorToolDialog() {
  disconnect(focusConnection_);
}

void TesmorToolDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging = true;
  dragAnchor = event->globalPos();
}

void TesmorToolDialog::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging = false;
  QDialog::mouseReleaseEvent(event);
}

void TesmorToolDialog::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging) {
    QDialog::mouseMoveEvent(event);
    return;
  }
  move(pos() + (event->globalPos() - dragAnchor));
  dragAnchor = event->globalPos();
}

void TesmorToolDialog::focusOutEvent(QFocusEvent* event) {
  dragging = false;
  QDialog::focusOutEvent(event);
}

void TesmorToolDialog::onFocusChanged(QWidget* /*old*/, QWidget* now) {
  // A dialog not shown yet (or already closed) has no focus to lose; closing it then
  // would delete a non-persistent one before its owner shows it.
  if (ignoreFocusLoss || !isVisible()) return;
  for (QWidget* widget = now; widget; widget = widget->parentWidget()) {
    if (widget == this) return;
  }
  accept();
}
