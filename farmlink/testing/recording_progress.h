#pragma once

// A progress callback that keeps its state and writes every message into a
// transcript as "<level> <text>".

#include <cstdarg>

#include "testing/transcript.h"
#include "zeth/sequence_data.h"

namespace farmlink {

class RecordingProgress : public ZUtils::ZethProgressState {
 public:
  void vmessage(int level, const char* format, va_list args) override;

  Transcript lines;
};

}  // namespace farmlink
