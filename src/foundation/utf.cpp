/*
 * Converts zero-terminated text between UTF-8 and UTF-16 so that malformed bytes are carried
 * across instead of dropped. Both converters serve for measuring, with a null buffer, and for
 * writing, with a capacity in units that counts the terminator. ConvertedText builds on this: it
 * measures, allocates one more unit, converts, and keeps the result for later requests.
 */
#include "foundation/utf.h"

#include <cstring>

#include "zeth/valloc.h"

namespace {

constexpr uint32_t kEscapeBase = 0x100000;
// The largest value of a sequence with one continuation byte fewer, by count.
constexpr uint64_t kOverlongLimit[8] = {0, 127, 2047, 65535, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF, 0xFFFFFFFF};

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

int utf8ToWide(const char* text, char16_t* buffer, int capacity) {
  if (!text) {
    if (buffer && capacity > 0) buffer[0] = 0;
    return 0;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  int written = 0;
  // Writes one unit or a pair; false when the output is full.
  auto put = [&](uint32_t value) {
    if (value <= 0xFFFF) {
      if (buffer) {
        if (written >= capacity) return false;
        buffer[written] = char16_t(value);
      }
      ++written;
      return true;
    }
    if (buffer) {
      // A pair is written only if a terminator still fits after it: with one unit written,
      // capacity 3 refuses the pair and capacity 4 takes it.
      if (written + 2 >= capacity) return false;
      value -= 0x10000;
      // For 0x1F600 the reduced value is 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 +
      // 0x200 = 0xDE00.
      buffer[written] = char16_t(0xD800 + (value >> 10));
      buffer[written + 1] = char16_t(0xDC00 + (value & 0x3FF));
    }
    written += 2;
    return true;
  };
  bool afterEncodedHigh = false;
  while (*p) {
    if (buffer && written >= capacity) break;
    unsigned char lead = *p;
    if (lead < 0x80) {
      afterEncodedHigh = false;
      put(lead);
      ++p;
      continue;
    }
    // k counts the continuation bytes the lead announces: 0xE2 (binary 11100010) gives 2. A stray
    // continuation byte such as 0x80 gives 0 and is invalid.
    int k = 0;
    while (k < 7 && (lead & (0x40 >> k))) ++k;
    const unsigned char* start = p;
    ++p;
    bool valid = k > 0;
    uint64_t value = k < 6 ? (lead & ((1u << (6 - k)) - 1)) : 0;
    for (int i = 0; valid && i < k; ++i) {
      // The terminating zero is not a continuation byte, so a sequence cut short never reads past
      // the end of the text.
      if (!isContinuation(*p)) {
        valid = false;  // this byte is not consumed
        break;
      }
      value = (value << 6) | (*p & 0x3F);
      ++p;
    }
    // Code points in the escape range are refused even when well formed, because wideToUtf8 would
    // turn them into single bytes. An overlong C0 80 decodes to 0, which is within the limit of
    // 127 for k = 1.
    if (valid && (value <= kOverlongLimit[k] || (value >= kEscapeBase && value <= kEscapeBase + 0xFF) ||
                  value > 0x10FFFF))
      valid = false;
    // An encoded low surrogate right after an encoded high one would pair up with
    // it in UTF-16 and come back as one four-byte character: escape it instead.
    if (valid && afterEncodedHigh && value >= 0xDC00 && value <= 0xDFFF) valid = false;
    afterEncodedHigh = false;
    if (valid) {
      if (!put(uint32_t(value))) break;
      afterEncodedHigh = value >= 0xD800 && value <= 0xDBFF;
      continue;
    }
    bool full = false;
    // Each consumed byte becomes its own escape: 0xFF turns into 0x1000FF, stored as 0xDBC0
    // 0xDCFF.
    for (const unsigned char* q = start; q < p; ++q) {
      if (!put(kEscapeBase + *q)) {
        full = true;
        break;
      }
    }
    if (full) break;
  }
  if (buffer && written < capacity) buffer[written] = 0;
  return written;
}

int wideToUtf8(const char16_t* text, char* buffer, int capacity) {
  if (!text) {
    if (buffer && capacity > 0) buffer[0] = '\0';
    return 0;
  }
  int written = 0;
  const char16_t* p = text;
  while (*p) {
    if (buffer && written >= capacity) break;
    uint32_t cp = *p++;
    // Looking at *p is fine here, as the unit just taken was not the terminator. A surrogate
    // without its partner falls through and is encoded as three bytes.
    if (cp >= 0xD800 && cp <= 0xDBFF && *p >= 0xDC00 && *p <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(*p) - 0xDC00);
      ++p;
    }
    unsigned char bytes[4];
    int n;
    // This test must come first, or an escaped byte would be written as a four-byte character.
    if (cp >= kEscapeBase && cp <= kEscapeBase + 0xFF) {
      bytes[0] = static_cast<unsigned char>(cp - kEscapeBase);
      n = 1;
    } else if (cp <= 0x7F) {
      bytes[0] = static_cast<unsigned char>(cp);
      n = 1;
    } else if (cp <= 0x7FF) {
      bytes[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      bytes[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      n = 2;
    } else if (cp <= 0xFFFF) {
      bytes[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      n = 3;
    } else {
      bytes[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      n = 4;
    }
    if (buffer) {
      // A character is written whole or not at all.
      if (written + n > capacity) break;
      std::memcpy(buffer + written, bytes, size_t(n));
    }
    written += n;
  }
  if (buffer && written < capacity) buffer[written] = '\0';
  return written;
}

// The text is not copied, so it must outlive this object. The stored length includes the
// terminator.
ConvertedText::ConvertedText(const char* text) : utf8_(text) {
  if (text) utf8Length_ = int(std::strlen(text)) + 1;
}

ConvertedText::ConvertedText(const char16_t* text) : wide_(text) {
  if (text) {
    int n = 0;
    while (text[n]) ++n;
    wideLength_ = n + 1;
  }
}

ConvertedText::~ConvertedText() {
  vfree(ownUtf8_);
  vfree(ownWide_);
}

const char* ConvertedText::utf8() {
  if (!utf8_ && wide_) {
    int n = wideToUtf8(wide_, nullptr, 0) + 1;
    ownUtf8_ = static_cast<char*>(vmalloc(size_t(n)));
    // On failure utf8_ stays null, so a later call tries the conversion again.
    if (!ownUtf8_) return nullptr;
    wideToUtf8(wide_, ownUtf8_, n);
    utf8_ = ownUtf8_;
    utf8Length_ = n;
  }
  return utf8_;
}

const char16_t* ConvertedText::wide() {
  if (!wide_ && utf8_) {
    int n = utf8ToWide(utf8_, nullptr, 0) + 1;
    ownWide_ = static_cast<char16_t*>(vmalloc(sizeof(char16_t) * size_t(n)));
    if (!ownWide_) return nullptr;
    utf8ToWide(utf8_, ownWide_, n);
    wide_ = ownWide_;
    wideLength_ = n;
  }
  return wide_;
}

int ConvertedText::utf8Length() {
  // The conversion runs first because it is what sets the length.
  utf8();
  return utf8_ ? utf8Length_ : 0;
}

int ConvertedText::wideLength() {
  wide();
  return wide_ ? wideLength_ : 0;
}
