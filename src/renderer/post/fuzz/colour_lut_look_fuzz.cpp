// Feeds arbitrary bytes to the ".look" reader (the XML parsed from memory), then
// checks, resamples under each colour-space code and evaluates what it accepted.
#include <cstddef>
#include <cstdint>

#include "foundation/pxml.h"
#include "renderer/post/colour_lut.h"
#include "renderer/post/fuzz/colour_lut_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PXML xml;
  if (xml.parseText(reinterpret_cast<const char*>(data), size, -1, 0)) return 0;
  for (int space = 0; space < 3; ++space) {
    zedx::ColorLUT lut;
    zedx::readLookLUT(lut, xml);
    zedx::exerciseLUT(lut, space);
  }
  return 0;
}
