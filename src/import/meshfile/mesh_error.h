#pragma once
// The mesh-file code reports through the foundation's error chains; these helpers make
// a chain as a value and read its newest record.
#include <string>

#include "foundation/error_code.h"

namespace ZUtils {

// A record without cause; `where` must outlive the chain (a literal).
ErrorCode meshError(const char* where, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A new record in front of `cause`.
ErrorCode wrapError(ErrorCode cause, const char* where, int code, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Puts a new record in front of `error`, in place.
void pushError(ErrorCode& error, const char* where, int code, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// "No error", or the records joined with " | ".
std::string errorText(const ErrorCode& error);
// The newest record's message and where-text; "" without one.
const char* errorMessage(const ErrorCode& error);
const char* errorWhere(const ErrorCode& error);

}  // namespace ZUtils
