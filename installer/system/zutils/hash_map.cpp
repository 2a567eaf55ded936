/*
 * Hashes a byte range into 32 bits by mixing it into three words, twelve bytes at a time, and then
 * scrambling the remainder. Bytes are joined by shifts, lowest first, so the result depends
 * neither on the machine's byte order nor on alignment.
 */
#include "system/zutils/hash_map.h"

namespace ZUtils {

namespace {

// k must lie between 1 and 31, since a shift by 32 is undefined; the calls here use 4 to 25.
inline uint32_t rot(uint32_t x, int k) {
  return (x << k) | (x >> (32 - k));
}

}  // namespace

// Bob Jenkins' lookup3 (hashlittle), byte by byte.
uint32_t lookup3Hash(const void* data, size_t length, uint32_t initial) {
  const auto* k = static_cast<const uint8_t*>(data);
  uint32_t a, b, c;
  a = b = c = 0xdeadbeefu + static_cast<uint32_t>(length) + initial;
  // Strictly greater, so that the last block goes to the final mix: 24 bytes run the loop once and
  // leave 12, 25 run it twice and leave 1.
  while (length > 12) {
    a += k[0] + (uint32_t(k[1]) << 8) + (uint32_t(k[2]) << 16) + (uint32_t(k[3]) << 24);
    b += k[4] + (uint32_t(k[5]) << 8) + (uint32_t(k[6]) << 16) + (uint32_t(k[7]) << 24);
    c += k[8] + (uint32_t(k[9]) << 8) + (uint32_t(k[10]) << 16) + (uint32_t(k[11]) << 24);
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
    length -= 12;
    k += 12;
  }
  // Each case falls through to the lower ones: with 6 bytes left, k[5] and k[4] go into b and k[3]
  // to k[0] into a.
  switch (length) {
    case 12:
      c += uint32_t(k[11]) << 24;
      [[fallthrough]];
    case 11:
      c += uint32_t(k[10]) << 16;
      [[fallthrough]];
    case 10:
      c += uint32_t(k[9]) << 8;
      [[fallthrough]];
    case 9:
      c += k[8];
      [[fallthrough]];
    case 8:
      b += uint32_t(k[7]) << 24;
      [[fallthrough]];
    case 7:
      b += uint32_t(k[6]) << 16;
      [[fallthrough]];
    case 6:
      b += uint32_t(k[5]) << 8;
      [[fallthrough]];
    case 5:
      b += k[4];
      [[fallthrough]];
    case 4:
      a += uint32_t(k[3]) << 24;
      [[fallthrough]];
    case 3:
      a += uint32_t(k[2]) << 16;
      [[fallthrough]];
    case 2:
      a += uint32_t(k[1]) << 8;
      [[fallthrough]];
    case 1:
      a += k[0];
      break;
    // Only an empty input gets here, because the loop leaves at least one byte of a longer one.
    case 0:
      return c;
  }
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
  return c;
}

}  // namespace ZUtils
