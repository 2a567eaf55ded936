/*
 * Formats the message into the object's own fixed array, so throwing and copying it need no
 * separate allocation for the text.
 */
#include "foundation/exception_msg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace ZUtils {

ExceptionMsg::ExceptionMsg(const char* format, ...) {
  message_[0] = '\0';
  if (!format) return;
  va_list args;
  va_start(args, format);
  if (std::vsnprintf(message_, sizeof message_, format, args) < 0) message_[0] = '\0';
  va_end(args);
}

ExceptionMsg::ExceptionMsg(const ExceptionMsg& other) {
  std::memcpy(message_, other.message_, sizeof message_);
}

ExceptionMsg& ExceptionMsg::operator=(const ExceptionMsg& other) {
  // Unlike memcpy, memmove allows source and destination to be the same object.
  std::memmove(message_, other.message_, sizeof message_);
  return *this;
}

ExceptionMsg::~ExceptionMsg() = default;

}  // namespace ZUtils
