#include "renderer/images/fuzz/fuzz_input.h"
#include "renderer/images/image_formats.h"

using namespace ZUtils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = fuzz::inputFile(data, size, ".exr");
  fuzz::exercise(path, LoadEXRFile, LoadEXRHeader);
  char hash[64];
  readEXRFileHash(path.c_str(), hash, sizeof hash);
  return 0;
}
