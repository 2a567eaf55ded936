// The program's answers to UiPrompts: Qt's message boxes, file dialogs and input dialog.
#pragma once

#include "ui/ui_prompts.h"

// Adds no state of its own to UiPrompts, so nothing kept here carries over from one prompt to the
// next; callers reach it through the base interface.
class QtUiPrompts : public UiPrompts {
 public:
  QMessageBox::StandardButton message(Kind kind, QWidget* parent, const QString& title, const QString& text,
                                      QMessageBox::StandardButtons buttons,
                                      QMessageBox::StandardButton defaultButton) override;
  int choose(Kind kind, QWidget* parent, const QString& title, const QString& text, const QList<Button>& buttons,
             int defaultIndex) override;
  QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                       const QString& filter) override;
  QString saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                       const QString& filter) override;
  // The optional keeps "no number" apart from every number, since 0 or the minimum can be a real
  // answer; callers must test it before use.
  std::optional<int> integer(QWidget* parent, const QString& title, const QString& label, int value, int minimum,
                             int maximum, int step) override;
};
