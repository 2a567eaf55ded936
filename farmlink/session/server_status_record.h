#pragma once

// The answer to TM_SERVER_STATUS: 102 bytes, little-endian, no padding.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace farmlink {

enum ServerState : uint32_t { kServerIdle = 1, kServerBusy = 2 };

#pragma pack(push, 1)
struct ServerStatusRecord {
  uint32_t size = sizeof(ServerStatusRecord);
  uint32_t state = kServerIdle;
  uint32_t threadCount = 0;
  uint32_t clientVersion = 0;                // (version word >> 2) & 0xFFFFFF
  uint32_t clientAddress[4] = {0, 0, 0, 0};  // octets, most significant first; 0 when idle
  uint8_t reserved[20] = {};
  char buildDate[50] = {};  // "%s %s" of the build's date and time, always terminated
};
#pragma pack(pop)

static_assert(std::endian::native == std::endian::little, "the record is sent as it lies in memory");
static_assert(sizeof(ServerStatusRecord) == 102);
static_assert(offsetof(ServerStatusRecord, state) == 4);
static_assert(offsetof(ServerStatusRecord, threadCount) == 8);
static_assert(offsetof(ServerStatusRecord, clientVersion) == 12);
static_assert(offsetof(ServerStatusRecord, clientAddress) == 16);
static_assert(offsetof(ServerStatusRecord, reserved) == 32);
static_assert(offsetof(ServerStatusRecord, buildDate) == 52);

// The build's date and time as the record carries them.
void formatBuildDate(char (&out)[50]);

}  // namespace farmlink
