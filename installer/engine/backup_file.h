// The backup file: the earlier content of files an installation overwrites or an
// earlier product's uninstallation removes, so that they can be put back. A 39-byte
// header, then entries {16-bit name length with its NUL, name, 64-bit size, 32-bit
// checksum, data}, then an end record (an empty name). The checksum is what the file
// must hold for a restore to overwrite it.
#pragma once

#include <cstdint>

#include "system/zutils/error_code.h"
#include "system/zutils/stream.h"

constexpr const char kBackupHeader[] = "Zubra Software installer backup file.\n";
constexpr int kBackupHeaderSize = 39;  // the 38 characters and a zero byte

// The size's low 32 bits, XORed with every little-endian 32-bit word of the content
// and then with every remaining byte. Fed in pieces of any size.
class BackupChecksum {
 public:
  explicit BackupChecksum(int64_t size) : value_(static_cast<uint32_t>(size)) {}
  void update(const void* data, int64_t size);
  uint32_t value() const;

 private:
  uint32_t value_;
  uint8_t pending_[4] = {};
  int pendingCount_ = 0;
};

uint32_t computeBufferChecksum(const void* data, int64_t size);
// 0 for a file that cannot be opened; the value so far when a read fails.
uint32_t computeFileChecksum(const char* path);
// The file opens and its first line starts with the header's 38 characters.
bool isBackupFile(const char* path);

class BackupFile {
 public:
  BackupFile() = default;
  ~BackupFile() { finish(); }
  BackupFile(const BackupFile&) = delete;
  BackupFile& operator=(const BackupFile&) = delete;

  int create(const char* path);
  // checksumOffset, when given, receives where the entry's checksum lies, so that a
  // caller who only knows it later can set it (setChecksum).
  ZUtils::ErrorCode addFile(const char* path, int maxLength, uint32_t checksum, bool checksumGiven,
                            int64_t* checksumOffset = nullptr);
  bool setChecksum(int64_t offset, uint32_t checksum);
  void finish();

  PFileStream stream;
  int32_t mode = 0;  // 0 closed, 1 reading, 2 writing
  int32_t error = 0;
};

class BackupReader {
 public:
  BackupReader() = default;
  ~BackupReader() { finish(); }
  BackupReader(const BackupReader&) = delete;
  BackupReader& operator=(const BackupReader&) = delete;

  int open(const char* path);
  void finish();

  PFileStream stream;
  int32_t mode = 0;
  int32_t error = 0;
};
