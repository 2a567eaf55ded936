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

// The first of the three bytes in [p, end), or end.
inline const char* findAny(const char* p, const char* end, char a, char b, char c) {
  for (; end - p >= 16; p += 16)
    if (uint32_t mask = matchMask(p, a, b, c)) return p + __builtin_ctz(mask);
  for (; p < end; ++p)
    if (*p == a || *p == b || *p == c) return p;
  return end;
}

// Calls each(start, length) for every run of bytes other than sep in [text, end),
// in order; stops early when each returns false.
template <typename Each>
bool forEachRun(const char* text, const char* end, char sep, Each each) {
  const char* start = nullptr;  // the open run, if any
  const char* p = text;
  auto block = [&](const char* base, uint32_t separators, int count) -> bool {
    // Bit i: byte i is in a run. Transitions mark starts and ends.
    const uint32_t all = count == 32 ? 0xFFFFFFFFu : (1u << count) - 1;
    uint32_t inRun = ~separators & all;
    uint32_t previous = start ? 1u : 0u;
    uint32_t edges = (inRun ^ ((inRun << 1) | previous)) & all;
    while (edges) {
      const int i = __builtin_ctz(edges);
      edges &= edges - 1;
      if (inRun >> i & 1) {
        start = base + i;
      } else {
        if (!each(start, static_cast<int64_t>(base + i - start))) return false;
        start = nullptr;
      }
    }
    return true;
  };
  for (; end - p >= 16; p += 16)
    if (!block(p, matchMask(p, sep, sep, sep), 16)) return false;
  if (p < end) {
    const int count = static_cast<int>(end - p);
    uint32_t separators = 0;
    for (int i = 0; i < count; ++i) separators |= static_cast<uint32_t>(p[i] == sep) << i;
    if (!block(p, separators, count)) return false;
  }
  if (start && !each(start, static_cast<int64_t>(end - start))) return false;
  return true;
}

}  // namespace markup_scan
