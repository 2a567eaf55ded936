// A file that stands in for one standard stream of a started program: opened
// inheritable, so that the child receives it as its input, output or error.
#pragma once

#include "system/zutils/error_code.h"
#include "win/types.h"

class FilePipe {
 public:
  // Opens the file (UTF-8 path) for reading as standard input, else for writing
  // (created anew) as standard output or error, and stores the handle in the slot.
  static ZUtils::ErrorCode init(win::HANDLE& slot, const char* path, bool forReading);
};
