// lutinfo FILE [SPACE]: loads a colour look-up table as the viewer does (SPACE: 0 linear,
// 1 sRGB, 2 log; default 1) and prints the record the final pass would receive.
#include <cstdio>
#include <cstdlib>

#include "renderer/post/colour_lut.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: lutinfo FILE [SPACE]\n");
    return 2;
  }
  int space = argc == 3 ? std::atoi(argv[2]) : zedx::kLUTSpaceSrgb;
  zedx::ColorLUT lut;
  if (!zedx::loadLUTFile(lut, argv[1], space)) {
    std::printf("Error loading LUT !\n");
    return 1;
  }
  std::printf("3d %d\nside %d\n", lut.is3D, lut.side);
  std::printf("domain %g %g %g - %g %g %g\n", lut.domainMin[0], lut.domainMin[1], lut.domainMin[2], lut.domainMax[0],
              lut.domainMax[1], lut.domainMax[2]);
  std::printf("scale %g %g %g\n", lut.scale[0], lut.scale[1], lut.scale[2]);
  std::printf("entries %d\n", lut.entries.count());
  for (int i = 0; i < lut.entries.count() && i < 4; ++i)
    std::printf("%d: %.6g %.6g %.6g\n", i, lut.entries[i].r, lut.entries[i].g, lut.entries[i].b);
  return 0;
}
