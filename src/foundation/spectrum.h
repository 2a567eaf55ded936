#pragma once

namespace ZUtils {

// A function from wavelength (nanometres) to a value, sampled by the colour
// integration through this one virtual call.
class Spectrum {
 public:
  virtual ~Spectrum() = default;
  virtual float value(float wavelength) const = 0;
};

}  // namespace ZUtils
