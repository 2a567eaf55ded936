// Where captured sound comes from: the default input device at 48000 Hz, 16-bit,
// stereo. PortAudio on a real machine, a sine generator for tests and headless runs
// (PROSKET_AUDIO_BACKEND=fake).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class AudioBackend {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kChannels = 2;
  // Interleaved 16-bit stereo; called on the backend's own thread.
  using DataCallback = std::function<void(const int16_t* samples, uint32_t frames)>;

  virtual ~AudioBackend() = default;
  // Whether the default input can be opened in the capture format.
  virtual bool probe() = 0;
  // Opens the default input and starts delivering blocks; true when it runs.
  virtual bool start(DataCallback callback) = 0;
  // Stops delivering; no callback runs after it returns.
  virtual void stop() = 0;
};

// PROSKET_AUDIO_BACKEND=fake gives the sine generator paced in real time, anything else
// PortAudio.
std::unique_ptr<AudioBackend> makeAudioBackend();
