#pragma once

// Growable character buffer for composing texts piece by piece. It owns a buffer
// from the global allocator, or starts on a caller-supplied one (usually on the
// stack) and moves to an owned one only when that is too small. When memory is
// short an append leaves the text as it was.

#include <cstdarg>
#include <cstdint>

#include "foundation/ref_string.h"

namespace ZUtils {

class StringBuilder {
 public:
  enum : uint32_t { kCallerBuffer = 1, kKeepText = 2 };
  enum : int { kBytesUpperCase = 1, kBytesReversed = 2, kBytesBase64 = 4 };

  // step is clamped to [16, 2^30]; a growth factor of 1 or less means none.
  explicit StringBuilder(uint64_t step = 16, float growthFactor = 0.0f);
  ~StringBuilder() { release(); }
  StringBuilder(const StringBuilder&) = delete;
  StringBuilder& operator=(const StringBuilder&) = delete;

  void attach(char* buffer, uint64_t size, uint32_t flags);
  // Moves the text to a new owned buffer of at least n bytes; false when memory is short.
  bool grow(uint64_t n, uint64_t offset = 0);
  void append(const char* text);
  void appendN(const char* text, uint64_t n);
  void appendChar(char c);
  void appendRefString(const RefString& text);
  void appendInt(int32_t value, int base);
  void appendBytes(const void* bytes, int n, int flags);
  void appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void appendfV(const char* format, va_list args);
  void clear();
  void release();

  const char* c_str() const { return buffer_; }
  uint64_t length() const { return length_; }
  uint64_t capacity() const { return capacity_; }
  uint64_t step() const { return step_; }
  float growthFactor() const { return growthFactor_; }
  uint32_t flags() const { return flags_; }
  RefString toRefString() const;

 private:
  bool ensure(uint64_t needed);

  uint64_t step_;
  float growthFactor_;
  uint32_t flags_ = 0;
  uint64_t capacity_ = 0;
  uint64_t length_ = 0;
  char* buffer_ = nullptr;
};

}  // namespace ZUtils
