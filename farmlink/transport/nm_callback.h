#pragma once

// NMCallback: how the transport hands the session layer its messages and asks it
// for streams. Every call runs on the reader thread of the connection concerned.

#include <cstdint>

#include "transport/net_records.h"

class PStream;
using farmlink::StreamRole;

class NMCallback {
 public:
  // A message arrived. The callback may take message.data (setting it to null);
  // what is left is freed when it returns. 1 ends a shared-memory reader.
  virtual int onNetMessage(farmlink::NetMessage& message) = 0;
  // The source (asked by a peer) or the sink (for a request without one) of a
  // stream of this type, or null. The transport owns it until onNetStream.
  virtual PStream* getNetStream(StreamRole role, uint32_t streamType, const void* inlineData,
                                uint32_t inlineLength) = 0;
  // A stream ended, failed or was closed; the callback takes the stream over.
  virtual void onNetStream(const farmlink::NetStreamInfo& info, PStream* stream, int failed) = 0;

 protected:
  ~NMCallback() = default;
};
