// A file the engine writes, fed block by block as a ByteSink. It is created (or
// truncated) without following a link at its path, so a link planted there makes
// the creation fail instead of writing wherever the link points.
#pragma once

#include <cstdint>

#include "engine/byte_sink.h"
#include "win/types.h"

class FileSink : public ByteSink {
 public:
  FileSink() = default;
  ~FileSink() override { close(); }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // False, with the system's error number kept, when the file cannot be created.
  bool create(const char* path);
  ZUtils::ErrorCode write(const void* data, int64_t size) override;
  // False when a write or the close failed.
  bool close();
  win::DWORD error() const { return error_; }

 private:
  win::HANDLE handle_ = nullptr;
  win::DWORD error_ = 0;
  bool failed_ = false;
};
