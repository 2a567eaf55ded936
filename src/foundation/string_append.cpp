/*
 * Appends text to a fixed-size buffer, cutting it to fit, or to a shared string, where a null
 * destination just takes a reference to the source.
 */
#include "foundation/string_append.h"

namespace ZUtils {

int strAppendBounded(char* buffer, const char* text, int size) {
  if (!buffer || size <= 0) return 0;
  int end = 0;
  while (end < size && buffer[end]) ++end;
  if (size - end < 1) return 0;
  // One byte stays reserved for the terminator: "xy" in a size of 4 leaves room for 4 - 2 - 1 = 1
  // character.
  int copied = 0;
  if (text)
    while (text[copied] && copied < size - end - 1) {
      buffer[end + copied] = text[copied];
      ++copied;
    }
  buffer[end + copied] = 0;
  return copied + 1;
}

void appendSharedString(RefString& destination, const RefString& source) {
  if (source.isNull()) return;
  if (destination.isNull()) {
    destination = source;
    return;
  }
  destination.append(source.c_str());
}

}  // namespace ZUtils
