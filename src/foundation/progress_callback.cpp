/*
 * Holds the shared parts of a progress sink: an atomic total, a table of listeners and the
 * printf-style helpers. As written here, the helpers all end in vmessage, which a derived class
 * supplies. The listener table has no lock, so it must not change while another thread walks it.
 */
#include "foundation/progress_callback.h"

#include "foundation/string_builder.h"

namespace ZUtils {

// Listeners are bare pointers and stay with whoever added them; nothing is deleted here.
ProgressCallback::~ProgressCallback() {
  listeners_.clear();
}

int ProgressCallback::resetTotal() {
  total_.store(0);
  return 1;
}

int ProgressCallback::setTotal(int n) {
  // exchange stores and reads in one step, so of two threads calling at once, either gets the
  // value it replaced.
  return total_.exchange(n > 0 ? n : 1);
}

int ProgressCallback::getTotal() {
  return total_.load();
}

void ProgressCallback::addTotal(int n) {
  total_.fetch_add(n);
}

void ProgressCallback::notifyListeners(int value) {
  for (int i = 0; i < listeners_.count(); ++i) listeners_[i]->onProgressNotify(value);
}

int ProgressCallback::addListener(ProgressListener* listener) {
  if (hasListener(listener)) return 0;
  listeners_.append(listener);
  return 1;
}

int ProgressCallback::removeListener(ProgressListener* listener) {
  const int n = listeners_.count();
  for (int i = 0; i < n; ++i) {
    if (listeners_[i] == listener) {
      // Order is not kept: removing a from a, b, c leaves c, b.
      listeners_[i] = listeners_[n - 1];
      listeners_.setCount(n - 1);
      return 1;
    }
  }
  return 0;
}

int ProgressCallback::hasListener(ProgressListener* listener) {
  for (int i = 0; i < listeners_.count(); ++i) {
    if (listeners_[i] == listener) return 1;
  }
  return 0;
}

void ProgressCallback::message(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vmessage(level, format, args);
  va_end(args);
}

// A variadic function cannot hand on its "...", so a helper opens its own va_list.
#define PROGRESS_FORWARD(name, level)                    \
  void ProgressCallback::name(const char* format, ...) { \
    va_list args;                                        \
    va_start(args, format);                              \
    vmessage(level, format, args);                       \
    va_end(args);                                        \
  }
PROGRESS_FORWARD(debug, kLevelDebug)
PROGRESS_FORWARD(warning, kLevelWarning)
PROGRESS_FORWARD(error, kLevelError)
PROGRESS_FORWARD(info, kLevelInfo)
#undef PROGRESS_FORWARD

void ProgressCallback::reportError(const ErrorCode& code) {
  const ErrorRecord* record = code.record();
  if (!record) {
    message(kLevelErrorReport, "%s", "No error");
    return;
  }
  // Runs from the outermost record to the root cause; causes are indented by two blanks.
  for (bool first = true; record; record = record->cause, first = false) {
    StringBuilder text;
    if (!first) text.append("  ");
    if (record->where) {
      text.append("[");
      text.append(record->where);
      text.append("] ");
    }
    text.appendInt(record->code, 10);
    if (record->message[0]) {
      text.append(": ");
      text.append(record->message);
    }
    // Passing the text through "%s" keeps a percent sign in it from being read as a format.
    message(kLevelErrorReport, "%s", text.c_str() ? text.c_str() : "");
  }
}

}  // namespace ZUtils
