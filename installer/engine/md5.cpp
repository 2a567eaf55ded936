/*
 * Computes MD5 digests over a message that may arrive in pieces. update gathers bytes into 64-byte
 * blocks and hands each full block to transform, which mixes it into the four state words; final
 * adds the padding and the length through update itself, writes out the state and resets it.
 * Between calls, pending_ holds the length_ & 63 bytes that do not yet fill a block, so length_ is
 * both the message length and the fill level of the buffer.
 */
#include "engine/md5.h"

#include <cstring>

namespace {

// The four round functions of RFC 1321; every step is unrolled with its message
// word, sine constant and shift written out.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
  // Picks bits of y where x is 1 and of z where x is 0, without needing the complement of x.
  return z ^ (x & (y ^ z));
}
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
  // The same choice with z as the selector: x where z is 1, y where it is 0.
  return y ^ (z & (x ^ y));
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) {
  return y ^ (x | ~z);
}

// The round function is a template argument, so each call is bound at compile time. Only a
// changes; callers rotate the order of the four words instead of moving their values.
template <uint32_t (*Round)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t input, int shift) {
  a += Round(b, c, d) + input;
  // A left rotation. The shifts used are between 4 and 23, so neither shift reaches 32, which
  // would be undefined; the additions wrap modulo 2^32.
  a = ((a << shift) | (a >> (32 - shift))) + b;
}

}  // namespace

Md5::Md5() {
  reset();
}

void Md5::reset() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  // A length of 0 also marks pending_ as empty, so its old bytes need no clearing.
  length_ = 0;
}

