// imgload FILE [LAYER ALPHA]: reads an image through the image library into a sink
// that keeps no pixels (16384 a side at most) and prints "code <c>", followed by
// " <w>x<h>" when the read succeeded. A reader that misused the sink is named on
// standard error and the exit status is 3.
#include <cstdio>

#include "renderer/images/counting_sink.h"
#include "renderer/images/image_file.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: imgload FILE [LAYER ALPHA]\n");
    return 2;
  }
  ZUtils::CountingSink sink(ZUtils::kMaxImageDimension);
  ZUtils::ImageInfo info;
  ZUtils::ErrorCode result = ZUtils::LoadImageFile(argv[1], argc == 4 ? argv[2] : nullptr,
                                                   argc == 4 ? argv[3] : nullptr, &sink, &info);
  int code = result.code();
  if (code == 0)
    std::printf("code 0 %ux%u\n", sink.width(), sink.height());
  else
    std::printf("code %d\n", code);
  if (!sink.fault().empty()) {
    std::fprintf(stderr, "imgload: the reader misused the sink: %s\n", sink.fault().c_str());
    return 3;
  }
  return code == 0 ? 0 : 1;
}
