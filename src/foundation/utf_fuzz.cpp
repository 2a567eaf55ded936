// Any byte string survives UTF-8 -> UTF-16 -> UTF-8, and bounded conversions never
// write past their capacity.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks a capacity for the bounded conversions.
  if (size == 0) return 0;
  int capacity = data[0] % 16;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();  // conversions stop at the first zero byte

  int units = utf8ToWide(text.c_str(), nullptr, 0);
  std::vector<char16_t> wide(size_t(units) + 1, u'#');
  if (utf8ToWide(text.c_str(), wide.data(), units + 1) != units) std::abort();
  int bytes = wideToUtf8(wide.data(), nullptr, 0);
  std::vector<char> back(size_t(bytes) + 1, '#');
  if (wideToUtf8(wide.data(), back.data(), bytes + 1) != bytes) std::abort();
  if (text != back.data()) std::abort();

  std::vector<char16_t> small(size_t(capacity) + 4, u'#');
  int written = utf8ToWide(text.c_str(), small.data(), capacity);
  if (written > capacity) std::abort();
  for (size_t i = size_t(capacity); i < small.size(); ++i)
    if (small[i] != u'#') std::abort();
  std::vector<char> smallBytes(size_t(capacity) + 4, '#');
  written = wideToUtf8(wide.data(), smallBytes.data(), capacity);
  if (written > capacity) std::abort();
  for (size_t i = size_t(capacity); i < smallBytes.size(); ++i)
    if (smallBytes[i] != '#') std::abort();
  return 0;
}
