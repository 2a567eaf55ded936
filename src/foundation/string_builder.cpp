/*
 * Builds text in one contiguous buffer that stays terminated once it exists. The append methods
 * first ask ensure() for the new length plus the terminator, then write and advance length_; when
 * no memory is available they return with the old text in place. grow() does the reallocation and
 * turns a caller's buffer into an owned one. The kCallerBuffer flag decides whether the buffer may
 * be freed, so it has to change together with buffer_.
 */
#include "foundation/string_builder.h"

#include <cstdio>
#include <cstring>

#include "foundation/text_helpers.h"
#include "zeth/valloc.h"

namespace ZUtils {

namespace {
constexpr uint64_t kMaxStep = uint64_t(1) << 30;

// Rounds up to a multiple of step: 221 with a step of 128 gives 348 / 128 * 128 = 256.
uint64_t roundUp(uint64_t n, uint64_t step) {
  return (n + step - 1) / step * step;
}
}  // namespace

StringBuilder::StringBuilder(uint64_t step, float growthFactor) {
  step_ = step < 16 ? 16 : step > kMaxStep ? kMaxStep : step;
  growthFactor_ = growthFactor > 1.0f ? (growthFactor > 1024.0f ? 1024.0f : growthFactor) : 0.0f;
}

void StringBuilder::attach(char* buffer, uint64_t size, uint32_t flags) {
  // Frees an owned buffer first, while the flags still describe it.
  release();
  step_ = 1024;
  growthFactor_ = 0.0f;
  flags_ = flags | kCallerBuffer;
  capacity_ = buffer ? size : 0;
  length_ = 0;
  buffer_ = buffer;
  if (buffer && size > 0) {
    if (flags & kKeepText) {
      // Stopping at size - 1 leaves room for the terminator even if the buffer holds none.
      length_ = strnlen(buffer, size - 1);
      buffer[length_] = '\0';
    } else {
      buffer[0] = '\0';
    }
  }
}

bool StringBuilder::grow(uint64_t n, uint64_t offset) {
  uint64_t capacity = roundUp(n, step_);
  if (growthFactor_ > 0.0f) {
    uint64_t scaled = uint64_t(double(capacity_) * double(growthFactor_));
    // The factor counts only when it asks for more than n does: 256 * 1.7 = 435 beats a rounded
    // 384 and becomes 512 with a step of 128.
    if (capacity < scaled) capacity = roundUp(scaled, step_);
  }
  // For a huge n the rounding wraps around to a smaller number, which is refused here.
  if (capacity == 0 || capacity < n) return false;
  char* fresh = static_cast<char*>(vmalloc(capacity));
  // No member has changed yet, so a failure keeps the text.
  if (!fresh) return false;
  if (buffer_) {
    // The extra byte is the terminator. With an offset, n must also cover the gap in front of the
    // text, whose bytes are not set here.
    std::memcpy(fresh + offset, buffer_, length_ + 1);
    length_ += offset;
    // A caller's buffer is only let go. Dropping the flag makes the new buffer one that release()
    // frees.
    if (flags_ & kCallerBuffer)
      flags_ &= ~uint32_t(kCallerBuffer | kKeepText);
    else
      vfree(buffer_);
  } else {
    fresh[0] = '\0';
    length_ = 0;
  }
  buffer_ = fresh;
  capacity_ = capacity;
  return true;
}

bool StringBuilder::ensure(uint64_t needed) {
  if (buffer_ && capacity_ >= needed) return true;
  return grow(needed, 0);
}

void StringBuilder::appendN(const char* text, uint64_t n) {
  if (!text || n == 0) return;
  if (!ensure(length_ + n + 1)) return;
  std::memmove(buffer_ + length_, text, n);
  length_ += n;
  buffer_[length_] = '\0';
}

void StringBuilder::append(const char* text) {
  if (!text || !*text) return;
  appendN(text, std::strlen(text));
}

void StringBuilder::appendChar(char c) {
  appendN(&c, 1);
}

void StringBuilder::appendRefString(const RefString& text) {
  append(text.c_str());
}

void StringBuilder::appendInt(int32_t value, int base) {
  if (base < 2 || base > 16) return;
  static const char kDigits[] = "0123456789ABCDEF";
  char digits[34];
  int n = 0;
  // Widened before negating, since -INT32_MIN does not fit in 32 bits.
  int64_t magnitude = value < 0 ? -int64_t(value) : int64_t(value);
  do {
    digits[n++] = kDigits[magnitude % base];
    magnitude /= base;
  } while (magnitude > 0);
  char text[34];
  int length = 0;
  // Other bases print the magnitude without a sign: -255 in base 16 gives FF.
  if (base == 10 && value < 0) text[length++] = '-';
  while (n > 0) text[length++] = digits[--n];
  appendN(text, uint64_t(length));
}

void StringBuilder::appendBytes(const void* bytes, int n, int flags) {
  if (!bytes || n <= 0) return;
  const auto* b = static_cast<const uint8_t*>(bytes);
  // Base64 takes precedence: the case and order flags have no effect with it.
  if (flags & kBytesBase64) {
    uint64_t size = uint64_t(base64Length(n));
    if (!ensure(length_ + size + 1)) return;
    length_ += uint64_t(base64Encode(b, n, buffer_ + length_, int(size)));
    buffer_[length_] = '\0';
    return;
  }
  const char* digits = (flags & kBytesUpperCase) ? "0123456789ABCDEF" : "0123456789abcdef";
  if (!ensure(length_ + uint64_t(n) * 2 + 1)) return;
  for (int i = 0; i < n; ++i) {
    uint8_t byte = (flags & kBytesReversed) ? b[n - 1 - i] : b[i];
    buffer_[length_++] = digits[byte >> 4];
    buffer_[length_++] = digits[byte & 15];
  }
  buffer_[length_] = '\0';
}

void StringBuilder::appendfV(const char* format, va_list args) {
  if (!format || !*format) return;
  int needed;
  if (buffer_ && capacity_ > length_) {
    uint64_t space = capacity_ - length_;
    va_list copy;
    // Printing uses up an argument list, so the first attempt works on a copy and args stays fresh
    // for the second.
    va_copy(copy, args);
    int n = std::vsnprintf(buffer_ + length_, space, format, copy);
    va_end(copy);
    if (n >= 0 && uint64_t(n) < space) {
      length_ += uint64_t(n);
      return;
    }
    // The cut-off attempt overwrote the old terminator. Putting it back restores the text in case
    // growing fails.
    buffer_[length_] = '\0';
    needed = n;
  } else {
    va_list copy;
    va_copy(copy, args);
    needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
  }
  if (needed < 0) return;
  if (!ensure(length_ + uint64_t(needed) + 1)) return;
  int n = std::vsnprintf(buffer_ + length_, capacity_ - length_, format, args);
  if (n > 0) length_ += uint64_t(n);
  buffer_[length_] = '\0';
}

void StringBuilder::appendf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  appendfV(format, args);
  va_end(args);
}

void StringBuilder::clear() {
  length_ = 0;
  if (buffer_) buffer_[0] = '\0';
}

void StringBuilder::release() {
  // Has to run before the flags are cleared. The step and growth factor survive for later appends.
  if (buffer_ && !(flags_ & kCallerBuffer)) vfree(buffer_);
  buffer_ = nullptr;
  flags_ = 0;
  capacity_ = 0;
  length_ = 0;
}

RefString StringBuilder::toRefString() const {
  return RefString::fromCString(buffer_);
}

}  // namespace ZUtils
