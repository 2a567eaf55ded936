// The archive is never held in memory: a gigabyte of zeros goes from the payload
// through the spill file to a sink with the reader's resident size barely moving.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/decompress_manager.h"
#include "engine/payload_test_support.h"

namespace {

#if defined(PROSKET_UNDER_SANITIZER)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr uint64_t kGiB = 1ull << 30;

// A field of /proc/self/status in kB.
long statusKb(const char* field) {
  // The field name is matched as a prefix, colon included, and atol skips the padding and stops at
  // the unit, so "VmRSS:   5120 kB" gives 5120. A missing field gives -1.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

class DecompressMemory : public payload_test::PayloadFiles {};

TEST_F(DecompressMemory, AGigabyteEntryRaisesThePeakByLessThan64MiB) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's own memory hides the reader's";
  mkpayload::PayloadContents contents;
  contents.description = {payload_test::random("install.xml", 1000)};
  contents.archive = {payload_test::random("small", 5000), payload_test::zeros("big", kGiB)};
  contents.solidStripes = 4;
  contents.threads = 3;
  contents.level = 1;
  const std::string path = build(contents);

  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // The reader runs in a forked child so that its peak is measured apart from the building of the
  // payload, which happens in the parent. The figures come back through the pipe as text.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    // The peak starts again from what the child holds now.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    long before = statusKb("VmRSS:");
    // Stays -1 unless both init and extractTo succeed, so a failed extraction fails the size check
    // in the parent instead of passing as a small peak.
    long extracted = -1;
    {
      DecompressManager reader;
      reader.setThreadCount(3);
      DiscardSink sink;
      if (reader.init(path.c_str(), 0, DecompressManager::LoadArchive | DecompressManager::LoadDescription)
              .ok() &&
          reader.extractTo("big", sink, nullptr).ok())
        extracted = sink.total;
      reader.close();
    }
    // VmHWM is a high-water mark, so it still shows the most that was resident during the
    // extraction although the reader is already closed.
    long peak = statusKb("VmHWM:");
    char line[128];
    int n = std::snprintf(line, sizeof line, "%ld %ld %ld", before, peak, extracted);
    // The child leaves through _exit so that it runs neither the assertions below nor gtest's
    // teardown a second time. A short write exits with 3, which the parent's status check rejects.
    if (::write(report[1], line, static_cast<size_t>(n)) != n) _exit(3);
    _exit(0);
  }
  ::close(report[1]);
  char line[128] = {};
  ssize_t got = ::read(report[0], line, sizeof line - 1);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(got, 0);
  long before = 0, peak = 0, extracted = 0;
  ASSERT_EQ(std::sscanf(line, "%ld %ld %ld", &before, &peak, &extracted), 3);
  EXPECT_EQ(extracted, static_cast<long>(kGiB));
  // Both figures are in kB, so 64 * 1024 is 64 MiB, a sixteenth of the entry.
  EXPECT_LT(peak - before, 64 * 1024) << "peak " << peak << " kB, before " << before << " kB";
  std::printf("resident before %ld kB, peak %ld kB\n", before, peak);
  EXPECT_EQ(spillFiles(), 0);
}

}  // namespace
