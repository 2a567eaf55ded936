/*
 * Writes the backup container, opens it for reading and computes the checksum kept with each
 * entry. A writer calls create, then addFile for each file, then finish. A failed entry sets
 * error, which blocks further entries, and moves the stream back to the entry's start, so that
 * finish can still end the container after the last good one. The reader only opens the file and
 * checks the header; its user walks the entries through the public stream.
 */
#include "engine/backup_file.h"

#include <cstring>
#include <string>

#include "system/zutils/heap.h"
#include "system/zutils/paths.h"

namespace {

uint32_t loadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

constexpr int64_t kChunk = 32768;
const char* const kAddWhere = "BackupFile::addFile";

}  // namespace

void BackupChecksum::update(const void* data, int64_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Completes a word begun by the previous call, so words fall at the same offsets however the
  // content is cut. Pieces of 3 and 5 bytes give the same as one of 8: three bytes wait, one
  // completes them, and four form the second word.
  while (size > 0 && pendingCount_ > 0 && pendingCount_ < 4) {
    pending_[pendingCount_++] = *bytes++;
    --size;
    if (pendingCount_ == 4) {
      value_ ^= loadLe32(pending_);
      pendingCount_ = 0;
    }
  }
  for (; size >= 4; bytes += 4, size -= 4) value_ ^= loadLe32(bytes);
  for (; size > 0; --size) pending_[pendingCount_++] = *bytes++;
}

uint32_t BackupChecksum::value() const {
  uint32_t v = value_;
  // Each leftover byte goes into the lowest byte of the sum and is not shifted to its place in a
  // word. The content 41 42 43 (hex) starts from its size 3 and gives 42, then 00, then 43.
  for (int i = 0; i < pendingCount_; ++i) v ^= pending_[i];
  return v;
}

uint32_t computeBufferChecksum(const void* data, int64_t size) {
  BackupChecksum sum(size);
  sum.update(data, size);
  return sum.value();
}

uint32_t computeFileChecksum(const char* path) {
  PFileStream file;
  if (!path || file.Open(path, PFileStream::kRead, PFileStream::kShareRead, PFileStream::kOpenExisting)) return 0;
  BackupChecksum sum(file.GetSize());
  auto* block = static_cast<uint8_t*>(ZUtils::heapAlloc(kChunk));
  if (!block) return 0;
  for (;;) {
    int64_t got = 0;
    if (file.Read(block, kChunk, got) || got <= 0) break;
    sum.update(block, got);
  }
  ZUtils::heapFree(block);
  file.Close();
  return sum.value();
}

bool isBackupFile(const char* path) {
  if (!path) return false;
  FILE* file = ZUtils::fopenUtf8(path, "rb");
  if (!file) return false;
  char line[512] = {};
  // The header's zero byte follows its line break, where fgets stops, so only the 38 characters
  // before it are compared.
  bool match = std::fgets(line, sizeof line, file) && std::strncmp(line, kBackupHeader, 38) == 0;
  std::fclose(file);
  return match;
}

int BackupFile::create(const char* path) {
  if (mode != 0) return -1;
  // Set before the open, so after a failure addFile answers with the previous error, until finish
  // resets both fields.
  mode = 2;
  if (stream.Open(path, PFileStream::kWrite, 0, PFileStream::kCreateAlways)) {
    error = 1;
    return -1;
  }
  int64_t written = 0;
  if (stream.Write(kBackupHeader, kBackupHeaderSize, written) || written != kBackupHeaderSize) {
    error = 1;
    return -1;
  }
  return 0;
}

