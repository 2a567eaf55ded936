// ZUtils::ErrorCode: null means success; otherwise a reference-counted chain of
// error records, newest first, each wrapping the older record that caused it.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "system/zutils/dialect.h"
#include "system/zutils/ref_string.h"

namespace ZUtils {

class ErrorCode {
 public:
  struct Record {
    const char* where;  // constant text, held by reference
    char message[512];
    int32_t code;
    Record* cause;
    void (*release)(void*);
    int32_t refCount;
  };

  ErrorCode() = default;
  ErrorCode(const ErrorCode& other) : record_(nullptr) { assign(*this, other); }
  ErrorCode(ErrorCode&& other) noexcept : record_(other.record_) { other.record_ = nullptr; }
  ErrorCode& operator=(const ErrorCode& other) { return assign(*this, other); }
  ErrorCode& operator=(ErrorCode&& other) noexcept;
  ~ErrorCode() { reset(*this); }

  explicit operator bool() const { return record_ != nullptr; }  // true on failure
  bool ok() const { return record_ == nullptr; }
  const Record* first() const { return record_; }
  int code() const { return codeAt(*this, 0); }
  const char* message() const { return record_ ? record_->message : ""; }

  static void make(ErrorCode& out, const char* where, int32_t code, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  static void wrap(ErrorCode& out, ErrorCode& earlier, const char* where, int32_t code, const char* format,
                   ...) __attribute__((format(printf, 5, 6)));
  static void push(ErrorCode& chain, const char* where, int32_t code, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // Convenience forms that return the new chain.
  static ErrorCode failure(const char* where, int32_t code, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  static ErrorCode wrapped(ErrorCode earlier, const char* where, int32_t code, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  static void reset(ErrorCode& handle);
  static void releaseRecord(Record* record);
  static ErrorCode& assign(ErrorCode& target, const ErrorCode& source);
  static int32_t codeAt(const ErrorCode& chain, int n);
  // The process's dialect unless one is given: the second writes no codes, and its
  // fixed-buffer form cuts the text inside a piece instead of dropping the piece.
  static RefString getText(const ErrorCode& chain) { return getText(chain, libraryDialect()); }
  static RefString getText(const ErrorCode& chain, Dialect dialect);
  static void toBuffer(const ErrorCode& chain, char* buffer, int size) {
    toBuffer(chain, buffer, size, libraryDialect());
  }
  static void toBuffer(const ErrorCode& chain, char* buffer, int size, Dialect dialect);

 private:
  static Record* newRecord(const char* where, int32_t code, const char* format, va_list args);
  Record* record_ = nullptr;
};

}  // namespace ZUtils
