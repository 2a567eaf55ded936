#pragma once
// The outputs of a run of neighbouring pixels of one row. Each view's texels are made in
// a small buffer, as the bytes its own store would give, and written out together in
// streaming stores: a frame writes about 130 bytes a pixel over views far larger than
// the caches, and plain stores read every line before they fill it.
#include <swd/shader.h>

#include <cstdint>

namespace zedx::tracer {

// Writes `bytes` from `from` to `to` with stores that bypass the caches (plain stores for
// the parts before the first and after the last 16-byte boundary of `to`). The caller
// fences (streamingFence) before anything else may read them.
void streamBytes(uint8_t* to, const uint8_t* from, uint64_t bytes);
// Orders this thread's streaming stores before its later stores.
void streamingFence();

class RunOutputs {
 public:
  static constexpr uint32_t kPixels = 64;
  static constexpr uint32_t kMostViews = 12;

  // A texture view or a structured buffer of float4; answers its index. `hardwareHalves`:
  // an R16G16B16A16_FLOAT view's texels are converted by the processor as
  // storeHalf4Hardware does (the plain conversion for NaN lanes).
  uint32_t addTexture(const swd::TextureView& view, bool hardwareHalves = false);
  uint32_t addBuffer(const swd::RWStructuredBuffer<swd::float4>& buffer);
  void clearViews() { views_ = 0; }

  // A span starting at pixel (x, y), element `index` of the buffers.
  void begin(uint32_t x, uint32_t y, uint32_t index) {
    x_ = x;
    y_ = y;
    index_ = index;
  }
  // Pixel i of the span (x + i, y; element index + i) takes v, as view[pixel] = v would.
  void store(uint32_t view, uint32_t i, const swd::float4& v) { values_[view][i] = v; }
  // Writes the span's first n pixels into every view, in the order the views were added,
  // and fences.
  void flush(uint32_t n);

 private:
  struct View {
    bool texture = false;
    bool hardwareHalves = false;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    uint32_t texelSize = 0;
    uint8_t* base = nullptr;
    uint64_t pitch = 0;
    uint32_t width = 0, height = 0;  // texture; a buffer's element count in width
  };
  uint8_t* destination(const View& v, uint32_t i) const;
  // The view's texels of values [0, n) as its stores make them; false for formats it
  // leaves to the plain store.
  bool encode(const View& v, const swd::float4* values, uint32_t n, uint8_t* out) const;

  View view_[kMostViews];
  alignas(64) swd::float4 values_[kMostViews][kPixels];
  alignas(64) uint8_t bytes_[kPixels * 16];
  uint32_t views_ = 0;
  uint32_t x_ = 0, y_ = 0, index_ = 0;
};

}  // namespace zedx::tracer
