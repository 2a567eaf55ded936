#pragma once

// The exception thrown when a container cannot allocate and in other fatal
// situations of the renderer. The message holds at most 1023 characters.

namespace ZUtils {

class ExceptionMsg {
 public:
  explicit ExceptionMsg(const char* format, ...) __attribute__((format(printf, 2, 3)));
  ExceptionMsg(const ExceptionMsg& other);
  ExceptionMsg& operator=(const ExceptionMsg& other);
  virtual ~ExceptionMsg();
  virtual const char* getMessage() const { return message_; }

 private:
  char message_[1024];
};

}  // namespace ZUtils
