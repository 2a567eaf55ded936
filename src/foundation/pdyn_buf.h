#pragma once

#include <cstddef>

// A growable byte buffer on the runtime library's heap. The bytes are always
// followed by a 0 byte, so a buffer of text can be handed on as a C string.
class PDynBuf {
 public:
  PDynBuf() = default;
  ~PDynBuf();
  PDynBuf(const PDynBuf&) = delete;
  PDynBuf& operator=(const PDynBuf&) = delete;

  // Each returns false, leaving the contents as they were, when memory runs out.
  bool reserve(std::size_t n);
  bool resize(std::size_t n);
  bool assign(const void* bytes, std::size_t n);
  bool append(const void* bytes, std::size_t n);

  void clear();
  void release();

  char* data() { return data_ ? data_ : empty_; }
  const char* data() const { return data_ ? data_ : empty_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  char empty_[1] = {0};
};
