// The viewport video file: one H.264 stream (stream 0) and, when asked, one Opus stream
// (stream 1) in MP4 or Matroska through libavformat. Video packets come from the
// encoding thread, audio packets from the audio capture's thread; one mutex orders the
// writes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "app/video_packet_sink.h"

struct AVFormatContext;

struct AVMuxParams {
  int32_t width = 0;
  int32_t height = 0;
  bool audio = false;
  int32_t frameRate = 30000;  // frames per second x frameRateScale
  int32_t frameRateScale = 1000;
  int32_t audioSampleRate = 48000;
  const uint8_t* videoExtradata = nullptr;  // SPS and PPS of the encode session
  int32_t videoExtradataSize = 0;
  const uint8_t* audioExtradata = nullptr;  // the 19-byte "OpusHead"
  int32_t audioExtradataSize = 0;
};

class TesmorAVMuxFile : public VideoPacketSink {
 public:
  // Opens `fileName` (UTF-8; ".mkv" gives Matroska, anything else MP4) and writes the
  // header. Throws std::runtime_error "avformat: failed to ..." naming the failed step.
  TesmorAVMuxFile(const std::string& fileName, const AVMuxParams& params);
  // Closes the file when close() was not called.
  ~TesmorAVMuxFile() override;
  TesmorAVMuxFile(const TesmorAVMuxFile&) = delete;
  TesmorAVMuxFile& operator=(const TesmorAVMuxFile&) = delete;

  // One video access unit, stamped counter x frame length in the stream's time base.
  bool writePacket(const uint8_t* data, uint32_t size, bool keyFrame) override;
  // One Opus packet of `frames` sample frames into stream 1, stamped by the samples
  // written so far. An empty packet (a block the encoder refused) is not written, but
  // its frames still advance the count so later packets keep their time. False without
  // an audio stream or when the write fails.
  bool writeAudioPacket(const uint8_t* data, uint32_t size, uint32_t frames);
  // Writes the trailer and closes the file; later writes are refused.
  void close();

  bool isMatroska() const { return matroska_; }
  bool hasAudioStream() const;
  uint64_t audioSamplesWritten() const { return audioSamples_; }

 private:
  void openStreams(const std::string& fileName);
  void freeContext();

  AVMuxParams params_;
  bool matroska_ = false;
  AVFormatContext* context_ = nullptr;
  bool headerWritten_ = false;
  uint64_t videoPackets_ = 0;  // touched by the encoding thread only
  uint64_t audioSamples_ = 0;  // touched by the audio thread only
  std::mutex writeMutex_;
};

// The 19-byte Opus identification header for 48000 Hz stereo, pre-skip 0, gain 0,
// mapping family 0.
constexpr uint32_t kOpusHeadSize = 19;
void buildOpusHead(uint8_t header[kOpusHeadSize]);

// The audio capture's chunk callback, with the muxer as `user`: writes the packet as
// audio and logs "Error writing audio chunk" when that fails.
void audioCaptureCallback(void* user, const uint8_t* data, uint32_t bytes, uint32_t frames);
