/*
 * Implements a string handle whose copies share one reference-counted block until one of them
 * writes. Writers go through reserve or detach, which give the handle a block of its own when
 * others still refer to the current one. A null block means no text, and a failed allocation in
 * either method leaves the handle in that state. Each block carries the functions that resize and
 * release its memory.
 */
#include "foundation/ref_string.h"

#include <cstring>

#include "zeth/valloc.h"

namespace ZUtils {

// Starts the block with one reference, the caller's. Here n counts bytes including the terminator,
// and the characters are left unset for the caller to fill.
void RefString::initBlock(RefStringBlock* block, int n) {
  block->reallocate = &vrealloc;
  block->release = &vfree;
  block->refCount = 1;
  block->chars = n > 0 ? static_cast<char*>(block->reallocate(nullptr, size_t(n))) : nullptr;
}

RefStringBlock* RefString::newBlock(int n) {
  auto* block = static_cast<RefStringBlock*>(vmalloc(sizeof(RefStringBlock)));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof *block);
  initBlock(block, n);
  if (n > 0 && !block->chars) {
    block->release(block);
    return nullptr;
  }
  return block;
}

void RefString::releaseBlock(RefStringBlock* block) {
  if (!block) return;
  if (--block->refCount > 0) return;
  // The characters go first, because the release function is stored in the block itself.
  if (block->chars) block->release(block->chars);
  block->chars = nullptr;
  block->refCount = 0;
  block->release(block);
}

char* RefString::resizeBlock(RefStringBlock* block, int n) {
  if (n > 0) {
    char* chars = static_cast<char*>(block->reallocate(block->chars, size_t(n)));
    if (chars) {
      block->chars = chars;
      return chars;
    }
  }
  // When no new buffer comes, the old characters are given up too, so the text is lost and reserve
  // resets the handle.
  if (block->chars) block->release(block->chars);
  block->chars = nullptr;
  return nullptr;
}

// When text lies in this handle's own buffer, a second reference keeps that
// buffer alive (and makes the reservation copy) while the text is read.
RefString RefString::keepIfInside(const char* text) const {
  const char* chars = c_str();
  auto at = reinterpret_cast<uintptr_t>(text);
  auto begin = reinterpret_cast<uintptr_t>(chars);
  // The position of the terminator counts as inside, since it is a valid empty suffix of the same
  // buffer.
  if (chars && at >= begin && at <= begin + std::strlen(chars)) return *this;
  return RefString();
}

RefString RefString::fromCString(const char* text) {
  RefString s;
  s.assignCString(text);
  return s;
}

RefString RefString::concat(const RefString& first, const char* second) {
  RefString result(first);
  result.append(second);
  return result;
}

int RefString::length() const {
  const char* s = c_str();
  return s ? int(std::strlen(s)) : 0;
}

void RefString::assign(const RefString& other) {
  if (other.block_ == block_) return;
  RefStringBlock* former = block_;
  block_ = other.block_;
  if (block_) ++block_->refCount;
  releaseBlock(former);
}

void RefString::moveAssign(RefString& other) {
  // Handles that already share a block stay as they are, so other is not emptied in that case.
  if (other.block_ == block_) return;
  releaseBlock(block_);
  block_ = other.block_;
  other.block_ = nullptr;
}

void RefString::reset() {
  RefStringBlock* former = block_;
  block_ = nullptr;
  releaseBlock(former);
}

