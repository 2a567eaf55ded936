// The video encoder's waits, in one record so that tests can shorten them.
#pragma once

#include <cstdint>

struct NvencTimings {
  // Longest wait for a free output slot, a picture's completion and the end of stream.
  uint32_t waitLimitMs = 20000;
  // The step of the polling waits (free slot, end of stream).
  uint32_t pollStepMs = 10;
};
