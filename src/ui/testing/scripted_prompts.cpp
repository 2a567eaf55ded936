/*
 * Answers prompts from a first-in, first-out queue. The answer methods push entries, and each
 * prompt method fills in a Prompt, passes it to take, and checks that the entry it gets back is
 * possible for that prompt. Whenever there is no usable answer, the prompt behaves as if the user
 * had closed it: message boxes fall back on escapeButton or escapeIndex, file dialogs on an empty
 * path, integer prompts on nullopt. A test must therefore queue its answers in the order in which
 * the prompts will appear.
 */
#include "ui/testing/scripted_prompts.h"

#include <QtGlobal>

namespace {

QString callOf(UiPrompts::Kind kind) {
  switch (kind) {
    case UiPrompts::Kind::Question:
      return QStringLiteral("question");
    case UiPrompts::Kind::Information:
      return QStringLiteral("information");
    case UiPrompts::Kind::Warning:
      return QStringLiteral("warning");
    case UiPrompts::Kind::Critical:
      return QStringLiteral("critical");
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn when a new kind is not handled.
  return QString();
}

bool isRejecting(QMessageBox::ButtonRole role) {
  return role == QMessageBox::RejectRole || role == QMessageBox::NoRole;
}

// The role QMessageBox gives a standard button.
QMessageBox::ButtonRole roleOf(QMessageBox::StandardButton button) {
  // Only the rejecting roles matter here, since escapeButton asks nothing else. Yes, Discard and
  // the others all fall to AcceptRole whatever their finer role.
  switch (button) {
    case QMessageBox::Cancel:
    case QMessageBox::Close:
    case QMessageBox::Abort:
      return QMessageBox::RejectRole;
    case QMessageBox::No:
    case QMessageBox::NoToAll:
      return QMessageBox::NoRole;
    default:
      return QMessageBox::AcceptRole;
  }
}

}  // namespace

ScriptedPrompts::~ScriptedPrompts() {
  // An answer left over means that a prompt the test expected never appeared.
  if (!answers_.empty()) qCritical("ScriptedPrompts: %d answers were never asked for", pendingAnswers());
}

void ScriptedPrompts::answerButton(QMessageBox::StandardButton button) {
  answers_.push_back({AnswerKind::Button, button, {}, 0});
}

void ScriptedPrompts::answerChoice(const QString& buttonText) {
  answers_.push_back({AnswerKind::Choice, QMessageBox::NoButton, buttonText, 0});
}

void ScriptedPrompts::answerFile(const QString& path) {
  answers_.push_back({AnswerKind::File, QMessageBox::NoButton, path, 0});
}

void ScriptedPrompts::answerInteger(int value) {
  answers_.push_back({AnswerKind::Integer, QMessageBox::NoButton, {}, value});
}

void ScriptedPrompts::answerClose() {
  answers_.push_back({AnswerKind::Close, QMessageBox::NoButton, {}, 0});
}

// Ok alone gives Ok; Yes, No and Cancel give Cancel; Yes and No give No. No and Close together are
// two rejecting buttons with no Cancel, so the result is NoButton.
QMessageBox::StandardButton ScriptedPrompts::escapeButton(QMessageBox::StandardButtons buttons) {
  QList<QMessageBox::StandardButton> present;
  // Each standard button is a single bit, so doubling visits every possible button from the lowest
  // to the highest.
  for (unsigned bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1) {
    if (buttons & bit) present.append(static_cast<QMessageBox::StandardButton>(bit));
  }
  if (present.size() == 1) return present.front();
  if (present.contains(QMessageBox::Cancel)) return QMessageBox::Cancel;
  QMessageBox::StandardButton found = QMessageBox::NoButton;
  int rejecting = 0;
  for (QMessageBox::StandardButton button : present) {
    if (isRejecting(roleOf(button))) {
      found = button;
      ++rejecting;
    }
  }
  // With two or more candidates the choice would be ambiguous, so none is made.
  return rejecting == 1 ? found : QMessageBox::NoButton;
}

// Unlike escapeButton, this has no special case for Cancel: named buttons are judged by role
// alone, and two with a rejecting role give -1.
int ScriptedPrompts::escapeIndex(const QList<Button>& buttons) {
  if (buttons.size() == 1) return 0;
  int found = -1;
  int rejecting = 0;
  for (int i = 0; i < buttons.size(); ++i) {
    if (isRejecting(buttons[i].role)) {
      found = i;
      ++rejecting;
    }
  }
  return rejecting == 1 ? found : -1;
}

std::optional<ScriptedPrompts::Answer> ScriptedPrompts::take(AnswerKind kind, const Prompt& prompt) {
  // The prompt is recorded before the queue is looked at, so it appears in `asked` even when no
  // answer fits.
  asked.push_back(prompt);
  if (answers_.empty()) {
    qCritical("ScriptedPrompts: no answer queued for %s \"%s\"", qUtf8Printable(prompt.call),
              qUtf8Printable(prompt.title));
    return std::nullopt;
  }
  Answer answer = answers_.front();
  // The entry is removed before its kind is checked, so a wrong answer is used up and the next
  // prompt gets the one after it.
  answers_.pop_front();
  // A Close entry fits every kind of prompt; callers have to test for it themselves, because its
  // other fields are empty.
  if (answer.kind != kind && answer.kind != AnswerKind::Close) {
    qCritical("ScriptedPrompts: the answer queued does not fit %s \"%s\"", qUtf8Printable(prompt.call),
              qUtf8Printable(prompt.title));
    return std::nullopt;
  }
  return answer;
}

QMessageBox::StandardButton ScriptedPrompts::message(Kind kind, QWidget* /*parent*/, const QString& title,
                                                     const QString& text,
                                                     QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton defaultButton) {
  Prompt prompt;
  prompt.call = callOf(kind);
  prompt.title = title;
  prompt.text = text;
  prompt.standardButtons = buttons;
  prompt.defaultButton = defaultButton;
  const std::optional<Answer> answer = take(AnswerKind::Button, prompt);
  if (!answer || answer->kind == AnswerKind::Close) return escapeButton(buttons);
  // The answer must be among the buttons shown. NoButton is zero and shares no bit with any set,
  // so it is refused too.
  if (!(buttons & answer->button)) {
    qCritical("ScriptedPrompts: \"%s\" has no such button", qUtf8Printable(title));
    return escapeButton(buttons);
  }
  return answer->button;
}

int ScriptedPrompts::choose(Kind kind, QWidget* /*parent*/, const QString& title, const QString& text,
                            const QList<Button>& buttons, int defaultIndex) {
  Prompt prompt;
  prompt.call = callOf(kind);
  prompt.title = title;
  prompt.text = text;
  for (const Button& button : buttons) prompt.namedButtons.append(button.text);
  prompt.defaultIndex = defaultIndex;
  const std::optional<Answer> answer = take(AnswerKind::Choice, prompt);
  if (!answer || answer->kind == AnswerKind::Close) return escapeIndex(buttons);
  // Texts must match exactly, and if two buttons share a text the first one is taken. The list was
  // filled in the order of `buttons`, so the index holds for both.
  const int index = static_cast<int>(prompt.namedButtons.indexOf(answer->text));
  if (index < 0) {
    qCritical("ScriptedPrompts: \"%s\" has no button \"%s\"", qUtf8Printable(title),
              qUtf8Printable(answer->text));
    return escapeIndex(buttons);
  }
  return index;
}

QString ScriptedPrompts::fileName(const QString& call, const QString& caption, const QString& folder,
                                  const QString& filter) {
  Prompt prompt;
  prompt.call = call;
  prompt.title = caption;
  prompt.folder = folder;
  prompt.filter = filter;
  const std::optional<Answer> answer = take(AnswerKind::File, prompt);
  // An empty path stands for a cancelled dialog, so a closed prompt and a queued empty path look
  // alike to the caller.
  if (!answer || answer->kind == AnswerKind::Close) return QString();
  return answer->text;
}

QString ScriptedPrompts::openFileName(QWidget* /*parent*/, const QString& caption, const QString& folder,
                                      const QString& filter) {
  return fileName(QStringLiteral("openFileName"), caption, folder, filter);
}

QString ScriptedPrompts::saveFileName(QWidget* /*parent*/, const QString& caption, const QString& folder,
                                      const QString& filter) {
  return fileName(QStringLiteral("saveFileName"), caption, folder, filter);
}

std::optional<int> ScriptedPrompts::integer(QWidget* /*parent*/, const QString& title, const QString& label,
                                            int value, int minimum, int maximum, int step) {
  Prompt prompt;
  prompt.call = QStringLiteral("integer");
  prompt.title = title;
  prompt.text = label;
  prompt.value = value;
  prompt.minimum = minimum;
  prompt.maximum = maximum;
  prompt.step = step;
  const std::optional<Answer> answer = take(AnswerKind::Integer, prompt);
  if (!answer || answer->kind == AnswerKind::Close) return std::nullopt;
  // Both limits are allowed values. A number outside them is reported and not clamped, as the real
  // dialog could not have returned it.
  if (answer->value < minimum || answer->value > maximum) {
    qCritical("ScriptedPrompts: %d is outside \"%s\"'s range", answer->value, qUtf8Printable(title));
    return std::nullopt;
  }
  return answer->value;
}
