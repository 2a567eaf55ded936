// Feeds arbitrary bytes to the ".3dl" reader through a memory stream, then checks,
// resamples under each colour-space code and evaluates whatever it accepted.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "renderer/post/colour_lut.h"
#include "renderer/post/fuzz/colour_lut_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  copy.push_back(0);
  for (int space = 0; space < 3; ++space) {
    std::FILE* file = fmemopen(copy.data(), size ? size : 1, "r");
    if (!file) return 0;
    zedx::ColorLUT lut;
    zedx::read3dlLUT(lut, file);
    std::fclose(file);
    zedx::exerciseLUT(lut, space);
  }
  return 0;
}
