/*
 * Keeps the last error of each thread and translates error numbers in two directions: from a Win32
 * code to its system text, and from a host errno to a Win32 code. FormatSystemMessageW looks a
 * code up through systemMessage, widens the text and reports its own failures through
 * SetLastError. win32FromErrno only computes a value, so a caller that wants it as the last error
 * has to pass it to SetLastError.
 */
#include "win/error.h"

#include <cerrno>

#include "win/text.h"

namespace win {

namespace {

// One value per thread, so a failure in one thread cannot overwrite the code another is about to
// read. A new thread starts with ERROR_SUCCESS.
thread_local DWORD lastError = ERROR_SUCCESS;

// Pairs a code with its text, which ends in CR LF; callers that build a single line have to strip
// that themselves.
struct MessageEntry {
  DWORD code;
  const char* text;
};

// The texts the system gives for the numbers the simulated Windows produces.
constexpr MessageEntry kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, "Incorrect function.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command.\r\n"},
    {ERROR_INVALID_DRIVE, "The system cannot find the drive specified.\r\n"},
    {ERROR_CURRENT_DIRECTORY, "The directory cannot be removed.\r\n"},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive.\r\n"},
    {ERROR_NO_MORE_FILES, "There are no more files.\r\n"},
    {ERROR_WRITE_PROTECT, "The media is write protected.\r\n"},
    {ERROR_NOT_READY, "The device is not ready.\r\n"},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device.\r\n"},
    {ERROR_READ_FAULT, "The system cannot read from the specified device.\r\n"},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process.\r\n"},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {ERROR_HANDLE_EOF, "Reached the end of the file.\r\n"},
    {ERROR_HANDLE_DISK_FULL, "The disk is full.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_BAD_NETPATH, "The network path was not found.\r\n"},
    {ERROR_FILE_EXISTS, "The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_BROKEN_PIPE, "The pipe has been ended.\r\n"},
    {ERROR_BUFFER_OVERFLOW, "The file name is too long.\r\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found.\r\n"},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found.\r\n"},
    {ERROR_NEGATIVE_SEEK,
     "An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty.\r\n"},
    {ERROR_BAD_PATHNAME, "The specified path is invalid.\r\n"},
    {ERROR_BUSY, "The requested resource is in use.\r\n"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\r\n"},
    {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application.\r\n"},
    {ERROR_ENVVAR_NOT_FOUND, "The system could not find the environment option that was entered.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long.\r\n"},
    {ERROR_MORE_DATA, "More data is available.\r\n"},
    {ERROR_WAIT_TIMEOUT, "The wait operation timed out.\r\n"},
    {ERROR_NO_MORE_ITEMS, "No more data is available.\r\n"},
    {ERROR_DIRECTORY, "The directory name is invalid.\r\n"},
    {ERROR_MR_MID_NOT_FOUND,
     "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {ERROR_ELEVATION_REQUIRED, "The requested operation requires elevation.\r\n"},
    {ERROR_OPERATION_ABORTED,
     "The I/O operation has been aborted because of either a thread exit or an "
     "application request.\r\n"},
    {ERROR_NOACCESS, "Invalid access to memory location.\r\n"},
    {ERROR_INVALID_FLAGS, "Invalid flags.\r\n"},
    {ERROR_BADKEY, "The configuration registry key is invalid.\r\n"},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened.\r\n"},
    {ERROR_CANTREAD, "The configuration registry key could not be read.\r\n"},
    {ERROR_CANTWRITE, "The configuration registry key could not be written.\r\n"},
    {ERROR_REGISTRY_CORRUPT, "The configuration registry database is corrupt.\r\n"},
    {ERROR_KEY_DELETED,
     "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {ERROR_KEY_HAS_CHILDREN,
     "Cannot create a symbolic link in a registry key that already has subkeys or values.\r\n"},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started.\r\n"},
    {ERROR_PRIVILEGE_NOT_HELD, "A required privilege is not held by the client.\r\n"},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired.\r\n"},
};

}  // namespace

DWORD GetLastError() {
  return lastError;
}

// The value stays until the next call in the same thread, so code that needs it should read it
// before making other calls that may set it.
void SetLastError(DWORD code) {
  lastError = code;
}

// Searches the table from the start and gives null for a code that is not in it. The text is a
// string literal: it lives as long as the program and must not be freed. Markers such as "%1" are
// part of the text and are not filled in here.
const char* systemMessage(DWORD code) {
  for (const MessageEntry& entry : kMessages)
    if (entry.code == code) return entry.text;
  return nullptr;
}

// Returns the length without the terminator, or 0 with the last error set. The buffer is written
// only on success, and success leaves the last error as it was.
DWORD FormatSystemMessageW(DWORD code, DWORD languageId, WCHAR* buffer, DWORD size) {
  // Language ids 0 and 1033 are accepted; with another one even a known code fails, with the same
  // error as an unknown code.
  if (languageId != 0 && languageId != 1033) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  const char* text = systemMessage(code);
  if (!text) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  std::u16string wide = utf8ToUtf16(text);
  // The size counts WCHARs and must include the terminator. "Access is denied.\r\n" has 19
  // characters, so a size of 19 fails, while 20 succeeds and returns 19.
  if (!buffer || wide.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  wide.copy(buffer, wide.size());
  // copy adds no terminator; the check above has kept one place free for it.
  buffer[wide.size()] = 0;
  return static_cast<DWORD>(wide.size());
}

// Gives a Win32 code for any errno value and leaves the last error alone. Several errno values
// share one code, so the result cannot be turned back into the errno.
DWORD win32FromErrno(int e) {
  switch (e) {
    case 0:
      return ERROR_SUCCESS;
    // The host reports ENOENT both for a missing file and for a missing folder on the way to it.
    // Both become ERROR_FILE_NOT_FOUND, so a caller that needs ERROR_PATH_NOT_FOUND for a missing
    // folder must tell the cases apart itself.
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    // Opening a folder as if it were a file is refused with access denied on Windows, too.
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    // Gives ERROR_ALREADY_EXISTS, not ERROR_FILE_EXISTS; a call that must report the latter has to
    // choose it itself.
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    // A used-up quota stops a write just as a full disk does.
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    // EMFILE is the limit of the process and ENFILE that of the whole system; Windows callers see
    // one code for both.
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    // ETXTBSY means that the file is a program being run, which counts as in use by another
    // process.
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    // Comes from a chain of too many links, or from an open with O_NOFOLLOW that meets a link.
    case ELOOP:
      return ERROR_CANTOPEN;
    // A value without a case, such as EIO, still becomes an error, so an unexpected failure cannot
    // pass for success.
    default:
      return ERROR_ACCESS_DENIED;
  }
}

}  // namespace win
