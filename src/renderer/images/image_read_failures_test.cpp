// Damaged input through every reader: every seed file cut short at many points, and
// every reader pointed at a folder, each into a sink that keeps the reader to its
// interface. A failure carries one of the library's codes; a success has delivered
// every pixel; nothing lands outside the announced size or outside the allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "renderer/images/counting_sink.h"
#include "renderer/images/image_file.h"
#include "renderer/images/image_formats.h"
#include "renderer/images/test_support/fixtures.h"

namespace ZUtils {
namespace {

using namespace testing;

std::vector<std::filesystem::path> seedFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::string(PROSKET_IMAGE_DATA) + "/seeds"))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(DamagedInput, CutFilesFailWithACodeOrDeliverEveryPixel) {
  std::vector<std::filesystem::path> seeds = seedFiles();
  ASSERT_GT(seeds.size(), 40u);
  for (const auto& seed : seeds) {
    std::vector<uint8_t> bytes = readFile(seed.string());
    size_t n = bytes.size();
    std::set<size_t> cuts = {0, 1, 8, 17, 18, 26, 64, 200, n / 4, n / 2, 3 * n / 4, n - 1};
    for (size_t cut : cuts) {
      if (cut >= n) continue;
      std::string path = fixturePath("cut-" + std::to_string(cut) + "-" + seed.filename().string());
      writeFile(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(cut)));
      std::string where = seed.filename().string() + " cut at " + std::to_string(cut);
      ImageInfo header;
      int headerCode = LoadImageHeader(path.c_str(), &header).code();
      EXPECT_TRUE(headerCode >= 0 && headerCode <= 7) << where;
      CountingSink sink;
      ErrorCode result = LoadImageFile(path.c_str(), &sink, nullptr);
      EXPECT_EQ(sink.fault(), "") << where;
      if (result) {
        EXPECT_TRUE(result.code() >= 1 && result.code() <= 7) << where << ": " << textOf(result);
      } else {
        EXPECT_TRUE(sink.complete()) << where;
      }
      std::filesystem::remove(path);
    }
  }
}

TEST(DamagedInput, AFolderIsAnErrorForEveryReader) {
  for (const ImageFormatEntry& entry : imageFormatTable) {
    std::string extension(entry.extensions, std::strcspn(entry.extensions, "|"));
    std::string path = fixturePath("folder" + extension);
    std::filesystem::create_directories(path);
    CountingSink sink;
    ImageInfo info;
    EXPECT_NE(entry.loadHeader(path.c_str(), &info).code(), 0) << extension;
    ErrorCode pixels = entry.loadFile ? entry.loadFile(path.c_str(), &sink, &info)
                                      : LoadPSDFile(path.c_str(), nullptr, nullptr, &sink, &info);
    EXPECT_NE(pixels.code(), 0) << extension;
    EXPECT_EQ(sink.deliveries(), 0u) << extension;
    EXPECT_NE(LoadImageFile(path.c_str(), &sink, &info).code(), 0) << extension;
    if (entry.readFileHash) {
      char hash[64];
      EXPECT_EQ(entry.readFileHash(path.c_str(), hash, sizeof hash), 0) << extension;
    }
  }
}

}  // namespace
}  // namespace ZUtils
