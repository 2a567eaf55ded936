/*
 * Converts between UTF-8 and UTF-16 and offers ASCII-only case helpers. A byte that is not part of
 * valid UTF-8 is carried through UTF-16 as the code point 0x100000 plus the byte, and the way back
 * turns that range into single bytes again. Host text that is not UTF-8 thus survives the round
 * trip, as long as both directions agree on the range.
 */
#include "win/text.h"

#include <cstdint>

namespace win {

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  auto pushCodePoint = [&out](uint32_t cp) {
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      // U+1F600 leaves 0xF600 here: the upper ten bits give 0xD83D, the lower ten 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
  };
  while (i < text.size()) {
    auto b = static_cast<uint8_t>(text[i]);
    // The lead byte tells how many bytes follow; -1 marks a stray continuation byte or a lead of
    // 0xF8 and above.
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    // The last continuation byte must lie inside the text, so a sequence cut off at the end is
    // invalid.
    bool valid = extra >= 0 && i + extra < text.size();
    if (valid && extra > 0) {
      for (int k = 1; valid && k <= extra; ++k) {
        auto c = static_cast<uint8_t>(text[i + k]);
        if ((c & 0xC0) != 0x80) valid = false;
        cp = (cp << 6) | (c & 0x3F);
      }
      // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
      static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
      if (valid && (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    }
    if (!valid) {
      // 0xFF becomes U+1000FF, stored as DBC0 DCFF. Only this one byte is consumed, so in E2 41
      // the "A" is still read normally.
      pushCodePoint(0x100000 + b);
      ++i;
      continue;
    }
    pushCodePoint(cp);
    i += extra + 1;
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    // Only a full pair is joined; a lone surrogate keeps its value and takes the three-byte branch
    // below.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    // Must come before the length branches, which would write these code points as four bytes.
    if (cp >= 0x100000 && cp <= 0x1000FF) {
      out.push_back(static_cast<char>(cp - 0x100000));
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

size_t wideLength(const char16_t* text) {
  size_t n = 0;
  // Null counts as an empty string.
  if (text)
    while (text[n]) ++n;
  return n;
}

char asciiLower(char c) {
  // Independent of the locale; bytes of multibyte UTF-8 characters pass unchanged.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

}  // namespace win
