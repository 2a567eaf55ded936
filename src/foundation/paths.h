#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/error_code.h"
#include "foundation/ref_string.h"

// Path operations on UTF-8 text. `/` is the separator; `\` is accepted as one,
// for paths kept in files made on Windows. A normalised path has single
// separators, a kept leading double separator, resolved dot components and no
// trailing separator; the root `/` stays as it is.
namespace ZUtils {

// A normalised copy; a null or empty path gives the empty text.
RefString normalizePath(const char* path);
// Resolves `.` and `..` in place in a path that already uses `/` only.
void collapseDotComponents(RefString& path);
// 1 when the two paths name the same place textually (ASCII case ignored).
int pathsEqual(const char* a, const char* b);
// The normalised path before its last separator; null without one.
RefString getDirectoryPart(const char* path);
// The normalised path after its last separator, or all of it.
RefString getFileNamePart(const char* path);
// The file name's text after its last dot; null without one.
RefString getFileExtension(const char* path);
RefString joinPaths(const char* folder, const char* path);
bool isAbsolutePath(const char* path);
bool fileExists(const char* path);
// Turns every `/` and `\` into separator (0 means `/`) and collapses runs after
// the first character; returns the number of characters changed or removed.
int convertSlashes(char* text, char separator);

void deleteFileImpl(ErrorCode& error, const char* path, bool tolerateMissing);
void deleteFile(ErrorCode& error, const char* path);
void moveFile(ErrorCode& error, const char* from, const char* to);

// The main executable of a process (0: this one), as UTF-8.
bool getModulePath(char* buffer, std::size_t size, int32_t processId);
// The executable's folder with its trailing separator.
bool getExecutableDir(char* buffer, std::size_t size);
// The executable's folder without a trailing separator; "." when it cannot be read.
RefString getExecutableFolder();
std::FILE* fopenUtf8(const char* path, const char* mode);
int getTotalPhysicalMemoryMB();
// Bytes in MiB, rounded up to a multiple of 16.
int physicalMemoryMB(uint64_t bytes);

}  // namespace ZUtils
