// Any bytes through the picture decoders: an empty image or a whole one, never a
// crash, a leak or a read outside the data.
#include <cstddef>
#include <cstdint>

#include "frontends/wx/image_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wxImage image = wxfe::decodeImageBytes(data, int64_t(size));
  if (image.IsOk()) {
    volatile unsigned sum = 0;
    const size_t n = size_t(image.GetWidth()) * size_t(image.GetHeight());
    const unsigned char* rgb = image.GetData();
    for (size_t i = 0; i < n * 3; i += 97) sum = sum + rgb[i];
    if (image.HasAlpha()) sum = sum + image.GetAlpha()[n - 1];
  }
  return 0;
}
