/*
 * Keeps the bytes in one realloc block that grows by doubling. Resize, assign and append call
 * reserve before they change anything, which is how a failed allocation leaves the contents
 * intact.
 */
#include "foundation/pdyn_buf.h"

#include <cstdlib>
#include <cstring>

PDynBuf::~PDynBuf() {
  std::free(data_);
}

// The capacity must exceed n to leave room for the closing 0: n = 64 on a new buffer allocates
// 128.
bool PDynBuf::reserve(std::size_t n) {
  if (n < capacity_) return true;
  if (n == static_cast<std::size_t>(-1)) return false;
  std::size_t capacity = capacity_ < 64 ? 64 : capacity_;
  while (capacity <= n) {
    if (capacity > static_cast<std::size_t>(-1) / 2) {
      capacity = n + 1;
      break;
    }
    capacity *= 2;
  }
  char* grown = static_cast<char*>(std::realloc(data_, capacity));
  if (!grown) return false;
  if (!data_) grown[0] = 0;
  data_ = grown;
  capacity_ = capacity;
  return true;
}

bool PDynBuf::resize(std::size_t n) {
  if (!reserve(n)) return false;
  if (n > size_) std::memset(data_ + size_, 0, n - size_);
  size_ = n;
  data_[size_] = 0;
  return true;
}

bool PDynBuf::assign(const void* bytes, std::size_t n) {
  if (!reserve(n)) return false;
  if (n) std::memmove(data_, bytes, n);
  size_ = n;
  data_[size_] = 0;
  return true;
}

bool PDynBuf::append(const void* bytes, std::size_t n) {
  // Compares by subtraction, since size_ + n could wrap around and pass as a small request.
  if (n > static_cast<std::size_t>(-1) - size_ - 1 || !reserve(size_ + n)) return false;
  if (n) std::memcpy(data_ + size_, bytes, n);
  size_ += n;
  data_[size_] = 0;
  return true;
}

void PDynBuf::clear() {
  size_ = 0;
  if (data_) data_[0] = 0;
}

void PDynBuf::release() {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}
