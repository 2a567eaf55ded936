/*
 * Shrinks pictures by spreading each source pixel over its two nearest target pixels, and also
 * fits, flattens and recolours them. fitImage works out a size and hands over to reduceImage,
 * which gets raw weighted sums from reductionSums and divides the weights out at the end. Both
 * take their tables from one Resampler, which computes a pair of lengths once and keeps the
 * result. With SSE2, rows go through FourRows four at a time and the remainder through reduceRow;
 * the two must do the same float operations in the same order, or the sums stop agreeing bit for
 * bit.
 */
#include "frontends/wx/image_helpers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frontends/wx/wx_common.h"

namespace wxfe {

// Maps n source pixels onto m target pixels with both ends aligned. For n = 5 and m = 3 the
// positions are 0, 0.5, 1, 1.5 and 2, the totals 1.5, 2 and 1.5. Both lengths must be positive.
// The returned reference survives later calls, because a std::map does not move its entries;
// reductionSums relies on that when it holds two tables at once.
const Resampler::Weights& Resampler::weights(int n, int m) {
  auto found = cache_.find({n, m});
  if (found != cache_.end()) return found->second;
  Weights w;
  w.target.resize(size_t(n));
  w.fraction.resize(size_t(n));
  std::vector<float> total(size_t(m), 0.0f);
  for (int i = 0; i < n; ++i) {
    // A single source pixel goes to target 0; the general formula would divide by zero.
    const float p = n == 1 ? 0.0f : float(i) * float(m - 1) / float(n - 1);
    int k = int(std::floor(p));
    if (k > m - 1) k = m - 1;
    const float f = p - float(k);
    w.target[size_t(i)] = k;
    w.fraction[size_t(i)] = f;
    total[size_t(k)] += 1.0f - f;
    if (k + 1 < m) total[size_t(k + 1)] += f;
  }
  w.reciprocal.resize(size_t(m));
  // A target that no source pixel reaches, possible when m is larger than n, gets 0 instead of a
  // division by zero.
  for (int j = 0; j < m; ++j) w.reciprocal[size_t(j)] = total[size_t(j)] > 0 ? 1.0f / total[size_t(j)] : 0.0f;
  return cache_.emplace(std::make_pair(n, m), std::move(w)).first->second;
}

namespace {

#if defined(__SSE2__)
// 16-byte aligned floats for the staged lanes.
template <class T>
struct AlignedAllocator {
  using value_type = T;
  AlignedAllocator() = default;
  template <class U>
  AlignedAllocator(const AlignedAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(16))); }
  // The alignment has to match the one given to operator new; plain delete on this memory would be
  // undefined.
  void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t(16)); }
  bool operator==(const AlignedAllocator&) const { return true; }
  bool operator!=(const AlignedAllocator&) const { return false; }
};
#endif

// One source row reduced across: source pixels come in order and their target k
// grows by at most one per pixel, so two running sums (targets k and k + 1) replace
// the scattered adds. The reciprocals are applied at the end, once per output pixel.
template <int C>
void reduceRow(const unsigned char* rgb, const unsigned char* alpha, int sw, int width, const Resampler::Weights& across,
               const float* toFloat, float* row) {
  // a0 collects target current and a1 the one after it.
  float a0[4] = {0, 0, 0, 0}, a1[4] = {0, 0, 0, 0};
  int current = 0;
  const int* target = across.target.data();
  const float* fraction = across.fraction.data();
  for (int x = 0; x < sw; ++x) {
    const int k = target[x];
    // Once the target moves on, no later pixel can add to the old one, so a0 is final and a1
    // becomes the new a0.
    if (k != current) {
      for (int c = 0; c < C; ++c) {
        row[size_t(current) * C + c] = a0[c];
        a0[c] = a1[c];
        a1[c] = 0;
      }
      current = k;
    }
    const float f = fraction[x], g = 1.0f - f;
    float v[4] = {toFloat[rgb[3 * x]], toFloat[rgb[3 * x + 1]], toFloat[rgb[3 * x + 2]], 0};
    if (C == 4) v[3] = toFloat[alpha[x]];
    for (int c = 0; c < C; ++c) {
      a0[c] += g * v[c];
      a1[c] += f * v[c];
    }
  }
  for (int c = 0; c < C; ++c) {
    row[size_t(current) * C + c] = a0[c];
    // If the last pixel ends one target short of the edge, a1 still holds the final target's sums.
    // At the edge there is no next target, and writing one would run past the row.
    if (current + 1 < width) row[size_t(current + 1) * C + c] = a1[c];
  }
}

