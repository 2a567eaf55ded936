#include "renderer/images/fuzz/fuzz_input.h"
#include "renderer/images/image_formats.h"

using namespace ZUtils;

// The library is built without frame pointers: the fast unwinder's stack of an
// allocation it makes can end at its first frame, short of the deep reader's frames
// the suppressions below name, and a leak it is known for is then reported as new.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

// OpenEXR 3.1 leaks its deep scan-line reader when that reader's set-up throws on a
// damaged deep file; the leak is the library's, not the reader's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:Imf_3_1::DeepScanLineInputFile::initialize\n"
         "leak:Imf_3_1::DeepScanLineInputFile::DeepScanLineInputFile\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = fuzz::inputFile(data, size, ".exr");
  fuzz::exercise(path, LoadEXRFile, LoadEXRHeader);
  char hash[64];
  readEXRFileHash(path.c_str(), hash, sizeof hash);
  return 0;
}
