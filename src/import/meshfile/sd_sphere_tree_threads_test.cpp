// The sphere tree built on the worker pool: the same tree as on one thread, its
// progress texts, and stops that reach every build thread.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/thread_manager.h"
#include "import/meshfile/sd_sphere_tree.h"
#include "import/meshfile/sd_sphere_tree_test_util.h"

namespace ZUtils {
namespace {

using namespace testing_util;

// Collects the id of every thread that asks whether to stop. It answers 0 each time, so the build
// runs to its end, and it drops message texts.
class ThreadRecordingProgress final : public BasicProgressCallback {
 public:
  int abortRequested() override {
    // Build threads may ask at the same moment, and std::set allows no concurrent insert. The test
    // reads the set without the lock, after build() has returned.
    std::lock_guard<std::mutex> guard(lock);
    threads.insert(std::this_thread::get_id());
    return 0;
  }
  void vmessage(int, const char*, va_list) override {}
  std::mutex lock;
  std::set<std::thread::id> threads;
};

// Ties the manager to the test's scope, so an ASSERT that leaves the test early still deletes it.
struct Pool {
  Pool() : threads(createThreadManager()) {}
  ~Pool() { deleteThreadManager(threads); }
  ThreadManager* threads;
};

TEST(SDSphereTreeThreads, ThreadedBuildGivesTheSingleThreadedTree) {
  std::vector<ParticleData> data = {randomParticles(20000, 61), randomParticles(4000, 62, true)};
  SDSphereTree<> single, threaded;
  for (const ParticleData& d : data) {
    single.addParticleSystem(d.system());
    threaded.addParticleSystem(d.system());
  }
  Pool pool;
  ThreadRecordingProgress progress;
  ASSERT_EQ(single.build(nullptr, nullptr, 0), 1);
  ASSERT_EQ(threaded.build(&progress, pool.threads, kSphereTreeQuiet), 1);
  std::string where;
  // The node comparison comes first because equal totals alone could hide differently shaped
  // trees; `where` supplies the text printed on a mismatch.
  EXPECT_TRUE(sameNodes(single.root(), threaded.root(), &where)) << where;
  EXPECT_EQ(single.nodeCount(), threaded.nodeCount());
  EXPECT_EQ(single.leafIndexCount(), threaded.leafIndexCount());
  EXPECT_EQ(single.leafCount(), threaded.leafCount());
  EXPECT_EQ(single.leafDepthSum(), threaded.leafDepthSum());
  EXPECT_EQ(single.maxDepth(), threaded.maxDepth());
  EXPECT_EQ(single.getMemoryUsage(), threaded.getMemoryUsage());
  if (getDefaultThreadCount() > 1) {
    // The root's thread and at least one that took over a subtree.
    EXPECT_GE(progress.threads.size(), 2u);
  }
  // A second build reuses nothing it released.
  ASSERT_EQ(threaded.build(nullptr, pool.threads, 0), 1);
  // Compared again because the rebuild replaced the nodes checked above.
  EXPECT_TRUE(sameNodes(single.root(), threaded.root(), &where)) << where;
}

TEST(SDSphereTreeThreads, ProgressTextsOfAThreadedBuild) {
  ParticleData data = randomParticles(3000, 71);
  SDSphereTree<> tree;
  tree.addParticleSystem(data.system());
  Pool pool;
  RecordingProgress progress;
  ASSERT_EQ(tree.build(&progress, pool.threads, 0), 1);
  const int n = getDefaultThreadCount();
  char threads[64], memory[128];
  // The thread count depends on the machine, so the expected text is put together at run time.
  snprintf(threads, sizeof threads, "Creating and initializing %i thread(s).", n);
  // At 32 bytes per sphere, 3000 spheres give 96000 bytes, which prints as 0.1 MB.
  snprintf(memory, sizeof memory, "Allocating memory for build data of %i spheres (%i bytes, %.1f MB).", 3000,
           3000 * 32, 3000 * 32 / 1048576.0);
  // The whole list is compared, so an added, missing or reordered progress text fails the test.
  EXPECT_EQ(progress.at(kLevelProgress),
            (std::vector<std::string>{threads, memory, "Initializing sphere build data.",
                                      "Creating 'done' event.", "Starting first thread.",
                                      "Waiting for thread completion.", "Releasing thread resources."}));
  EXPECT_EQ(progress.at(kLevelInfo).size(), 11u);
}

TEST(SDSphereTreeThreads, AStopReachesEveryBuildThread) {
  ParticleData data = randomParticles(30000, 81);
  SDSphereTree<> tree;
  tree.addParticleSystem(data.system());
  Pool pool;
  RecordingProgress progress;
  progress.answer = 1;
  progress.askedBefore = 30000 + 200000;  // well into the partitions
  // A stopped build still answers 1, so the return value cannot show the stop. The smaller leaf
  // index count, measured against a full build of the same particles, does.
  ASSERT_EQ(tree.build(&progress, pool.threads, kSphereTreeQuiet), 1);
  SDSphereTree<> full;
  full.addParticleSystem(data.system());
  full.build(nullptr, nullptr, 0);
  EXPECT_LT(tree.leafIndexCount(), full.leafIndexCount());
}

}  // namespace
}  // namespace ZUtils