#if defined(__SSE2__)
// Four rows at once, one row per lane: the rows share the across weights, so each
// lane runs exactly the steps reduceRow runs for its row and the sums come out bit
// for bit the same. Bytes become floats by the same division as the table's.
template <int C>
struct FourRows {
  // Multiplying by 1/255 instead would round differently from the toFloat table that the tail
  // pixels and reduceRow use.
  static __m128 toFloats(__m128i values) { return _mm_div_ps(_mm_cvtepi32_ps(values), _mm_set1_ps(255.0f)); }
  static void transpose(__m128& a, __m128& b, __m128& c, __m128& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }
  // Twelve bytes (four pixels) of a row as three vectors of four floats.
  static void loadPixels(const unsigned char* p, __m128& a, __m128& b, __m128& c) {
    const __m128i zero = _mm_setzero_si128();
    int32_t last;
    // Eight bytes plus these four read exactly the twelve wanted; a 16-byte load could run past
    // the end of the last row. memcpy copes with any alignment.
    std::memcpy(&last, p + 8, 4);
    const __m128i lo = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    const __m128i hi = _mm_unpacklo_epi8(_mm_cvtsi32_si128(last), zero);
    a = toFloats(_mm_unpacklo_epi16(lo, zero));
    b = toFloats(_mm_unpackhi_epi16(lo, zero));
    c = toFloats(_mm_unpacklo_epi16(hi, zero));
  }
  static __m128 loadAlpha(const unsigned char* p) {
    const __m128i zero = _mm_setzero_si128();
    int32_t four;
    std::memcpy(&four, p, 4);
    return toFloats(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero));
  }

  // rows[l] gets row l's sums (width * C floats); staged holds (width + 1) * C * 4.
  static void reduce(const unsigned char* const rgb[4], const unsigned char* const alpha[4], int sw, int width,
                     const Resampler::Weights& across, const float* toFloat, float* staged, float* const rows[4]) {
    // Lane l of every vector belongs to row l.
    __m128 a0[C], a1[C];
    for (int c = 0; c < C; ++c) a0[c] = a1[c] = _mm_setzero_ps();
    int current = 0;
    const int* target = across.target.data();
    const float* fraction = across.fraction.data();
    // The counterpart of the loop body in reduceRow; a change to the arithmetic or its order has
    // to be made in both.
    auto step = [&](int x, const __m128* v) {
      const int k = target[x];
      if (k != current) {
        for (int c = 0; c < C; ++c) {
          // Each channel of a target takes four floats, one per row, so the offset is a multiple
          // of 16 bytes, as the aligned store demands.
          _mm_store_ps(staged + (size_t(current) * C + c) * 4, a0[c]);
          a0[c] = a1[c];
          a1[c] = _mm_setzero_ps();
        }
        current = k;
      }
      const float f = fraction[x], g = 1.0f - f;
      const __m128 vf = _mm_set1_ps(f), vg = _mm_set1_ps(g);
      for (int c = 0; c < C; ++c) {
        a0[c] = _mm_add_ps(a0[c], _mm_mul_ps(vg, v[c]));
        a1[c] = _mm_add_ps(a1[c], _mm_mul_ps(vf, v[c]));
      }
    };
    int x = 0;
    for (; x + 4 <= sw; x += 4) {
      __m128 p[4][3];
      for (int l = 0; l < 4; ++l) loadPixels(rgb[l] + 3 * size_t(x), p[l][0], p[l][1], p[l][2]);
      // Per part: lanes become rows. Part 0 holds r0 g0 b0 r1, part 1 g1 b1 r2 g2,
      // part 2 b2 r3 g3 b3.
      for (int part = 0; part < 3; ++part) transpose(p[0][part], p[1][part], p[2][part], p[3][part]);
      __m128 alphas[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
      if (C == 4) {
        for (int l = 0; l < 4; ++l) alphas[l] = loadAlpha(alpha[l] + x);
        transpose(alphas[0], alphas[1], alphas[2], alphas[3]);
      }
      // After the transpose, p[i][part] holds float i of that part for all four rows. Pixel 1 thus
      // takes its red from p[3][0], the last of part 0, and its green and blue from p[0][1] and
      // p[1][1], the first two of part 1.
      const __m128 pixel[4][4] = {{p[0][0], p[1][0], p[2][0], alphas[0]},
                                  {p[3][0], p[0][1], p[1][1], alphas[1]},
                                  {p[2][1], p[3][1], p[0][2], alphas[2]},
                                  {p[1][2], p[2][2], p[3][2], alphas[3]}};
      for (int j = 0; j < 4; ++j) step(x + j, pixel[j]);
    }
    // The last sw % 4 pixels are fetched one by one, since a block load would read beyond the row.
    for (; x < sw; ++x) {
      __m128 v[4];
      for (int c = 0; c < 3; ++c)
        v[c] = _mm_setr_ps(toFloat[rgb[0][3 * x + c]], toFloat[rgb[1][3 * x + c]], toFloat[rgb[2][3 * x + c]],
                           toFloat[rgb[3][3 * x + c]]);
      if (C == 4) v[3] = _mm_setr_ps(toFloat[alpha[0][x]], toFloat[alpha[1][x]], toFloat[alpha[2][x]], toFloat[alpha[3][x]]);
      step(x, v);
    }
    for (int c = 0; c < C; ++c) {
      _mm_store_ps(staged + (size_t(current) * C + c) * 4, a0[c]);
      if (current + 1 < width) _mm_store_ps(staged + (size_t(current + 1) * C + c) * 4, a1[c]);
    }
    // Lanes back into rows.
    const size_t n = size_t(width) * C;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      // Four neighbouring floats of the output, each a vector over the rows, turn into four
      // consecutive floats for each row. The target rows start at multiples of n, which need not
      // be aligned, hence the unaligned stores.
      __m128 r0 = _mm_load_ps(staged + i * 4), r1 = _mm_load_ps(staged + i * 4 + 4);
      __m128 r2 = _mm_load_ps(staged + i * 4 + 8), r3 = _mm_load_ps(staged + i * 4 + 12);
      transpose(r0, r1, r2, r3);
      _mm_storeu_ps(rows[0] + i, r0);
      _mm_storeu_ps(rows[1] + i, r1);
      _mm_storeu_ps(rows[2] + i, r2);
      _mm_storeu_ps(rows[3] + i, r3);
    }
    // With width 123 and three channels n is 369, so 92 blocks cover 368 floats and one is left
    // for here.
    for (; i < n; ++i)
      for (int l = 0; l < 4; ++l) rows[l][i] = staged[i * 4 + size_t(l)];
  }
};
#endif

}  // namespace

