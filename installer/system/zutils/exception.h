// ZUtils::ExceptionMsg: the library's exception, a printf-style message of at most
// 1024 characters (terminator included), raised when a container cannot allocate.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace ZUtils {

class ExceptionMsg {
 public:
  explicit ExceptionMsg(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message_, sizeof message_, format, args);
    va_end(args);
  }
  virtual ~ExceptionMsg() = default;
  virtual const char* message() const { return message_; }

 private:
  char message_[1024];
};

}  // namespace ZUtils
