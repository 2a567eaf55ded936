/*
 * Formats text into fixed buffers and encodes bytes as Base64, writing within the size the caller
 * gives. The variadic formatter just opens and closes the argument list; the va_list form does the
 * work.
 */
#include "foundation/text_helpers.h"

#include <cstdint>
#include <cstdio>

int formatStringV(char* buffer, int size, const char* format, va_list args) {
  if (size <= 0 || !buffer) return 0;
  if (!format) {
    buffer[0] = '\0';
    return 0;
  }
  int n = std::vsnprintf(buffer, size_t(size), format, args);
  // After a failed conversion the buffer's content can't be relied on, so it becomes an empty
  // string before -1 is reported.
  if (n < 0) {
    buffer[0] = '\0';
    return -1;
  }
  return n < size ? n : -1;
}

int formatString(char* buffer, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = formatStringV(buffer, size, format, args);
  va_end(args);
  return n;
}

int base64Encode(const void* bytes, int n, char* output, int outputSize, char c62, char c63, char padding) {
  if (!bytes || n <= 0 || !output) return 0;
  char alphabet[64];
  for (int i = 0; i < 26; ++i) {
    alphabet[i] = char('A' + i);
    alphabet[26 + i] = char('a' + i);
  }
  for (int i = 0; i < 10; ++i) alphabet[52 + i] = char('0' + i);
  alphabet[62] = c62;
  alphabet[63] = c63;
  const auto* b = static_cast<const uint8_t*>(bytes);
  int written = 0;
  // Output stops at whole groups of four: room for 7 characters yields 4.
  for (int i = 0; i < n && written + 4 <= outputSize; i += 3) {
    int left = n - i;
    // Missing bytes count as zero bits: "f" (0x66) gives indices 25 and 32, so "Zg", then two
    // paddings.
    uint32_t group = uint32_t(b[i]) << 16;
    if (left > 1) group |= uint32_t(b[i + 1]) << 8;
    if (left > 2) group |= b[i + 2];
    output[written++] = alphabet[(group >> 18) & 63];
    output[written++] = alphabet[(group >> 12) & 63];
    output[written++] = left > 1 ? alphabet[(group >> 6) & 63] : padding;
    output[written++] = left > 2 ? alphabet[group & 63] : padding;
  }
  return written;
}
