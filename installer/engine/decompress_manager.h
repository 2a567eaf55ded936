// DecompressManager: the reader of the payload appended to the installer. It reads
// the payload header, loads the sections it is asked for, indexes their entries and
// extracts files by alias. The description section is held in memory. The archive
// section never is: a plain one is inflated entry by entry from the payload file,
// a solid one is unpacked once into a spill file of the temporary folder (removed
// by close, the destructor and every failure) and extractions copy from there.
#pragma once

#include <cstdint>

#include "engine/alias_data.h"
#include "engine/byte_sink.h"
#include "engine/installation_record.h"
#include "engine/payload_format.h"
#include "engine/payload_section.h"
#include "system/zutils/error_code.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/table.h"

class PFileStream;

// An extracted file in a heap block.
using FileData = AliasData;

class DecompressManager {
 public:
  // What init loads.
  static constexpr uint32_t LoadArchive = 1;
  static constexpr uint32_t LoadDescription = 2;
  static constexpr uint32_t LoadInstallations = 4;
  // State flags.
  static constexpr uint32_t kHeaderRead = 1;
  static constexpr uint32_t kDescriptionLoaded = 2;
  static constexpr uint32_t kArchiveLoaded = 4;
  static constexpr uint32_t kInstallationsLoaded = 8;

  DecompressManager() = default;
  ~DecompressManager();
  DecompressManager(const DecompressManager&) = delete;
  DecompressManager& operator=(const DecompressManager&) = delete;

  // Opens the payload and loads what the bits of what ask for; each part at most
  // once. A null or empty path, or a negative offset, keeps the earlier file.
  ZUtils::ErrorCode init(const char* path, int64_t offset, uint32_t what);
  void close();

  bool hasFile(const char* alias) const;
  // Into a new heap block owned by the caller (any block data held is freed).
  ZUtils::ErrorCode decompressFile(const char* alias, int64_t& size, char*& data, EntryRecord* record);
  ZUtils::ErrorCode decompressFile(PayloadSection& section, int32_t index, int64_t& size, char*& data,
                                   EntryRecord* record);
  // decompressFile into a data/size pair; copies the entry's digest when asked.
  ZUtils::ErrorCode extractFile(const char* alias, FileData& out, uint8_t* digest);
  // Streams the file into a sink in blocks, never holding it whole; copies the
  // entry's digest when asked.
  ZUtils::ErrorCode extractTo(const char* alias, ByteSink& sink, uint8_t* digest);
  ZUtils::ErrorCode extractTo(PayloadSection& section, int32_t index, ByteSink& sink, EntryRecord* record);
  ZUtils::ErrorCode getFileInfo(const char* alias, EntryRecord& out) const;
  // The table index of an alias in a section, following duplicates; -1 when absent
  // or when a chain of duplicates comes back to an alias it passed.
  int32_t findHeader(const PayloadSection& section, const char* alias) const;

  bool hasInstallation(const char* alias) const;
  // data points into the installations blob (not a copy).
  ZUtils::ErrorCode extractInstallationFile(const char* alias, int64_t& size, const uint8_t*& data,
                                            InstallationRecord& record) const;

  const PayloadHeader& header() const { return header_; }
  uint32_t state() const { return state_; }
  int64_t offset() const { return offset_; }
  const char* fileName() const { return fileName_.text(); }
  // The file offset at which the embedded installation of a record begins.
  int64_t nestedOffset(const InstallationRecord& record) const;

  // Stripes of a solid archive are inflated on up to this many threads (0: the
  // pool's default; 1: on the calling thread).
  void setThreadCount(int count) { threadCount_ = count; }

  // The loading steps init takes.
  ZUtils::ErrorCode decompressBlob(PFileStream& stream, int64_t offset, int64_t size, int32_t count,
                                   PayloadSection& section);
  ZUtils::ErrorCode extractInstallations(PFileStream& stream, int64_t position, InstallationsHeader& out,
                                         ZE::Table<InstallationRecord>& installations);

  PayloadSection description;
  PayloadSection archive;
  ZE::Table<InstallationRecord> installations{100};
  InstallationsHeader installationsHeader;

 private:
  // The section that holds an alias (description first), or null.
  PayloadSection* sectionOf(const char* alias, int32_t& index);
  int32_t findInstallation(const char* alias) const;

  ZUtils::RefString fileName_;
  int64_t offset_ = -1;
  PayloadHeader header_;
  uint32_t state_ = 0;
  uint8_t* installationsBlob_ = nullptr;
  int64_t installationsBlobSize_ = 0;
  int threadCount_ = 0;
};
