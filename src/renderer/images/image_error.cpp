/*
 * Turns numeric codes into fixed texts and builds one-record error chains; makeImgError and
 * imgErrorText both take their wording from imgErrorCodeText, so a code without a case there reads
 * as "unknown error".
 */
#include "renderer/images/image_error.h"

#include <cstdarg>

namespace ZUtils {

const char* imgErrorCodeText(int code) {
  switch (code) {
    case 0:
      return "no error";
    case 1:
      return "cannot open file";
    case 2:
      return "error reading file";
    case 3:
      return "error in file format";
    case 4:
      return "cannot allocate memory";
    case 5:
      return "format is not supported";
    case 6:
      return "internal error";
    case 7:
      return "error writing file";
    default:
      return "unknown error";
  }
}

ErrorCode makeBitmapError(const char* location, int code, const char* format, ...) {
  ErrorCode result;
  va_list args;
  va_start(args, format);
  ErrorCode::makeV(result, location, code, format, args);
  va_end(args);
  return result;
}

ErrorCode makeImgError(int code) {
  ErrorCode result;
  // The text is passed through "%s" so that it is not itself read as a format; code 0 returns the
  // empty chain.
  if (code != 0) ErrorCode::make(result, nullptr, code, "%s", imgErrorCodeText(code));
  return result;
}

const char* imgErrorText(const ErrorCode& error) {
  return imgErrorCodeText(error.code());
}

}  // namespace ZUtils
