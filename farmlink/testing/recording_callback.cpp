/*
 * Copies messages, stream requests and stream reports into vectors under one lock and signals a
 * condition variable after each, so that one thread can wait for a state that others bring about.
 * The getters return copies made under the same lock.
 */
#include "testing/recording_callback.h"

#include <chrono>
#include <cstdlib>

#include "foundation/pstream.h"

namespace farmlink {

RecordingCallback::~RecordingCallback() {
  for (void* data : taken_) std::free(data);
  if (ownsStreams)
    for (StreamReport& report : reports_) delete report.stream;
}

int RecordingCallback::onNetMessage(NetMessage& message) {
  std::lock_guard<std::mutex> guard(lock_);
  Message copy;
  copy.record = message;
  // The copy owns its bytes, so it keeps no pointer to the sender's buffer.
  copy.record.data = nullptr;
  copy.hadData = message.data != nullptr;
  if (message.data) {
    const auto* bytes = static_cast<const uint8_t*>(message.data);
    copy.data.assign(bytes, bytes + message.length);
  }
  if (takeData && message.data) {
    // A null pointer in the caller's message shows that the data was taken; the destructor
    // releases it with std::free.
    taken_.push_back(message.data);
    message.data = nullptr;
  }
  messages_.push_back(std::move(copy));
  changed_.notify_all();
  return messageResult;
}

PStream* RecordingCallback::getNetStream(StreamRole role, uint32_t streamType, const void* inlineData,
                                         uint32_t inlineLength) {
  std::function<PStream*(uint32_t, const uint8_t*, uint32_t)> factory;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto* bytes = static_cast<const uint8_t*>(inlineData);
    requests_.push_back(
        {role, streamType, bytes ? std::vector<uint8_t>(bytes, bytes + inlineLength) : std::vector<uint8_t>()});
    // The factory is copied here and run after the lock is released, so it may call the getters
    // without a deadlock.
    factory = sourceFactory;
    changed_.notify_all();
  }
  return factory ? factory(streamType, static_cast<const uint8_t*>(inlineData), inlineLength) : nullptr;
}

void RecordingCallback::onNetStream(const NetStreamInfo& info, PStream* stream, int failed) {
  std::lock_guard<std::mutex> guard(lock_);
  reports_.push_back({info, stream, failed});
  changed_.notify_all();
}

bool RecordingCallback::waitUntil(const std::function<bool(const RecordingCallback&)>& condition,
                                  int timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  // The condition runs with the lock held, so it must read the vectors directly: messages(),
  // requests() and reports() would lock the same mutex again.
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return condition(*this); });
}

std::vector<RecordingCallback::Message> RecordingCallback::messages() const {
  std::lock_guard<std::mutex> guard(lock_);
  return messages_;
}

std::vector<RecordingCallback::StreamRequest> RecordingCallback::requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

std::vector<RecordingCallback::StreamReport> RecordingCallback::reports() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reports_;
}

}  // namespace farmlink
