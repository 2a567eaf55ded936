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

  StreamInflater() = default;
  ~StreamInflater();
  StreamInflater(const StreamInflater&) = delete;
  StreamInflater& operator=(const StreamInflater&) = delete;

  // Inflates the stream in source [offset, offset + length) producing at most limit
  // bytes. Returns 0 (Z_OK) or uncompress's error code; produced is the number of
  // bytes handed to the sink. Z_MEM_ERROR when its blocks cannot be allocated.
  int run(SectionBytes& source, int64_t offset, int64_t length, int64_t limit, ByteSink& sink,
          int64_t& produced);

  // The error behind kSourceFailed or kSinkFailed, and how far the source was read.
  ZUtils::ErrorCode ioError;
  int64_t sourceRead = 0;

 private:
  // Blocks of at most 256 KiB, no larger than a stream needs, kept for the next run.
  bool reserve(int64_t inputSize, int64_t outputSize);
  uint8_t* input_ = nullptr;
  uint8_t* output_ = nullptr;
  int64_t inputCapacity_ = 0;
  int64_t outputCapacity_ = 0;
};
