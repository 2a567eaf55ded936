/*
 * Gets answers for an installer, either from a person at a console or from defaults, and lets a
 * front end swap one source for the other. Console input runs through one byte reader that waits
 * on the input and a cancel pipe together; line and key reading are built on it, and the questions
 * on those. An abort sets a flag in the asker and cancels the channel, so the question in progress
 * and later ones fail instead of waiting. The front end picks a provider from a mode string and
 * owns it until the next one replaces it.
 */
#include "frontends/generic_ui.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/installer.h"
#include "system/zutils/paths.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/xml.h"

ConsoleChannel::ConsoleChannel(int inputFd, FILE* output) : in_(inputFd), out_(output) {
  // Non-blocking ends mean that the write in cancel can't hang. If no pipe can be made, both ends
  // are -1 and readByte polls the input alone.
  if (::pipe2(cancelPipe_, O_CLOEXEC | O_NONBLOCK) != 0) cancelPipe_[0] = cancelPipe_[1] = -1;
}

ConsoleChannel::~ConsoleChannel() {
  leaveKeyMode();
  for (int fd : cancelPipe_)
    if (fd >= 0) ::close(fd);
}

void ConsoleChannel::cancel() {
  // The flag goes up before the byte is written, so a reader woken by the pipe already finds it
  // set. The byte is not drained, which keeps later polls from waiting as well.
  cancelled_.store(true);
  if (cancelPipe_[1] >= 0) {
    char c = 1;
    ssize_t ignored = ::write(cancelPipe_[1], &c, 1);
    (void)ignored;
  }
}

int ConsoleChannel::readByte(char& c) {
  for (;;) {
    if (cancelled_.load()) return -1;
    pollfd fds[2] = {{in_, POLLIN, 0}, {cancelPipe_[0], POLLIN, 0}};
    // Without a cancel pipe the count is 1, and fds[1].revents keeps the 0 from its initializer,
    // so the test below still holds.
    int n = ::poll(fds, cancelPipe_[0] >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    // Cancel wins over input that became ready at the same moment.
    if (cancelled_.load() || (fds[1].revents & POLLIN)) return -1;
    // A hang-up is still read: bytes left in a closed pipe come out first, then read returns 0 and
    // the input counts as ended.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got = ::read(in_, &c, 1);
      if (got == 1) return 1;
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return 0;
    }
  }
}

bool ConsoleChannel::readLine(char* buffer, int capacity) {
  if (out_) std::fflush(out_);
  int n = 0;
  bool any = false;
  for (;;) {
    char c;
    int r = readByte(c);
    if (r < 0) return false;
    if (r == 0) {
      // A last line without a line feed is still an answer: "abc" and then the end gives "abc",
      // and the next call returns false.
      if (!any) return false;
      break;
    }
    any = true;
    if (c == '\n') break;
    // Characters past the capacity are read and dropped, so they can't turn up as the answer to
    // the next question.
    if (n < capacity - 1) buffer[n++] = c;
  }
  // Drops the carriage return of a CR LF ending: "yes\r\n" gives "yes".
  if (n > 0 && buffer[n - 1] == '\r') --n;
  if (capacity > 0) buffer[n] = 0;
  return true;
}

void ConsoleChannel::enterKeyMode() {
  if (keyMode_) return;
  keyMode_ = true;
  // Fails when the input is a pipe or a file. Nothing is then changed, and leaveKeyMode has
  // nothing to restore.
  terminalSaved_ = ::tcgetattr(in_, &saved_) == 0;
  if (!terminalSaved_) return;
  termios raw = saved_;
  // ISIG stays as it was, so where the terminal has it on, Ctrl-C still raises a signal in key
  // mode.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  // A read returns after one byte and has no timeout; the waiting is left to readByte.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(in_, TCSANOW, &raw);
}

void ConsoleChannel::leaveKeyMode() {
  if (!keyMode_) return;
  keyMode_ = false;
  if (terminalSaved_) ::tcsetattr(in_, TCSANOW, &saved_);
  terminalSaved_ = false;
}

int ConsoleChannel::readKey() {
  if (out_) std::fflush(out_);
  // Key mode is left here only if this call entered it. During a password askText holds it over
  // the whole loop, so echo doesn't come back between two keys.
  bool own = !keyMode_;
  if (own) enterKeyMode();
  char c = 0;
  int r = readByte(c);
  if (own) leaveKeyMode();
  // The cast keeps byte 255 apart from the -1 that means no key.
  return r == 1 ? static_cast<unsigned char>(c) : -1;
}

// A channel passed in is borrowed and must outlive this User; with null the User makes its own and
// deletes it.
User::User(int uninstall, ConsoleChannel* channel)
    : uninstall_(uninstall), channel_(channel ? channel : new ConsoleChannel()), ownsChannel_(!channel) {}

User::~User() {
  if (ownsChannel_) delete channel_;
}

bool User::readLine(char* buffer, int capacity) {
  if (aborted()) return false;
  return channel_->readLine(buffer, capacity);
}

