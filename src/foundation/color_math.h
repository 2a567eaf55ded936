#pragma once

#include <memory>

#include "foundation/spectrum.h"
#include "foundation/vector_math.h"

namespace ZUtils {

// Colour spaces by index.
enum ColorSpaceIndex : int {
  kColorSpaceCieRgb = 0,      // equal-energy white
  kColorSpaceLinearSrgb = 1,  // Rec. 709 primaries, D65 white
  kColorSpaceAcesCg = 2,      // ACES AP1 primaries
};
inline constexpr int kColorSpaceCount = 3;

// An index outside 0..2 leaves the colour unchanged.
Vector3f colorSpaceToXYZ(Vector3f color, int space);
Vector3f xyzToColorSpace(Vector3f xyz, int space);

// The colour of a black body at the temperature (kelvin), normalised so that its
// three components average 1. In spaces 1 and 2, 6500 K is exactly (1, 1, 1).
Vector3f blackbodyColor(float temperature, int space);

// XYZ of a spectrum integrated against the CIE 1964 10° observer, and against the
// CIE 1931 2° observer.
Vector3f spectrumToColor(const Spectrum& spectrum);
Vector3f spectrumToColor1931(const Spectrum& spectrum);
inline Vector3f spectrumToColor2Deg(const Spectrum& spectrum) {
  return spectrumToColor1931(spectrum);
}

// Black-body colours for every whole kelvin from 1000 to 14999, searched for the
// temperature nearest a colour.
class TemperatureLookup {
 public:
  static constexpr int kFirstTemperature = 1000;
  static constexpr int kTableSize = 14000;

  void build(int space);
  // Returns the black-body colour of the temperature found and stores that
  // temperature (1000..15000). Builds the table for the current space when absent.
  // Never fails: without memory for the table it computes the colours it compares.
  Vector3f findTemperature(Vector3f color, int* temperature);

  int space() const { return space_; }
  bool isBuilt() const { return table_ != nullptr; }

 private:
  int space_ = kColorSpaceLinearSrgb;
  std::unique_ptr<Vector3f[]> table_;
};

}  // namespace ZUtils
