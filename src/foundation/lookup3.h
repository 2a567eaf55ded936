#pragma once

// Bob Jenkins' lookup3 hash (hashlittle, hashlittle2) of a byte string. The words
// are read little-endian, as the hash defines them on the machines it runs on.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lookup3 {

inline uint32_t rot(uint32_t x, int k) {
  return (x << k) | (x >> (32 - k));
}

inline void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c;
  a ^= rot(c, 4);
  c += b;
  b -= a;
  b ^= rot(a, 6);
  a += c;
  c -= b;
  c ^= rot(b, 8);
  b += a;
  a -= c;
  a ^= rot(c, 16);
  c += b;
  b -= a;
  b ^= rot(a, 19);
  a += c;
  c -= b;
  c ^= rot(b, 4);
  b += a;
}

inline void finalMix(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b;
  c -= rot(b, 14);
  a ^= c;
  a -= rot(c, 11);
  b ^= a;
  b -= rot(a, 25);
  c ^= b;
  c -= rot(b, 16);
  a ^= c;
  a -= rot(c, 4);
  b ^= a;
  b -= rot(a, 14);
  c ^= b;
  c -= rot(b, 24);
}

inline uint32_t word(const uint8_t* k) {
  uint32_t w;
  std::memcpy(&w, k, 4);
  return w;
}

// The core of both entry points; returns false when there was nothing to mix.
inline bool hashBytes(const void* key, size_t length, uint32_t& a, uint32_t& b, uint32_t& c) {
  const uint8_t* k = static_cast<const uint8_t*>(key);
  while (length > 12) {
    a += word(k);
    b += word(k + 4);
    c += word(k + 8);
    mix(a, b, c);
    length -= 12;
    k += 12;
  }
  if (length == 0) return false;
  // The last 1 to 12 bytes, zero-padded: adding zero bytes changes nothing.
  uint8_t tail[12] = {};
  std::memcpy(tail, k, length);
  a += word(tail);
  b += word(tail + 4);
  c += word(tail + 8);
  finalMix(a, b, c);
  return true;
}

inline uint32_t hashlittle(const void* key, size_t length, uint32_t initval) {
  uint32_t a, b, c;
  a = b = c = 0xdeadbeef + static_cast<uint32_t>(length) + initval;
  hashBytes(key, length, a, b, c);
  return c;
}

// hashlittle of a fixed-size key, unrolled for the key sizes the maps use.
template <size_t N>
inline uint32_t hashFixed(const void* key) {
  const uint8_t* k = static_cast<const uint8_t*>(key);
  uint32_t a, b, c;
  a = b = c = 0xdeadbeef + static_cast<uint32_t>(N);
  if constexpr (N == 4) {
    a += word(k);
  } else if constexpr (N == 8) {
    a += word(k);
    b += word(k + 4);
  } else if constexpr (N == 16) {
    a += word(k);
    b += word(k + 4);
    c += word(k + 8);
    mix(a, b, c);
    a += word(k + 12);
  } else {
    hashBytes(key, N, a, b, c);
    return c;
  }
  finalMix(a, b, c);
  return c;
}

// Two 32-bit hashes at once: *pc is the primary, *pb the secondary value; both are
// seeds on entry.
inline void hashlittle2(const void* key, size_t length, uint32_t* pc, uint32_t* pb) {
  uint32_t a, b, c;
  a = b = c = 0xdeadbeef + static_cast<uint32_t>(length) + *pc;
  c += *pb;
  hashBytes(key, length, a, b, c);
  *pc = c;
  *pb = b;
}

}  // namespace lookup3
