/*
 * Sets up mesh channels, gives them zeroed or copied buffers, releases those buffers and sums a
 * channel's header and contents. The copying and text initialisers build on init, and the
 * ownership flag alone tells freeData whether the buffer is the channel's to release. Initialising
 * overwrites the data pointer without freeing it, so a channel that owns a buffer needs freeData
 * first.
 */
#include "import/meshfile/mesh_channel.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "zeth/valloc.h"

namespace ZUtils {

void MeshChannel::init(uint32_t size, uint32_t count, uint16_t channelId, uint16_t dependent,
                       uint32_t channelFlags, bool allocate) {
  elementSize = size;
  elementCount = count;
  id = channelId;
  dependentId = dependent;
  // A caller's ownership bit is dropped and set again only once a buffer exists, so a throw leaves
  // nothing to free.
  flags = channelFlags & ~kChannelOwnsData;
  data = nullptr;
  if (allocate) {
    size_t bytes = static_cast<size_t>(byteSize());
    // Zero bytes still request one, so null means only failure.
    data = vmalloc(bytes ? bytes : 1);
    if (!data) throw std::bad_alloc();
    memset(data, 0, bytes);
    flags |= kChannelOwnsData;
  }
}

void MeshChannel::initCopy(uint32_t size, uint32_t count, uint16_t channelId, uint16_t dependent,
                           uint32_t channelFlags, const void* source) {
  init(size, count, channelId, dependent, channelFlags, false);
  const size_t bytes = static_cast<size_t>(byteSize());
  data = vmalloc(bytes ? bytes : 1);
  if (!data) throw std::bad_alloc();
  flags |= kChannelOwnsData;
  if (bytes && source) memcpy(data, source, bytes);
}

void MeshChannel::initFromString(uint16_t channelId, const char* text) {
  if (!text) return;
  size_t length = strlen(text);
  // The terminator counts: "ab" becomes one element of 3 bytes.
  init(static_cast<uint32_t>(length + 1), 1, channelId, 0, kChannelBytes, true);
  memcpy(data, text, length + 1);
}

void MeshChannel::freeData() {
  if (ownsData()) vfree(data);
  data = nullptr;
  flags &= ~kChannelOwnsData;
}

uint32_t channelChecksum(const MeshChannel& channel, uint32_t writtenFlags) {
  if (!channel.data) return 0;
  uint32_t sum =
      uint32_t{channel.id} + channel.dependentId + writtenFlags + channel.elementSize + channel.elementCount;
  uint64_t n = channel.byteSize();
  const auto* bytes = static_cast<const uint8_t*>(channel.data);
  uint64_t words = n / 4;
  for (uint64_t i = 0; i < words; ++i) {
    uint32_t word;
    // memcpy reads the word without requiring 4-byte alignment.
    memcpy(&word, bytes + 4 * i, 4);
    sum += word;
  }
  // For 10 bytes, bytes 8 and 9 are added singly.
  for (uint64_t i = words * 4; i < n; ++i) sum += bytes[i];
  return sum;
}

uint32_t MeshChannel::checksum() const {
  return channelChecksum(*this, flags & ~kChannelOwnsData);
}

}  // namespace ZUtils
