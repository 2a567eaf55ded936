#pragma once
// Bounded append into a character buffer of `size` bytes.

namespace ZUtils {

// Appends `text` behind the buffer's text, always terminated; answers the characters
// copied plus 1, or 0 when the buffer holds no terminator within `size` bytes.
int strAppendBounded(char* buffer, const char* text, int size);

}  // namespace ZUtils
