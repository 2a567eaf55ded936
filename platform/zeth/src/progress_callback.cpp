/*
 * Keeps the parts of a progress callback that do not depend on where messages end up: an atomic
 * total, a table of listener pointers and the helpers that format. The helpers pack their
 * arguments into a va_list and pass them to vmessage, and reportError goes through message, so
 * whoever implements vmessage receives all of it. Listeners are borrowed: the destructor frees the
 * table and leaves them alone.
 */
#include "zeth/progress_callback.h"

#include <cstdio>

#include "zeth/valloc.h"

namespace ZUtils {

ProgressCallback::~ProgressCallback() {
  vfree(listeners_);
  listeners_ = nullptr;
  listenerCount_ = listenerCapacity_ = 0;
}

int ProgressCallback::resetTotal() {
  total_.store(0);
  return 1;
}

// Values below 1 are stored as 1, so setTotal(0) leaves 1; resetTotal is the way back to 0. The
// exchange hands back the previous total in the same atomic step.
int ProgressCallback::setTotal(int n) {
  return total_.exchange(n > 0 ? n : 1);
}

int ProgressCallback::getTotal() {
  return total_.load();
}

void ProgressCallback::addTotal(int n) {
  total_.fetch_add(n);
}

void ProgressCallback::notifyListeners(int value) {
  for (int i = 0; i < listenerCount_; ++i) listeners_[i]->onProgressNotify(value);
}

int ProgressCallback::addListener(ProgressListener* listener) {
  if (hasListener(listener)) return 0;
  if (listenerCount_ == listenerCapacity_) {
    int capacity = listenerCapacity_ ? listenerCapacity_ * 2 : 1;
    // Kept in a local first, so that a failed growth loses neither the old table nor its capacity.
    // Capacity runs 1, 2, 4, 8.
    void* grown = vrealloc(listeners_, sizeof(ProgressListener*) * static_cast<size_t>(capacity));
    if (!grown) return 0;  // the table stays as it was
    listeners_ = static_cast<ProgressListener**>(grown);
    listenerCapacity_ = capacity;
  }
  listeners_[listenerCount_++] = listener;
  return 1;
}

int ProgressCallback::removeListener(ProgressListener* listener) {
  for (int i = 0; i < listenerCount_; ++i) {
    if (listeners_[i] == listener) {
      // The last pointer fills the gap, so order is not kept: removing a from a, b, c leaves c, b.
      listeners_[i] = listeners_[listenerCount_ - 1];
      --listenerCount_;
      return 1;
    }
  }
  return 0;
}

int ProgressCallback::hasListener(ProgressListener* listener) {
  for (int i = 0; i < listenerCount_; ++i)
    if (listeners_[i] == listener) return 1;
  return 0;
}

void ProgressCallback::message(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vmessage(level, format, args);
  va_end(args);
}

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
  // Each line on a 500-byte buffer, as the callers expect no allocation here.
  for (bool first = true; record; record = record->cause, first = false) {
    char text[500];
    int n = std::snprintf(text, sizeof text, "%s%s%s%s%d%s%s", first ? "" : "  ", record->where ? "[" : "",
                          record->where ? record->where : "", record->where ? "] " : "", record->code,
                          record->message[0] ? ": " : "", record->message);
    // Passed through "%s" so that a percent sign inside a record is not read as a format.
    message(kLevelErrorReport, "%s", n < 0 ? "" : text);  // a longer line is cut to the buffer
  }
}

}  // namespace ZUtils
