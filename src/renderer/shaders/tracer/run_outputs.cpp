/*
 * Writes runs of staged float4 values into textures and structured buffers with stores that go
 * past the caches. A caller registers its views, then for a span sets the start with begin, stages
 * values with store and calls flush, which handles the views in turn. There a view takes one of
 * several routes: values packed in registers straight to memory, texels encoded into bytes_ and
 * copied out, or single texels where the span leaves the view or the format has no encoder. A
 * flush with pixels ends in one store fence.
 */
#include "renderer/shaders/tracer/run_outputs.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "renderer/shaders/tracer/tracer_maths.h"

namespace zedx::tracer {

void streamBytes(uint8_t* to, const uint8_t* from, uint64_t bytes) {
  // _mm_stream_si128 needs its target on 16 bytes, so the head runs up to the next boundary: an
  // address ending in 5 gives 11 bytes, an aligned one 16 & 15 = 0. The min keeps a copy shorter
  // than its head from running past its end.
  const uint64_t head = std::min<uint64_t>(bytes, (16 - (reinterpret_cast<uintptr_t>(to) & 15)) & 15);
  std::memcpy(to, from, head);
  to += head, from += head, bytes -= head;
  for (; bytes >= 16; bytes -= 16, to += 16, from += 16)
    _mm_stream_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  std::memcpy(to, from, bytes);
}

// Streaming stores are weakly ordered: without the fence another thread could see a later "done"
// flag before the pixels it stands for.
void streamingFence() {
  _mm_sfence();
}

namespace {

// Holds for the three float formats alone; others fall to 4, so flush tests the format first.
uint32_t formatBytes(DXGI_FORMAT f) {
  return f == DXGI_FORMAT_R32G32B32A32_FLOAT ? 16 : f == DXGI_FORMAT_R32G32_FLOAT ? 8 : 4;
}

// Streaming stores of float4 values as texels of 16, 8 or 4 bytes (all four channels, the
// first two, the first), two or four texels a store; `to` on 16 bytes. The odd texels at
// the end take plain stores.
void streamFloats(uint8_t* to, const swd::float4* values, uint32_t n, uint32_t texelSize) {
  auto lanes = [&](uint32_t i) { return _mm_loadu_ps(&values[i].x); };
  uint32_t i = 0;
  if (texelSize == 16) {
    for (; i < n; ++i) _mm_stream_ps(reinterpret_cast<float*>(to + i * 16), lanes(i));
  } else if (texelSize == 8) {
    for (; i + 2 <= n; i += 2)
      _mm_stream_ps(reinterpret_cast<float*>(to + i * 8), _mm_movelh_ps(lanes(i), lanes(i + 1)));
    for (; i < n; ++i) std::memcpy(to + i * 8, &values[i], 8);
  } else {
    for (; i + 4 <= n; i += 4) {
      // unpacklo gives a.x b.x a.y b.y, and movelh joins the low halves of two such pairs: a.x b.x
      // c.x d.x, the first channel of four values.
      const __m128 low = _mm_unpacklo_ps(lanes(i), lanes(i + 1)),
                   high = _mm_unpacklo_ps(lanes(i + 2), lanes(i + 3));
      _mm_stream_ps(reinterpret_cast<float*>(to + i * 4), _mm_movelh_ps(low, high));
    }
    for (; i < n; ++i) std::memcpy(to + i * 4, &values[i], 4);
  }
}

// R16G16B16A16_FLOAT texels two a store, each as storeHalf4Hardware makes it (the plain
// conversion for a texel with a NaN); `to` on 16 bytes.
[[gnu::target("f16c")]] void streamHalves(uint8_t* to, const swd::float4* values, uint32_t n) {
  uint32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128 a = _mm_loadu_ps(&values[i].x), b = _mm_loadu_ps(&values[i + 1].x);
    __m128i pair;
    // Comparing a register with itself marks its NaN lanes. One NaN sends both texels through the
    // single conversions, because the store below needs all 16 bytes at once.
    if (_mm_movemask_ps(_mm_or_ps(_mm_cmpunord_ps(a, a), _mm_cmpunord_ps(b, b))) == 0) {
      pair = _mm_unpacklo_epi64(_mm_cvtps_ph(a, _MM_FROUND_TO_NEAREST_INT),
                                _mm_cvtps_ph(b, _MM_FROUND_TO_NEAREST_INT));
    } else {
      alignas(16) uint8_t texels[16];
      for (uint32_t k = 0; k < 2; ++k)
        if (!storeHalf4Hardware(texels + 8 * k, values[i + k]))
          swd::detail::storeAs<swd::float4>(DXGI_FORMAT_R16G16B16A16_FLOAT, texels + 8 * k, values[i + k]);
      pair = _mm_load_si128(reinterpret_cast<const __m128i*>(texels));
    }
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i * 8), pair);
  }
  for (; i < n; ++i)
    if (!storeHalf4Hardware(to + i * 8, values[i]))
      swd::detail::storeAs<swd::float4>(DXGI_FORMAT_R16G16B16A16_FLOAT, to + i * 8, values[i]);
}

}  // namespace

