/*
 * Holds errors as chains of counted records, the newest first and each pointing to its cause; a
 * handle without a record means success. Copying a handle shares the chain and adds a reference,
 * while moving, wrapping and pushing pass on the reference that is already held. When no record
 * can be allocated, a static one stands in or the existing chain is kept, so a failure still reads
 * as a failure.
 */
#include "zeth/error_code.h"

#include <cstdio>
#include <cstring>

#include "zeth/valloc.h"

namespace ZUtils {

namespace {

// Stands for a failure whose record could not be allocated, so that the failure
// is not reported as success. It is never counted or freed.
ErrorRecord gOutOfMemory = {"ErrorCode::make", "Out of memory for an error record", -1, nullptr, nullptr, 1};

void releaseWithVfree(void* record) {
  vfree(record);
}

}  // namespace

const ErrorRecord* ErrorCode::outOfMemoryRecord() {
  return &gOutOfMemory;
}

ErrorRecord* ErrorCode::newRecord(const char* where, int code, const char* format, va_list args) {
  auto* record = static_cast<ErrorRecord*>(vmalloc(sizeof(ErrorRecord)));
  if (!record) return nullptr;
  record->where = where;
  record->message[0] = '\0';
  // The text is cut to 510 characters and its zero. A formatting error leaves it empty, but the
  // record and its code remain.
  if (format && std::vsnprintf(record->message, 511, format, args) < 0) record->message[0] = '\0';
  record->code = code;
  record->cause = nullptr;
  // Each record carries its own release function, so it is freed by the allocator that made it.
  // The static record has none, which is how releaseRecord knows to leave it alone.
  record->release = &releaseWithVfree;
  record->refCount = 1;
  return record;
}

void ErrorCode::releaseRecord(ErrorRecord* record) {
  // Iterative, so that a long chain cannot exhaust the stack.
  while (record && record->release) {
    // Another handle or record still holds this one, and with it the rest of the chain, so the
    // walk ends.
    if (--record->refCount > 0) return;
    // Read before the release, which frees the record.
    ErrorRecord* cause = record->cause;
    record->cause = nullptr;
    record->release(record);
    record = cause;
  }
}

ErrorCode& ErrorCode::operator=(const ErrorCode& other) {
  if (other.record_ == record_) return *this;
  ErrorRecord* former = record_;
  record_ = other.record_;
  // The new record is counted before the old one is released, because it may be part of the old
  // chain: assigning a handle its own cause would otherwise free that cause first.
  addRef(record_);
  releaseRecord(former);
  return *this;
}

ErrorCode& ErrorCode::operator=(ErrorCode&& other) noexcept {
  if (this == &other) return *this;
  ErrorRecord* former = record_;
  record_ = other.record_;
  // The source gives up its reference and then reads as no error.
  other.record_ = nullptr;
  releaseRecord(former);
  return *this;
}

void ErrorCode::makeV(ErrorCode& out, const char* where, int code, const char* format, va_list args) {
  ErrorRecord* record = newRecord(where, code, format, args);
  out = ErrorCode(record ? record : &gOutOfMemory);
}

void ErrorCode::make(ErrorCode& out, const char* where, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  makeV(out, where, code, format, args);
  va_end(args);
}

void ErrorCode::wrap(ErrorCode& out, ErrorCode& cause, const char* where, int code, const char* format, ...) {
  // The chain is taken from cause first, which leaves that handle empty. This also lets out and
  // cause be the same handle, as the assignment then has nothing to release.
  ErrorRecord* chain = cause.record_;
  cause.record_ = nullptr;
  va_list args;
  va_start(args, format);
  ErrorRecord* record = newRecord(where, code, format, args);
  va_end(args);
  if (record) {
    record->cause = chain;
    out = ErrorCode(record);
  } else {
    // Without memory for the new record the original errors are passed on as they are; the static
    // record serves only when there were none.
    out = ErrorCode(chain ? chain : &gOutOfMemory);
  }
}

void ErrorCode::pushV(ErrorCode& handle, const char* where, int code, const char* format, va_list args) {
  ErrorRecord* record = newRecord(where, code, format, args);
  if (!record) {
    // An error already held stays as it is, since it tells more than the static record.
    if (!handle.record_) handle.record_ = &gOutOfMemory;
    return;
  }
  // The handle's reference moves to the new record, so no count changes.
  record->cause = handle.record_;
  handle.record_ = record;
}

void ErrorCode::push(ErrorCode& handle, const char* where, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  pushV(handle, where, code, format, args);
  va_end(args);
}

int ErrorCode::codeAt(const ErrorCode& handle, int n) {
  const ErrorRecord* record = handle.record_;
  for (int i = 0; record && i < n; ++i) record = record->cause;
  // 0 is the newest record. A negative n or one past the end gives 0, the same as no error.
  return record && n >= 0 ? record->code : 0;
}

// Puts private copies of the source's records in front of what the destination holds. Source A, B
// and destination C give A, B, C, and the source keeps its own records.
void ErrorCode::deepCopy(ErrorCode& destination, const ErrorCode& source) {
  ErrorRecord* first = nullptr;
  ErrorRecord* last = nullptr;
  for (const ErrorRecord* record = source.record_; record; record = record->cause) {
    auto* copy = static_cast<ErrorRecord*>(vmalloc(sizeof(ErrorRecord)));
    // Short of memory, the newest records copied so far are kept and the older ones are left out.
    if (!copy) break;
    copy->where = record->where;
    std::memcpy(copy->message, record->message, sizeof copy->message);
    copy->message[sizeof copy->message - 1] = '\0';
    copy->code = record->code;
    copy->cause = nullptr;
    copy->release = &releaseWithVfree;
    copy->refCount = 1;
    if (last)
      last->cause = copy;
    else
      first = copy;
    last = copy;
  }
  if (!first) return;
  last->cause = destination.record_;
  destination.record_ = first;
}

int ErrorCode::toBuffer(const ErrorCode& handle, char* buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  buffer[0] = '\0';
  if (!handle.record_) {
    std::snprintf(buffer, static_cast<size_t>(capacity), "%s", "No error");
    return static_cast<int>(std::strlen(buffer));
  }
  int length = 0;
  char piece[600];
  for (const ErrorRecord* record = handle.record_; record; record = record->cause) {
    // Two records read like "[initServer] -1: text | [load] 2: text"; the parts for a missing
    // place or message are left out.
    int n =
        std::snprintf(piece, sizeof piece, "%s%s%s%s%d%s%s", record == handle.record_ ? "" : " | ",
                      record->where ? "[" : "", record->where ? record->where : "", record->where ? "] " : "",
                      record->code, record->message[0] ? ": " : "", record->message);
    // Only whole pieces are written. With capacity 10 and 4 characters written, a piece of 6 is
    // dropped, since the zero would not fit.
    if (n < 0 || n >= static_cast<int>(sizeof piece) || length + n >= capacity) break;
    std::memcpy(buffer + length, piece, static_cast<size_t>(n) + 1);
    length += n;
  }
  return length;
}

}  // namespace ZUtils
