// Texts of system and run-time errors, and the debugger output.
#pragma once

#include <cstdint>

#include "system/zutils/ref_string.h"

namespace ZUtils {

// "(%lu) " followed by the system's message (US English); null for 0.
void systemErrorText(RefString& out, uint32_t code);
RefString getSystemErrorText(uint32_t code);
// "(%i) " and, for a non-zero number, the run-time library's message for it.
RefString crtErrorText(int code);
int zeroMemory(void* buffer, uint64_t size);
// Sent to the debugger output: here standard error, when PROSKET_DEBUG_OUTPUT is set.
void debugOutputPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ZUtils
