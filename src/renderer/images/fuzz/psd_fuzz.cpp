#include "renderer/images/fuzz/fuzz_input.h"
#include "renderer/images/image_formats.h"

using namespace ZUtils;

// The first byte picks the selection texts, so layer groups, single layers and alpha
// channels are reached as well as the merged image.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The last is the group the crafted files of data/images/crafted name.
  static const char* const kSelections[][2] = {{nullptr, nullptr},           {"Composite", "Transparency"},
                                               {"Group", "Default"},         {"Group", "Transparency"},
                                               {"Layer", "ZethSingleLayer"}, {"Composite", "ZethSingleLayer"},
                                               {"G", "Transparency"}};
  const unsigned count = sizeof kSelections / sizeof kSelections[0];
  unsigned pick = size ? data[0] % count : 0;
  std::string path = fuzz::inputFile(size ? data + 1 : data, size ? size - 1 : 0, ".psd");
  ImageInfo info;
  LoadPSDHeader(path.c_str(), &info);
  fuzz::Sink sink;
  LoadPSDFile(path.c_str(), kSelections[pick][0], kSelections[pick][1], &sink, &info);
  return 0;
}
