/*
 * Opens a file by UTF-8 path as an inheritable Win32 handle; the slot is written only after a
 * successful open, so a failure leaves its earlier value in place.
 */
#include "system/files/file_pipe.h"

#include "system/zutils/wide_text.h"
#include "win/error.h"
#include "win/files.h"
#include "win/security.h"

ZUtils::ErrorCode FilePipe::init(win::HANDLE& slot, const char* path, bool forReading) {
  win::SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof security;
  // Without this mark a child process could not inherit the handle, even when started with
  // inheritance on.
  security.bInheritHandle = 1;
  ZUtils::Utf8ToWideText widePath(path);
  // Reading needs an existing file and shares it with readers only, while writing empties an
  // existing file.
  win::HANDLE handle =
      forReading ? win::CreateFileW(widePath.wide(), win::GENERIC_READ, win::FILE_SHARE_READ, &security,
                                    win::OPEN_EXISTING, win::FILE_ATTRIBUTE_READONLY, nullptr)
                 : win::CreateFileW(widePath.wide(), win::GENERIC_WRITE,
                                    win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, &security,
                                    win::CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure with this value, not with null.
  if (handle == win::INVALID_HANDLE_VALUE) {
    return ZUtils::ErrorCode::failure("FilePipe::init", static_cast<int32_t>(win::GetLastError()),
                                      "Failed to open file pipe");
  }
  slot = handle;
  return {};
}