ZUtils::ErrorCode BackupFile::addFile(const char* path, int maxLength, uint32_t checksum, bool checksumGiven,
                                      int64_t* checksumOffset) {
  using ZUtils::ErrorCode;
  if (mode != 2) return ErrorCode::failure(kAddWhere, -1, "Not in write mode");
  if (error) return ErrorCode::failure(kAddWhere, -1, "There is a previous error");
  if (!path) return ErrorCode::failure(kAddWhere, -1, "Error writing file name");
  // Success without an entry, and checksumOffset is left untouched: a caller that must keep such a
  // file has to save it in another way.
  if (isBackupFile(path)) return {};
  const int64_t start = stream.Tell();
  ErrorCode result;
  auto fail = [&](ErrorCode e) {
    error = 1;
    stream.Seek(start);
    return e;
  };
  size_t length = std::strlen(path);
  if (maxLength >= 0 && length > static_cast<size_t>(maxLength)) length = static_cast<size_t>(maxLength);
  if (length > 1559) length = 1559;
  std::string name(path, length);
  int64_t count = 0;
  if (stream.WritePascalStr(name.c_str(), static_cast<uint16_t>(length + 1), count))
    return fail(ErrorCode::failure(kAddWhere, -1, "Error writing file name"));
  // A file that cannot be measured is not there: its open below fails.
  int64_t size = stream.FileSize(name.c_str());
  uint8_t sizeBytes[8];
  // Lowest byte first, as restoreBackupFiles reads it back: 300 becomes 2C 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) sizeBytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(size) >> (8 * i));
  int64_t written = 0;
  if (stream.Write(sizeBytes, 8, written) || written != 8)
    return fail(ErrorCode::failure(kAddWhere, -1, "Error writing file size"));
  if (!checksumGiven) checksum = computeFileChecksum(name.c_str());
  // Taken between the size and the checksum, because setChecksum writes its four bytes at exactly
  // this offset.
  if (checksumOffset) *checksumOffset = stream.Tell();
  uint8_t sumBytes[4] = {static_cast<uint8_t>(checksum), static_cast<uint8_t>(checksum >> 8),
                         static_cast<uint8_t>(checksum >> 16), static_cast<uint8_t>(checksum >> 24)};
  if (stream.Write(sumBytes, 4, written) || written != 4)
    return fail(ErrorCode::failure(kAddWhere, -1, "Error writing check sum"));
  if (size != 0) {
    PFileStream file;
    if (file.Open(name.c_str(), PFileStream::kRead, PFileStream::kShareRead, PFileStream::kOpenExisting))
      return fail(ErrorCode::failure(kAddWhere, -1, "Error opening file"));
    int64_t read = 0, put = 0;
    ErrorCode copy = copyStream(stream, file, size, &read, &put, 32768);
    file.Close();
    if (copy) return fail(ErrorCode::wrapped(copy, kAddWhere, -1, "Error copying stream"));
    // The size is already in the entry, so a file that became shorter since it was measured would
    // make a reader take the next entry's bytes for data.
    if (read != size || put != size)
      return fail(ErrorCode::failure(kAddWhere, -1, "Copy stream mismatch: wanted %i bytes, read %i, written %i",
                                     static_cast<int>(size), static_cast<int>(read), static_cast<int>(put)));
  }
  return {};
}

bool BackupFile::setChecksum(int64_t offset, uint32_t checksum) {
  if (mode != 2 || error || offset < kBackupHeaderSize) return false;
  const int64_t end = stream.Tell();
  uint8_t sumBytes[4] = {static_cast<uint8_t>(checksum), static_cast<uint8_t>(checksum >> 8),
                         static_cast<uint8_t>(checksum >> 16), static_cast<uint8_t>(checksum >> 24)};
  int64_t written = 0;
  bool ok = !stream.Seek(offset) && !stream.Write(sumBytes, 4, written) && written == 4;
  // The next entry or the end record is written at the current position, so a failed return to the
  // end must block further entries.
  if (stream.Seek(end)) ok = false;
  if (!ok) error = 1;
  return ok;
}

void BackupFile::finish() {
  if (mode == 2) {
    // An empty name: the 16-bit length 1, which counts the NUL, and the NUL itself.
    const uint8_t end[3] = {1, 0, 0};
    int64_t written = 0;
    stream.Write(end, 3, written);
    // Bytes after the end record (a failed entry's tail) are ignored by readers, but
    // a file cut here is the same backup and smaller.
    stream.Truncate();
  }
  if (mode != 0) stream.Close();
  mode = 0;
  error = 0;
}

int BackupReader::open(const char* path) {
  if (mode != 0) return -1;
  mode = 1;
  if (!path || stream.Open(path, PFileStream::kRead, PFileStream::kShareRead, PFileStream::kOpenExisting)) {
    mode = 0;
    return -1;
  }
  char header[kBackupHeaderSize];
  // Compares all 39 bytes, including the zero byte that isBackupFile does not look at. Each
  // failure sets mode back to 0, so the reader can be opened again.
  if (stream.ReadBuffer(header, kBackupHeaderSize) || std::memcmp(header, kBackupHeader, kBackupHeaderSize) != 0) {
    stream.Close();
    mode = 0;
    return -1;
  }
  return 0;
}

void BackupReader::finish() {
  if (mode != 0) stream.Close();
  mode = 0;
  error = 0;
}
