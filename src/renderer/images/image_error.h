#pragma once
// Result codes of the image-file library; its results are error chains.
#include "foundation/error_code.h"

namespace ZUtils {

enum ImgErrorCode : int {
  kImgNoError = 0,
  kImgCannotOpen = 1,
  kImgReadError = 2,
  kImgFormatError = 3,
  kImgNoMemory = 4,
  kImgNotSupported = 5,
  kImgInternalError = 6,
  kImgWriteError = 7,
};

const char* imgErrorCodeText(int code);
// One-record chain; the message is formatted printf-style. location is kept,
// not copied: pass a literal.
ErrorCode makeBitmapError(const char* location, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Null for code 0, else a record with no location and the code's own text.
ErrorCode makeImgError(int code);
// The text of the first record's code ("no error" for success).
const char* imgErrorText(const ErrorCode& error);

}  // namespace ZUtils
