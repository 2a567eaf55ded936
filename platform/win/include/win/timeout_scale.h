// The root's time-out scale: waits on process handles and named events run their
// time-outs times the factor in "timeout_scale.txt" (one decimal number, such as
// 0.001), so that a 60 s wait of the installer lasts 60 ms in a test. No file, or a
// factor that is not a positive number, means 1. INFINITE and 0 stay as they are;
// a scaled time-out is at least 1 ms.
#pragma once

#include "win/types.h"

namespace win {

inline constexpr const char* kTimeoutScaleFile = "timeout_scale.txt";

DWORD scaledTimeout(DWORD milliseconds);

// Writes the current root's scale file (for tests and tools).
void setTimeoutScale(double factor);

}  // namespace win
