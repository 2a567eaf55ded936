#pragma once

// PMsgQueue: the sink through which parsed frames enter the connection manager.

#include "transport/net_records.h"

namespace farmlink {

// What a frame's dispatch answers besides 0 (handled or dropped).
inline constexpr int kFrameStop = 1;      // the session layer asked the reader to end
inline constexpr int kFrameRefused = -2;  // the frame breaks the rules: its connection closes
inline constexpr int kFrameNoQueue = -3;  // the parser has no queue or manager

}  // namespace farmlink

class PMsgQueue {
 public:
  virtual ~PMsgQueue() = default;
  // Acts on one frame: 0, kFrameStop, or kFrameRefused with the reason in the record.
  virtual int dispatchFrame(farmlink::FrameRecord& frame) { return -1; }
};
