#pragma once

// The result of every stream, file, XML, image and live-link operation: null is
// success, otherwise a chain of records, newest first, each naming the operation
// that failed. Outer operations put their own record in front of the inner
// chain. Nothing here throws; reference counts are plain, not atomic.

#include <cstdarg>
#include <cstdint>

#include "foundation/ref_string.h"

namespace ZUtils {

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
  ErrorCode& operator=(const ErrorCode& other);
  ErrorCode& operator=(ErrorCode&& other) noexcept;
  ~ErrorCode() { reset(); }

  static void make(ErrorCode& out, const char* where, int code, const char* format = nullptr, ...)
      __attribute__((format(printf, 4, 5)));
  static void makeV(ErrorCode& out, const char* where, int code, const char* format, va_list args);
  // Moves cause's chain (cause becomes null) behind a new record.
  static void wrap(ErrorCode& out, ErrorCode& cause, const char* where, int code,
                   const char* format = nullptr, ...) __attribute__((format(printf, 5, 6)));
  // Puts a new record in front of handle's chain in place.
  static void push(ErrorCode& handle, const char* where, int code, const char* format = nullptr, ...)
      __attribute__((format(printf, 4, 5)));
  static void pushV(ErrorCode& handle, const char* where, int code, const char* format, va_list args);
  // The code of the n-th record, the newest being 0; 0 when the chain is shorter.
  static int codeAt(const ErrorCode& handle, int n);
  static RefString getText(const ErrorCode& handle);
  // Copies every record of source in front of destination's chain.
  static void deepCopy(ErrorCode& destination, const ErrorCode& source);
  static void releaseRecord(ErrorRecord* record);

  void reset();
  bool failed() const { return record_ != nullptr; }
  bool ok() const { return record_ == nullptr; }
  explicit operator bool() const { return failed(); }
  int code() const { return codeAt(*this, 0); }
  RefString text() const { return getText(*this); }
  const ErrorRecord* record() const { return record_; }
  // The record used when a record cannot be allocated and the result would
  // otherwise read as success.
  static const ErrorRecord* outOfMemoryRecord();

 private:
  explicit ErrorCode(ErrorRecord* record) : record_(record) {}
  static void addRef(ErrorRecord* record) {
    if (record && record->release) ++record->refCount;
  }
  static ErrorRecord* newRecord(const char* where, int code, const char* format, va_list args);

  ErrorRecord* record_ = nullptr;
};

// "(%lu) " and the system's message for the error number with its line break;
// null for 0.
RefString systemErrorText(unsigned long errorNumber);

}  // namespace ZUtils
