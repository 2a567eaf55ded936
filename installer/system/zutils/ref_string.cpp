#include "system/zutils/ref_string.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <utility>

#include "system/zutils/heap.h"

namespace ZUtils {

namespace {

void dropReference(RefString::Block* block) {
  if (!block) return;
  if (--block->refCount > 0) return;
  void (*release)(void*) = block->release;
  if (block->data) release(block->data);
  release(block);
}

RefString::Block* newBlock(int32_t size) {
  auto* block = static_cast<RefString::Block*>(heapAlloc(sizeof(RefString::Block)));
  if (!block) return nullptr;
  return RefString::initBlock(block, size);
}

}  // namespace

RefString::RefString(const RefString& other) : block_(other.block_) {
  if (block_) ++block_->refCount;
}

RefString& RefString::operator=(const RefString& other) {
  if (other.block_) ++other.block_->refCount;
  dropReference(block_);
  block_ = other.block_;
  return *this;
}

RefString& RefString::operator=(RefString&& other) noexcept {
  if (this != &other) {
    dropReference(block_);
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}

void RefString::reset() {
  dropReference(block_);
  block_ = nullptr;
}

RefString::Block* RefString::initBlock(Block* block, int32_t size) {
  block->reallocate = heapRealloc;
  block->release = heapFree;
  block->refCount = 1;
  block->data = size > 0 ? static_cast<char*>(heapRealloc(nullptr, static_cast<uint64_t>(size))) : nullptr;
  return block;
}

char* RefString::resizeBlock(Block* block, int64_t size) {
  if (size <= 0) {
    if (block->data) block->release(block->data);
    block->data = nullptr;
    return nullptr;
  }
  void* grown = block->reallocate(block->data, static_cast<uint64_t>(size));
  if (!grown) {
    if (block->data) block->release(block->data);
    block->data = nullptr;
    return nullptr;
  }
  block->data = static_cast<char*>(grown);
  return block->data;
}

RefString& RefString::assignCString(RefString& handle, const char* text) {
  if (!text) {
    handle.reset();
    return handle;
  }
  if (handle.block_ && text == handle.block_->data) return handle;
  size_t len = std::strlen(text);
  int32_t n = static_cast<int32_t>(len + 1);
  if (!handle.block_) {
    handle.block_ = newBlock(n);
    if (!handle.block_) return handle;  // stays null, the empty text
  } else if (handle.block_->refCount < 2) {
    // The text may live inside the buffer being resized: copy it out first.
    if (handle.block_->data && text >= handle.block_->data &&
        text < handle.block_->data + std::strlen(handle.block_->data)) {
      RefString copy = fromCString(text);
      handle = std::move(copy);
      return handle;
    }
    resizeBlock(handle.block_, n);
  } else {
    Block* fresh = newBlock(n);
    if (!fresh) {
      handle.reset();  // never left pointing at a block it no longer holds
      return handle;
    }
    dropReference(handle.block_);
    handle.block_ = fresh;
  }
  if (handle.block_->data) {
    std::memcpy(handle.block_->data, text, len);
    handle.block_->data[len] = 0;
  }
  return handle;
}

void RefString::reserve(RefString& handle, int32_t n, bool copy) {
  if (n < 0) n = 0;
  if (!handle.block_) {
    handle.block_ = newBlock(n + 1);
    if (handle.block_ && handle.block_->data) handle.block_->data[0] = 0;
    return;
  }
  if (handle.block_->refCount < 2) {
    size_t old = handle.block_->data ? std::strlen(handle.block_->data) : 0;
    bool wasEmpty = !handle.block_->data;
    if (resizeBlock(handle.block_, n + 1)) {
      if (wasEmpty) handle.block_->data[0] = 0;
      if (old > static_cast<size_t>(n)) handle.block_->data[n] = 0;
    }
    return;
  }
  Block* fresh = newBlock(n + 1);
  if (!fresh) return;
  if (fresh->data) {
    fresh->data[0] = 0;
    if (copy && handle.block_->data) {
      size_t len = std::min(std::strlen(handle.block_->data), static_cast<size_t>(n));
      std::memcpy(fresh->data, handle.block_->data, len);
      fresh->data[len] = 0;
    }
  }
  dropReference(handle.block_);
  handle.block_ = fresh;
}

RefString RefString::fromCString(const char* text) {
  RefString out;
  if (!text) return out;
  size_t len = std::strlen(text);
  out.block_ = newBlock(static_cast<int32_t>(len + 1));
  if (out.block_ && out.block_->data) {
    std::memcpy(out.block_->data, text, len);
    out.block_->data[len] = 0;
  }
  return out;
}

RefString RefString::concat(const RefString& first, const char* second) {
  if (!second || !*second) return first;
  if (!first.c_str()) return fromCString(second);
  return concatTwo(first.c_str(), second);
}

int RefString::copyBounded(char* destination, const char* source, int size) {
  if (size <= 0 || !destination) return 0;
  int i = 0;
  if (source)
    for (; i < size - 1 && source[i]; ++i) destination[i] = source[i];
  destination[i] = 0;
  return i + 1;
}

void RefString::append(RefString& handle, const char* text) {
  if (!text) return;
  if (!handle.c_str()) {
    assignCString(handle, text);
    return;
  }
  handle = concatTwo(handle.c_str(), text);
}

void RefString::assignN(RefString& handle, const char* text, int n) {
  if (!text || n <= 0) {
    handle.reset();
    return;
  }
  size_t len = strnlen(text, static_cast<size_t>(n));
  RefString out;
  out.block_ = newBlock(static_cast<int32_t>(len + 1));
  if (out.block_ && out.block_->data) {
    std::memcpy(out.block_->data, text, len);
    out.block_->data[len] = 0;
  }
  handle = std::move(out);
}

RefString RefString::concatTwo(const char* a, const char* b) {
  return concatThree(a, b, nullptr);
}

RefString RefString::concatThree(const char* a, const char* b, const char* c) {
  size_t la = a ? std::strlen(a) : 0, lb = b ? std::strlen(b) : 0, lc = c ? std::strlen(c) : 0;
  RefString out;
  out.block_ = newBlock(static_cast<int32_t>(la + lb + lc + 1));
  if (out.block_ && out.block_->data) {
    char* p = out.block_->data;
    if (la) std::memcpy(p, a, la);
    if (lb) std::memcpy(p + la, b, lb);
    if (lc) std::memcpy(p + la + lb, c, lc);
    p[la + lb + lc] = 0;
  }
  return out;
}

bool operator==(const RefString& a, const RefString& b) {
  return std::strcmp(a.text(), b.text()) == 0;
}

bool operator==(const RefString& a, const char* b) {
  return std::strcmp(a.text(), b ? b : "") == 0;
}

void PrintTo(const RefString& text, std::ostream* out) {
  if (text.c_str())
    *out << '"' << text.c_str() << '"';
  else
    *out << "(null)";
}

}  // namespace ZUtils