// Needs a valid image and a target no larger than it in either direction: the row reducers depend
// on the target index never jumping by more than one.
void reductionSums(Resampler& resampler, const wxImage& image, int width, int height, std::vector<float>& sums) {
  const int sw = image.GetWidth(), sh = image.GetHeight();
  const Resampler::Weights& across = resampler.weights(sw, width);
  const Resampler::Weights& down = resampler.weights(sh, height);
  const unsigned char* rgb = image.GetData();
  const unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
  const int C = alpha ? 4 : 3;
  float toFloat[256];
  for (int i = 0; i < 256; ++i) toFloat[i] = float(i) / 255.0f;
  const size_t n = size_t(width) * size_t(C);
  // Clears whatever a reused vector held, as the rows below are only ever added in.
  sums.assign(n * size_t(height), 0.0f);
  // Room for the four rows FourRows writes; the single-row path uses only the first n floats.
  std::vector<float> row(n * 4, 0.0f);
  // Source row y, reduced across, added into its two target rows (in y order).
  auto addDown = [&](int y, const float* __restrict source) {
    const int k = down.target[size_t(y)];
    const float f = down.fraction[size_t(y)];
    float* __restrict target = &sums[size_t(k) * n];
    const float keep = 1.0f - f;
    for (size_t i = 0; i < n; ++i) target[i] += keep * source[i];
    // The last target row has no successor, and a zero fraction would add nothing.
    if (k + 1 < height && f != 0.0f) {
      float* __restrict next = target + n;
      for (size_t i = 0; i < n; ++i) next[i] += f * source[i];
    }
  };
  int y = 0;
#if defined(__SSE2__)
  // A narrower image has no full block of four pixels, so all its rows take the plain path.
  if (sw >= 4) {
    std::vector<float, AlignedAllocator<float>> staged((size_t(width) + 1) * size_t(C) * 4);
    float* const rows[4] = {row.data(), row.data() + n, row.data() + 2 * n, row.data() + 3 * n};
    for (; y + 4 <= sh; y += 4) {
      const unsigned char* p[4];
      const unsigned char* a[4] = {};
      for (int l = 0; l < 4; ++l) {
        p[l] = rgb + size_t(y + l) * size_t(sw) * 3;
        if (alpha) a[l] = alpha + size_t(y + l) * size_t(sw);
      }
      if (alpha)
        FourRows<4>::reduce(p, a, sw, width, across, toFloat, staged.data(), rows);
      else
        FourRows<3>::reduce(p, a, sw, width, across, toFloat, staged.data(), rows);
      // Float addition depends on order, so the rows are added strictly by rising y, as the plain
      // path does.
      for (int l = 0; l < 4; ++l) addDown(y + l, rows[l]);
    }
  }
#endif
  // Carries on from the y the blocks stopped at: of 37 rows, 36 go in blocks and the last one
  // here. Without SSE2 it handles them all.
  for (; y < sh; ++y) {
    const unsigned char* p = rgb + size_t(y) * size_t(sw) * 3;
    if (alpha)
      reduceRow<4>(p, alpha + size_t(y) * size_t(sw), sw, width, across, toFloat, row.data());
    else
      reduceRow<3>(p, nullptr, sw, width, across, toFloat, row.data());
    addDown(y, row.data());
  }
}

