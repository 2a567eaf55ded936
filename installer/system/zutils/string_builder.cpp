/*
 * Appends text to a buffer that is enlarged on demand and kept terminated after each change. The
 * append functions work out the space they need including the terminator, get it through ensure or
 * grow, and only then advance the length. When memory runs out they return silently with the
 * earlier text intact, so a caller can notice it only by the length. Ownership hangs on flag 1:
 * while it is set the buffer is the caller's and is not freed here, and the first growth moves the
 * text to the heap and clears the flag.
 */
#include "system/zutils/string_builder.h"

#include <cstdio>
#include <cstring>

#include "system/zutils/heap.h"
#include "system/zutils/text_utils.h"

namespace ZUtils {

namespace {

int32_t clampStep(int64_t step) {
  return static_cast<int32_t>(step < 16 ? 16 : step > (1 << 30) ? (1 << 30) : step);
}

// Needs a positive step. 17 with step 16 gives 32 / 16 * 16 = 32, while 16 stays 16.
int64_t roundUp(int64_t n, int64_t step) {
  return (n + step - 1) / step * step;
}

// needed is the total size including the terminator, not the number of bytes to add.
bool ensure(StringBuilder& b, int64_t needed) {
  return needed <= b.capacity || StringBuilder::grow(b, needed);
}

}  // namespace

// Overwrites the fields without freeing, so a builder that holds a heap buffer must go through
// release first. A factor of 1 or less is stored as 0, which leaves growth to the step alone.
void StringBuilder::init(StringBuilder& b, int32_t step, float factor) {
  b = StringBuilder();
  b.step = clampStep(step);
  b.factor = factor > 1 ? (factor > 1024 ? 1024 : factor) : 0;
}

void StringBuilder::initFromText(StringBuilder& b, const char* text) {
  b = StringBuilder();
  size_t len = text ? std::strlen(text) : 0;
  int64_t step = 1024;
  if (len > 0) {
    // Picks the first power of two not below the length as step: 20 characters give 32, and the 21
    // bytes needed then allocate 32. A length of 1 gives 1, which clampStep raises to 16.
    step = 1;
    while (step < static_cast<int64_t>(len)) step *= 2;
  }
  b.step = clampStep(step);
  appendN(b, text, static_cast<int64_t>(len));
}

void StringBuilder::attach(StringBuilder& b, char* buffer, int64_t size, uint32_t flags) {
  if (!(b.flags & 1)) heapFree(b.buffer);
  b.buffer = buffer;
  b.capacity = size;
  b.flags = flags | 1;
  if ((flags & 2) && buffer) {
    b.length = static_cast<int64_t>(strnlen(buffer, static_cast<size_t>(size)));
    // No terminator was found within size, so the last character is given up for one: 8
    // unterminated bytes become a text of 7.
    if (b.length >= size && size > 0) b.buffer[b.length = size - 1] = 0;
  } else {
    b.length = 0;
    if (buffer && size > 0) buffer[0] = 0;
  }
}

// needed must exceed the current length, since the terminator is written at that index. The larger
// of two sizes wins: with step 16, factor 2 and capacity 64, a need of 65 rounds to 80, but
// scaling gives 128. On failure the builder is unchanged.
bool StringBuilder::grow(StringBuilder& b, int64_t needed) {
  int64_t step = b.step > 0 ? b.step : 16;
  int64_t capacity = roundUp(needed, step);
  if (b.factor > 1) {
    int64_t scaled = roundUp(static_cast<int64_t>(static_cast<double>(b.capacity) * b.factor + 0.999), step);
    if (scaled > capacity) capacity = scaled;
  }
  char* fresh = static_cast<char*>(heapAlloc(static_cast<uint64_t>(capacity)));
  if (!fresh) return false;
  if (b.buffer && b.length > 0) std::memcpy(fresh, b.buffer, static_cast<size_t>(b.length));
  fresh[b.length] = 0;
  if (b.flags & 1)
    b.flags &= ~3u;  // the caller's buffer is left alone
  else
    heapFree(b.buffer);
  b.buffer = fresh;
  b.capacity = capacity;
  return true;
}

void StringBuilder::append(StringBuilder& b, const char* text) {
  if (!text || !*text) return;
  appendN(b, text, static_cast<int64_t>(std::strlen(text)));
}

// n is an upper limit; copying stops earlier at a terminator. The text must not lie in the
// builder's own buffer, because growing can free that before the copy.
void StringBuilder::appendN(StringBuilder& b, const char* text, int64_t n) {
  if (!text || !*text || n <= 0) return;
  int64_t len = static_cast<int64_t>(strnlen(text, static_cast<size_t>(n)));
  if (!ensure(b, b.length + len + 1)) return;
  std::memcpy(b.buffer + b.length, text, static_cast<size_t>(len));
  b.length += len;
  b.buffer[b.length] = 0;
}

void StringBuilder::appendChar(StringBuilder& b, char c) {
  if (c == 0) return;
  // The limit of 1 is what makes the address of a single unterminated character usable here.
  appendN(b, &c, 1);
}

void StringBuilder::appendRepeated(StringBuilder& b, char c, int64_t count) {
  if (c == 0 || count <= 0) return;
  if (!ensure(b, b.length + count + 1)) return;
  std::memset(b.buffer + b.length, c, static_cast<size_t>(count));
  b.length += count;
  b.buffer[b.length] = 0;
}

void StringBuilder::appendf(StringBuilder& b, const char* format, ...) {
  va_list args;
  va_start(args, format);
  appendfV(b, format, args);
  va_end(args);
}

void StringBuilder::appendfV(StringBuilder& b, const char* format, va_list args) {
  if (!format || !*format) return;
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  int64_t room = b.buffer ? b.capacity - b.length : 0;
  int needed = std::vsnprintf(room > 0 ? b.buffer + b.length : nullptr,
                              static_cast<size_t>(room > 0 ? room : 0), format, args);
  if (needed < 0) {
    if (b.buffer) b.buffer[b.length] = 0;
    va_end(again);
    return;
  }
  // The result leaves out the terminator, so equality does not fit: with room for 10 bytes, 9
  // characters fit and 10 do not. Otherwise the buffer grows to the exact need and the text is
  // formatted again.
  if (needed < room) {
    b.length += needed;
  } else if (grow(b, b.length + needed + 1)) {
    std::vsnprintf(b.buffer + b.length, static_cast<size_t>(needed) + 1, format, again);
    b.length += needed;
  } else if (b.buffer) {
    // Growth failed after the first pass had already written a cut-off text; restoring the
    // terminator removes it.
    b.buffer[b.length] = 0;
  }
  va_end(again);
}

void StringBuilder::appendInt(StringBuilder& b, int64_t value, int base) {
  char digits[34];
  formatInt64(value, digits, base, sizeof digits);
  append(b, digits);
}

void StringBuilder::appendDecimal(StringBuilder& b, int32_t value) {
  char digits[34];
  formatInt(value, digits, 10, sizeof digits);
  append(b, digits);
}

void StringBuilder::appendUnsigned(StringBuilder& b, uint64_t value) {
  char digits[34];
  formatUInt64(value, digits, 10, sizeof digits);
  append(b, digits);
}

void StringBuilder::appendBuffer(StringBuilder& b, const StringBuilder& other) {
  if (other.buffer && other.length > 0) appendN(b, other.buffer, other.length);
}

namespace {

template <typename Items, typename TextOf>
void joinItems(StringBuilder& b, const Items& items, const char* separator, TextOf textOf) {
  int32_t n = items.count();
  if (n == 0) return;
  size_t sepLen = separator ? std::strlen(separator) : 0;
  // The lengths lie on the stack for up to 64 items, on the heap beyond.
  size_t local[64];
  size_t* lengths =
      n <= 64 ? local : static_cast<size_t*>(heapAlloc(sizeof(size_t) * static_cast<uint64_t>(n)));
  if (!lengths) return;
  int64_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    const char* t = textOf(items[i]);
    lengths[i] = t ? std::strlen(t) : 0;
    total += static_cast<int64_t>(lengths[i]);
  }
  total += static_cast<int64_t>(sepLen) * (n - 1);
  if (ensure(b, b.length + total + 1)) {
    for (int32_t i = 0; i < n; ++i) {
      if (i > 0 && sepLen) {
        std::memcpy(b.buffer + b.length, separator, sepLen);
        b.length += static_cast<int64_t>(sepLen);
      }
      if (lengths[i]) {
        std::memcpy(b.buffer + b.length, textOf(items[i]), lengths[i]);
        b.length += static_cast<int64_t>(lengths[i]);
      }
    }
    b.buffer[b.length] = 0;
  }
  if (lengths != local) heapFree(lengths);
}

}  // namespace

