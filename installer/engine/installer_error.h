// The engine's exceptions. Most failures travel as ZUtils::ErrorCode values; these
// are thrown where an operation ends at once, each carrying one message.
#pragma once

#include <cstdarg>

class GenericError {
 public:
  static constexpr int kMessageSize = 4096;
  GenericError() { message_[0] = 0; }
  explicit GenericError(const char* message);
  virtual ~GenericError() = default;
  virtual const char* getMessage() const { return message_; }

 protected:
  void format(const char* format, va_list args);

 private:
  char message_[kMessageSize];
};

// Ends the engine operation that throws it.
class InstallerError : public GenericError {
 public:
  explicit InstallerError(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Thrown inside a Windows operation for a failure only that operation reports.
class NonFatalError : public GenericError {
 public:
  explicit NonFatalError(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
