// Inflates one zlib stream from a range of section bytes in fixed blocks and hands
// the output to a sink, giving the result code and length that zlib's one-shot
// uncompress gives on the same bytes and destination length. So a plain entry
// streamed out of the payload file fails exactly as one inflated in memory.
#pragma once

#include <cstdint>

#include "system/zutils/error_code.h"

class ByteSink;
class SectionBytes;

class StreamInflater {
 public:
  // Not a zlib code: reading the source or writing the sink failed (see ioError).
  static constexpr int kSourceFailed = -100;
  static constexpr int kSinkFailed = -101;

  StreamInflater();
  ~StreamInflater();
  StreamInflater(const StreamInflater&) = delete;
  StreamInflater& operator=(const StreamInflater&) = delete;

  // False when the block buffers could not be allocated.
  bool ready() const { return input_ && output_; }

  // Inflates the stream in source [offset, offset + length) producing at most limit
  // bytes. Returns 0 (Z_OK) or uncompress's error code; produced is the number of
  // bytes handed to the sink.
  int run(SectionBytes& source, int64_t offset, int64_t length, int64_t limit, ByteSink& sink, int64_t& produced);

  // The error behind kSourceFailed or kSinkFailed, and how far the source was read.
  ZUtils::ErrorCode ioError;
  int64_t sourceRead = 0;

 private:
  uint8_t* input_;
  uint8_t* output_;
};
