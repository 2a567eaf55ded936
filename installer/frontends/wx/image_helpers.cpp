#include "frontends/wx/image_helpers.h"

#include <cmath>
#include <cstdlib>

#include "frontends/wx/wx_common.h"

namespace wxfe {

const Resampler::Weights& Resampler::weights(int n, int m) {
  auto found = cache_.find({n, m});
  if (found != cache_.end()) return found->second;
  Weights w;
  w.target.resize(size_t(n));
  w.fraction.resize(size_t(n));
  std::vector<float> total(size_t(m), 0.0f);
  for (int i = 0; i < n; ++i) {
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
  for (int j = 0; j < m; ++j) w.reciprocal[size_t(j)] = total[size_t(j)] > 0 ? 1.0f / total[size_t(j)] : 0.0f;
  return cache_.emplace(std::make_pair(n, m), std::move(w)).first->second;
}

namespace {

// One source row reduced across: source pixels come in order and their target k
// grows by at most one per pixel, so two running sums (targets k and k + 1) replace
// the scattered adds. The reciprocals are applied at the end, once per output pixel.
template <int C>
void reduceRow(const unsigned char* rgb, const unsigned char* alpha, int sw, int width, const Resampler::Weights& across,
               const float* toFloat, float* row) {
  float a0[4] = {0, 0, 0, 0}, a1[4] = {0, 0, 0, 0};
  int current = 0;
  const int* target = across.target.data();
  const float* fraction = across.fraction.data();
  for (int x = 0; x < sw; ++x) {
    const int k = target[x];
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
    if (current + 1 < width) row[size_t(current + 1) * C + c] = a1[c];
  }
}

}  // namespace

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
  const Resampler::Weights& across = resampler.weights(sw, width);
  const Resampler::Weights& down = resampler.weights(sh, height);
  const unsigned char* rgb = image.GetData();
  const unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
  const int C = alpha ? 4 : 3;
  float toFloat[256];
  for (int i = 0; i < 256; ++i) toFloat[i] = float(i) / 255.0f;
  const size_t n = size_t(width) * size_t(C);
  std::vector<float> sums(n * size_t(height), 0.0f);
  std::vector<float> row(n, 0.0f);
  for (int y = 0; y < sh; ++y) {
    const unsigned char* p = rgb + size_t(y) * size_t(sw) * 3;
    if (alpha)
      reduceRow<4>(p, alpha + size_t(y) * size_t(sw), sw, width, across, toFloat, row.data());
    else
      reduceRow<3>(p, nullptr, sw, width, across, toFloat, row.data());
    const int k = down.target[size_t(y)];
    const float f = down.fraction[size_t(y)];
    float* __restrict target = &sums[size_t(k) * n];
    const float* __restrict source = row.data();
    const float keep = 1.0f - f;
    for (size_t i = 0; i < n; ++i) target[i] += keep * source[i];
    if (k + 1 < height && f != 0.0f) {
      float* __restrict next = target + n;
      for (size_t i = 0; i < n; ++i) next[i] += f * source[i];
    }
  }
  out = wxImage(width, height, false);
  if (alpha) out.InitAlpha();
  unsigned char* o = out.GetData();
  unsigned char* oa = alpha ? out.GetAlpha() : nullptr;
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
      const float w = r * across.reciprocal[size_t(x)];
      const size_t p = size_t(y) * size_t(width) + size_t(x);
      o[3 * p] = toByte(s[0] * w);
      o[3 * p + 1] = toByte(s[1] * w);
      o[3 * p + 2] = toByte(s[2] * w);
      if (oa) oa[p] = toByte(s[3] * w);
    }
  }
}

wxImage fitImage(const wxImage& image, int boxWidth, int boxHeight) {
  if (!image.IsOk()) return image;
  const int w = image.GetWidth(), h = image.GetHeight();
  int tw = int(w * uiScale), th = int(h * uiScale);
  if (boxWidth > 0 && tw > boxWidth) tw = boxWidth;
  if (boxWidth == 0 && boxHeight > 0 && h > 0) tw = boxHeight * w / h;
  if (boxHeight > 0 && th > boxHeight) th = boxHeight;
  if (boxHeight == 0 && boxWidth > 0 && w > 0) th = boxWidth * h / w;
  if (std::abs(tw - w) > 2 || std::abs(th - h) > 2) {
    Resampler resampler;
    wxImage out;
    reduceImage(resampler, out, image, tw, th);
    return out;
  }
  return image;
}

void flattenAlpha(wxImage& image, const wxColour& colour) {
  if (!image.IsOk() || !image.HasAlpha()) return;
  unsigned char* rgb = image.GetData();
  unsigned char* alpha = image.GetAlpha();
  const size_t n = size_t(image.GetWidth()) * size_t(image.GetHeight());
  const unsigned char bg[3] = {colour.Red(), colour.Green(), colour.Blue()};
  for (size_t p = 0; p < n; ++p) {
    const float a = alpha[p] / 255.0f;
    for (int c = 0; c < 3; ++c) rgb[3 * p + c] = static_cast<unsigned char>(int(rgb[3 * p + c] * a + bg[c] * (1.0f - a)));
    alpha[p] = 255;
  }
}

void avoidPanelGrey(wxImage& image) {
  if (!image.IsOk()) return;
  unsigned char* rgb = image.GetData();
  const size_t n = size_t(image.GetWidth()) * size_t(image.GetHeight());
  for (size_t p = 0; p < n; ++p)
    if (rgb[3 * p] == 240 && rgb[3 * p + 1] == 240 && rgb[3 * p + 2] == 240) rgb[3 * p] = rgb[3 * p + 1] = rgb[3 * p + 2] = 241;
}

}  // namespace wxfe
