// The records of the payload appended to the installer: its header, the entry
// headers of the description and archive sections, the installations block. All
// integers are little-endian on disk; the structs hold them decoded.
#pragma once

#include <cstdint>
#include <cstring>

namespace payload {

constexpr uint32_t kControlValues[3] = {0x321F72ABu, 0x489EB1ADu, 0x6BDAF312u};
constexpr int64_t kHeaderSize = 72;
constexpr int64_t kEntryHeaderSize = 616;
constexpr uint32_t kEntryTag = 0x63280020u;
constexpr uint32_t kEndTag = 0x63280013u;
constexpr uint32_t kDuplicateFlag = 2;
constexpr uint32_t kDescriptionPresent = 1;  // layout-flags bit 0
constexpr int64_t kInstallationsHeaderSize = 44;
constexpr int64_t kInstallationHeaderSize = 568;
constexpr int kNameSize = 300;
constexpr int kAliasSize = 276;

inline uint32_t loadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline int64_t loadLe64(const uint8_t* p) {
  return static_cast<int64_t>(loadLe32(p) | static_cast<uint64_t>(loadLe32(p + 4)) << 32);
}

}  // namespace payload

struct PayloadHeader {
  uint32_t control[3] = {};
  int64_t archiveUnpackedSize = 0;  // not read
  int64_t archiveStoredSize = 0;
  uint32_t archiveEntryCount = 0;  // a capacity hint
  uint32_t layoutFlags = 0;
  uint32_t descriptionUnpackedSize = 0;  // not read
  int32_t descriptionStoredSize = 0;
  uint32_t descriptionEntryCount = 0;
  int64_t installationsOffset = 0;  // from the payload's start; 0 or less: none
  uint8_t reserved[16] = {};

  static PayloadHeader parse(const uint8_t bytes[payload::kHeaderSize]);
  bool controlValuesMatch() const;
};

// The texts keep one byte more than the file holds, always NUL, so that a name or
// alias that fills its whole field is still a C string.
struct EntryHeader {
  uint32_t tag = 0;
  int64_t unpackedSize = 0;
  int64_t storedSize = 0;
  uint32_t flags = 0;
  uint8_t md5[16] = {};
  char name[payload::kNameSize + 1] = {};  // for a duplicate: the alias that holds the content
  char alias[payload::kAliasSize + 1] = {};

  static EntryHeader parse(const uint8_t bytes[payload::kEntryHeaderSize]);
  bool isDuplicate() const { return (flags & payload::kDuplicateFlag) != 0; }
};

// Where an entry's header starts within its section; its data follows 616 bytes on.
struct EntryRecord {
  int64_t offset = 0;
  EntryHeader header;
};

struct InstallationsHeader {
  int32_t count = 0;
  int64_t blobSize = 0;
  uint8_t unread[32] = {};

  static InstallationsHeader parse(const uint8_t bytes[payload::kInstallationsHeaderSize]);
};

struct InstallationHeader;
// Decodes the 568-byte header of an embedded installation.
InstallationHeader parseInstallationHeader(const uint8_t bytes[payload::kInstallationHeaderSize]);
