// Where the video encoder's finished pictures go: the file muxer implements it, tests
// keep the packets in memory. Called on the encoding thread, one packet per picture in
// encoding order.
#pragma once

#include <cstdint>

class VideoPacketSink {
 public:
  virtual ~VideoPacketSink() = default;
  // One H.264 access unit (Annex B); keyFrame for I and IDR pictures. False when the
  // packet could not be written (the encoder logs it and goes on).
  virtual bool writePacket(const uint8_t* data, uint32_t size, bool keyFrame) = 0;
};
