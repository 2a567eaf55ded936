/*
 * Writes a file block by block, charges the bytes to the write budget and keeps the first failure
 * in mind until the next create. create must succeed before write, and close gives the final
 * verdict on the whole file.
 */
#include "engine/file_sink.h"

#include "system/zutils/error_text.h"
#include "system/zutils/wide_text.h"
#include "system/zutils/write_budget.h"
#include "win/error.h"
#include "win/files.h"

bool FileSink::create(const char* path) {
  close();
  failed_ = false;
  ZUtils::Utf8ToWideText wide(path);
  if (ZUtils::writeBudgetSet()) {
    // The truncation below frees what the file held.
    win::HANDLE old = win::CreateFileW(wide.wide(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                       win::OPEN_EXISTING, win::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    int64_t size = 0;
    if (old != win::INVALID_HANDLE_VALUE) {
      // A file that does not exist yet returns nothing to the budget.
      if (win::GetFileSizeEx(old, &size)) ZUtils::returnWriteBudget(size);
      win::CloseHandle(old);
    }
  }
  win::HANDLE h = win::CreateFileW(wide.wide(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS,
                                   win::FILE_ATTRIBUTE_NORMAL | win::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) {
    error_ = win::GetLastError();
    return false;
  }
  handle_ = h;
  error_ = 0;
  return true;
}

ZUtils::ErrorCode FileSink::write(const void* data, int64_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // WriteFile takes a 32-bit count, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    win::DWORD chunk = size > (1 << 30) ? (1u << 30) : static_cast<win::DWORD>(size);
    win::DWORD written = 0;
    // Asked before WriteFile, so a chunk over the budget does not reach the disk.
    const bool fits = ZUtils::takeWriteBudget(chunk);
    if (!handle_ || !fits || !win::WriteFile(handle_, bytes, chunk, &written, nullptr) || written != chunk) {
      failed_ = true;
      // An exhausted budget is reported as a full disk, which makes runInstallation stop and undo
      // the run.
      error_ = !handle_ ? win::ERROR_INVALID_HANDLE : !fits ? win::ERROR_DISK_FULL : win::GetLastError();
      if (error_ == 0) error_ = win::ERROR_DISK_FULL;  // a short write: the disk took no more
      ZUtils::RefString text = ZUtils::getSystemErrorText(error_);
      return ZUtils::ErrorCode::failure("FileSink::write", static_cast<int32_t>(error_),
                                        "Failed writing file: %s", text.text());
    }
    bytes += chunk;
    size -= chunk;
  }
  return {};
}

bool FileSink::close() {
  // Closing again repeats the earlier verdict.
  if (!handle_) return !failed_;
  if (!win::CloseHandle(handle_)) failed_ = true;
  handle_ = nullptr;
  return !failed_;
}
