// Prompts answered from a file, for runs without a person in front of them (the
// end-to-end tests): one answer per line, taken in order. A box takes a button name
// ("Yes", "No", "Ok", "Cancel" ...), a choice its index, a file dialog a path, a
// number prompt a number. A prompt left unanswered gets its default answer. Every
// prompt and its answer is logged.
#pragma once

#include <QStringList>

#include "ui/ui_prompts.h"

class AnswerFilePrompts : public UiPrompts {
 public:
  // The file's lines; a file that cannot be read answers nothing.
  explicit AnswerFilePrompts(const QString& path);

  QMessageBox::StandardButton message(Kind kind, QWidget* parent, const QString& title, const QString& text,
                                      QMessageBox::StandardButtons buttons,
                                      QMessageBox::StandardButton defaultButton) override;
  int choose(Kind kind, QWidget* parent, const QString& title, const QString& text, const QList<Button>& buttons,
             int defaultIndex) override;
  QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                       const QString& filter) override;
  QString saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                       const QString& filter) override;
  std::optional<int> integer(QWidget* parent, const QString& title, const QString& label, int value, int minimum,
                             int maximum, int step) override;

 private:
  // The next answer, or nothing when the file has no more.
  std::optional<QString> next();

  QStringList answers_;
};
