// The installer's file-system helpers: directory chains created and removed,
// recursive deletion by pattern, whole-file reads, free disk space, byte sizes, and
// thin UTF-8 wrappers around the run-time's file functions.
#pragma once

#include <cstdint>
#include <cstdio>

#include "system/zutils/error_code.h"
#include "system/zutils/ref_string.h"

class PStream;

// Creates every missing directory whose path ends at a separator at position 3 or
// later (so "C:\" itself never); 0, or -1 for a null path or a failed creation.
int createDirectoryPath(const char* path, int* created);
int createDirectoryPath(const char* path);

// Levels, from the directory upwards, that hold nothing but the chain; the topmost
// of them into the buffer.
int findEmptyDirectoryChain(const char* directory, char* topmost, int size);
// Removes an empty directory and every parent that then holds nothing else; the
// number of levels removed, 0 when nothing was.
int shellDeleteFile(const char* directory);
// Deletes the files matching the pattern in the tree (links are not followed); the
// number of matching files, or -1.
int collectFilesRecursive(const char* directory, const char* pattern, bool removeEmptyDirectories);

ZUtils::RefString nearestExistingPath(const char* path);
// The common directory of two paths, or a null string when they share none.
ZUtils::RefString commonPathPrefix(const char* a, const char* b);
ZUtils::RefString formatByteSize(int64_t size);

namespace InstallerFileUtils {
ZUtils::ErrorCode getDiskFreeSpace(const char* path, uint64_t& freeBytes);
// The whole file into a new buffer of size + 1 bytes, zero-terminated; the buffer
// the pointer held before is freed on success.
ZUtils::ErrorCode readFileBuf(const char* path, int64_t& size, char*& buffer);
ZUtils::ErrorCode readStream(PStream& stream, int64_t size, void* buffer);
}  // namespace InstallerFileUtils

const char* getInstallerExePath();
void setInstallerExePath(const char* path);
const char* getBuildId();

FILE* openFile(const char* path, const char* mode);
int removeFile(const char* path);
int unlinkFile(const char* path);
int renameFile(const char* from, const char* to);
int removeDirectory(const char* path);
// The C run-time's pipe to a command (_wpopen of the UTF-16 command and mode); null
// with errno set on failure. closePipe waits for the command and gives its status.
FILE* openPipe(const char* command, const char* mode);
int closePipe(FILE* pipe);

namespace ZUtils {
// The running program's full path (UTF-8, at most size - 1 characters), and the same
// cut after its last '\' or '/', which stays (only the first character remains when
// there is none). False when the system gives no path.
bool getExecutablePath(char* buffer, int size);
bool getExecutableDir(char* buffer, int size);
}  // namespace ZUtils