bool User::askText(const char* prompt, char* buffer, int capacity, const char* defaultValue,
                   const char* fallbackDefault, bool echo) {
  if (!buffer || capacity <= 0) return false;
  FILE* out = channel_->out();
  // Echo goes off before the prompt shows: keys typed ahead of it stay hidden too.
  if (!echo) channel_->enterKeyMode();
  std::fputs(prompt ? prompt : "", out);
  // The default shown in brackets is chosen by the same rule as the one filled in at the end:
  // defaultValue first, then fallbackDefault, with an empty string counting as none.
  if (defaultValue && *defaultValue)
    std::fprintf(out, " [%s]:", defaultValue);
  else if (fallbackDefault && *fallbackDefault)
    std::fprintf(out, " [%s]:", fallbackDefault);
  else
    std::fputs(":", out);
  buffer[0] = 0;
  bool ok = true;
  if (echo) {
    ok = readLine(buffer, capacity);
    if (!ok) buffer[0] = 0;
  } else {
    int n = 0;
    for (;;) {
      int c = aborted() ? -1 : channel_->readKey();
      if (c < 0) {
        ok = false;
        break;
      }
      // Backspace, and the delete key that Linux terminals send for it.
      if (c == 8 || c == 127) {
        if (n > 0) --n;
        continue;
      }
      // Ctrl-C, line feed, carriage return, Ctrl-Z and Escape all end the entry and keep what was
      // typed so far.
      if (c == 3 || c == 10 || c == 13 || c == 26 || c == 27) break;
      if (n < capacity - 1) buffer[n++] = static_cast<char>(c);
      // A full buffer ends the entry without Enter: with capacity 4, "abcdefgh" stops after "abc".
      if (n >= capacity - 1) break;
    }
    buffer[n] = 0;
    channel_->leaveKeyMode();
    std::fputs("\n", out);
  }
  // This also runs after a failed read, so the caller finds the default in the buffer even when
  // the result is false.
  if (!buffer[0]) {
    if (defaultValue && *defaultValue)
      ZUtils::RefString::copyBounded(buffer, defaultValue, capacity);
    else if (fallbackDefault && *fallbackDefault)
      ZUtils::RefString::copyBounded(buffer, fallbackDefault, capacity);
  }
  return ok && !aborted();
}

namespace {

// Match mode 0 compares whole words and ignores case. Match mode 1 is case-sensitive: case mode 0
// wants the whole word, case mode 1 takes a leading part, so "O" fits "OK" but "ok" doesn't. Other
// combinations match nothing.
bool matches(const char* typed, const char* answer, int matchMode, int caseMode) {
  if (!answer) return false;
  if (matchMode == 0 && (caseMode == 0 || caseMode == 1)) return strcasecmp(typed, answer) == 0;
  if (matchMode == 1 && caseMode == 0) return std::strcmp(typed, answer) == 0;
  if (matchMode == 1 && caseMode == 1) return std::strncmp(typed, answer, std::strlen(typed)) == 0;
  return false;
}

}  // namespace

int User::askChoice(const char* prompt, int defaultChoice, const char* first, const char* second, int matchMode,
                    int caseMode) {
  FILE* out = channel_->out();
  std::fprintf(out, "%s (", prompt ? prompt : "");
  if (defaultChoice == 0)
    std::fprintf(out, "[%s] or %s", first, second);
  else if (defaultChoice == 1)
    std::fprintf(out, "%s or [%s]", first, second);
  else
    std::fprintf(out, "%s or %s", first, second);
  std::fputs("): ", out);
  for (;;) {
    char line[128];
    if (!readLine(line, sizeof line)) return -1;
    if (!line[0]) {
      if (defaultChoice == 0 || defaultChoice == 1) return defaultChoice;
    } else {
      bool a = matches(line, first, matchMode, caseMode);
      bool b = matches(line, second, matchMode, caseMode);
      // A line that fits both answers is as useless as one that fits neither: by leading part, "N"
      // fits both "Next" and "No", so the question is repeated.
      if (a != b) return a ? 0 : 1;
    }
    std::fprintf(out, "Please, answer with %s or %s: ", first, second);
  }
}

int User::askListChoice(const char* prompt, int defaultIndex, const ZE::Table<const char*>& items,
                        const uint8_t* enabled) {
  FILE* out = channel_->out();
  const int count = items.count();
  // A default that is out of range or disabled is treated as none; it is neither shown nor taken
  // for an empty line.
  if (defaultIndex < 0 || defaultIndex >= count || (enabled && !enabled[defaultIndex])) defaultIndex = -1;
  std::fprintf(out, "%s\n", prompt ? prompt : "");
  for (int i = 0; i < count; ++i) std::fprintf(out, "  %d) %s\n", i + 1, items[i] ? items[i] : "");
  for (;;) {
    std::fprintf(out, "Enter your choice [1-%d", count);
    if (defaultIndex >= 0) std::fprintf(out, ", default is %d", defaultIndex + 1);
    std::fputs("]: ", out);
    char line[16];
    if (!readLine(line, sizeof line)) return -1;
    if (!line[0]) {
      if (defaultIndex >= 0) return defaultIndex;
      continue;
    }
    char* end = nullptr;
    errno = 0;
    // strtol would skip leading blanks; this test refuses them by leaving end null. Text after the
    // number is ignored, so "2x" counts as 2.
    long n = (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '+' || line[0] == '-')
                 ? std::strtol(line, &end, 10)
                 : 0;
    if (!end || end == line || errno || n < 1 || n > count) {
      std::fprintf(out, "Please, answer with a number (1 to %d)\n", count);
      continue;
    }
    if (enabled && !enabled[n - 1]) {
      std::fprintf(out, "Choice %d is disabled, choose something else!\n", static_cast<int>(n));
      continue;
    }
    return static_cast<int>(n - 1);
  }
}

