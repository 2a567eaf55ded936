// Where extracted bytes go: a file being written, a digest, or nowhere.
#pragma once

#include <cstdint>

#include "system/zutils/error_code.h"

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all size bytes or fails; a failure ends the extraction with its error.
  virtual ZUtils::ErrorCode write(const void* data, int64_t size) = 0;
};

// Counts what it is given and keeps nothing.
class DiscardSink : public ByteSink {
 public:
  ZUtils::ErrorCode write(const void* data, int64_t size) override {
    total += size;
    return {};
  }
  int64_t total = 0;
};
