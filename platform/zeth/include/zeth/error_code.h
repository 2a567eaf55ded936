#pragma once

// The result of every operation that can fail, shared by the renderer core, the
// program and its plug-in libraries: null is success, otherwise a chain of
// records, newest first, each naming the operation that failed. Outer operations
// put their own record in front of the inner chain. Nothing here throws;
// reference counts are plain, not atomic.

#include <cstdarg>
#include <cstdint>

#include "zeth/export.h"

namespace ZUtils {

class RefString;

struct ErrorRecord {
  const char* where;  // "Class::operation", not copied; may be null
  char message[512];  // at most 510 characters
  int32_t code;
  ErrorRecord* cause;
  // Frees this record; null for the static record that stands for a record that
  // could not be allocated, which is never counted or freed.
  void (*release)(void* record);
  int32_t refCount;
};

class ErrorCode {
 public:
  ErrorCode() = default;
  ErrorCode(const ErrorCode& other) : record_(other.record_) { addRef(record_); }
  ErrorCode(ErrorCode&& other) noexcept : record_(other.record_) { other.record_ = nullptr; }
  ZETH_API ErrorCode& operator=(const ErrorCode& other);
  ZETH_API ErrorCode& operator=(ErrorCode&& other) noexcept;
  ~ErrorCode() { reset(); }

  ZETH_API static void make(ErrorCode& out, const char* where, int code, const char* format = nullptr, ...)
      __attribute__((format(printf, 4, 5)));
  ZETH_API static void makeV(ErrorCode& out, const char* where, int code, const char* format, va_list args);
  // Moves cause's chain (cause becomes null) behind a new record.
  ZETH_API static void wrap(ErrorCode& out, ErrorCode& cause, const char* where, int code,
                            const char* format = nullptr, ...) __attribute__((format(printf, 5, 6)));
  // Puts a new record in front of handle's chain in place.
  ZETH_API static void push(ErrorCode& handle, const char* where, int code, const char* format = nullptr, ...)
      __attribute__((format(printf, 4, 5)));
  ZETH_API static void pushV(ErrorCode& handle, const char* where, int code, const char* format,
                             va_list args);
  // The code of the n-th record, the newest being 0; 0 when the chain is shorter.
  ZETH_API static int codeAt(const ErrorCode& handle, int n);
  // Copies every record of source in front of destination's chain.
  ZETH_API static void deepCopy(ErrorCode& destination, const ErrorCode& source);
  ZETH_API static void releaseRecord(ErrorRecord* record);
  // The chain's text ("No error" for success), records joined by " | ", each as
  // "[where] code: message", into a fixed buffer: a record that does not fit is
  // left out with all after it; always terminated. Answers the length written.
  ZETH_API static int toBuffer(const ErrorCode& handle, char* buffer, int capacity);
  // The same text as a shared string; built by the foundation library.
  static RefString getText(const ErrorCode& handle);

  void reset() {
    ErrorRecord* former = record_;
    record_ = nullptr;
    releaseRecord(former);
  }
  bool failed() const { return record_ != nullptr; }
  bool ok() const { return record_ == nullptr; }
  explicit operator bool() const { return failed(); }
  int code() const { return codeAt(*this, 0); }
  // The newest record's message, "" for success.
  const char* message() const { return record_ ? record_->message : ""; }
  RefString text() const;
  const ErrorRecord* record() const { return record_; }
  // The record used when a record cannot be allocated and the result would
  // otherwise read as success.
  ZETH_API static const ErrorRecord* outOfMemoryRecord();

 private:
  explicit ErrorCode(ErrorRecord* record) : record_(record) {}
  static void addRef(ErrorRecord* record) {
    if (record && record->release) ++record->refCount;
  }
  static ErrorRecord* newRecord(const char* where, int code, const char* format, va_list args);

  ErrorRecord* record_ = nullptr;
};

}  // namespace ZUtils
