/*
 * Generates a sine on a worker thread and hands it to the callback there, block by block. The
 * atomic running_ flag ends the loop, and stop() joins the thread, so no callback runs after it
 * returns.
 */
#include "app/fake_audio_backend.h"

#include <chrono>
#include <cmath>
#include <vector>

FakeAudioBackend::FakeAudioBackend(uint32_t blockFrames, uint64_t totalFrames)
    : blockFrames_(blockFrames ? blockFrames : kDefaultBlockFrames), totalFrames_(totalFrames) {}

FakeAudioBackend::~FakeAudioBackend() { stop(); }

bool FakeAudioBackend::start(DataCallback callback) {
  // A run that ended by itself leaves running_ set, so stop() must come before another start; it
  // also joins the old thread, which must not be assigned over while joinable.
  if (running_.load() || !callback) return false;
  running_ = true;
  finished_ = false;
  thread_ = std::thread([this, callback = std::move(callback)] { run(callback); });
  return true;
}

void FakeAudioBackend::stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

void FakeAudioBackend::run(DataCallback callback) {
  const bool paced = totalFrames_ == 0;
  const auto blockLength = std::chrono::microseconds(int64_t(blockFrames_) * 1000000 / kSampleRate);
  auto due = std::chrono::steady_clock::now();
  std::vector<int16_t> block(size_t(blockFrames_) * kChannels);
  uint64_t produced = 0;
  while (running_.load()) {
    uint32_t frames = blockFrames_;
    if (!paced) {
      if (produced >= totalFrames_) break;
      // With 1000 frames in blocks of 480, the blocks are 480, 480 and 40.
      if (totalFrames_ - produced < frames) frames = uint32_t(totalFrames_ - produced);
    }
    for (uint32_t i = 0; i < frames; ++i) {
      const double t = double(produced + i) / kSampleRate;
      const auto value = int16_t(8000.0 * std::sin(2.0 * M_PI * 440.0 * t));
      block[2 * i] = block[2 * i + 1] = value;
    }
    callback(block.data(), frames);
    produced += frames;
    if (paced) {
      // Advancing the deadline rather than the current time keeps delays from adding up.
      due += blockLength;
      std::this_thread::sleep_until(due);
    }
  }
  finished_ = !paced && produced >= totalFrames_;
}
