/*
 * Converts between UTF-8 and wchar_t text by way of UTF-16 units; a character above 0xFFFF is one
 * wchar_t on the wide side and a surrogate pair in between.
 */
#include "renderer/gpu/d3d_text.h"

#include <vector>

#include "foundation/utf.h"

namespace zedx {

std::wstring toWideText(const char* utf8) {
  std::wstring out;
  if (!utf8) return out;
  std::vector<char16_t> units(size_t(utf8ToWide(utf8, nullptr, 0)) + 1);
  int n = utf8ToWide(utf8, units.data(), int(units.size()));
  out.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    char32_t c = units[size_t(i)];
    // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and ++i skips its low
    // half. An unpaired surrogate passes through unchanged.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && units[size_t(i) + 1] >= 0xDC00 &&
        units[size_t(i) + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(units[size_t(++i)]) - 0xDC00);
    out.push_back(wchar_t(c));
  }
  return out;
}

int toUtf8Text(const wchar_t* text, char* buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  // Comes before the null check so that a null text still leaves an empty string.
  buffer[0] = 0;
  if (!text) return 0;
  std::u16string units;
  for (const wchar_t* p = text; *p; ++p) {
    char32_t c = char32_t(*p);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      units.push_back(char16_t(0xD800 + (c >> 10)));
      units.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
      units.push_back(c <= 0xFFFF ? char16_t(c) : u'\uFFFD');
    }
  }
  // One byte is held back for the terminator.
  int n = wideToUtf8(units.c_str(), buffer, capacity - 1);
  buffer[n] = 0;
  return n;
}

}  // namespace zedx
