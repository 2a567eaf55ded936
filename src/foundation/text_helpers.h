#pragma once

// Bounded formatting and Base64.

#include <cstdarg>

// printf-style formatting into buffer, always terminated. Returns the length when
// the text fits with its terminator, else -1 with the first size - 1 characters;
// size 0 or below writes nothing and returns 0.
int formatString(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int formatStringV(char* buffer, int size, const char* format, va_list args);

// Base64 of n bytes (4 characters per started group of 3, no terminator) with the
// given characters 62 and 63 and padding. Writes at most outputSize characters and
// returns the number written.
int base64Encode(const void* bytes, int n, char* output, int outputSize, char c62 = '+', char c63 = '/',
                 char padding = '=');
inline int base64Length(int n) {
  return ((n % 3 != 0) + n / 3) * 4;
}
