// ZUtils::RefString: a handle to a shared, reference-counted text block. A null
// handle, or a block with null characters, is the empty text. Writing to a shared
// block copies it first. Reference counts are plain: one thread uses a text at a time.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace ZUtils {

class RefString {
 public:
  struct Block {
    void* (*reallocate)(void*, uint64_t);
    void (*release)(void*);
    char* data;
    int32_t refCount;
  };

  RefString() = default;
  RefString(const char* text) : block_(nullptr) { *this = fromCString(text); }  // NOLINT: texts convert
  RefString(const RefString& other);
  RefString(RefString&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  RefString& operator=(const RefString& other);
  RefString& operator=(RefString&& other) noexcept;
  ~RefString() { reset(); }

  // The characters, or null for a null handle.
  const char* c_str() const { return block_ ? block_->data : nullptr; }
  // Never null: "" for the empty text.
  const char* text() const { return c_str() ? c_str() : ""; }
  bool empty() const { return !c_str() || !*c_str(); }
  Block* block() const { return block_; }

  void reset();
  static Block* initBlock(Block* block, int32_t size);
  static char* resizeBlock(Block* block, int64_t size);
  static RefString& assignCString(RefString& handle, const char* text);
  static void reserve(RefString& handle, int32_t n, bool copy);
  static RefString fromCString(const char* text);
  static RefString concat(const RefString& first, const char* second);
  static int copyBounded(char* destination, const char* source, int size);
  // Appends a text (null does nothing; an absent string is created).
  static void append(RefString& handle, const char* text);
  // The first n characters of the text; a null text or n = 0 releases the handle.
  static void assignN(RefString& handle, const char* text, int n);
  static RefString concatTwo(const char* a, const char* b);
  static RefString concatThree(const char* a, const char* b, const char* c);

  // Texts compare by content; null and "" are equal.
  friend bool operator==(const RefString& a, const RefString& b);
  friend bool operator==(const RefString& a, const char* b);

 private:
  Block* block_ = nullptr;
};

// Shows the text in test failure messages.
void PrintTo(const RefString& text, std::ostream* out);

}  // namespace ZUtils