// An invalid image or an empty target size gives an empty image. If either side has to grow,
// wxImage's own scaling does the whole job, because the summing code can only shrink.
void reduceImage(Resampler& resampler, wxImage& out, const wxImage& image, int width, int height) {
  const int sw = image.GetWidth(), sh = image.GetHeight();
  if (!image.IsOk() || width <= 0 || height <= 0) {
    out = wxImage();
    return;
  }
  if (width > sw || height > sh) {
    out = image.Scale(width, height, wxIMAGE_QUALITY_HIGH);
    return;
  }
  std::vector<float> sums;
  reductionSums(resampler, image, width, height, sums);
  // reductionSums has just built both tables, so these are cache lookups.
  const Resampler::Weights& across = resampler.weights(sw, width);
  const Resampler::Weights& down = resampler.weights(sh, height);
  const unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
  const int C = alpha ? 4 : 3;
  const size_t n = size_t(width) * size_t(C);
  // From here on the pixels come from sums alone; the source's alpha pointer only serves as a
  // flag.
  out = wxImage(width, height, false);
  if (alpha) out.InitAlpha();
  unsigned char* o = out.GetData();
  unsigned char* oa = alpha ? out.GetAlpha() : nullptr;
  // Scaling by 256 and truncating returns an unchanged byte to itself: 200 / 255 * 256 is about
  // 200.8 and gives 200. Full intensity gives 256, which the clamp brings down to 255 before the
  // cast.
  auto toByte = [](float v) {
    float b = v * 256.0f;
    if (b < 0) b = 0;
    if (b > 255) b = 255;
    return static_cast<unsigned char>(b);
  };
  for (int y = 0; y < height; ++y) {
    const float r = down.reciprocal[size_t(y)];
    const float* s = &sums[size_t(y) * n];
    for (int x = 0; x < width; ++x, s += C) {
      // A target's total weight is its column total times its row total, so one product of
      // reciprocals normalises it. Reducing 5 x 5 to 3 x 3, a corner gets 2/3 * 2/3 = 4/9.
      const float w = r * across.reciprocal[size_t(x)];
      const size_t p = size_t(y) * size_t(width) + size_t(x);
      o[3 * p] = toByte(s[0] * w);
      o[3 * p + 1] = toByte(s[1] * w);
      o[3 * p + 2] = toByte(s[2] * w);
      if (oa) oa[p] = toByte(s[3] * w);
    }
  }
}

