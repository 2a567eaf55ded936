// The installer's temporary folder and uniquely named temporary files.
#pragma once

#include "system/zutils/ref_string.h"

namespace ZUtils {

// The system's temporary folder with its trailing '\', computed once per process;
// "C:\Temp\" when the system gives none or a UTF-8 form of 1040 bytes or more.
const char* getTempDirectoryCached();

// Creates a new, empty file named prefix + 7 random characters + suffix and
// returns its name (the last name tried when no attempt succeeded).
void createTempFile(RefString& out, const char* prefix, const char* suffix);

// The user's temporary folder without trailing separators; 0, or 1 on failure.
int getTempPath(char* buffer, int size);

}  // namespace ZUtils
