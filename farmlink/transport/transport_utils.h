#pragma once

// Small helpers of the transport and of the session layer's asset cache: the
// computer name, path and text helpers and file times.

#include <cstdint>
#include <cstdio>

#include "foundation/error_code.h"
#include "foundation/ref_string.h"

namespace farmlink {

// The bare system message of an error, for one-line texts to a peer: the text of
// its errno value, else its own message (never empty).
const char* systemMessage(const ZUtils::ErrorCode& error);

// This computer's name in lower case. length gives the buffer's size and receives
// the bytes written (without the terminator). 0, or -1 with length 0 when the
// name cannot be read or does not fit.
int readComputerName(char* buffer, uint32_t& length);

// True for a null or empty path, and for one whose second character is not ':'
// and that does not begin with the same separator twice.
bool isRelativePath(const char* path);

int refStringLength(const ZUtils::RefString& text);

// Replaces every occurrence of a non-empty pattern, scanning from the left
// without overlaps.
void replaceSubstring(ZUtils::RefString& text, const char* pattern, const char* replacement);

// Bounds of expandEnvironmentReferences: a value that refers to itself would
// expand for ever (or double at every step).
inline constexpr int kMaxExpansions = 64;
inline constexpr int kMaxExpandedLength = 1 << 20;

// Replaces every "${NAME}" by the environment variable NAME (empty when unset),
// innermost first, until none is left, kMaxExpansions were made or the text
// would grow beyond kMaxExpandedLength. Returns the expansions made.
int expandEnvironmentReferences(ZUtils::RefString& text);

// The length of an open C file, or -1 for null or a file without a descriptor.
int64_t fileLength(std::FILE* file);

struct FileStatus {
  int64_t size = 0;
  int64_t modificationTime = 0;  // seconds since 1970
  int64_t accessTime = 0;
  int64_t changeTime = 0;
};

// 0, or the C runtime's error number (22 when none is set).
int statFile(const char* path, FileStatus& out);
// The size, or 0 for a null or empty path and on any error.
int64_t fileSize(const char* path);
// Makes every missing folder of the path's folder part (all but the part after
// the last separator, '/' or '\\'): 0, or the error number of the first folder
// that could not be made.
int createFoldersOfPath(const char* path);

// Sets only the last-write time of a file or folder; false when it cannot be opened
// or set.
bool setFileModificationTime(const char* path, int64_t secondsSince1970);

}  // namespace farmlink
