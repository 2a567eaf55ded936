// The clock of the actions: their time stamps (which decide what merges) and the smooth
// camera move's stopwatch read one tick source, the system's monotonic clock unless a
// test installs a scripted one. GUI thread only.
#pragma once

#include <cstdint>

#include "foundation/stopwatch.h"

// The source actions read now.
const ZUtils::TickSource& actionTickSource();
// Installs a source (it must outlive every action built meanwhile); null puts the
// system's monotonic clock back.
void setActionTickSource(const ZUtils::TickSource* source);
// Now in milliseconds of the action clock (0 when the source cannot be read).
int64_t actionStamp();

// Two stamps are one gesture while the later comes at most this long after the earlier.
inline constexpr int64_t kMergeWindowMs = 1000;
inline bool withinMergeWindow(int64_t earlier, int64_t later) {
  return later - earlier <= kMergeWindowMs;
}
