// Files that claim huge images over a few bytes: each read ends quickly and within a
// small memory budget, with an error or, where the claims are only empty layers,
// with the image. Each read runs in a child process, which measures its own peak
// memory over the read and its processor time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "renderer/images/counting_sink.h"
#include "renderer/images/image_file.h"

namespace ZUtils {
namespace {

struct ReadFigures {
  int code = -1;
  bool complete = false;
  double cpuSeconds = 0;
  long peakGrowthKiB = 0;
};

long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

ReadFigures readInChild(const std::string& path, const char* layers, const char* alpha) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    CountingSink sink;
    ImageInfo info;
    {
      std::ofstream reset("/proc/self/clear_refs");  // the peak starts again from here
      reset << "5";
    }
    const long before = statusKiB("VmRSS:");
    const double start = cpuSeconds();
    ReadFigures figures;
    figures.code = LoadImageFile(path.c_str(), layers, alpha, &sink, &info).code();
    figures.cpuSeconds = cpuSeconds() - start;
    figures.peakGrowthKiB = statusKiB("VmHWM:") - before;
    figures.complete = sink.complete() && sink.fault().empty();
    ssize_t written = write(pipeEnds[1], &figures, sizeof figures);
    _exit(written == ssize_t(sizeof figures) ? 0 : 1);
  }
  close(pipeEnds[1]);
  ReadFigures figures;
  bool got = read(pipeEnds[0], &figures, sizeof figures) == ssize_t(sizeof figures);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path << " ended with status " << status;
  if (!got) figures.code = -1;
  return figures;
}

struct CraftedCase {
  const char* file;
  const char* layers;  // selection, null for the default
  const char* alpha;
  bool readable;  // empty layers composite to an image; the rest are errors
  long budgetMiB;
};

class CraftedFiles : public ::testing::TestWithParam<CraftedCase> {};

TEST_P(CraftedFiles, EndFastWithinTheirMemoryBudget) {
  const CraftedCase& c = GetParam();
  const std::string path = std::string(PROSKET_IMAGE_DATA) + "/crafted/" +
                           (std::strstr(c.file, ".psd") ? "psd/" : "tiff/") + c.file;
  ReadFigures figures = readInChild(path, c.layers, c.alpha);
  RecordProperty("cpu_ms", int(figures.cpuSeconds * 1000));
  RecordProperty("peak_growth_kib", int(figures.peakGrowthKiB));
  if (c.readable) {
    EXPECT_EQ(figures.code, 0);
    EXPECT_TRUE(figures.complete);
  } else {
    EXPECT_GT(figures.code, 0);
  }
  EXPECT_LT(figures.peakGrowthKiB, c.budgetMiB * 1024) << "peak memory over the read";
  // Not a speed figure: these reads took from 11 s to minutes while they followed the claims.
  EXPECT_LT(figures.cpuSeconds, 10.0);
}

INSTANTIATE_TEST_SUITE_P(Claims, CraftedFiles,
                         ::testing::Values(CraftedCase{"t_f64_deflate.tif", nullptr, nullptr, false, 64},
                                           CraftedCase{"t_f64_tile.tif", nullptr, nullptr, false, 64},
                                           CraftedCase{"t_planar64.tif", nullptr, nullptr, false, 64},
                                           CraftedCase{"t_cmyk_fallback.tif", nullptr, nullptr, false, 64},
                                           CraftedCase{"t_palette16.tif", nullptr, nullptr, false, 64},
                                           CraftedCase{"p_nested_8.psd", "G", "Transparency", true, 256},
                                           CraftedCase{"p_nested_60.psd", "G", "Transparency", true, 256},
                                           CraftedCase{"p_layers_8.psd", "G", "Transparency", true, 256},
                                           CraftedCase{"p_far.psd", "G", "Transparency", true, 256},
                                           CraftedCase{"p_far.psd", nullptr, nullptr, true, 256}),
                         [](const auto& info) {
                           std::string name =
                               std::string(info.param.file) + (info.param.layers ? "_group" : "");
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace ZUtils
