/*
 * Keeps errors as chains of reference-counted records, newest first, each pointing to its cause. A
 * handle owns one reference to the head record and a record owns one to its cause, so adding a
 * layer moves ownership without touching the counts below. Text is made by walking a chain from
 * the head, and the dialect decides whether codes appear in it.
 */
#include "system/zutils/error_code.h"

#include <cstdio>
#include <cstring>

#include "system/zutils/heap.h"
#include "system/zutils/string_builder.h"

namespace ZUtils {

ErrorCode& ErrorCode::operator=(ErrorCode&& other) noexcept {
  if (this != &other) {
    reset(*this);
    record_ = other.record_;
    other.record_ = nullptr;
  }
  return *this;
}

// where is kept as a pointer, so it must outlive the record; the message is formatted into the
// record and cut to fit. The new record carries one reference, which the caller must place in a
// handle. Null means there was no memory.
ErrorCode::Record* ErrorCode::newRecord(const char* where, int32_t code, const char* format, va_list args) {
  auto* record = static_cast<Record*>(heapAlloc(sizeof(Record)));
  if (!record) return nullptr;
  record->where = where;
  record->message[0] = 0;
  if (format) std::vsnprintf(record->message, sizeof record->message, format, args);
  record->code = code;
  record->cause = nullptr;
  record->release = heapFree;
  record->refCount = 1;
  return record;
}

void ErrorCode::make(ErrorCode& out, const char* where, int32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Record* record = newRecord(where, code, format, args);
  va_end(args);
  if (!record) return;
  // The old record goes only after formatting, since the arguments may point into its message.
  reset(out);
  out.record_ = record;
}

void ErrorCode::wrap(ErrorCode& out, ErrorCode& earlier, const char* where, int32_t code, const char* format,
                     ...) {
  va_list args;
  va_start(args, format);
  Record* record = newRecord(where, code, format, args);
  va_end(args);
  // earlier is emptied before out is reset, so both may be the same handle. If no record could be
  // made, out receives the cause itself and the earlier error is not lost.
  Record* cause = earlier.record_;
  earlier.record_ = nullptr;
  reset(out);
  if (!record) {
    out.record_ = cause;
    return;
  }
  record->cause = cause;
  out.record_ = record;
}

void ErrorCode::push(ErrorCode& chain, const char* where, int32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Record* record = newRecord(where, code, format, args);
  va_end(args);
  if (!record) return;
  // The handle's reference to the old head passes to the new record, so no count changes.
  record->cause = chain.record_;
  chain.record_ = record;
}

ErrorCode ErrorCode::failure(const char* where, int32_t code, const char* format, ...) {
  ErrorCode out;
  va_list args;
  va_start(args, format);
  out.record_ = newRecord(where, code, format, args);
  va_end(args);
  return out;
}

ErrorCode ErrorCode::wrapped(ErrorCode earlier, const char* where, int32_t code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Record* record = newRecord(where, code, format, args);
  va_end(args);
  if (!record) return earlier;
  record->cause = earlier.record_;
  earlier.record_ = nullptr;
  ErrorCode out;
  out.record_ = record;
  return out;
}

// Each freed record gives up its reference to its cause, and the walk stops at the first one still
// in use. In A -> B -> C with another handle on B, A is freed, B drops from 2 to 1 and C is
// untouched.
void ErrorCode::releaseRecord(Record* record) {
  // Iterative, so that a long chain cannot exhaust the stack.
  while (record && --record->refCount <= 0) {
    Record* cause = record->cause;
    record->cause = nullptr;
    record->release(record);
    record = cause;
  }
}

void ErrorCode::reset(ErrorCode& handle) {
  releaseRecord(handle.record_);
  handle.record_ = nullptr;
}

ErrorCode& ErrorCode::assign(ErrorCode& target, const ErrorCode& source) {
  if (&target == &source) return target;
  Record* incoming = source.record_;
  // Taken before the old reference is dropped, so the incoming record cannot be freed in between.
  if (incoming) ++incoming->refCount;
  releaseRecord(target.record_);
  target.record_ = incoming;
  return target;
}

// Position 0 is the newest record. A negative n or one past the end gives 0.
int32_t ErrorCode::codeAt(const ErrorCode& chain, int n) {
  const Record* r = chain.record_;
  for (int i = 0; r && i < n; ++i) r = r->cause;
  return r && n >= 0 ? r->code : 0;
}

// In the main dialect a chain reads like "[open] -5: disk full | 2", the 2 being a cause with
// neither place nor message; the second dialect leaves the codes out.
RefString ErrorCode::getText(const ErrorCode& chain, Dialect dialect) {
  if (!chain.record_) return RefString::fromCString("No error");
  StringBuilder text;
  StringBuilder::init(text, 128, 1.7f);
  for (const Record* r = chain.record_; r; r = r->cause) {
    if (r != chain.record_) StringBuilder::append(text, " | ");
    if (r->where) StringBuilder::appendf(text, "[%s] ", r->where);
    if (isSecondDialect(dialect))
      StringBuilder::append(text, r->message);
    else if (r->message[0])
      StringBuilder::appendf(text, "%d: %s", r->code, r->message);
    else
      StringBuilder::appendf(text, "%d", r->code);
  }
  RefString out;
  StringBuilder::toRefString(text, out);
  StringBuilder::release(text);
  return out;
}

void ErrorCode::toBuffer(const ErrorCode& chain, char* buffer, int size, Dialect dialect) {
  if (!buffer || size <= 0) return;
  buffer[0] = 0;
  if (!chain.record_) {
    RefString::copyBounded(buffer, "No error", size);
    return;
  }
  int used = 0;
  if (isSecondDialect(dialect)) {
    // Each piece is cut to what is left, so the text ends at size - 1 wherever that falls.
    auto cut = [&](const char* piece) {
      int len = static_cast<int>(std::strlen(piece));
      // One byte stays for the terminator: with size 8, "[open] " fills all 7 and the message adds
      // nothing.
      int room = size - 1 - used;
      if (len > room) len = room;
      if (len <= 0) return;
      std::memcpy(buffer + used, piece, static_cast<size_t>(len));
      used += len;
      buffer[used] = 0;
    };
    for (const Record* r = chain.record_; r; r = r->cause) {
      if (r != chain.record_) cut(" | ");
      if (r->where) {
        cut("[");
        cut(r->where);
        cut("] ");
      }
      cut(r->message);
    }
    return;
  }
  // A piece that does not fit is left out whole, and so is everything after it.
  auto put = [&](const char* piece) {
    int len = static_cast<int>(std::strlen(piece));
    // The terminator must fit too: with size 10 and 7 used, "42" goes in but "5: x" does not. What
    // was put before stays, even a place whose code is then left out.
    if (size - used < 2 || len >= size - used) return false;
    std::memcpy(buffer + used, piece, static_cast<size_t>(len) + 1);
    used += len;
    return true;
  };
  char piece[600];
  for (const Record* r = chain.record_; r; r = r->cause) {
    if (r != chain.record_ && !put(" | ")) return;
    if (r->where) {
      std::snprintf(piece, sizeof piece, "[%s] ", r->where);
      if (!put(piece)) return;
    }
    if (r->message[0])
      std::snprintf(piece, sizeof piece, "%d: %s", r->code, r->message);
    else
      std::snprintf(piece, sizeof piece, "%d", r->code);
    if (!put(piece)) return;
  }
}

}  // namespace ZUtils