void User::showInformation(const char* text) {
  std::fprintf(channel_->out(), "%s\nPress Enter to continue...", text ? text : "");
  // The size limits only what is kept. readLine still consumes the whole line, so the next
  // question starts on a fresh one.
  char line[5];
  readLine(line, sizeof line);
}

void User::waitForEnter(const char* prompt) {
  std::fputs(prompt ? prompt : "", channel_->out());
  char line[5];
  readLine(line, sizeof line);
}

bool User::reportResult(bool failed) {
  if (!uninstall_ && !reported_) std::fflush(channel_->out());
  reported_ = true;
  return true;
}

void User::abort() {
  // Set before the cancel, so a question released by it already sees the abort. The channel stays
  // cancelled for good, also for another User on the same channel.
  aborted_.store(1);
  channel_->cancel();
}

Automated::Automated(const char* configFile, int uninstall, FILE* output) : uninstall_(uninstall), out_(output) {
  if (configFile) ZUtils::RefString::copyBounded(configFile_, configFile, sizeof configFile_);
}

// Checks the answers file and keeps nothing of it: the parsed document is local. Without a file
// name there is nothing to check and the result is true.
bool Automated::open() {
  if (!configFile_[0]) return true;
  if (!ZUtils::fileExists(configFile_)) {
    std::fprintf(out_, "The file \"%s\" does not exist! Please specify existing file!\n", configFile_);
    return false;
  }
  static const char kNotConfig[] =
      "The file \"%s\" is not a propper XML installation config file. The installation can not continue!\n";
  PXML document;
  ZUtils::ErrorCode e = document.ParseFileStrict(configFile_, 127);
  if (e) {
    const char* text = e.message();
    std::fprintf(out_, "Error parsing %s: %s\n", configFile_, text && *text ? text : "unknown");
    std::fprintf(out_, kNotConfig, configFile_);
    return false;
  }
  if (document.findNextByName("DefValues", -1) < 0) {
    std::fprintf(out_, kNotConfig, configFile_);
    return false;
  }
  return true;
}

bool Automated::askText(const char* prompt, char* buffer, int capacity, const char* defaultValue,
                        const char* fallbackDefault, bool echo) {
  if (buffer && capacity > 0) ZUtils::RefString::copyBounded(buffer, defaultValue ? defaultValue : "", capacity);
  return true;
}

void Automated::showInformation(const char* text) {
  std::fputs(text ? text : "", out_);
  std::fflush(out_);
}

bool Automated::reportResult(bool failed) {
  const char* un = uninstall_ ? "un" : "";
  if (failed)
    std::fprintf(out_, "The automatic %sinstaller has encountered an ERROR!\n", un);
  else
    std::fprintf(out_, "Automatic %sinstallation was successful!\n", un);
  std::fflush(out_);
  return true;
}

GenericUI::~GenericUI() { delete inputProvider_; }

void GenericUI::setInputProvider(InputProvider* provider) {
  // Setting the current provider again must do nothing, or it would be deleted and then kept.
  if (provider == inputProvider_) return;
  delete inputProvider_;
  inputProvider_ = provider;
}

int GenericUI::initInputProvider(const char* mode) {
  FILE* out = channel_ ? channel_->out() : stdout;
  InputProvider* next = nullptr;
  if (!mode || !*mode) {
    next = new User(0, channel_);
  } else if (std::strcmp(mode, "uninstall") == 0) {
    next = new User(1, channel_);
  } else if (std::strcmp(mode, "autoUninstall") == 0) {
    next = new Automated(nullptr, 1, out);
  } else if (std::strcmp(mode, "autoInstall") == 0) {
    next = new Automated(nullptr, 0, out);
  } else {
    // Any other mode is taken as the path of an answers file. If that doesn't open, its message
    // has been printed and a User takes over, so the result is that of User::open, which is 0.
    setInputProvider(new Automated(mode, 0, out));
    if (inputProvider_->open()) return 0;
    next = new User(0, channel_);
  }
  setInputProvider(next);
  return next->open() ? 0 : 1;
}

bool GenericUI::secondDialect() const { return installer_ && installer_->secondDialect(); }

// The dialog manager set on this object is used unless the installer reports the second dialect;
// secondDialect is false without an installer, so the pointer is not followed when null.
DialogManager* GenericUI::stepper() { return secondDialect() ? installer_->dialogStepper() : dialogManager_; }
