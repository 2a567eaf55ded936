/*
 * Searches a text backwards for the marker, so the last occurrence wins, and copies what follows,
 * cut to fit and terminated. Missing arguments, no room or no marker give 0.
 */
#include <cstring>

#include "renderer/images/image_formats.h"

namespace ZUtils {

int findSHA1InText(const char* text, char* out, int capacity) {
  static const char kMarker[] = "SHA-1=";
  const size_t markerLength = sizeof kMarker - 1;
  if (!text || !out || capacity <= 0) return 0;
  size_t length = std::strlen(text);
  // Text shorter than the six-character marker skips the loop.
  for (size_t start = length >= markerLength ? length - markerLength + 1 : 0; start-- > 0;) {
    if (std::strncmp(text + start, kMarker, markerLength) != 0) continue;
    const char* hash = text + start + markerLength;
    size_t n = std::strlen(hash);
    if (n > 39) n = 39;
    if (n > size_t(capacity - 1)) n = size_t(capacity - 1);
    std::memcpy(out, hash, n);
    out[n] = '\0';
    return 1;
  }
  return 0;
}

}  // namespace ZUtils
