#pragma once

// The shared, copy-on-write character string used for names, paths and texts.
// A handle is one pointer to a block; the null handle holds no text. The block
// carries its own reallocation and release functions, so whichever module drops
// the last reference frees it. Reference counts are plain (not atomic): a string
// and the handles sharing it are used by one thread at a time.

#include <cstddef>
#include <cstdint>

namespace ZUtils {

struct RefStringBlock {
  void* (*reallocate)(void* block, size_t size);
  void (*release)(void* block);
  char* chars;
  int32_t refCount;
};

class RefString {
 public:
  RefString() = default;
  // A copy of text; null text gives the null handle.
  explicit RefString(const char* text) { assignCString(text); }
  RefString(const RefString& other) { assign(other); }
  RefString(RefString&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  RefString& operator=(const RefString& other) {
    assign(other);
    return *this;
  }
  RefString& operator=(RefString&& other) noexcept {
    moveAssign(other);
    return *this;
  }
  ~RefString() { reset(); }

  static RefString fromCString(const char* text);
  // A new string holding first followed by second; shares first when second is empty.
  static RefString concat(const RefString& first, const char* second);

  // The characters, or null when there is no text.
  const char* c_str() const { return block_ ? block_->chars : nullptr; }
  // The characters, or "" when there is no text.
  const char* text() const {
    const char* s = c_str();
    return s ? s : "";
  }
  int length() const;
  bool isNull() const { return c_str() == nullptr; }

  void assign(const RefString& other);
  void moveAssign(RefString& other);
  void reset();
  void release() { reset(); }
  void assignCString(const char* text);
  // The first n characters of text (fewer when it is shorter).
  void assignN(const char* text, int n);
  void append(const char* text);

  // Makes the block private before writing through the characters; null for no text.
  char* detach();
  // Makes the handle own a private block with room for n characters and a
  // terminator. Returns false (the handle left null) when memory is short.
  bool reserve(int n, bool keepText);
  void resize(int n, char fill);

  bool equals(const RefString& other) const;
  bool notEquals(const RefString& other) const { return !equals(other); }
  bool operator==(const RefString& other) const { return equals(other); }

  // Copies at most n - 1 characters of source and a terminator; returns the
  // number copied plus 1, or 0 (nothing written) for n of 0 or less.
  static int copyBounded(char* destination, const char* source, int n);

  static void initBlock(RefStringBlock* block, int n);
  static void releaseBlock(RefStringBlock* block);
  static char* resizeBlock(RefStringBlock* block, int n);

  RefStringBlock* block() const { return block_; }
  int refCount() const { return block_ ? block_->refCount : 0; }

 private:
  static RefStringBlock* newBlock(int n);
  RefString keepIfInside(const char* text) const;

  RefStringBlock* block_ = nullptr;
};

}  // namespace ZUtils
