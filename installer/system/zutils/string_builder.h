// ZUtils::StringBuilder: a growable, always terminated text, on the heap or inside a
// caller's buffer (flag 1) until it has to grow.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "system/zutils/ref_string.h"
#include "system/zutils/table.h"

namespace ZUtils {

// Declared only, which is enough because appendFiltered takes it by reference.
struct CharSet;

// Has no destructor: whoever fills a builder must call release. A plain copy of the struct shares
// the same buffer, so only one of the two may grow or release it.
struct StringBuilder {
  // Heap capacities are multiples of this; grow uses 16 while it is 0.
  int32_t step = 0;
  // Multiplies the old capacity on growth when above 1; 0 turns that off.
  float factor = 0;
  uint32_t flags = 0;  // 1: the buffer belongs to the caller; 2: keep its text on attach
  // Bytes in the buffer, counting the one for the terminator.
  int64_t capacity = 0;
  // Characters before the terminator, so appended text always leaves it below capacity.
  int64_t length = 0;
  // Null until the first growth or an attach.
  char* buffer = nullptr;

  static void init(StringBuilder& b, int32_t step, float factor);
  static void initFromText(StringBuilder& b, const char* text);
  static void attach(StringBuilder& b, char* buffer, int64_t size, uint32_t flags);
  static bool grow(StringBuilder& b, int64_t needed);
  static void append(StringBuilder& b, const char* text);
  static void appendText(StringBuilder& b, const char* text) { append(b, text); }
  static void appendRefString(StringBuilder& b, const RefString& text) { append(b, text.c_str()); }
  static void appendN(StringBuilder& b, const char* text, int64_t n);
  static void appendChar(StringBuilder& b, char c);
  static void appendRepeated(StringBuilder& b, char c, int64_t count);
  // The attribute lets the compiler check the arguments against the format; being static, the
  // function counts b as parameter 1.
  static void appendf(StringBuilder& b, const char* format, ...) __attribute__((format(printf, 2, 3)));
  static void appendfV(StringBuilder& b, const char* format, va_list args);
  static void appendInt(StringBuilder& b, int64_t value, int base);
  static void appendDecimal(StringBuilder& b, int32_t value);
  static void appendUnsigned(StringBuilder& b, uint64_t value);
  static void appendBuffer(StringBuilder& b, const StringBuilder& other);
  static void appendJoined(StringBuilder& b, const ZE::Table<const char*>& items, const char* separator);
  static void appendJoined(StringBuilder& b, const ZE::Table<RefString>& items, const char* separator);
  static void appendFiltered(StringBuilder& b, const char* text, const CharSet& set, char replacement);
  static void clear(StringBuilder& b);
  // Gives "" when there is no buffer, never null. The pointer is good only until the builder next
  // grows, is released or attached elsewhere.
  static const char* c_str(const StringBuilder& b) { return b.buffer ? b.buffer : ""; }
  static int64_t getLength(const StringBuilder& b) { return b.length; }
  static void toRefString(const StringBuilder& b, RefString& out);
  static void release(StringBuilder& b);
  static int32_t getStep(const StringBuilder& b) { return b.step; }
  static void setStep(StringBuilder& b, int32_t step);
  static void setGrowth(StringBuilder& b, float factor);
};

}  // namespace ZUtils
