// A capture device without hardware: a 440 Hz sine in fixed-size blocks on its own
// thread, either paced in real time or, for tests, a given number of frames as fast as
// the consumer takes them.
#pragma once

#include <atomic>
#include <thread>

#include "app/audio_backend.h"

class FakeAudioBackend : public AudioBackend {
 public:
  static constexpr uint32_t kDefaultBlockFrames = 480;

  // totalFrames 0: endless and paced in real time; otherwise stops delivering after
  // that many frames, unpaced.
  explicit FakeAudioBackend(uint32_t blockFrames = kDefaultBlockFrames, uint64_t totalFrames = 0);
  ~FakeAudioBackend() override;

  bool probe() override { return true; }
  bool start(DataCallback callback) override;
  void stop() override;

  // Whether every frame asked for has been delivered (unpaced runs).
  bool finished() const { return finished_.load(); }

 private:
  void run(DataCallback callback);

  uint32_t blockFrames_;
  uint64_t totalFrames_;
  std::atomic<bool> running_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};
