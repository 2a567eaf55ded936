// applyChanges on a live-link scene over the descriptor library: each input is one change
// block from the network, applied to a fresh scene, then collected and released.
#include <cstddef>
#include <cstdint>

#include "foundation/log.h"
#include "plugin/plugin_manager_impl.h"
#include "import/sceneimport/live_link_renderers.h"
#include "zeth/scene.h"

namespace {

void quiet(void*, const char*, int, int) {}

DefaultPluginManager* manager() {
  static DefaultPluginManager* made = [] {
    globalLogHandler() = {&quiet, nullptr};
    DefaultPluginManager* m = newDefaultPluginManager();
    m->loadLibrary(PROSKET_SHELLDESCS_LIB, nullptr, nullptr);
    return m;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LocalPluginManager local(manager());
  ZUtils::ZethScene scene(&local, nullptr, ZUtils::ZethScene::modeLiveLink);
  {
    zedx::TesmorZethDistributedRenderer renderer(&scene);
    renderer.activate();
    renderer.applyChanges(data, uint32_t(size));
    // The same block twice: renames, re-creations and deletions of what it made.
    renderer.applyChanges(data, uint32_t(size));
    zedx::LiveLinkChangeBatch batch;
    renderer.collectChanges(batch);
    renderer.releasePendingNodes();
    batch.release();
    renderer.deactivate();
  }
  scene.clear(1, 0);
  return 0;
}