void StringBuilder::appendJoined(StringBuilder& b, const ZE::Table<const char*>& items,
                                 const char* separator) {
  joinItems(b, items, separator, [](const char* s) { return s; });
}

void StringBuilder::appendJoined(StringBuilder& b, const ZE::Table<RefString>& items, const char* separator) {
  joinItems(b, items, separator, [](const RefString& s) { return s.c_str(); });
}

// Characters outside the set are replaced, or dropped when replacement is 0. The cast keeps bytes
// above 127 from reaching the set as negative numbers.
void StringBuilder::appendFiltered(StringBuilder& b, const char* text, const CharSet& set, char replacement) {
  if (!text) return;
  for (const char* p = text; *p; ++p) {
    if (set.contains(static_cast<unsigned char>(*p)))
      appendChar(b, *p);
    else if (replacement)
      appendChar(b, replacement);
  }
}

// Keeps buffer and capacity, so refilling up to the same size allocates nothing.
void StringBuilder::clear(StringBuilder& b) {
  b.length = 0;
  if (b.buffer) b.buffer[0] = 0;
}

// Keeps two cases apart: a builder without a buffer resets out, while one whose buffer holds no
// text gives an empty string.
void StringBuilder::toRefString(const StringBuilder& b, RefString& out) {
  if (!b.buffer) {
    out.reset();
    return;
  }
  RefString::assignN(out, b.buffer, static_cast<int>(b.length));
  if (b.length == 0) out = RefString::fromCString("");
}

// Step and factor survive, so the builder can be filled again with the same growth settings.
void StringBuilder::release(StringBuilder& b) {
  if (!(b.flags & 1)) heapFree(b.buffer);
  b.buffer = nullptr;
  b.flags = 0;
  b.capacity = 0;
  b.length = 0;
}

// Takes effect at the next growth; the present buffer is not resized.
void StringBuilder::setStep(StringBuilder& b, int32_t step) {
  b.step = clampStep(step);
}

void StringBuilder::setGrowth(StringBuilder& b, float factor) {
  b.factor = factor > 1 ? (factor > 1024 ? 1024 : factor) : 0;
}

}  // namespace ZUtils
