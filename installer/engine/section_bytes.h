// The bytes of a payload section as the reader reaches them: held in memory (the
// description section), a range of the payload file (a plain archive section), or a
// spill file in the temporary folder (an unpacked solid archive section). Solid
// unpacking writes into memory or a spill file through UnpackTarget.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "system/zutils/error_code.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/stream.h"

class SectionBytes {
 public:
  virtual ~SectionBytes() = default;
  virtual int64_t size() const = 0;
  // Exactly n bytes from the offset, or an error.
  virtual ZUtils::ErrorCode readAt(int64_t offset, void* buffer, int64_t n) = 0;
  // The bytes themselves when they are in memory, else null.
  virtual const uint8_t* memory() const { return nullptr; }
  // Another reader of the same bytes for another thread; null when out of memory.
  virtual SectionBytes* newReader() = 0;
  // Releases what a read holds open between calls (a file handle).
  virtual void closeReader() {}
};

class UnpackTarget {
 public:
  virtual ~UnpackTarget() = default;
  // Safe to call from several threads for disjoint ranges.
  virtual ZUtils::ErrorCode writeAt(int64_t offset, const void* data, int64_t n) = 0;
};

class MemorySection : public SectionBytes, public UnpackTarget {
 public:
  // Takes a heap block (ZUtils::heapAlloc) of size bytes, or only looks at it.
  MemorySection(uint8_t* data, int64_t size, bool owned = true) : data_(data), size_(size), owned_(owned) {}
  ~MemorySection() override;
  MemorySection(const MemorySection&) = delete;
  MemorySection& operator=(const MemorySection&) = delete;

  int64_t size() const override { return size_; }
  ZUtils::ErrorCode readAt(int64_t offset, void* buffer, int64_t n) override;
  const uint8_t* memory() const override { return data_; }
  SectionBytes* newReader() override;
  ZUtils::ErrorCode writeAt(int64_t offset, const void* data, int64_t n) override;

 private:
  uint8_t* data_;
  int64_t size_;
  bool owned_;
};

// A range of a file, opened on the first read and kept open until closeReader.
class FileRegion : public SectionBytes {
 public:
  FileRegion(const char* path, int64_t start, int64_t size) : path_(path), start_(start), size_(size) {}
  int64_t size() const override { return size_; }
  ZUtils::ErrorCode readAt(int64_t offset, void* buffer, int64_t n) override;
  SectionBytes* newReader() override;
  void closeReader() override { file_.Close(); }

 private:
  ZUtils::RefString path_;
  int64_t start_;
  int64_t size_;
  PFileStream file_;
};

// A file of the temporary folder created under a new random name that no other file
// had (exclusive creation), written and read through the one handle it keeps. Its
// name is removed at once (the handle keeps the file); where that is refused, the
// file is deleted with the object.
class SpillFile : public SectionBytes, public UnpackTarget {
 public:
  ~SpillFile() override;
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // folder ends with a separator; the new file is folder + "zeinstall" + random + ".tmp".
  static ZUtils::ErrorCode create(const char* folder, int64_t size, SpillFile*& out);

  int64_t size() const override { return size_; }
  ZUtils::ErrorCode readAt(int64_t offset, void* buffer, int64_t n) override;
  SectionBytes* newReader() override;
  ZUtils::ErrorCode writeAt(int64_t offset, const void* data, int64_t n) override;

 private:
  SpillFile() = default;
  ZUtils::RefString path_;
  int64_t size_ = 0;
  PFileStream file_;
  std::mutex lock_;  // one file position for every thread
  // The aligned stretch of the file last read for a small request: the files of a
  // solid section are read one after the other, a few KiB each.
  std::vector<uint8_t> window_;
  int64_t windowStart_ = -1;
};
