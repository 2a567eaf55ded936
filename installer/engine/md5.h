// MD5 (RFC 1321): the digest the payload trailer and the payload entries carry. It
// detects damage only; nothing here is meant to resist a forger.
#pragma once

#include <cstdint>

class Md5 {
 public:
  static constexpr int kDigestSize = 16;

  Md5();
  void update(const void* data, uint64_t size);
  // Pads, writes the 16-byte digest and leaves the state ready for a new message.
  void final(uint8_t digest[kDigestSize]);

 private:
  void transform(const uint8_t block[64]);
  void reset();

  uint32_t state_[4];
  uint64_t length_ = 0;  // bytes taken so far
  uint8_t pending_[64];
};

// The one-shot form the installation run uses to compare a file with its entry.
void md5(const void* buffer, uint32_t length, uint8_t digest[Md5::kDigestSize]);
