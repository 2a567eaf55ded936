// File operations of the simulated Windows, shaped and numbered as the Win32 calls
// the installer makes. Paths are UTF-16 Windows paths mapped under the root; the
// results and the last error are those Windows gives.
#pragma once

#include <cstdint>

#include "win/sync.h"  // CloseHandle closes file handles too
#include "win/types.h"

namespace win {

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 1;
constexpr DWORD FILE_SHARE_WRITE = 2;
constexpr DWORD FILE_SHARE_DELETE = 4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
// A link that ends the path is not followed. The layer cannot open a link itself, so
// such a path fails with ERROR_ACCESS_DENIED: a file opened with this flag is never
// reached through a link.
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 2;
// The move (a null target: the deletion) waits for the next reboot: it is kept in the
// root's pending list, in order, and carried out by carryOutPendingMoves.
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 4;

// "<source>\t<target or empty>\t<flags>" per pending move, Windows paths.
inline constexpr const char* kPendingMovesFile = "pendingmoves.txt";

// The user's temporary folder of the simulated world.
inline constexpr const char* kTempFolder = "C:\\Users\\User\\AppData\\Local\\Temp";

HANDLE CreateFileW(const WCHAR* path, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void* overlapped);
BOOL WriteFile(HANDLE file, const void* data, DWORD count, DWORD* written, void* overlapped);
BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* newPosition, DWORD method);
BOOL GetFileSizeEx(HANDLE file, int64_t* size);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);

DWORD GetFileAttributesW(const WCHAR* path);
BOOL SetFileAttributesW(const WCHAR* path, DWORD attributes);
BOOL CreateDirectoryW(const WCHAR* path, void* security);
BOOL RemoveDirectoryW(const WCHAR* path);
BOOL DeleteFileW(const WCHAR* path);
// Fails with ERROR_ALREADY_EXISTS when the target exists (a change of case only is a rename).
BOOL MoveFileW(const WCHAR* from, const WCHAR* to);
BOOL MoveFileExW(const WCHAR* from, const WCHAR* to, DWORD flags);
// What a reboot does to the pending list: every move in order (a deletion removes a
// file or an empty folder), then the list is emptied. Returns the number that failed.
int carryOutPendingMoves();

BOOL CopyFileW(const WCHAR* from, const WCHAR* to, BOOL failIfExists);

// Free bytes from the host's volume, or the drive's override in the free-space file.
BOOL GetDiskFreeSpaceExW(const WCHAR* directory, uint64_t* freeToCaller, uint64_t* totalBytes,
                         uint64_t* totalFree);

DWORD GetTempPathW(DWORD size, WCHAR* buffer);
// "<path>\<up to 3 prefix characters><hex number>.TMP"; with number 0 a free number is
// chosen and the file is created.
unsigned GetTempFileNameW(const WCHAR* path, const WCHAR* prefix, unsigned unique, WCHAR* out);
DWORD GetFullPathNameW(const WCHAR* path, DWORD size, WCHAR* buffer, WCHAR** filePart);

}  // namespace win
