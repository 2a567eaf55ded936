// The process-wide report and hold of the stand-in (nvenc/stand_in.h).
#pragma once

#include <nvenc/stand_in.h>

#include <functional>

namespace nvenc_stand_in {

// Runs `change` on the report under its lock.
void updateReport(const std::function<void(NvencStandInReport&)>& change);
bool outputHeld();

}  // namespace nvenc_stand_in
