// Every modal question, message box, file dialog and number prompt goes through this
// interface: the program answers it with Qt's dialogs, tests with scripted answers.
// Nothing in src/ui opens a box or a file dialog itself.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

#include <optional>

class QWidget;

class UiPrompts {
 public:
  enum class Kind { Question, Information, Warning, Critical };

  // A button of a box with named buttons. The role says what closing the box means:
  // the one reject (or no) role button is the answer to Escape.
  struct Button {
    QString text;
    QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
  };

  virtual ~UiPrompts() = default;

  // A box with standard buttons: the button chosen; closing the box answers its escape
  // button, as QMessageBox picks it (NoButton when it has none).
  virtual QMessageBox::StandardButton message(Kind kind, QWidget* parent, const QString& title,
                                              const QString& text, QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton defaultButton) = 0;

  // A box with named buttons: the index of the button chosen; closing the box answers
  // the escape button's index, or -1 when no button is one. defaultIndex -1: none.
  virtual int choose(Kind kind, QWidget* parent, const QString& title, const QString& text,
                     const QList<Button>& buttons, int defaultIndex) = 0;

  // File dialogs: the path chosen, empty when cancelled. filter as QFileDialog takes it
  // ("PNG (*.png);;All files (*)").
  virtual QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                               const QString& filter) = 0;
  virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                               const QString& filter) = 0;

  // An integer input: the number entered, nothing when cancelled.
  virtual std::optional<int> integer(QWidget* parent, const QString& title, const QString& label, int value,
                                     int minimum, int maximum, int step) = 0;

  // The four boxes with QMessageBox's usual buttons.
  QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                       QMessageBox::StandardButtons buttons = QMessageBox::Yes |
                                                                              QMessageBox::No,
                                       QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) {
    return message(Kind::Question, parent, title, text, buttons, defaultButton);
  }
  QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                          QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                          QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) {
    return message(Kind::Information, parent, title, text, buttons, defaultButton);
  }
  QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                      QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                      QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) {
    return message(Kind::Warning, parent, title, text, buttons, defaultButton);
  }
  QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                       QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                       QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) {
    return message(Kind::Critical, parent, title, text, buttons, defaultButton);
  }
};