// Here n counts characters without the terminator. The keepText choice matters only for a shared
// block; a sole owner's buffer is resized with its text in place.
bool RefString::reserve(int n, bool keepText) {
  if (n < 0) n = 0;
  if (!block_) {
    block_ = newBlock(n + 1);
    if (!block_) return false;
    block_->chars[0] = '\0';
    return true;
  }
  if (block_->refCount < 2) {
    size_t oldLength = block_->chars ? std::strlen(block_->chars) : 0;
    bool hadChars = block_->chars != nullptr;
    if (!resizeBlock(block_, n + 1)) {
      reset();
      return false;
    }
    // A shrunk buffer keeps the text terminated; a new one starts empty.
    if (!hadChars) block_->chars[0] = '\0';
    // Shrinking "hello" to n = 3 puts the terminator at index 3 and leaves "hel".
    if (oldLength > size_t(n)) block_->chars[n] = '\0';
    return true;
  }
  RefStringBlock* shared = block_;
  RefStringBlock* fresh = newBlock(n + 1);
  if (!fresh) {
    reset();
    return false;
  }
  fresh->chars[0] = '\0';
  if (keepText && shared->chars) {
    std::strncpy(fresh->chars, shared->chars, size_t(n));
    fresh->chars[n] = '\0';
  }
  block_ = fresh;
  releaseBlock(shared);
  return true;
}

void RefString::assignCString(const char* text) {
  if (!text) {
    reset();
    return;
  }
  if (block_ && text == block_->chars) return;
  int n = int(std::strlen(text));
  // Assigning s + 2 to an s holding "abcdef" raises the count to 2, so reserve builds a new block
  // and "cdef" is copied from the old one, which lives until keep goes.
  RefString keep = keepIfInside(text);
  if (!reserve(n, false)) return;
  std::memcpy(block_->chars, text, size_t(n) + 1);
}

void RefString::assignN(const char* text, int n) {
  if (!text || n <= 0) {
    reset();
    return;
  }
  RefString keep = keepIfInside(text);
  if (!reserve(n, false)) return;
  int i = 0;
  for (; i < n && text[i]; ++i) block_->chars[i] = text[i];
  block_->chars[i] = '\0';
}

void RefString::append(const char* text) {
  if (!text || !*text) return;
  if (!block_ || !block_->chars) {
    assignCString(text);
    return;
  }
  int oldLength = length();
  int n = int(std::strlen(text));
  RefString keep = keepIfInside(text);
  if (!reserve(oldLength + n, true)) return;
  // Appending "ab" to itself writes three bytes at offset 2 and gives "abab"; both lengths were
  // taken before reserve.
  std::memmove(block_->chars + oldLength, text, size_t(n) + 1);
}

char* RefString::detach() {
  if (!block_) return nullptr;
  if (block_->refCount < 2) return block_->chars;
  RefStringBlock* shared = block_;
  size_t n = shared->chars ? std::strlen(shared->chars) : 0;
  RefStringBlock* fresh = newBlock(int(n) + 2);
  if (!fresh) {
    reset();
    return nullptr;
  }
  if (shared->chars)
    std::memcpy(fresh->chars, shared->chars, n + 1);
  else
    fresh->chars[0] = '\0';
  block_ = fresh;
  releaseBlock(shared);
  return block_->chars;
}

void RefString::resize(int n, char fill) {
  if (n < 1) {
    reset();
    return;
  }
  int oldLength = length();
  if (n == oldLength && block_) return;
  if (!reserve(n, true)) return;
  // Resizing "ab" to 4 with 'x' gives "abxx". With a '\0' fill the buffer grows but the text still
  // ends at its old length.
  if (n > oldLength && fill != '\0')
    for (int i = oldLength; i < n; ++i) block_->chars[i] = fill;
  block_->chars[n] = '\0';
}

// Null equals only null; it differs from an empty string.
bool RefString::equals(const RefString& other) const {
  const char* b = other.c_str();
  const char* a = c_str();
  if (!b) return a == nullptr;
  return a && std::strcmp(a, b) == 0;
}

// Returns the bytes written including the terminator: "hello" with n = 4 stores "hel" and returns
// 4. A null source stores an empty string and returns 1.
int RefString::copyBounded(char* destination, const char* source, int n) {
  if (n <= 0) return 0;
  int i = 0;
  if (source)
    for (; i < n - 1 && source[i]; ++i) destination[i] = source[i];
  destination[i] = '\0';
  return i + 1;
}

}  // namespace ZUtils
