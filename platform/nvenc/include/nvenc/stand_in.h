// What the encoder stand-in adds to the encoder library's two exports, for tests and
// benchmarks: a report of what the last session was given and did, and a hold that keeps
// its encoding thread from finishing pictures. Look the functions up by name in the
// loaded library (dlsym); the real encoder has neither.
#pragma once

#include <stdint.h>

#include "nvenc/nv_encode_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NvencStandInReport {
  // As the last session was initialised (after its own defaults were applied).
  uint32_t encodeWidth;
  uint32_t encodeHeight;
  uint32_t frameRateNum;
  uint32_t frameRateDen;
  uint32_t rateControlMode;
  uint32_t averageBitRate;
  uint32_t maxBitRate;
  uint32_t vbvBufferSize;
  uint32_t gopLength;
  int32_t frameIntervalP;
  uint32_t enableEncodeAsync;
  uint32_t tuningInfo;
  uint32_t registeredFormats[2];  // of the first two registered resources
  // Counted over the last session.
  uint32_t maps;
  uint32_t unmaps;
  uint32_t pictures;      // pictures submitted (end-of-stream pictures not counted)
  uint32_t endOfStreams;  // end-of-stream pictures submitted
  uint32_t packets;       // packets the encoding thread finished
  uint64_t lastInputDuration;
  uint32_t sessionsOpened;  // in the process, not only the last session
} NvencStandInReport;

// The report of the session opened last (kept after it is destroyed).
typedef void (*PNVENCSTANDINGETREPORT)(NvencStandInReport* report);
#define NVENC_STAND_IN_GET_REPORT_NAME "NvEncStandInGetReport"

// While `hold` is non-zero no session's encoding thread finishes a picture (submissions
// are still taken and copied); releasing the hold lets them go on in order.
typedef void (*PNVENCSTANDINHOLDOUTPUT)(int hold);
#define NVENC_STAND_IN_HOLD_OUTPUT_NAME "NvEncStandInHoldOutput"

#ifdef __cplusplus
}
#endif
