#pragma once

// An NMCallback that records what the transport hands it, for tests and the
// fuzzer, and gives out sources made by a factory.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "transport/nm_callback.h"
#include "transport/wire_format.h"

namespace farmlink {

class RecordingCallback : public NMCallback {
 public:
  struct Message {
    NetMessage record;  // data is null here: the bytes are in data
    bool hadData = false;
    std::vector<uint8_t> data;
  };
  struct StreamRequest {
    StreamRole role;
    uint32_t streamType;
    std::vector<uint8_t> inlineData;
  };
  struct StreamReport {
    NetStreamInfo info;
    PStream* stream;
    int failed;
  };

  ~RecordingCallback();

  int onNetMessage(NetMessage& message) override;
  PStream* getNetStream(StreamRole role, uint32_t streamType, const void* inlineData,
                        uint32_t inlineLength) override;
  void onNetStream(const NetStreamInfo& info, PStream* stream, int failed) override;

  // Waits until the condition holds over the records (checked under the lock).
  bool waitUntil(const std::function<bool(const RecordingCallback&)>& condition, int timeoutMs = 10000);

  std::vector<Message> messages() const;
  std::vector<StreamRequest> requests() const;
  std::vector<StreamReport> reports() const;

  // Keep the data of every message (the callback frees it when it goes).
  bool takeData = false;
  int messageResult = 0;
  // Makes the source for a request; none gives null.
  std::function<PStream*(uint32_t, const uint8_t*, uint32_t)> sourceFactory;
  // Delete streams handed back by onNetStream when the callback goes.
  bool ownsStreams = true;

  std::vector<Message> messages_;
  std::vector<StreamRequest> requests_;
  std::vector<StreamReport> reports_;

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<void*> taken_;
};

}  // namespace farmlink