// A view without memory keeps a null base but still takes an index, so the indices given to store
// do not shift. At most kMostViews views may be added between calls of clearViews.
uint32_t RunOutputs::addTexture(const swd::TextureView& t, bool hardwareHalves) {
  View& v = view_[views_];
  v = View{};
  v.texture = true;
  v.hardwareHalves = hardwareHalves;
  if (t.base0) {
    v.format = t.format0;
    v.texelSize = t.texelSize;
    v.base = const_cast<uint8_t*>(t.base0);
    v.pitch = t.pitch0;
    v.width = t.width0;
    v.height = t.height0;
  }
  return views_++;
}

uint32_t RunOutputs::addBuffer(const swd::RWStructuredBuffer<swd::float4>& b) {
  View& v = view_[views_];
  v = View{};
  v.format = DXGI_FORMAT_R32G32B32A32_FLOAT;
  v.texelSize = sizeof(swd::float4);
  v.base = reinterpret_cast<uint8_t*>(b.data);
  v.width = b.data ? b.count : 0;
  return views_++;
}

// Null means the pixel lies outside the view and its value is dropped. The sums are 64-bit so that
// a large start cannot wrap round to a valid texel.
uint8_t* RunOutputs::destination(const View& v, uint32_t i) const {
  if (!v.base) return nullptr;
  if (!v.texture) {
    const uint64_t e = uint64_t(index_) + i;
    return e < v.width ? v.base + e * v.texelSize : nullptr;
  }
  const uint64_t x = uint64_t(x_) + i;
  return x < v.width && y_ < v.height ? v.base + uint64_t(y_) * v.pitch + x * v.texelSize : nullptr;
}

// Packs texels by format, not by v.texelSize. It answers false before writing anything, so flush
// can still take the single stores.
bool RunOutputs::encode(const View& v, const swd::float4* values, uint32_t n, uint8_t* out) const {
  switch (v.format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
      std::memcpy(out, values, size_t(n) * 16);
      return true;
    case DXGI_FORMAT_R32G32_FLOAT:
      for (uint32_t i = 0; i < n; ++i) std::memcpy(out + i * 8, &values[i], 8);
      return true;
    case DXGI_FORMAT_R32_FLOAT:
      for (uint32_t i = 0; i < n; ++i) std::memcpy(out + i * 4, &values[i], 4);
      return true;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      for (uint32_t i = 0; i < n; ++i)
        if (!v.hardwareHalves || !storeHalf4Hardware(out + i * 8, values[i]))
          swd::detail::storeAs<swd::float4>(v.format, out + i * 8, values[i]);
      return true;
    default:
      return false;
  }
}

// n may be at most kPixels, the length of a staged row and the room in bytes_.
void RunOutputs::flush(uint32_t n) {
  if (n == 0) return;
  for (uint32_t k = 0; k < views_; ++k) {
    const View& v = view_[k];
    if (!v.base) continue;
    uint8_t* first = destination(v, 0);
    // A span runs along one row or buffer, so if its first and last texels are inside, those
    // between are too.
    const bool whole = first && destination(v, n - 1);
    // Straight from the values where the span starts on 16 bytes.
    if (whole && (reinterpret_cast<uintptr_t>(first) & 15) == 0) {
      const bool floats = v.format == DXGI_FORMAT_R32G32B32A32_FLOAT ||
                          v.format == DXGI_FORMAT_R32G32_FLOAT || v.format == DXGI_FORMAT_R32_FLOAT;
      if (floats && v.texelSize == formatBytes(v.format)) {
        streamFloats(first, values_[k], n, v.texelSize);
        continue;
      }
      if (v.format == DXGI_FORMAT_R16G16B16A16_FLOAT && v.hardwareHalves && v.texelSize == 8) {
        streamHalves(first, values_[k], n);
        continue;
      }
    }
    if (v.texelSize <= 16 && encode(v, values_[k], n, bytes_)) {
      if (whole) {
        streamBytes(first, bytes_, uint64_t(n) * v.texelSize);
      } else {
        // A span of 30 pixels from x = 140 in a view 150 wide writes 10 texels and drops 20.
        for (uint32_t i = 0; i < n; ++i)
          if (uint8_t* p = destination(v, i)) std::memcpy(p, bytes_ + i * v.texelSize, v.texelSize);
      }
      continue;
    }
    for (uint32_t i = 0; i < n; ++i)
      if (uint8_t* p = destination(v, i)) swd::detail::storeAs<swd::float4>(v.format, p, values_[k][i]);
  }
  streamingFence();
}

}  // namespace zedx::tracer
