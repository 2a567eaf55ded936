#pragma once

// The frame every live-link peer speaks, on TCP, on the UDP broadcast socket and
// in a shared-memory channel: a 32-byte header, the payload and a trailer word.
// Every field is a little-endian 32-bit word; only socket addresses use network
// order.

#include <cstdint>
#include <cstring>

// Transport kinds (header word 5).
enum NetKind : uint32_t {
  NM_MESSAGE = 1002,
  NM_STREAM_BEGIN = 1004,
  NM_STREAM_END = 1005,
  NM_STREAM_NEXT = 1006,
  NM_STREAM_CHUNK = 1007,
  NM_GET_HOST_NAME = 1008,
  NM_HOST_NAME = 1009,
  NM_STREAM_FAILED = 1010,
};

namespace farmlink {

inline constexpr uint32_t kFrameMagic = 0x63270900u;
inline constexpr uint32_t kFrameTrailer = 0x63270901u;
inline constexpr uint32_t kFrameVersion = 291;
inline constexpr uint32_t kFrameHeaderBytes = 32;
// Header and trailer: a frame occupies its payload length plus this.
inline constexpr uint32_t kFrameOverheadBytes = 36;
inline constexpr uint32_t kFirstFrameCounter = 7000;

inline constexpr uint32_t kSessionHeaderBytes = 28;
inline constexpr uint32_t kStreamHeaderBytes = 24;
// The largest piece of a stream that travels in one NM_STREAM_CHUNK.
inline constexpr uint32_t kStreamChunkBytes = 1000000;
// Message data longer than this is not copied out for the session layer.
inline constexpr uint64_t kLargestMessageCopy = 1999999999;

// Stream types the session layer asks for.
inline constexpr uint32_t kAssetStreamType = 8192;
inline constexpr uint32_t kSceneStreamType = 4096;

// Session-message delivery flag (sub-header word 6).
enum MessageFlag : uint32_t { kQueuedMessage = 0, kImmediateMessage = 1, kBroadcastMessage = 2 };

inline uint32_t loadU32(const void* bytes) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline void storeU32(void* bytes, uint32_t value) {
  auto* b = static_cast<uint8_t*>(bytes);
  b[0] = uint8_t(value);
  b[1] = uint8_t(value >> 8);
  b[2] = uint8_t(value >> 16);
  b[3] = uint8_t(value >> 24);
}

struct FrameHeader {
  uint32_t magic = kFrameMagic;
  uint32_t time = 0;
  uint32_t version = kFrameVersion;
  uint32_t counter = 0;
  uint32_t arg = 0;
  uint32_t kind = 0;
  uint32_t length = 0;
  uint32_t reserved = 0;
};

// The start of every NM_MESSAGE payload.
struct SessionHeader {
  uint32_t session = 0;
  uint32_t type = 0;
  uint32_t a1 = 0;
  uint32_t a2 = 0;
  uint32_t a3 = 0;
  uint32_t reserved = 0;
  uint32_t flag = 0;
};

// The start of every stream frame. Slots are indices into the peers' stream
// tables; the source slot is -1 in NM_STREAM_BEGIN.
struct StreamHeader {
  uint32_t session = 0;
  uint32_t streamType = 0;
  uint32_t sourceSlot = 0;
  uint32_t sinkSlot = 0;
  uint32_t reserved = 0;
  uint32_t position = 0;
};

// The records are runs of words, so each one encodes and decodes word by word.
template <class Record>
inline void encodeWords(const Record& record, void* out) {
  static_assert(sizeof(Record) % 4 == 0);
  uint32_t words[sizeof(Record) / 4];
  std::memcpy(words, &record, sizeof words);
  for (size_t i = 0; i < sizeof words / 4; ++i) storeU32(static_cast<uint8_t*>(out) + 4 * i, words[i]);
}

template <class Record>
inline Record decodeWords(const void* in) {
  static_assert(sizeof(Record) % 4 == 0);
  uint32_t words[sizeof(Record) / 4];
  for (size_t i = 0; i < sizeof words / 4; ++i) words[i] = loadU32(static_cast<const uint8_t*>(in) + 4 * i);
  Record record;
  std::memcpy(&record, words, sizeof words);
  return record;
}

static_assert(sizeof(FrameHeader) == kFrameHeaderBytes);
static_assert(sizeof(SessionHeader) == kSessionHeaderBytes);
static_assert(sizeof(StreamHeader) == kStreamHeaderBytes);

}  // namespace farmlink