// With one side free, that side is derived from the box: 200 x 100 at scale 1 with boxWidth 100
// and boxHeight 0 gives 100 x 50. With both sides given, each is capped separately.
wxImage fitImage(const wxImage& image, int boxWidth, int boxHeight) {
  if (!image.IsOk()) return image;
  const int w = image.GetWidth(), h = image.GetHeight();
  int tw = int(w * uiScale), th = int(h * uiScale);
  if (boxWidth > 0 && tw > boxWidth) tw = boxWidth;
  if (boxWidth == 0 && boxHeight > 0 && h > 0) tw = boxHeight * w / h;
  if (boxHeight > 0 && th > boxHeight) th = boxHeight;
  if (boxHeight == 0 && boxWidth > 0 && w > 0) th = boxWidth * h / w;
  // A target of 102 for a side of 100 counts as close enough and avoids a resampling; 103 does
  // not.
  if (std::abs(tw - w) > 2 || std::abs(th - h) > 2) {
    // Its tables last for this call only; callers of reduceImage that keep a Resampler reuse
    // theirs.
    Resampler resampler;
    wxImage out;
    reduceImage(resampler, out, image, tw, th);
    return out;
  }
  return image;
}

// Works in place and leaves the alpha channel present but full, so a second call changes nothing.
// An image without alpha is left alone.
void flattenAlpha(wxImage& image, const wxColour& colour) {
  if (!image.IsOk() || !image.HasAlpha()) return;
  unsigned char* rgb = image.GetData();
  unsigned char* alpha = image.GetAlpha();
  const size_t n = size_t(image.GetWidth()) * size_t(image.GetHeight());
  const unsigned char bg[3] = {colour.Red(), colour.Green(), colour.Blue()};
  for (size_t p = 0; p < n; ++p) {
    const float a = alpha[p] / 255.0f;
    // The fraction is dropped: 200 over a background of 100 at alpha 128 comes to about 150.2 and
    // is stored as 150.
    for (int c = 0; c < 3; ++c) rgb[3 * p + c] = static_cast<unsigned char>(int(rgb[3 * p + c] * a + bg[c] * (1.0f - a)));
    alpha[p] = 255;
  }
}

// Only an exact match of all three channels counts; (240, 240, 239) stays. Raising all three
// together keeps the pixel a neutral grey.
void avoidPanelGrey(wxImage& image) {
  if (!image.IsOk()) return;
  unsigned char* rgb = image.GetData();
  const size_t n = size_t(image.GetWidth()) * size_t(image.GetHeight());
  for (size_t p = 0; p < n; ++p)
    if (rgb[3 * p] == 240 && rgb[3 * p + 1] == 240 && rgb[3 * p + 2] == 240) rgb[3 * p] = rgb[3 * p + 1] = rgb[3 * p + 2] = 241;
}

}  // namespace wxfe
