/*
 * Runs each input, saved as a .hdr file, through the Radiance header and pixel readers.
 */
#include "renderer/images/fuzz/fuzz_input.h"
#include "renderer/images/image_formats.h"

using namespace ZUtils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = fuzz::inputFile(data, size, ".hdr");
  fuzz::exercise(path, LoadHDRFile, LoadHDRHeader);
  return 0;
}
