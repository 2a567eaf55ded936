#pragma once
// A process-wide lock of the image library, made on first use and never
// destroyed, so that it stays usable while the process exits.
#include "foundation/critical_section.h"

namespace ZUtils {

class ImageLibraryLock {
 public:
  ImageLibraryLock() { CriticalSection::init(&section_); }
  ImageLibraryLock(const ImageLibraryLock&) = delete;
  ImageLibraryLock& operator=(const ImageLibraryLock&) = delete;
  win::CRITICAL_SECTION* section() { return &section_; }

 private:
  win::CRITICAL_SECTION section_;
};

}  // namespace ZUtils
