#include <ImfRgbaFile.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "renderer/images/image_file.h"
#include "renderer/images/test_support/fixtures.h"

namespace ZUtils {
namespace {

using namespace testing;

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
  for (const std::string& path : paths) ASSERT_FALSE(path.empty());
  std::vector<RgbaImage> expected(paths.size());
  for (size_t i = 0; i < paths.size(); ++i)
    ASSERT_FALSE(LoadImageFile(paths[i].c_str(), &expected[i], nullptr));
  const int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        size_t i = size_t(t + round) % paths.size();
        RgbaImage image;
        if (LoadImageFile(paths[i].c_str(), &image, nullptr) || image.data() != expected[i].data())
          ++mismatches[t];
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0);
}

}  // namespace
}  // namespace ZUtils