void Md5::transform(const uint8_t block[64]) {
  uint32_t m[16];
  // Words are put together low byte first, whatever the host's byte order or the block's
  // alignment: 61 62 63 80 becomes 0x80636261.
  for (int i = 0; i < 16; ++i)
    m[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
           static_cast<uint32_t>(block[i * 4 + 2]) << 16 | static_cast<uint32_t>(block[i * 4 + 3]) << 24;
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  // Round one takes the words in order. After every four steps the roles of a, b, c and d are back
  // where they began.
  step<F>(a, b, c, d, m[0] + 0xd76aa478u, 7);
  step<F>(d, a, b, c, m[1] + 0xe8c7b756u, 12);
  step<F>(c, d, a, b, m[2] + 0x242070dbu, 17);
  step<F>(b, c, d, a, m[3] + 0xc1bdceeeu, 22);
  step<F>(a, b, c, d, m[4] + 0xf57c0fafu, 7);
  step<F>(d, a, b, c, m[5] + 0x4787c62au, 12);
  step<F>(c, d, a, b, m[6] + 0xa8304613u, 17);
  step<F>(b, c, d, a, m[7] + 0xfd469501u, 22);
  step<F>(a, b, c, d, m[8] + 0x698098d8u, 7);
  step<F>(d, a, b, c, m[9] + 0x8b44f7afu, 12);
  step<F>(c, d, a, b, m[10] + 0xffff5bb1u, 17);
  step<F>(b, c, d, a, m[11] + 0x895cd7beu, 22);
  step<F>(a, b, c, d, m[12] + 0x6b901122u, 7);
  step<F>(d, a, b, c, m[13] + 0xfd987193u, 12);
  step<F>(c, d, a, b, m[14] + 0xa679438eu, 17);
  step<F>(b, c, d, a, m[15] + 0x49b40821u, 22);
  // From here the word index is (5i + 1) mod 16 for step i of the round: 1, 6, 11, 0 and so on.
  step<G>(a, b, c, d, m[1] + 0xf61e2562u, 5);
  step<G>(d, a, b, c, m[6] + 0xc040b340u, 9);
  step<G>(c, d, a, b, m[11] + 0x265e5a51u, 14);
  step<G>(b, c, d, a, m[0] + 0xe9b6c7aau, 20);
  step<G>(a, b, c, d, m[5] + 0xd62f105du, 5);
  step<G>(d, a, b, c, m[10] + 0x02441453u, 9);
  step<G>(c, d, a, b, m[15] + 0xd8a1e681u, 14);
  step<G>(b, c, d, a, m[4] + 0xe7d3fbc8u, 20);
  step<G>(a, b, c, d, m[9] + 0x21e1cde6u, 5);
  step<G>(d, a, b, c, m[14] + 0xc33707d6u, 9);
  step<G>(c, d, a, b, m[3] + 0xf4d50d87u, 14);
  step<G>(b, c, d, a, m[8] + 0x455a14edu, 20);
  step<G>(a, b, c, d, m[13] + 0xa9e3e905u, 5);
  step<G>(d, a, b, c, m[2] + 0xfcefa3f8u, 9);
  step<G>(c, d, a, b, m[7] + 0x676f02d9u, 14);
  step<G>(b, c, d, a, m[12] + 0x8d2a4c8au, 20);
  // Index (3i + 5) mod 16: 5, 8, 11, 14, 1.
  step<H>(a, b, c, d, m[5] + 0xfffa3942u, 4);
  step<H>(d, a, b, c, m[8] + 0x8771f681u, 11);
  step<H>(c, d, a, b, m[11] + 0x6d9d6122u, 16);
  step<H>(b, c, d, a, m[14] + 0xfde5380cu, 23);
  step<H>(a, b, c, d, m[1] + 0xa4beea44u, 4);
  step<H>(d, a, b, c, m[4] + 0x4bdecfa9u, 11);
  step<H>(c, d, a, b, m[7] + 0xf6bb4b60u, 16);
  step<H>(b, c, d, a, m[10] + 0xbebfbc70u, 23);
  step<H>(a, b, c, d, m[13] + 0x289b7ec6u, 4);
  step<H>(d, a, b, c, m[0] + 0xeaa127fau, 11);
  step<H>(c, d, a, b, m[3] + 0xd4ef3085u, 16);
  step<H>(b, c, d, a, m[6] + 0x04881d05u, 23);
  step<H>(a, b, c, d, m[9] + 0xd9d4d039u, 4);
  step<H>(d, a, b, c, m[12] + 0xe6db99e5u, 11);
  step<H>(c, d, a, b, m[15] + 0x1fa27cf8u, 16);
  step<H>(b, c, d, a, m[2] + 0xc4ac5665u, 23);
  // Index 7i mod 16: 0, 7, 14, 5, 12.
  step<I>(a, b, c, d, m[0] + 0xf4292244u, 6);
  step<I>(d, a, b, c, m[7] + 0x432aff97u, 10);
  step<I>(c, d, a, b, m[14] + 0xab9423a7u, 15);
  step<I>(b, c, d, a, m[5] + 0xfc93a039u, 21);
  step<I>(a, b, c, d, m[12] + 0x655b59c3u, 6);
  step<I>(d, a, b, c, m[3] + 0x8f0ccc92u, 10);
  step<I>(c, d, a, b, m[10] + 0xffeff47du, 15);
  step<I>(b, c, d, a, m[1] + 0x85845dd1u, 21);
  step<I>(a, b, c, d, m[8] + 0x6fa87e4fu, 6);
  step<I>(d, a, b, c, m[15] + 0xfe2ce6e0u, 10);
  step<I>(c, d, a, b, m[6] + 0xa3014314u, 15);
  step<I>(b, c, d, a, m[13] + 0x4e0811a1u, 21);
  step<I>(a, b, c, d, m[4] + 0xf7537e82u, 6);
  step<I>(d, a, b, c, m[11] + 0xbd3af235u, 10);
  step<I>(c, d, a, b, m[2] + 0x2ad7d2bbu, 15);
  step<I>(b, c, d, a, m[9] + 0xeb86d391u, 21);
  // The block's result is added to the state it started from, so each block depends on those
  // before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::update(const void* data, uint64_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Must be taken before length_ grows, as it is the fill level left by the previous call.
  size_t used = static_cast<size_t>(length_ & 63);
  length_ += size;
  if (used > 0) {
    // With 60 bytes pending and 10 new ones, take is 4: the block is completed and transformed,
    // and the other 6 bytes end up in pending_.
    size_t take = 64 - used < size ? 64 - used : static_cast<size_t>(size);
    std::memcpy(pending_ + used, bytes, take);
    bytes += take;
    size -= take;
    // The piece did not fill the block, so there is nothing to transform yet.
    if (used + take < 64) return;
    transform(pending_);
  }
  // Full blocks are read straight from the caller's data without a copy.
  for (; size >= 64; bytes += 64, size -= 64) transform(bytes);
  if (size > 0) std::memcpy(pending_, bytes, static_cast<size_t>(size));
}

void Md5::final(uint8_t digest[kDigestSize]) {
  // Saved first, because the padding passes through update and would be counted in length_.
  uint64_t bits = length_ * 8;
  static const uint8_t kPadding[64] = {0x80};
  size_t used = static_cast<size_t>(length_ & 63);
  // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. At least one byte, the 0x80,
  // is added: 55 used bytes take 1, while 56 take 64 and spill into another block.
  update(kPadding, used < 56 ? 56 - used : 120 - used);
  uint8_t lengthBytes[8];
  for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  // These 8 bytes complete the block, so the last transform has run before the state is written
  // out.
  update(lengthBytes, 8);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) digest[i * 4 + k] = static_cast<uint8_t>(state_[i] >> (8 * k));
  reset();
}

void md5(const void* buffer, uint32_t length, uint8_t digest[Md5::kDigestSize]) {
  Md5 state;
  state.update(buffer, length);
  state.final(digest);
}
