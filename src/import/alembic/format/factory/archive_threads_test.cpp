// Eight threads reading one opened archive at once see what one thread sees.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "import/alembic/format/factory/i_factory.h"
#include "import/alembic/format/testing/archive_walk.h"

namespace {

constexpr int kThreads = 8;
constexpr int kWalksPerThread = 3;

// Takes the totals of one walk on the calling thread as the yardstick, then compares all the walks
// made in parallel. The threads use the archive by reference, so they are joined before this
// function returns; callers may therefore pass a temporary.
void expectSameFromEveryThread(const Alembic::Abc::IArchive& archive) {
  ASSERT_TRUE(archive.valid()) << archive.getErrorHandler().getErrorLog();
  const alembic_testing::WalkTotals expected = alembic_testing::walkArchive(archive);
  // Without samples, equal totals would prove nothing.
  ASSERT_GT(expected.samples, 0u);
  // Sized before the threads start, so nothing reallocates and no lock is needed: each walk writes
  // its own slot. Thread 2 on its walk 1 writes slot 2 * 3 + 1 = 7.
  std::vector<alembic_testing::WalkTotals> seen(kThreads * kWalksPerThread);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int w = 0; w < kWalksPerThread; ++w)
        seen[t * kWalksPerThread + w] = alembic_testing::walkArchive(archive);
    });
  for (std::thread& thread : threads) thread.join();
  for (const auto& totals : seen) {
    EXPECT_EQ(totals.samples, expected.samples);
    EXPECT_EQ(totals.sampleBytes, expected.sampleBytes);
    EXPECT_EQ(totals.checksum, expected.checksum);
  }
}

std::string reference(const char* name) {
  return std::string(PROSKET_ALEMBIC_DATA) + "/" + name;
}

TEST(ArchiveThreads, OgawaArchive) {
  expectSameFromEveryThread(Alembic::AbcCoreFactory::IFactory().getArchive(reference("mesh_animated.abc")));
}

TEST(ArchiveThreads, HDF5Archive) {
  expectSameFromEveryThread(Alembic::AbcCoreFactory::IFactory().getArchive(reference("mesh_hdf5.abc")));
}

TEST(ArchiveThreads, LayeredArchive) {
  expectSameFromEveryThread(Alembic::AbcCoreFactory::IFactory().getArchive(
      std::vector<std::string>{reference("layer_base.abc"), reference("layer_over.abc")}));
}

}  // namespace
