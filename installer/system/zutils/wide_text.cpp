/*
 * Converts text between UTF-8 and UTF-16, either into a caller's buffer or through two holder
 * classes. A holder built from a pointer keeps only that pointer, converts on the first request
 * and owns the heap copy until it is destroyed. The source must therefore stay alive until the
 * conversion.
 */
#include "system/zutils/wide_text.h"

#include <cstring>
#include <string>

#include "system/zutils/heap.h"
#include "win/text.h"

namespace ZUtils {

int utf8ToWide(const char* text, WChar* buffer, int size) {
  std::u16string wide = win::utf8ToUtf16(text ? text : "");
  if (!buffer) return static_cast<int>(wide.size());
  int n = static_cast<int>(wide.size());
  // With a size of 3, "abc" is copied without a terminator; with 4 it gets one. The result never
  // exceeds size.
  if (n > size) n = size;
  if (n > 0) std::memcpy(buffer, wide.data(), static_cast<size_t>(n) * sizeof(WChar));
  if (n < size) buffer[n] = 0;
  return n;
}

int wideToUtf8(const WChar* text, char* buffer, int size) {
  std::string utf8 = win::utf16ToUtf8(std::u16string_view(text ? text : u"", win::wideLength(text)));
  if (!buffer) return static_cast<int>(utf8.size());
  int n = static_cast<int>(utf8.size());
  if (n > size) n = size;
  if (n > 0) std::memcpy(buffer, utf8.data(), static_cast<size_t>(n));
  if (n < size) buffer[n] = 0;
  return n;
}

Utf8ToWideText::~Utf8ToWideText() {
  heapFree(wide_);
}

void Utf8ToWideText::initFromRefString(const RefString& text) {
  heapFree(wide_);
  wide_ = nullptr;
  wideCount_ = 0;
  // utf8_ points into keep_, so the text stays valid after the caller's own string is gone.
  keep_ = text;
  utf8_ = keep_.c_str();
}

const WChar* Utf8ToWideText::wide() {
  if (wide_ || !utf8_) return wide_;
  int n = utf8ToWide(utf8_, nullptr, 0);
  wide_ = static_cast<WChar*>(heapAlloc(sizeof(WChar) * (static_cast<uint64_t>(n) + 1)));
  // After a failed allocation wide_ is still null, so the next call tries again.
  if (!wide_) return nullptr;
  utf8ToWide(utf8_, wide_, n + 1);
  wideCount_ = n + 1;
  return wide_;
}

// The count includes the terminator: "abc" gives 4, while no text at all gives 0.
int Utf8ToWideText::length() {
  if (wide_) return wideCount_;
  if (!utf8_) return 0;
  return utf8ToWide(utf8_, nullptr, 0) + 1;
}

void Utf8ToWideText::copyTo(WChar* buffer, int count) {
  if (!buffer || count <= 0) return;
  const WChar* w = wide();
  int n = 0;
  if (w)
    for (; n < count - 1 && w[n]; ++n) buffer[n] = w[n];
  buffer[n] = 0;
}

WideToUtf8Text::~WideToUtf8Text() {
  heapFree(utf8_);
}

const char* WideToUtf8Text::utf8() {
  if (utf8_ || !wide_) return utf8_;
  int n = wideToUtf8(wide_, nullptr, 0);
  utf8_ = static_cast<char*>(heapAlloc(static_cast<uint64_t>(n) + 1));
  if (utf8_) wideToUtf8(wide_, utf8_, n + 1);
  return utf8_;
}

void WideToUtf8Text::copyTo(char* buffer, int size) {
  RefString::copyBounded(buffer, utf8(), size);
}

RefString WideToUtf8Text::toRefString() {
  return RefString::fromCString(utf8());
}

}  // namespace ZUtils
