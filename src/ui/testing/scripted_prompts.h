// UiPrompts answered from a queue that the test fills beforehand; every prompt shown is
// recorded. A prompt with no answer queued, or with an answer of the wrong kind, is
// reported as a critical message (the test main fails the test on it) and answered as
// if closed; answers still queued when the object goes are reported the same way.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <vector>

#include "ui/ui_prompts.h"

class ScriptedPrompts : public UiPrompts {
 public:
  // One prompt as it was asked.
  struct Prompt {
    QString
        call;  // "question", "information", "warning", "critical", "openFileName", "saveFileName", "integer"
    QString title;
    QString text;  // the box's text, the integer prompt's label
    QMessageBox::StandardButtons standardButtons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QStringList namedButtons;  // a box with named buttons
    int defaultIndex = -1;
    QString folder;
    QString filter;
    int value = 0;
    int minimum = 0;
    int maximum = 0;
    int step = 0;
  };

  ~ScriptedPrompts() override;

  // The next box with standard buttons answers this button.
  void answerButton(QMessageBox::StandardButton button);
  // The next box with named buttons answers the button with this text.
  void answerChoice(const QString& buttonText);
  // The next file dialog answers this path (empty: cancelled).
  void answerFile(const QString& path);
  // The next integer prompt answers this number.
  void answerInteger(int value);
  // The next prompt of any kind is closed (Escape, or Cancel in a dialog).
  void answerClose();

  int pendingAnswers() const { return static_cast<int>(answers_.size()); }

  std::vector<Prompt> asked;

  QMessageBox::StandardButton message(Kind kind, QWidget* parent, const QString& title, const QString& text,
                                      QMessageBox::StandardButtons buttons,
                                      QMessageBox::StandardButton defaultButton) override;
  int choose(Kind kind, QWidget* parent, const QString& title, const QString& text,
             const QList<Button>& buttons, int defaultIndex) override;
  QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                       const QString& filter) override;
  QString saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                       const QString& filter) override;
  std::optional<int> integer(QWidget* parent, const QString& title, const QString& label, int value,
                             int minimum, int maximum, int step) override;

  // The button closing a box answers, as QMessageBox picks it: the only button, else
  // Cancel, else the one button of reject or no role; NoButton when there is none.
  static QMessageBox::StandardButton escapeButton(QMessageBox::StandardButtons buttons);
  // The same for named buttons: the index, or -1.
  static int escapeIndex(const QList<Button>& buttons);

 private:
  enum class AnswerKind { Button, Choice, File, Integer, Close };
  struct Answer {
    AnswerKind kind;
    QMessageBox::StandardButton button = QMessageBox::NoButton;
    QString text;
    int value = 0;
  };

  // The next answer when it is of this kind (or a close); nothing otherwise.
  std::optional<Answer> take(AnswerKind kind, const Prompt& prompt);
  QString fileName(const QString& call, const QString& caption, const QString& folder, const QString& filter);

  std::deque<Answer> answers_;
};
