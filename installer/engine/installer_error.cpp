/*
 * Puts each exception's message into the fixed buffer of GenericError; vsnprintf and snprintf cut
 * it at 4095 characters plus the terminator, and a null message or format gives an empty text.
 */
#include "engine/installer_error.h"

#include <cstdio>
#include <cstring>

GenericError::GenericError(const char* message) {
  std::snprintf(message_, sizeof message_, "%s", message ? message : "");
}

void GenericError::format(const char* format, va_list args) {
  std::vsnprintf(message_, sizeof message_, format ? format : "", args);
}

InstallerError::InstallerError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  GenericError::format(format, args);
  va_end(args);
}

NonFatalError::NonFatalError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  GenericError::format(format, args);
  va_end(args);
}
