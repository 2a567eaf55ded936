#pragma once
// The per-row arithmetic of the importance map's stage 0, in lanes: usable luminances of
// a float RGBA row, a row's weights (the brightest of each texel's 3 x 3 neighbourhood)
// with their inclusive sums in double, and the normalised row. Where the processor has
// 16-lane vectors they take them; every form gives the bits of the plain arithmetic
// (products and sums in the same order, no fused multiply-adds).

#include <cstdint>

namespace zedx::shaders {

// Usable luminances of w float RGBA texels: 0.2126 R + 0.7152 G + 0.0722 B where that is
// finite and positive, else 0.
void luminanceOfTexels(const float* texels, uint32_t w, float* out);

// Row y's weights from the usable luminances of rows y - 1, y and y + 1 (l0, l1, l2; rows
// already clamped, columns wrap): the brightest of the nine, times sinTheta, into
// `weight`; their inclusive sums into `prefix`, taken four at a time (the sums within a
// group first, then the running total added to each) and one by one past the last whole
// group. `columnMax` is scratch of w floats. With `ahead`, the w float RGBA texels there
// are fetched into the cache meanwhile (the next row's source). Answers the row's total.
double rowWeightSums(const float* l0, const float* l1, const float* l2, uint32_t w, float sinTheta,
                     float* columnMax, float* weight, double* prefix, const float* ahead = nullptr);

// row[x] = float(min(prefix[x] * inverse, 1)); with `stream`, written around the caches
// where the row's alignment allows.
void normalisedRow(const double* prefix, uint32_t w, double inverse, float* row, bool stream);

// Whether the 16-lane forms can run here, and a switch for tests (on by default where
// they can).
bool importanceRowsWideLanesAvailable();
void setImportanceRowsWideLanes(bool on);

}  // namespace zedx::shaders
