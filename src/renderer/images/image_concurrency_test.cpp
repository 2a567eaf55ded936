#include <ImfRgbaFile.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "renderer/images/image_file.h"
#include "renderer/images/test_support/fixtures.h"
#include "renderer/images/test_support/psd_builder.h"

namespace ZUtils {
namespace {

using namespace testing;

// The layered document is read as a group, so that its dissolve runs.
ErrorCode load(const std::string& path, RgbaImage& image) {
  bool layered = path.size() > 4 && path.compare(path.size() - 4, 4, ".psd") == 0;
  return LoadImageFile(path.c_str(), layered ? "G" : nullptr, layered ? "Default" : nullptr, &image, nullptr);
}

// The load threads read several files at once; the one-time library set-up (EXR's
// thread pool, TIFF's handlers) happens under its own lock on first use.
TEST(ImageConcurrency, ThreadsLoadingAtOnceGetTheSamePixelsAsOneThread) {
  std::vector<std::string> paths = {makeFixture("c.tif", 31, 17, true, false, "-depth 8 "),
                                    makeFixture("c.png", 31, 17, true, false, "PNG32:"),
                                    makeFixture("c.bmp", 31, 17, false, false, "BMP3:"),
                                    makeFixture("c.sgi", 31, 17, true, false, "")};
  std::string exr = fixturePath("c.exr");
  {
    std::vector<Imf::Rgba> pixels(31 * 17, Imf::Rgba(0.25f, 0.5f, 0.75f, 1.0f));
    Imf::RgbaOutputFile out(exr.c_str(), 31, 17, Imf::WRITE_RGBA);
    out.setFrameBuffer(pixels.data(), 1, 31);
    out.writePixels(17);
  }
  paths.push_back(exr);
  paths.push_back(makeFixture("c.jpg", 31, 17, false, false, ""));
  paths.push_back(makeFixture("c.hdr", 31, 17, false, true, ""));
  paths.push_back(makeFixture("c.dds", 31, 17, true, false, "-define dds:compression=none "));
  // Dissolve at half opacity: the pattern comes from the composite's own generator,
  // so every thread dissolves the same pixels away.
  PsdLayerSpec dissolved = layer("half", 0, 0, 17, 31, 0, 0, 255);
  dissolved.key = "diss";
  dissolved.opacity = 128;
  std::string psd = fixturePath("c.psd");
  writeFile(
      psd,
      buildPsd(31, 17, {marker("</G>", 3), layer("base", 0, 0, 17, 31, 255, 0, 0), dissolved, marker("G", 1)},
               flatMerged(31, 17, 0, 0, 0), false));
  paths.push_back(psd);
  for (const std::string& path : paths) ASSERT_FALSE(path.empty());
  std::vector<RgbaImage> expected(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) ASSERT_FALSE(load(paths[i], expected[i])) << paths[i];
  const int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        size_t i = size_t(t + round) % paths.size();
        RgbaImage image;
        if (load(paths[i], image) || image.data() != expected[i].data()) ++mismatches[t];
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0);
}

// Dissolving documents loaded on several threads at once, many times over: each
// load draws its own pattern, the same as a load on its own.
TEST(ImageConcurrency, DissolvesOnSeveralThreadsDrawOnePattern) {
  PsdLayerSpec dissolved = layer("half", 0, 0, 96, 96, 0, 0, 255);
  dissolved.key = "diss";
  dissolved.opacity = 128;
  std::string psd = fixturePath("dissolve.psd");
  writeFile(psd, buildPsd(96, 96, {marker("</G>", 3), dissolved, marker("G", 1)}, flatMerged(96, 96, 0, 0, 0),
                          false));
  RgbaImage expected;
  ASSERT_FALSE(load(psd, expected));
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 12; ++round) {
        RgbaImage image;
        if (load(psd, image) || image.data() != expected.data()) ++mismatches[t];
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0);
}

}  // namespace
}  // namespace ZUtils
