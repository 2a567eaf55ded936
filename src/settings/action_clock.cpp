/*
 * Reads action time from the installed source, or from the system's when none is installed.
 */
#include "settings/action_clock.h"

namespace {

const ZUtils::TickSource* installed = nullptr;

}  // namespace

const ZUtils::TickSource& actionTickSource() {
  return installed ? *installed : ZUtils::systemTickSource();
}

void setActionTickSource(const ZUtils::TickSource* source) {
  installed = source;
}

int64_t actionStamp() {
  const ZUtils::TickSource& source = actionTickSource();
  int64_t frequency = 0, ticks = 0;
  // Stamps from an unreadable source are all 0, so two of them fall within the merge window.
  if (!source.frequency(&frequency) || !source.counter(&ticks)) return 0;
  return ZUtils::Stopwatch::convert(ticks, frequency, ZUtils::kMilliseconds);
}
