/*
 * Formats each message into at most 1499 characters, cutting off the rest, before recording it.
 */
#include "testing/recording_progress.h"

#include <cstdio>

namespace farmlink {

void RecordingProgress::vmessage(int level, const char* format, va_list args) {
  char text[1500];
  std::vsnprintf(text, sizeof text, format, args);
  lines.add("%d %s", level, text);
}

}  // namespace farmlink
