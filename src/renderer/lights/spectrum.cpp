#include "renderer/lights/spectrum.h"

namespace ZUtils {

float RegularSpectrum::value(float wavelength) const {
  // Written so that a NaN wavelength also lands here: it must never reach the
  // float-to-int conversion below.
  if (!(wavelength >= start && wavelength < end) || count < 2 || !samples) return 0.0f;
  const float x = (wavelength - start) * static_cast<float>(count - 1) / (end - start);
  if (!(x >= 0.0f && x < static_cast<float>(count - 1))) return 0.0f;
  const int i = static_cast<int>(x);
  if (i < 0 || i >= count - 1) return 0.0f;
  const float t = x - static_cast<float>(i);
  return (1.0f - t) * samples[i] + t * samples[i + 1];
}

float IrregularSpectrum::value(float wavelength) const {
  if (count < 2 || !values || !wavelengths) return 0.0f;
  if (!(wavelength >= wavelengths[0] && wavelength < wavelengths[count - 1])) return 0.0f;
  int i = 0;
  while (i < count - 2 && !(wavelength <= wavelengths[i + 1])) ++i;
  const float span = wavelengths[i + 1] - wavelengths[i];
  // Repeated wavelengths break the strictly-increasing rule; take the left sample
  // rather than dividing by zero.
  if (!(span > 0.0f)) return values[i];
  const float t = (wavelength - wavelengths[i]) / span;
  return (1.0f - t) * values[i] + t * values[i + 1];
}

}  // namespace ZUtils
