#pragma once

// Spectra sampled from tables that the caller owns; the tables must outlive the spectrum.

#include "foundation/spectrum.h"

namespace ZUtils {

// Evenly spaced samples covering [start, end] inclusively: the spacing is
// (end - start) / (count - 1).
class RegularSpectrum : public Spectrum {
 public:
  RegularSpectrum() = default;
  RegularSpectrum(float start, float end, int count, const float* samples)
      : start(start), end(end), count(count), samples(samples) {}

  float value(float wavelength) const override;

  float start = 0.0f;
  float end = 0.0f;
  int count = 0;
  const float* samples = nullptr;
};

// Samples at explicit, strictly increasing wavelengths.
class IrregularSpectrum : public Spectrum {
 public:
  IrregularSpectrum() = default;
  IrregularSpectrum(const float* values, const float* wavelengths, int count)
      : values(values), wavelengths(wavelengths), count(count) {}

  float value(float wavelength) const override;

  const float* values = nullptr;
  const float* wavelengths = nullptr;
  int count = 0;
};

}  // namespace ZUtils
