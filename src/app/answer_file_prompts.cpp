/*
 * Answers user prompts from a queue of lines read once at construction. Each prompt takes one line
 * off the front, even if that line turns out to be unusable, so the file has to follow the order
 * in which the program asks. Answers are checked against what the prompt accepts and then logged
 * together with the outcome. No widget is shown, and the parent arguments are ignored.
 */
#include "app/answer_file_prompts.h"

#include <QFile>
#include <QMetaEnum>

#include "foundation/log.h"

namespace {

QMetaEnum standardButtons() {
  const QMetaObject& meta = QMessageBox::staticMetaObject;
  return meta.enumerator(meta.indexOfEnumerator("StandardButtons"));
}

// The name must match the enumerator's spelling, as "Yes" does; an unknown one gives NoButton,
// which message treats as no answer.
QMessageBox::StandardButton buttonNamed(const QString& name) {
  bool ok = false;
  const int v = standardButtons().keyToValue(name.toLatin1().constData(), &ok);
  return ok ? QMessageBox::StandardButton(v) : QMessageBox::NoButton;
}

QString buttonName(QMessageBox::StandardButton button) {
  const char* key = standardButtons().valueToKey(button);
  return key ? QString::fromLatin1(key) : QStringLiteral("NoButton");
}

// The answer of a box closed without a choice, as QMessageBox picks its escape button.
QMessageBox::StandardButton defaultAnswer(QMessageBox::StandardButtons buttons,
                                          QMessageBox::StandardButton defaultButton) {
  if (defaultButton != QMessageBox::NoButton && (buttons & defaultButton)) return defaultButton;
  // The order decides: a box with Yes and No and no default answers No, and one with Ok and Cancel
  // answers Cancel.
  for (QMessageBox::StandardButton b : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Abort, QMessageBox::Ok})
    if (buttons & b) return b;
  return QMessageBox::NoButton;
}

void logPrompt(const QString& title, const QString& text, const QString& answer, bool fromFile) {
  logMessage("Prompt \"%s\": %s -> %s%s", title.toUtf8().constData(), text.toUtf8().constData(),
             answer.toUtf8().constData(), fromFile ? "" : " (unanswered: default)");
}

}  // namespace

AnswerFilePrompts::AnswerFilePrompts(const QString& path) {
  QFile file(path);
  // Returning here leaves the queue empty, so the prompts behave as if the file had run out.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;
  // Blank lines are dropped and take no turn, so they cannot stand for an empty answer.
  for (const QByteArray& line : file.readAll().split('\n'))
    if (!line.trimmed().isEmpty()) answers_.append(QString::fromUtf8(line.trimmed()));
}

std::optional<QString> AnswerFilePrompts::next() {
  if (answers_.isEmpty()) return std::nullopt;
  return answers_.takeFirst();
}

QMessageBox::StandardButton AnswerFilePrompts::message(Kind, QWidget*, const QString& title, const QString& text,
                                                       QMessageBox::StandardButtons buttons,
                                                       QMessageBox::StandardButton defaultButton) {
  const std::optional<QString> answer = next();
  QMessageBox::StandardButton chosen = answer ? buttonNamed(*answer) : QMessageBox::NoButton;
  // Refuses a button the box does not offer: "Yes" for a box with Ok and Cancel becomes NoButton,
  // and the default answer is used.
  if (!(buttons & chosen)) chosen = QMessageBox::NoButton;
  const bool answered = chosen != QMessageBox::NoButton;
  if (!answered) chosen = defaultAnswer(buttons, defaultButton);
  logPrompt(title, text, buttonName(chosen), answered);
  return chosen;
}

int AnswerFilePrompts::choose(Kind, QWidget*, const QString& title, const QString& text,
                              const QList<Button>& buttons, int defaultIndex) {
  const std::optional<QString> answer = next();
  bool ok = false;
  int index = answer ? answer->toInt(&ok) : -1;
  // The ok flag is needed because toInt gives 0 for text that is no number, which would pass as
  // the first button. With three buttons 0 to 2 are accepted and 3 falls back to defaultIndex,
  // which is returned unchecked.
  if (!ok || index < 0 || index >= buttons.size()) {
    ok = false;
    index = defaultIndex;
  }
  logPrompt(title, text, QString::number(index), ok);
  return index;
}

QString AnswerFilePrompts::openFileName(QWidget*, const QString& caption, const QString&, const QString&) {
  // With no answer left the path is empty, which is what Qt's own file dialogs return on cancel.
  const QString path = next().value_or(QString());
  logPrompt(caption, QStringLiteral("open file"), path, !path.isEmpty());
  return path;
}

QString AnswerFilePrompts::saveFileName(QWidget*, const QString& caption, const QString&, const QString&) {
  const QString path = next().value_or(QString());
  logPrompt(caption, QStringLiteral("save file"), path, !path.isEmpty());
  return path;
}

std::optional<int> AnswerFilePrompts::integer(QWidget*, const QString& title, const QString& label, int value,
                                              int minimum, int maximum, int) {
  const std::optional<QString> answer = next();
  bool ok = false;
  const int v = answer ? answer->toInt(&ok) : value;
  // A missing answer leaves ok false, so the proposed value is not returned. Numbers outside the
  // range are not clamped: 12 for a range of 1 to 10 cancels the prompt.
  if (!ok || v < minimum || v > maximum) {
    logPrompt(title, label, QStringLiteral("cancelled"), false);
    return std::nullopt;
  }
  logPrompt(title, label, QString::number(v), true);
  return v;
}
