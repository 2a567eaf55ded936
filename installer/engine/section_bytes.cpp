/*
 * Serves reads and writes of byte ranges held in a memory block, a stretch of a file or a
 * temporary spill file. Each request is checked against the section's size before any byte is
 * copied or the file is touched. Readers made from a memory block or file range work on their own,
 * while those of a spill file lead back to the one object, whose lock guards the shared file
 * position and read window.
 */
#include "engine/section_bytes.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "system/zutils/heap.h"
#include "system/zutils/wide_text.h"
#include "win/error.h"
#include "win/files.h"

using ZUtils::ErrorCode;

namespace {

ErrorCode outsideRange(const char* where, int64_t offset, int64_t n, int64_t size) {
  return ErrorCode::failure(where, -4, "Read of %lld bytes at %lld passes the end (size: %lld)",
                            static_cast<long long>(n), static_cast<long long>(offset),
                            static_cast<long long>(size));
}

constexpr int64_t kSpillWindow = 256 * 1024;

// Compares n with size - offset, because offset + n could overflow. With size 100, offset 90 takes
// n up to 10, and offset 100 passes only with n = 0.
bool inside(int64_t offset, int64_t n, int64_t size) {
  return offset >= 0 && n >= 0 && offset <= size && n <= size - offset;
}

// Reads through a stream that belongs to someone else (the spill file's own).
class SpillReader : public SectionBytes {
 public:
  explicit SpillReader(SectionBytes& spill) : spill_(spill) {}
  int64_t size() const override { return spill_.size(); }
  ErrorCode readAt(int64_t offset, void* buffer, int64_t n) override {
    return spill_.readAt(offset, buffer, n);
  }
  // The new reader refers to the spill itself, so it may outlive this reader but not the spill.
  SectionBytes* newReader() override { return new SpillReader(spill_); }

 private:
  SectionBytes& spill_;
};

}  // namespace

MemorySection::~MemorySection() {
  if (owned_) ZUtils::heapFree(data_);
}

ErrorCode MemorySection::readAt(int64_t offset, void* buffer, int64_t n) {
  if (!inside(offset, n, size_)) return outsideRange("MemorySection::readAt", offset, n, size_);
  if (n > 0) std::memcpy(buffer, data_ + offset, static_cast<size_t>(n));
  return {};
}

SectionBytes* MemorySection::newReader() {
  // The view does not own the block, so the owning section must outlive it.
  return new MemorySection(data_, size_, false);
}

ErrorCode MemorySection::writeAt(int64_t offset, const void* data, int64_t n) {
  if (!inside(offset, n, size_)) return outsideRange("MemorySection::writeAt", offset, n, size_);
  if (n > 0) std::memcpy(data_ + offset, data, static_cast<size_t>(n));
  return {};
}

ErrorCode FileRegion::readAt(int64_t offset, void* buffer, int64_t n) {
  if (!inside(offset, n, size_)) return outsideRange("FileRegion::readAt", offset, n, size_);
  if (!file_.IsOpen()) {
    if (ErrorCode e =
            file_.Open(path_.text(), PFileStream::kRead, PFileStream::kShareRead, PFileStream::kOpenExisting))
      return e;
  }
  if (ErrorCode e = file_.Seek(start_ + offset)) return e;
  return file_.ReadBuffer(buffer, n);
}

SectionBytes* FileRegion::newReader() {
  // A separate object opens its own handle, so its seeks cannot move this reader's position.
  return new FileRegion(path_.text(), start_, size_);
}

SpillFile::~SpillFile() {
  file_.Close();
  // The path is set only when create could not remove the name early.
  if (!path_.empty()) {
    ZUtils::Utf8ToWideText wide(path_.text());
    win::DeleteFileW(wide.wide());
  }
}

ErrorCode SpillFile::create(const char* folder, int64_t size, SpillFile*& out) {
  out = nullptr;
  auto* spill = new SpillFile();
  if (!spill) return ErrorCode::failure("SpillFile::create", -5, "out of memory");
  std::random_device entropy;
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  ErrorCode e;
  for (int attempt = 0; attempt < 64; ++attempt) {
    char name[16];
    for (int k = 0; k < 10; ++k) name[k] = kAlphabet[entropy() % 36];
    name[10] = 0;
    ZUtils::RefString path = ZUtils::RefString::concatThree(folder ? folder : "", "zeinstall", name);
    path = ZUtils::RefString::concat(path, ".tmp");
    e = spill->file_.Create(path.text(), 0x10);  // create new: never an existing file
    if (!e) {
      // Unlinked while open: the handle keeps it, and a killed run leaves nothing.
      ZUtils::Utf8ToWideText wide(path.text());
      if (!win::DeleteFileW(wide.wide())) spill->path_ = path;
      spill->size_ = size;
      out = spill;
      return {};
    }
    // Only a name collision is worth another random name; any other error ends the search and is
    // returned.
    if (e.code() != static_cast<int32_t>(win::ERROR_FILE_EXISTS)) break;
  }
  delete spill;
  return e;
}

ErrorCode SpillFile::readAt(int64_t offset, void* buffer, int64_t n) {
  if (!inside(offset, n, size_)) return outsideRange("SpillFile::readAt", offset, n, size_);
  std::lock_guard<std::mutex> guard(lock_);
  const int64_t start = offset / kSpillWindow * kSpillWindow;
  // Large requests and those crossing a window boundary bypass the window. A read of 200 bytes at
  // 262000 has start 0 and ends at 262200, past 262144, so it goes straight to the file.
  if (n > kSpillWindow / 4 || offset + n > start + kSpillWindow) {
    if (ErrorCode e = file_.Seek(offset)) return e;
    return file_.ReadBuffer(buffer, n);
  }
  if (windowStart_ != start) {
    // Marked empty until the refill succeeds, or a failed read would leave changed bytes under the
    // old start.
    windowStart_ = -1;
    // The last window is cut at the end: size 300000 with start 262144 gives 37856 bytes.
    window_.resize(static_cast<size_t>(std::min(kSpillWindow, size_ - start)));
    if (ErrorCode e = file_.Seek(start)) return e;
    if (ErrorCode e = file_.ReadBuffer(window_.data(), static_cast<int64_t>(window_.size()))) return e;
    windowStart_ = start;
  }
  if (n > 0) std::memcpy(buffer, window_.data() + (offset - start), static_cast<size_t>(n));
  return {};
}

SectionBytes* SpillFile::newReader() {
  return new SpillReader(*this);
}

ErrorCode SpillFile::writeAt(int64_t offset, const void* data, int64_t n) {
  if (!inside(offset, n, size_)) return outsideRange("SpillFile::writeAt", offset, n, size_);
  std::lock_guard<std::mutex> guard(lock_);
  // An overlapping write drops the window beforehand, so even a failed or partial write leaves no
  // stale bytes to serve.
  if (windowStart_ >= 0 && offset < windowStart_ + kSpillWindow && offset + n > windowStart_) windowStart_ = -1;
  if (ErrorCode e = file_.Seek(offset)) return e;
  int64_t written = 0;
  if (ErrorCode e = file_.Write(data, n, written)) return e;
  if (written != n)
    return ErrorCode::failure("SpillFile::writeAt", -1, "%lld of %lld bytes written",
                              static_cast<long long>(written), static_cast<long long>(n));
  return {};
}
