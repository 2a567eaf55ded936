#pragma once

// The records the renderer core and the distributed-rendering transport hand each
// other: who sent a message, one decoded session message and a host's address.
// Plain data, the same layout in every module.

#include <cstddef>
#include <cstdint>

namespace ZUtils {

// The sender of a message: the connection it came over (0 for one posted into a
// session's own queue) and the peer's IPv4 octets, most significant first.
struct ZENodeID {
  uint64_t connection = 0;
  uint32_t octets[4] = {0, 0, 0, 0};
};

// One decoded session message. The payload is the record's own: whoever takes
// the record over frees it (with the C runtime's free) or clears the field.
struct DRMessage {
  ZENodeID node;
  uint32_t session = 0;
  int32_t type = 0;
  uint32_t a1 = 0;
  void* payload = nullptr;
  uint32_t length = 0;
  uint32_t a2 = 0;
  uint32_t a3 = 0;
};

// A host's address as the renderer core keeps it: the four octets in words 0 to
// 3, the port in word 9.
struct DRHostAddress {
  uint32_t octets[4] = {0, 0, 0, 0};
  uint32_t unused[5] = {0, 0, 0, 0, 0};
  uint32_t port = 0;
};

// A growable array of host addresses in the core allocator's memory, laid out as
// the utility library's tables are.
struct DRHostAddressTable {
  int32_t count = 0;
  int32_t step = 100;
  int32_t capacity = 0;
  DRHostAddress* items = nullptr;
};

static_assert(sizeof(ZENodeID) == 24);
static_assert(sizeof(DRHostAddress) == 40);
static_assert(offsetof(DRHostAddress, port) == 36);
static_assert(offsetof(DRMessage, session) == 24 && offsetof(DRMessage, payload) == 40);

}  // namespace ZUtils
