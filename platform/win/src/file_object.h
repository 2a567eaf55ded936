// The kernel object behind a file handle (private to the layer).
#pragma once

#include "win/handle.h"
#include "win/types.h"

namespace win {

class FileObject : public HandleObject {
 public:
  FileObject(int fd, DWORD access) : fd(fd), access(access) {}
  ~FileObject() override;
  // Writes all bytes; false with the last error set on failure.
  virtual bool writeBytes(const void* data, DWORD count, DWORD* written);
  // Fills the buffer up to the end of the file; false with the last error set on failure.
  virtual bool readBytes(void* buffer, DWORD count, DWORD* read);

  int fd;
  DWORD access;
  DWORD writeFault = 0;  // an injected error every write fails with
};

}  // namespace win
