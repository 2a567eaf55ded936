/*
 * Forwards printf-style arguments to the ErrorCode chain functions and reads the newest record
 * back, with an empty string standing in for a missing record or where-text.
 */
#include "import/meshfile/mesh_error.h"

#include <cstdarg>

namespace ZUtils {

ErrorCode meshError(const char* where, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ErrorCode error;
  ErrorCode::makeV(error, where, code, format, args);
  va_end(args);
  return error;
}

ErrorCode wrapError(ErrorCode cause, const char* where, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The push works on the by-value parameter, so the caller's own chain keeps its front record.
  ErrorCode::pushV(cause, where, code, format, args);
  va_end(args);
  return cause;
}

void pushError(ErrorCode& error, const char* where, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ErrorCode::pushV(error, where, code, format, args);
  va_end(args);
}

std::string errorText(const ErrorCode& error) {
  return ErrorCode::getText(error).text();
}

const char* errorMessage(const ErrorCode& error) {
  // The text stays the record's: use it while a chain still holds that record.
  return error.record() ? error.record()->message : "";
}

const char* errorWhere(const ErrorCode& error) {
  return error.record() && error.record()->where ? error.record()->where : "";
}

}  // namespace ZUtils
