// UTF-8 and UTF-16 conversions of the layer. Bytes that do not form valid UTF-8 are
// carried as the code points U+100000 + byte so that any byte text survives a round
// trip; the reverse conversion turns those code points back into the bytes.
#pragma once

#include <string>
#include <string_view>

namespace win {

std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

// Length of a zero-terminated UTF-16 text (null counts as empty).
size_t wideLength(const char16_t* text);

// ASCII case folding, the comparison the layer uses for names.
char asciiLower(char c);
std::string asciiLower(std::string_view text);
bool equalsNoCase(std::string_view a, std::string_view b);

}  // namespace win
