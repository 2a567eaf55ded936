/*
 * Builds log lines and passes each one whole to the virtual write. printf and alert format into a
 * string builder, and writeLine adds the prefix and line end. The file form either holds lines in
 * memory or writes them through, and it flushes held lines before a direct write so that their
 * order stays. After a failed write, further lines are dropped until the next open.
 */
#include "system/zutils/console.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "system/zutils/stream.h"
#include "system/zutils/string_builder.h"

namespace {

bool systemLocalTime(struct tm& out) {
  std::time_t now = std::time(nullptr);
  return localtime_r(&now, &out) != nullptr;
}

}  // namespace

PConsole::LocalTimeSource PConsole::localTimeSource = systemLocalTime;

// The builder starts on the stack buffer and can outgrow it, so it must be released, but only
// after the line is written, since the text passed on belongs to it.
void PConsole::formatAndWrite(const char* lead, const char* format, va_list args) {
  char local[1024];
  ZUtils::StringBuilder b;
  ZUtils::StringBuilder::init(b, 1024, 0);
  ZUtils::StringBuilder::attach(b, local, sizeof local, 0);
  ZUtils::StringBuilder::append(b, lead);
  ZUtils::StringBuilder::appendfV(b, format, args);
  writeLine(ZUtils::StringBuilder::c_str(b));
  ZUtils::StringBuilder::release(b);
}

void PConsole::printf(const char* format, ...) {
  if (!enabled) return;
  va_list args;
  va_start(args, format);
  formatAndWrite(nullptr, format, args);
  va_end(args);
}

void PConsole::alert(const char* format, ...) {
  if (!enabled) return;
  va_list args;
  va_start(args, format);
  formatAndWrite("*** ALERT! ", format, args);
  va_end(args);
}

void PConsole::writeLine(const char* text) {
  if (!enabled) return;
  // n doubles as the prefix length, so the parts must fit together: even the widest numbers make
  // 14 + 17 + 65 + 4 = 100 characters.
  char prefix[128];
  int n = 0;
  if (flags & kLineCounter) n += std::snprintf(prefix + n, sizeof prefix - n, "%4i:  ", lineCounter++);
  if (flags & kThreadId)
    n += std::snprintf(prefix + n, sizeof prefix - n, "[TID:0x%08X] ",
                       static_cast<unsigned>(::syscall(SYS_gettid)));
  if (flags & kLocalTime) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm t;
    if (localTimeSource && localTimeSource(t)) {
      int month = t.tm_mon < 0 ? 0 : t.tm_mon > 11 ? 11 : t.tm_mon;
      n += std::snprintf(prefix + n, sizeof prefix - n, "[%i/%s/%i|%02i:%02i:%02i]", t.tm_year + 1900,
                         kMonths[month], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    }
    n += std::snprintf(prefix + n, sizeof prefix - n, "    ");
  }
  // One write a line, so that a log file never holds half of one.
  std::string line(prefix, static_cast<size_t>(n));
  if (text) line += text;
  line += "\r\n";
  write(line.data(), static_cast<int64_t>(line.size()));
}

// Owners close first; a console destroyed while open still releases its file
// rather than leaking the handle.
PFileConsole::~PFileConsole() {
  close();
}

ZUtils::ErrorCode PFileConsole::open(const char* path, uint32_t mode) {
  // Held lines belong to the old file and go there before the settings are cleared. Callers
  // therefore set the three options after open.
  close();
  flushEveryWrite = 0;
  holdWrites = 0;
  keepCopy = 0;
  copy_.clear();
  writeFailed_ = false;
  stream_ = new PFileStream();
  if (!stream_) return ZUtils::ErrorCode::failure("PFileConsole::open", -5, "Out of memory");
  return stream_->Create(path, mode);
}

ZUtils::ErrorCode PFileConsole::close() {
  flushHeld();
  if (stream_) {
    stream_->Close();
    delete stream_;
    stream_ = nullptr;
  }
  return {};
}

void PFileConsole::flushHeld() {
  if (held_.empty()) return;
  std::string text;
  // Emptied first, so held lines are dropped when no file is open.
  text.swap(held_);
  if (!stream_ || !stream_->IsOpen()) return;
  writeThrough(text.data(), static_cast<int64_t>(text.size()));
}

void PFileConsole::writeThrough(const char* bytes, int64_t count) {
  if (writeFailed_) return;
  // Remembers where these bytes begin: if 30 of 50 arrive from offset 100, the file is to be cut
  // back to 100.
  const int64_t start = stream_->Tell();
  int64_t written = 0;
  if (stream_->Write(bytes, count, written) || written != count) {
    // Half a line is cut off again: read back, it could name another file.
    writeFailed_ = true;
    if (start >= 0 && !stream_->Seek(start)) stream_->Truncate();
    return;
  }
  if (keepCopy) copy_.append(bytes, static_cast<size_t>(count));
}

void PFileConsole::write(const char* bytes, int64_t count) {
  if (!stream_ || !stream_->IsOpen()) return;
  if (holdWrites && !flushEveryWrite) {
    constexpr size_t kHeld = 16384;
    // With 16380 bytes held, a line of 10 first empties the store and is then held itself. A line
    // above 16384 bytes falls through to the direct write.
    if (held_.size() + static_cast<size_t>(count) > kHeld) flushHeld();
    if (static_cast<size_t>(count) <= kHeld) {
      held_.append(bytes, static_cast<size_t>(count));
      return;
    }
  }
  flushHeld();
  writeThrough(bytes, count);
  if (flushEveryWrite) stream_->Flush();
}

bool PFileConsole::isOpen() const {
  return stream_ && stream_->IsOpen();
}
