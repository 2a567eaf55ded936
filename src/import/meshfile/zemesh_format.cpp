/*
 * Reads and writes the parts of a mesh file: header, table offset, voxel table and channel data.
 * The functions share no state but the stream's position, so a caller goes through the parts in
 * file order, and the table offset is the one step that jumps. Sizes taken from the file are
 * checked against fixed limits and, when the stream knows its size, against the bytes left before
 * buffers of that size are allocated. Failures come back as error records, often with a record
 * naming the step placed on top of its cause.
 */
#include "import/meshfile/zemesh_format.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "zeth/valloc.h"

namespace ZUtils {

// A default box has min 1e20 above max -1e20, so the first extend takes over the other box's
// values, and extending by a default box changes nothing.
void MeshBox::extend(const MeshBox& other) {
  for (int a = 0; a < 3; ++a) {
    min[a] = std::min(min[a], other.min[a]);
    max[a] = std::max(max[a], other.max[a]);
  }
}

void MeshBox::extend(const float point[3]) {
  for (int a = 0; a < 3; ++a) {
    min[a] = std::min(min[a], point[a]);
    max[a] = std::max(max[a], point[a]);
  }
}

// Compares bits, not numbers: 0.0 and -0.0 differ, while identical NaN bits match.
bool MeshBox::operator==(const MeshBox& other) const {
  return memcmp(min, other.min, sizeof min) == 0 && memcmp(max, other.max, sizeof max) == 0;
}

// The fields are copied one by one because an entry is 36 packed bytes, while the struct may be
// padded for its 8-byte member. The numbers are taken in the machine's byte order, so this needs a
// little-endian host.
void VoxelTableEntry::decode(const uint8_t bytes[kTableEntrySize]) {
  memcpy(&position, bytes, 8);
  memcpy(box.min, bytes + 8, 12);
  memcpy(box.max, bytes + 20, 12);
  memcpy(&flags, bytes + 32, 4);
}

void VoxelTableEntry::encode(uint8_t bytes[kTableEntrySize]) const {
  memcpy(bytes, &position, 8);
  memcpy(bytes + 8, box.min, 12);
  memcpy(bytes + 20, box.max, 12);
  memcpy(bytes + 32, &flags, 4);
}

ErrorCode readHeader(PStream& stream) {
  char id[7];
  // Only 4 bytes are read at first because the legacy header ends there; reading 7 at once would
  // consume the start of its table offset.
  if (ErrorCode error = readBytes(stream, id, 4))
    return wrapError(error, "readHeader", error.code(), "Error reading header ID");
  if (memcmp(id, kLegacyZemeshId, 4) == 0) return {};
  if (ErrorCode error = readBytes(stream, id + 4, 3))
    return wrapError(error, "readHeader", error.code(), "Error reading new header ID");
  if (memcmp(id, kZemeshId, 7) != 0) return meshError("readHeader", -1, "ID doesn't match");
  uint32_t version = 0;
  if (ErrorCode error = readValue(stream, &version))
    return wrapError(error, "readHeader", error.code(), "Error reading header version");
  // Lower versions pass. On success the stream stands at byte 4 after a legacy header and at byte
  // 11 after the other form.
  if (version > kZemeshVersion) return meshError("readHeader", -1, "Unknown header version (%u)", version);
  return {};
}

ErrorCode writeHeader(PStream& stream) {
  ErrorCode error = writeBytes(stream, kZemeshId, sizeof kZemeshId);
  // The version is written only if the id went out, so the error pushed below sits on the first
  // failure.
  if (!error) error = writeValue(stream, kZemeshVersion);
  if (error) pushError(error, "writeHeader", error.code(), "Error writing zemesh header");
  return error;
}

ErrorCode readTableOffsetAndSeekTo(PStream& stream, uint64_t* offsetOut) {
  uint64_t offset = 0;
  if (ErrorCode error = readValue(stream, &offset))
    return wrapError(error, "readTableOffsetAndSeekTo", error.code(), "Error reading table offset");
  if (offset == 0) return meshError("readTableOffsetAndSeekTo", -1, "Unexpected 0 table offset");
  if (ErrorCode error = seekTo(stream, offset)) {
    pushError(error, "readTableOffsetAndSeekTo", error.code(), "Error seeking to table offset %llu",
              static_cast<unsigned long long>(offset));
    return error;
  }
  if (offsetOut) *offsetOut = offset;
  return {};
}

ErrorCode readTableEntries(PStream& stream, uint32_t n, VoxelTable& entries) {
  uint64_t bytes = uint64_t{n} * kTableEntrySize;
  // 59652323 entries take 2147483628 bytes, just under 2 GiB; one more would pass it. The product
  // above is 64-bit, so it cannot wrap before this check.
  if (n > kMaxVoxelsPerFrame)
    return meshError("readTableEntries", -1, "%u voxels exceed the limit of %u in one frame", n,
                     kMaxVoxelsPerFrame);
  // A negative size means that the stream cannot tell its length; the read itself must then find
  // the end.
  if (stream.GetSize() >= 0 && bytes > bytesLeft(stream))
    return meshError("PStream::ReadBuffer", -1, "Expected %llu bytes, got %llu",
                     static_cast<unsigned long long>(bytes),
                     static_cast<unsigned long long>(bytesLeft(stream)));
  CheckedVector<uint8_t> raw;
  if (ErrorCode error = readGrowing(stream, raw, bytes)) return error;
  // Resized only after the whole table was read, so a failed read leaves the caller's entries as
  // they were.
  entries.resize(n);
  for (uint32_t i = 0; i < n; ++i) entries[i].decode(raw.data() + uint64_t{i} * kTableEntrySize);
  return {};
}

ErrorCode writeTableEntries(PStream& stream, const VoxelTable& entries) {
  CheckedVector<uint8_t> raw(entries.size() * kTableEntrySize);
  for (size_t i = 0; i < entries.size(); ++i) entries[i].encode(raw.data() + i * kTableEntrySize);
  return writeBytes(stream, raw.data(), raw.size());
}

// One byte holds four 2-bit codes of 258 bytes each, which is 1032; the extra 1 leaves a margin. A
// 100-byte block can thus give at most 104232 bytes.
uint64_t maxInflatedSize(uint64_t compressed) {
  // Deflate codes at most 258 bytes per two bits.
  return (compressed + 1) * 1032;
}

namespace {

// A buffer supplied by the caller is left alone; only one that the channel owns is freed.
void dropOwnedBuffer(MeshChannel& channel) {
  if (channel.ownsData()) channel.freeData();
}

ErrorCode tooLarge(const MeshChannel& channel, const char* what, uint64_t bytes, uint64_t limit) {
  ErrorCode cause = meshError("readChannelData", -1, "%s of %llu bytes exceeds %llu", what,
                              static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(limit));
  return wrapError(cause, "readChannelData", -1, "Error loading mesh channel %u", channel.id);
}

}  // namespace

// The element counts in the channel header fix the expected size n, and every check of it comes
// before the allocation. A raw block is n bytes; a compressed one is a 4-byte length followed by a
// zlib stream that must inflate to exactly n. A buffer already set in channel.data is used as it
// is, so it must hold n bytes.
ErrorCode readChannelData(PStream& stream, MeshChannel& channel, bool skip, uint32_t* compressedLength) {
  uint64_t n = channel.byteSize();
  if (n >= kMaxChannelBytes) return tooLarge(channel, "Channel", n, kMaxChannelBytes - 1);
  bool knownSize = stream.GetSize() >= 0;
  bool compressed = channel.flags & kChannelCompressed;
  if (!compressed && knownSize && n > bytesLeft(stream))
    return tooLarge(channel, "Channel", n, bytesLeft(stream));

  uint32_t length = 0;
  if (compressed) {
    if (ErrorCode error = readValue(stream, &length))
      return wrapError(error, "readChannelData", error.code(),
                       "Error reading compressed length for mesh channel %u", channel.id);
    // Stored before the skip, so a caller that only skips still learns the length.
    if (compressedLength) *compressedLength = length;
    if (knownSize && length > bytesLeft(stream))
      return tooLarge(channel, "Compressed block", length, bytesLeft(stream));
    // Refuses a small block that claims a huge channel before memory for the claim is taken.
    if (n > maxInflatedSize(length)) return tooLarge(channel, "Channel", n, maxInflatedSize(length));
  }
  // The length prefix is already consumed, so the skip covers the packed bytes alone, or n raw
  // ones.
  if (skip) return stream.SeekOff(static_cast<int64_t>(compressed ? length : n));

  if (!channel.data) {
    // An empty channel asks for 1 byte, so it too gets a buffer. The flag set below marks the
    // buffer as the channel's own, which lets the later error paths free it.
    channel.data = vmalloc(n ? n : 1);
    if (!channel.data)
      return meshError("readChannelData", -1, "Cannot allocate %llu bytes for mesh channel %u",
                       static_cast<unsigned long long>(n), channel.id);
    channel.flags |= kChannelOwnsData;
  }
  if (!compressed) {
    if (ErrorCode error = readBytes(stream, channel.data, n)) {
      dropOwnedBuffer(channel);
      return wrapError(error, "readChannelData", error.code(), "Error loading mesh channel %u", channel.id);
    }
    return {};
  }
  std::unique_ptr<uint8_t, decltype(&vfree)> packed(static_cast<uint8_t*>(vmalloc(length ? length : 1)),
                                                    &vfree);
  if (!packed) {
    dropOwnedBuffer(channel);
    return meshError("readChannelData", -1, "Cannot allocate %u bytes for compressed mesh channel %u", length,
                     channel.id);
  }
  if (ErrorCode error = readBytes(stream, packed.get(), length)) {
    dropOwnedBuffer(channel);
    return wrapError(error, "readChannelData", error.code(), "Error loading mesh channel %u", channel.id);
  }
  // uncompress takes the buffer's capacity in this variable and leaves the number of bytes
  // produced. Too much data gives Z_BUF_ERROR, but too little still gives Z_OK, which is why the
  // size is compared separately.
  uLongf inflated = static_cast<uLongf>(n);
  int result = uncompress(static_cast<Bytef*>(channel.data), &inflated, packed.get(), length);
  if (result != Z_OK) {
    dropOwnedBuffer(channel);
    return meshError("readChannelData", result, "Error %d uncompressing mesh channel %u", result, channel.id);
  }
  if (inflated != n) {
    dropOwnedBuffer(channel);
    return meshError(
        "readChannelData", 0, "Error uncompressing mesh channel %u: %llu bytes expected, %llu uncompressed",
        channel.id, static_cast<unsigned long long>(n), static_cast<unsigned long long>(inflated));
  }
  return {};
}

}  // namespace ZUtils
