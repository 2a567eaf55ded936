// The scene's threads: the background deletion of parsed scenes and the submit-and-wait of
// every device (run with one and with two adapters).
// The plug-in headers come before the Direct3D ones, whose COM definitions make
// `interface` a macro.
#include "plugin/plugin_manager_impl.h"
#include "zeth/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/testing/scene_rig.h"

namespace zedx {
namespace {

using testing::SceneRig;

// A parsed scene whose deletion takes a while and says when it ran.
class SlowScene : public ZUtils::ZethScene {
 public:
  struct Record {
    std::mutex lock;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>> runs;
    std::atomic<int> deleted{0};
  };
  SlowScene(PluginManager* manager, Record& record, int ms)
      : ZethScene(manager, nullptr, modeParsing), record_(record), ms_(ms) {}
  ~SlowScene() override {
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
    {
      std::lock_guard guard(record_.lock);
      record_.runs.push_back({begin, std::chrono::steady_clock::now()});
    }
    record_.deleted.fetch_add(1);
  }

 private:
  Record& record_;
  int ms_;
};

TEST(DeleteSceneThread, DestroyingTheSceneWaitsForADeletionJustStarted) {
  testing::CapturedLog log;
  SlowScene::Record record;
  {
    SceneRig rig;
    Scene& s = rig.scene();
    s.deleteSceneAsync(new SlowScene(s.pluginHostLink->localPlugins, record, 300));
    // The scene goes at once, before the pool thread has even entered the deletion.
  }
  EXPECT_EQ(record.deleted.load(), 1);
  EXPECT_EQ(log.count("Deleting scene asynchronously..."), 1);
  EXPECT_EQ(log.count("Scene deleted in "), 1);
}

TEST(DeleteSceneThread, DeletionsRunOneAtATime) {
  SlowScene::Record record;
  SceneRig rig;
  Scene& s = rig.scene();
  for (int i = 0; i < 3; ++i) s.deleteSceneAsync(new SlowScene(s.pluginHostLink->localPlugins, record, 60));
  s.deleteSceneThread.waitIdle();
  EXPECT_EQ(s.deleteSceneThread.startedRuns(), 3);
  EXPECT_EQ(s.deleteSceneThread.finishedRuns(), 3);
  std::lock_guard guard(record.lock);
  ASSERT_EQ(record.runs.size(), 3u);
  auto runs = record.runs;
  std::sort(runs.begin(), runs.end());
  for (size_t i = 1; i < runs.size(); ++i) EXPECT_LE(runs[i - 1].second, runs[i].first) << "no two at once";
}

TEST(SubmitAndWaitAll, InlineWithOneDeviceOneItemPerDeviceWithMore) {
  SceneRig rig;
  Scene& s = rig.scene();
  const int before = rig.threads.submitJobs.load();
  const int parts = rig.threads.submitParts.load();
  std::vector<uint64_t> fences;
  for (int d = 0; d < rig.deviceCount(); ++d) fences.push_back(s.devices[d]->cmdWrapper->fence()->GetCompletedValue());
  for (int round = 0; round < 4; ++round) s.submitAndWaitAll();
  if (rig.deviceCount() < 2) {
    EXPECT_EQ(rig.threads.submitJobs.load(), before) << "on the calling thread";
  } else {
    EXPECT_EQ(rig.threads.submitJobs.load() - before, 4);
    EXPECT_EQ(rig.threads.submitParts.load() - parts, 4 * rig.deviceCount());
  }
  for (int d = 0; d < rig.deviceCount(); ++d)
    EXPECT_GE(s.devices[d]->cmdWrapper->fence()->GetCompletedValue(), fences[size_t(d)] + 4) << "every device waited for";
}

}  // namespace
}  // namespace zedx
