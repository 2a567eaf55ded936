#pragma once

// MD5 (RFC 1321), which the asset code digests texts with.

#include <cstddef>
#include <cstdint>

namespace farmlink {

class Md5 {
 public:
  Md5();
  void update(const void* bytes, size_t length);
  void finish(uint8_t digest[16]);

 private:
  void transform(const uint8_t block[64]);

  uint32_t state_[4];
  uint64_t bitCount_ = 0;
  uint8_t buffer_[64] = {};
  size_t buffered_ = 0;
};

void md5Digest(const void* bytes, size_t length, uint8_t digest[16]);
// The digest as 32 lower-case hexadecimal digits and a terminator.
void md5Hex(const void* bytes, size_t length, char text[33]);

}  // namespace farmlink
