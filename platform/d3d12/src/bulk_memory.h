// Copies and clears of blocks larger than the caches: the destination is written around
// them (streaming stores), so its lines are neither read first nor left to push out
// what the caches hold. Each call ends with its stores visible to a later load.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace swd {

// Below this a copy or clear is left to memcpy and memset: its destination may well be
// read from the caches soon.
inline constexpr uint64_t kStreamingBytes = 8ull << 20;

inline void streamCopy(uint8_t* dst, const uint8_t* src, uint64_t bytes) {
#if defined(__SSE2__)
  const uint64_t head = std::min<uint64_t>(bytes, (16 - reinterpret_cast<uintptr_t>(dst) % 16) % 16);
  std::memcpy(dst, src, head);
  dst += head, src += head, bytes -= head;
  uint64_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
  }
  std::memcpy(dst + i, src + i, bytes - i);
  _mm_sfence();
#else
  std::memcpy(dst, src, bytes);
#endif
}

inline void streamZero(uint8_t* dst, uint64_t bytes) {
#if defined(__SSE2__)
  const uint64_t head = std::min<uint64_t>(bytes, (16 - reinterpret_cast<uintptr_t>(dst) % 16) % 16);
  std::memset(dst, 0, head);
  dst += head, bytes -= head;
  const __m128i zero = _mm_setzero_si128();
  uint64_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), zero);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), zero);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), zero);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), zero);
  }
  std::memset(dst + i, 0, bytes - i);
  _mm_sfence();
#else
  std::memset(dst, 0, bytes);
#endif
}

}  // namespace swd
