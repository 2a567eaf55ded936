/*
 * Decodes the fixed-size records of a payload into structs, reading each field at its own offset
 * so that neither the host's byte order nor struct padding matters. The parsers accept whatever
 * values they find; controlValuesMatch is a separate step for the caller, who must also supply a
 * buffer of the full record size.
 */
#include "engine/payload_format.h"

#include "engine/installation_record.h"

using payload::loadLe32;
using payload::loadLe64;

PayloadHeader PayloadHeader::parse(const uint8_t bytes[payload::kHeaderSize]) {
  PayloadHeader h;
  for (int i = 0; i < 3; ++i) h.control[i] = loadLe32(bytes + 4 * i);
  h.archiveUnpackedSize = loadLe64(bytes + 12);
  h.archiveStoredSize = loadLe64(bytes + 20);
  h.archiveEntryCount = loadLe32(bytes + 28);
  h.layoutFlags = loadLe32(bytes + 32);
  h.descriptionUnpackedSize = loadLe32(bytes + 36);
  // Made signed: stored bytes FF FF FF FF give -1, not 4294967295.
  h.descriptionStoredSize = static_cast<int32_t>(loadLe32(bytes + 40));
  h.descriptionEntryCount = loadLe32(bytes + 44);
  h.installationsOffset = loadLe64(bytes + 48);
  // 56 + 16 = 72, the end of the header.
  std::memcpy(h.reserved, bytes + 56, sizeof h.reserved);
  return h;
}

bool PayloadHeader::controlValuesMatch() const {
  for (int i = 0; i < 3; ++i)
    if (control[i] != payload::kControlValues[i]) return false;
  return true;
}

EntryHeader EntryHeader::parse(const uint8_t bytes[payload::kEntryHeaderSize]) {
  EntryHeader h;
  h.tag = loadLe32(bytes);
  h.unpackedSize = loadLe64(bytes + 4);
  h.storedSize = loadLe64(bytes + 12);
  h.flags = loadLe32(bytes + 20);
  std::memcpy(h.md5, bytes + 24, sizeof h.md5);
  // Copies 300 bytes into a field of 301; the last byte keeps the zero of its initializer.
  std::memcpy(h.name, bytes + 40, payload::kNameSize);
  std::memcpy(h.alias, bytes + 340, payload::kAliasSize);
  return h;
}

InstallationsHeader InstallationsHeader::parse(const uint8_t bytes[payload::kInstallationsHeaderSize]) {
  InstallationsHeader h;
  h.count = static_cast<int32_t>(loadLe32(bytes));
  h.blobSize = loadLe64(bytes + 4);
  std::memcpy(h.unread, bytes + 12, sizeof h.unread);
  return h;
}

InstallationHeader parseInstallationHeader(const uint8_t bytes[payload::kInstallationHeaderSize]) {
  InstallationHeader h;
  std::memcpy(h.reserved, bytes, sizeof h.reserved);
  std::memcpy(h.alias, bytes + 300, sizeof h.alias);
  // The last field: 560 + 8 = 568.
  h.size = loadLe64(bytes + 560);
  return h;
}
