#pragma once

// The catalogue of session messages (message_catalogue.def) as constants and as
// one table that dispatch rules and debug lines read.

#include <cstdint>

namespace farmlink {

enum SessionMessage : int32_t {
#define FARMLINK_MESSAGE(number, name, delivery) name = number,
#include "session/message_catalogue.def"
#undef FARMLINK_MESSAGE
};

enum class Delivery { OwnQueue, Internal, AtOnce, Queued, Broadcast, Reply, Either };

struct MessageInfo {
  int32_t number;
  const char* name;
  Delivery delivery;
};

// Stream types a session asks for besides the scene and asset streams.
inline constexpr uint32_t TM_SEND_STREAM = 0x3000;

// The entry of a message number, or null.
const MessageInfo* findMessage(int32_t number);
// Its name ("TM_START_RENDER"), or "unknown".
const char* messageName(int32_t number);
// Messages that only a session itself may put into its queue: types at or below
// 0 and the own-queue ones. One of these from a connection is refused.
bool isInternalOnly(int32_t number);

const MessageInfo* messageCatalogue(int* count);

}  // namespace farmlink
