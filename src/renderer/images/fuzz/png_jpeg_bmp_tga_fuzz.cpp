#include "renderer/images/fuzz/fuzz_input.h"
#include "renderer/images/image_formats.h"

using namespace ZUtils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = fuzz::inputFile(data, size, ".img");
  fuzz::exercise(path, LoadPNGFile, LoadPNGHeader);
  fuzz::exercise(path, LoadJPGFile, LoadJPGHeader);
  // Readers that decode into rows the sink keeps.
  for (auto load : {LoadPNGFile, LoadJPGFile}) {
    fuzz::InPlaceCheckedSink rows;
    load(path.c_str(), &rows, nullptr);
  }
  fuzz::exercise(path, LoadBMPFile, LoadBMPHeader);
  fuzz::exercise(path, LoadTGAFile, LoadTGAHeader);
  // The front's content sniffing picks among all formats.
  fuzz::CheckedSink sink;
  ImageInfo info;
  LoadImageFile(path.c_str(), &sink, &info);
  return 0;
}
