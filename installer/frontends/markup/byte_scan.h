// Byte searches of the markup's hot loops, sixteen bytes at a time where SSE2 is
// there: a licence page is a megabyte of text read several times over.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace markup_scan {

// Bit i set when byte i of the sixteen at p is one of the three.
#if defined(__SSE2__)
inline uint32_t matchMask(const char* p, char a, char b, char c) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(a)),
                                                 _mm_cmpeq_epi8(bytes, _mm_set1_epi8(b))),
                                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)));
  return static_cast<uint32_t>(_mm_movemask_epi8(hits));
}
#else
inline uint32_t matchMask(const char* p, char a, char b, char c) {
  uint32_t mask = 0;
  for (int i = 0; i < 16; ++i) mask |= static_cast<uint32_t>(p[i] == a || p[i] == b || p[i] == c) << i;
  return mask;
}
#endif

// Bit i set when byte i of the sixteen at p is c.
#if defined(__SSE2__)
inline uint32_t matchMask(const char* p, char c) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
}
#else
inline uint32_t matchMask(const char* p, char c) {
  uint32_t mask = 0;
  for (int i = 0; i < 16; ++i) mask |= static_cast<uint32_t>(p[i] == c) << i;
  return mask;
}
#endif

// Sixteen bytes from src to dst, which may overlap neither.
inline void copy16(char* dst, const char* src) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
#else
  std::memcpy(dst, src, 16);
#endif
}

// The first of the three bytes in [p, end), or end.
inline const char* findAny(const char* p, const char* end, char a, char b, char c) {
  for (; end - p >= 16; p += 16)
    if (uint32_t mask = matchMask(p, a, b, c)) return p + __builtin_ctz(mask);
  for (; p < end; ++p)
    if (*p == a || *p == b || *p == c) return p;
  return end;
}

}  // namespace markup_scan
