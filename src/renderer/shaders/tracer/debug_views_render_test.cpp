// The sample-location debug view of "primitives": the clear colour everywhere but the
// magnified pixel's square, one dot per camera sample inside it, the grid's lines.
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zedx {
namespace {

using testing::CoreRig;

constexpr int kW = 64, kH = 48;

std::vector<uint8_t> debugView(const std::function<void(CoreSettings&)>& set) {
  CoreRig rig(kW, kH, 1);
  rig.plainSettings();
  CoreSettings* s = rig.core->readSettings();
  s->debugMode = 1;
  s->debugPixelX = 10;
  s->debugPixelY = 7;
  s->debugSampleRadius = 0;
  s->debugDrawPixelGrid = 0;
  s->debugNumAASamples = 16;
  s->aaFilter = 1;
  set(*s);
  rig.core->applySettings();
  EXPECT_TRUE(rig.load("primitives"));
  EXPECT_TRUE(rig.frames(1));
  return rig.beauty();
}

struct Counts {
  int bright = 0, outside = 0, other = 0;
};

// Pixels brighter than the clear colour, and how many lie outside the centred square.
Counts count(const std::vector<uint8_t>& image) {
  Counts c;
  const int side = kH, x0 = (kW - side) / 2;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* p = &image[size_t(y * kW + x) * 4];
      if (p[0] > 40) {
        ++c.bright;
        if (x < x0 || x >= x0 + side) ++c.outside;
      } else if (p[0] != 0) {
        ++c.other;
      }
    }
  return c;
}

TEST(DebugViews, SampleLocationsAreDotsInsideTheMagnifiedPixel) {
  const std::vector<uint8_t> image = debugView([](CoreSettings&) {});
  ASSERT_EQ(size_t(kW * kH * 4), image.size());
  const Counts c = count(image);
  // Sixteen samples; two may share a pixel of the square.
  EXPECT_LE(c.bright, 16);
  EXPECT_GE(c.bright, 12);
  EXPECT_EQ(0, c.outside);
  EXPECT_EQ(0, c.other) << "the rest is the clear colour";

  const Counts last = count(debugView([](CoreSettings& s) { s.debugShowOnlyLast = 1; }));
  EXPECT_EQ(1, last.bright);
}

TEST(DebugViews, ThePixelGridDrawsItsLinesOverTheSquare) {
  const std::vector<uint8_t> image = debugView([](CoreSettings& s) {
    s.debugDrawPixelGrid = 1;
    s.debugGridSize = 4;
  });
  ASSERT_EQ(size_t(kW * kH * 4), image.size());
  const Counts c = count(image);
  EXPECT_EQ(0, c.outside);
  // Five vertical and five horizontal lines of 48 pixels, sharing 25 crossings.
  EXPECT_EQ(5 * 48 + 5 * 48 - 25, c.bright);
}

}  // namespace
}  // namespace zedx
