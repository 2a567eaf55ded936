// The microphone while a video is captured: blocks from the backend are gathered into
// 20 ms (960-frame) blocks, Opus-encoded and handed to the chunk callback (the muxer's
// audio writer) on the backend's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/audio_backend.h"
#include "app/opus_block_encoder.h"

class AudioCapture {
 public:
  // (user, packet, its bytes, the sample frames it covers); bytes is 0 for a block the
  // encoder refused, whose frames still count.
  using ChunkCallback = void (*)(void* user, const uint8_t* data, uint32_t bytes, uint32_t frames);

  AudioCapture(std::unique_ptr<AudioBackend> backend, ChunkCallback callback, void* user,
               std::unique_ptr<OpusBlockEncoder> encoder);
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // Opens the default input and starts it; true when it runs. False without an encoder.
  bool start();
  // Stops the device; no chunk is delivered after it returns. Frames short of a whole
  // block are dropped.
  void stop();

  // Whether the default input of the default backend can be opened.
  static bool probe();

  // A captured block of any length (interleaved 16-bit stereo).
  void onData(const int16_t* samples, uint32_t frames);

 private:
  void encodeBlock();

  std::unique_ptr<AudioBackend> backend_;
  ChunkCallback callback_;
  void* user_;
  std::unique_ptr<OpusBlockEncoder> encoder_;
  std::vector<int16_t> pending_;  // frames not yet making a whole block
  std::vector<uint8_t> packet_;
  bool running_ = false;
};
