// Opus through libavcodec's "libopus" encoder: 48000 Hz stereo, the voice application,
// one packet per 960-frame (20 ms) block of interleaved 16-bit samples.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class OpusBlockEncoder {
 public:
  static constexpr uint32_t kBlockFrames = 960;

  // Null when libavcodec has no "libopus" encoder or it does not open.
  static std::unique_ptr<OpusBlockEncoder> create();
  ~OpusBlockEncoder();
  OpusBlockEncoder(const OpusBlockEncoder&) = delete;
  OpusBlockEncoder& operator=(const OpusBlockEncoder&) = delete;

  // Encodes one block of kBlockFrames frames into `packet`; the encoder's error code
  // (negative) when it fails, else 0.
  int encode(const int16_t* block, std::vector<uint8_t>& packet);

 private:
  OpusBlockEncoder() = default;

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t nextPts_ = 0;
};
