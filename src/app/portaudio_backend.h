// The microphone through PortAudio's default input device.
#pragma once

#include "app/audio_backend.h"

// Owns one PortAudio stream between start() and stop(); a second start() while it is open returns
// false.
class PortAudioBackend : public AudioBackend {
 public:
  ~PortAudioBackend() override;

  bool probe() override;
  bool start(DataCallback callback) override;
  void stop() override;

 private:
  friend struct PortAudioTrampoline;

  void* stream_ = nullptr;
  bool initialized_ = false;
  DataCallback callback_;
};
