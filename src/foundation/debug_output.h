#pragma once

#include <cstdarg>
#include <cstddef>

namespace ZUtils {

// Longest debug line, terminator included; longer texts are cut.
inline constexpr std::size_t kDebugOutputBufferSize = 4096;

// Sends one printf-style formatted text to the debug output channel. On this
// platform the channel is standard error, and it is only open while the
// environment variable PROSKET_DEBUG_OUTPUT is set, so that diagnostics never
// reach the program log or a user's console by default.
void debugOutputPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debugOutputPrintfV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Formats into a zero-filled buffer of kDebugOutputBufferSize bytes whose last byte
// is always 0; returns the length of the text placed there.
std::size_t formatDebugText(char* buffer, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// Whether the channel is open (PROSKET_DEBUG_OUTPUT is set), read on every call.
bool debugOutputEnabled();

}  // namespace ZUtils
