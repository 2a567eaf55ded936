/*
 * Answers the application's questions with modal Qt dialogs: each method blocks until the user has
 * closed the box, then turns the outcome into a plain value. Giving up shows in that value, as an
 * empty file name or an absent integer.
 */
#include "app/qt_ui_prompts.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QPushButton>

namespace {

QMessageBox::Icon iconOf(UiPrompts::Kind kind) {
  switch (kind) {
    case UiPrompts::Kind::Question: return QMessageBox::Question;
    case UiPrompts::Kind::Information: return QMessageBox::Information;
    case UiPrompts::Kind::Warning: return QMessageBox::Warning;
    case UiPrompts::Kind::Critical: return QMessageBox::Critical;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new Kind lacks a case.
  return QMessageBox::NoIcon;
}

}  // namespace

QMessageBox::StandardButton QtUiPrompts::message(Kind kind, QWidget* parent, const QString& title,
                                                 const QString& text, QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton) {
  QMessageBox box(iconOf(kind), title, text, buttons, parent);
  box.setDefaultButton(defaultButton);
  return QMessageBox::StandardButton(box.exec());
}

int QtUiPrompts::choose(Kind kind, QWidget* parent, const QString& title, const QString& text,
                        const QList<Button>& buttons, int defaultIndex) {
  QMessageBox box(iconOf(kind), title, text, QMessageBox::NoButton, parent);
  QList<QPushButton*> made;
  for (const Button& b : buttons) made.append(box.addButton(b.text, b.role));
  // An index out of range, such as -1, leaves the choice of default button to Qt.
  if (defaultIndex >= 0 && defaultIndex < made.size()) box.setDefaultButton(made[defaultIndex]);
  box.exec();
  // The result is a position in `buttons`, whatever order the platform lays them out in. If no
  // button was clicked the pointer is null, which is not in the list, and the result is -1.
  return int(made.indexOf(static_cast<QPushButton*>(box.clickedButton())));
}

QString QtUiPrompts::openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                  const QString& filter) {
  return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString QtUiPrompts::saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                  const QString& filter) {
  return QFileDialog::getSaveFileName(parent, caption, folder, filter);
}

std::optional<int> QtUiPrompts::integer(QWidget* parent, const QString& title, const QString& label, int value,
                                        int minimum, int maximum, int step) {
  bool ok = false;
  const int v = QInputDialog::getInt(parent, title, label, value, minimum, maximum, step, &ok);
  // On cancel getInt gives back the starting value, so only `ok` tells a refusal from an accepted,
  // unchanged number.
  if (!ok) return std::nullopt;
  return v;
}
