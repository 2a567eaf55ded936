/*
 * Cuts the backend's sound into whole encoder blocks: onData gathers samples in pending_, and each
 * time that is full encodeBlock encodes it, hands the packet to the callback and empties it. Both
 * run on the backend's thread without a lock, so start clears pending_ before the backend runs,
 * and stop relies on backend_->stop() having ended the callbacks.
 */
#include "app/audio_capture.h"

#include "foundation/log.h"

namespace {
constexpr size_t kBlockSamples = size_t(OpusBlockEncoder::kBlockFrames) * AudioBackend::kChannels;
}

AudioCapture::AudioCapture(std::unique_ptr<AudioBackend> backend, ChunkCallback callback, void* user,
                           std::unique_ptr<OpusBlockEncoder> encoder)
    : backend_(std::move(backend)), callback_(callback), user_(user), encoder_(std::move(encoder)) {
  pending_.reserve(kBlockSamples);
}

AudioCapture::~AudioCapture() { stop(); }

bool AudioCapture::start() {
  // A second start while running returns false and leaves the running capture as it is.
  if (running_ || !backend_ || !encoder_ || !callback_) return false;
  pending_.clear();
  running_ = backend_->start([this](const int16_t* samples, uint32_t frames) { onData(samples, frames); });
  return running_;
}

void AudioCapture::stop() {
  if (!running_) return;
  backend_->stop();
  running_ = false;
}

bool AudioCapture::probe() { return makeAudioBackend()->probe(); }

void AudioCapture::onData(const int16_t* samples, uint32_t frames) {
  size_t remaining = size_t(frames) * AudioBackend::kChannels;
  while (remaining > 0) {
    // With 1900 of 1920 samples pending, 480 new frames (960 samples) give 20 to this block and
    // 940 to the next.
    const size_t take = std::min(remaining, kBlockSamples - pending_.size());
    pending_.insert(pending_.end(), samples, samples + take);
    samples += take;
    remaining -= take;
    if (pending_.size() == kBlockSamples) encodeBlock();
  }
}

void AudioCapture::encodeBlock() {
  if (int error = encoder_->encode(pending_.data(), packet_); error < 0) {
    logMessage("OPUS ENCODE ERROR: %d", error);
    packet_.clear();
  }
  callback_(user_, packet_.data(), uint32_t(packet_.size()), OpusBlockEncoder::kBlockFrames);
  pending_.clear();
}
