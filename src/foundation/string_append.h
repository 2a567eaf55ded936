#pragma once
// Appending to bounded character buffers and to shared strings.

#include "foundation/ref_string.h"

namespace ZUtils {

// Appends `text` behind the buffer's text, always terminated; answers the characters
// copied plus 1, or 0 when the buffer holds no terminator within `size` bytes.
int strAppendBounded(char* buffer, const char* text, int size);

// Appends the source's characters to the destination: a null source changes nothing,
// a null destination becomes the source's text (shared, copied on the next write).
void appendSharedString(RefString& destination, const RefString& source);

}  // namespace ZUtils
