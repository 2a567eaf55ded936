// Every allocation a read makes, failed in turn: the read ends with an error code or
// with the image, never with a crash. Each file is swept in a child process, so that
// a crash names its file and the allocation that caused it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/failure_sweep.h"
#include "renderer/images/counting_sink.h"
#include "renderer/images/image_file.h"

namespace ZUtils {
namespace {

// One read with the failAt-th allocation failing; answers the allocations seen.
// Exits the child with 3 when the outcome breaks the reader's contract.
int readFailingAt(const std::string& path, int failAt) {
  CountingSink sink;
  ImageInfo info;
  int calls = 0;
  ErrorCode header, pixels;
  {
    zeth::FailingAllocator failing(failAt);
    header = LoadImageHeader(path.c_str(), &info);
    pixels = LoadImageFile(path.c_str(), &sink, &info);
    calls = failing.calls();
  }
  // The library's codes, or the record that stands for an error without memory for its own.
  const bool errorCoded =
      (pixels.code() >= 1 && pixels.code() <= 7) || pixels.record() == ErrorCode::outOfMemoryRecord();
  if (!sink.fault().empty() || (pixels && !errorCoded) || (!pixels && !sink.complete())) {
    std::fprintf(stderr, "%s, allocation %d failing: code %d, sink fault \"%s\"\n", path.c_str(), failAt,
                 pixels.code(), sink.fault().c_str());
    _exit(3);
  }
  return calls;
}

// The child's exit status: 0 swept clean, 3 a broken outcome, 128 + n signal n.
int sweepInChild(const std::string& path) {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    sweepFailedAllocations([&](int failAt) { return readFailingAt(path, failAt); });
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

class FailedAllocations : public ::testing::TestWithParam<const char*> {};

TEST_P(FailedAllocations, GiveAnErrorOrTheImageAtEveryPoint) {
  const std::string folder = std::string(PROSKET_IMAGE_DATA) + "/seeds/" + GetParam();
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // OpenEXR 3.1 composites deep files in code that is not safe against a failed
    // allocation (its frame buffer is left half set, and a later read crashes): the
    // reader avoids the immediate double free, but the sweep cannot pass there.
    if (entry.path().filename().string().rfind("deep-", 0) == 0) continue;
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << folder;
  for (const std::string& file : files) EXPECT_EQ(sweepInChild(file), 0) << file;
}

INSTANTIATE_TEST_SUITE_P(Readers, FailedAllocations,
                         ::testing::Values("exr", "tiff", "dds", "psd", "png_jpeg_bmp_tga", "hdr", "sgi_pic"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace ZUtils
