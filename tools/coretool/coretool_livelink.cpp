/*
 * Runs a live-link server over a SceneRig and plays the part of the program's main loop. Each pass
 * first reloads the scene if the live link asks for it, then calls processPendingNodes, which
 * reaches the importer's collectChanges; the line that leaves behind tells the loop that a batch
 * arrived. The loop ends after the wanted number of batches, when standard input closes, or after
 * a requested stop under the lock. The DR library has to be loaded before the scene is made and
 * unloaded after it is gone.
 */
#include "coretool_livelink.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "plugin/plugin_manager_impl.h"
#include "import/sceneimport/live_link_renderers.h"
#include "import/sceneimport/scene_importer.h"
#include "renderer/scene/testing/scene_rig.h"
#include "zeth/dr_library.h"
#include "zeth/dr_services.h"
#include "zeth/sequence_data.h"

namespace {

// The importer with a record of the last batch the frame step collected.
class BatchRecordingImporter : public zedx::SceneImporter {
 public:
  // The base call comes first because it fills the batch whose counts are printed. In the text +
  // is new, ~ is changed and - is deleted; geometry and materials have no count of new ones.
  // snprintf cuts the text at 255 characters.
  void collectChanges(ZUtils::ZethDistributedRenderer* renderer, zedx::LiveLinkChangeBatch& batch) override {
    SceneImporter::collectChanges(renderer, batch);
    char text[256];
    std::snprintf(
        text, sizeof text,
        "batch camera %d lights +%d ~%d -%d nodes +%d ~%d -%d instancers +%d ~%d -%d geometry ~%d -%d "
        "materials ~%d -%d",
        batch.cameraChanged ? 1 : 0, batch.newLights.count(), batch.changedLights.count(),
        batch.deletedLights.count(), batch.newNodes.count(), batch.changedNodes.count(),
        batch.deletedInstances.count(), batch.newInstancers.count(), batch.changedObjects.count(),
        batch.deletedObjects.count(), batch.changedGeometry.count(), int(batch.deletedGeometry.size()),
        batch.changedMaterials.count(), batch.deletedMaterials.count());
    line = text;
  }
  // Empty means no batch since the frame loop last cleared it.
  std::string line;
};

// Drops the log, so that standard output carries just the lines this command prints itself.
void quiet(void*, const char*, int, int) {}

int usage() {
  std::fprintf(
      stderr,
      "usage: coretool livelink --port P --frames N [--broadcast-port B] [--library DIR] [--plugins DIR]\n"
      "                         [--stop-under-lock N]\n");
  return 2;
}

// Looks at standard input without waiting. Pending bytes are read and thrown away, so input alone
// does not end the run; a read of 0 (end of file) or an error does. When poll has nothing to
// report, or fails, the input counts as still open.
bool inputClosed() {
  pollfd fd{0, POLLIN, 0};
  if (::poll(&fd, 1, 0) <= 0) return false;
  char discard[256];
  return ::read(0, discard, sizeof discard) <= 0;
}

// Stops the server the way the program's port change does: under the live-link
// lock, which the network thread may be waiting for with a block in hand.
void stopUnderLock(zedx::TesmorZethDistributedRenderer* live, zedx::PluginHostLink& link) {
  // Taken before the wait for the lock, so the printed time covers both that wait and the stop
  // itself.
  const auto start = std::chrono::steady_clock::now();
  while (!live->tryLock()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ZUtils::ErrorCode stopped = ZUtils::doneServer();
  stopped.reset();
  link.serverRunning = false;
  link.serverPort = 0;
  // Read after doneServer but before the unlock, so it shows the state the stop left behind.
  const int connected = live->active ? 1 : 0;
  live->unlock();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("stopped in %lld ms, connected %d\n", static_cast<long long>(ms.count()), connected);
  std::fflush(stdout);
}

}  // namespace

bool isLiveLinkCommand(const char* command) {
  return std::strcmp(command, "livelink") == 0;
}

int runLiveLinkCommand(int argc, char** argv) {
  // The defaults for port and frames fail the range check below, which makes both options
  // required, while a broadcast port of 0 passes. stopAfter at -1 can't equal applied, which
  // counts up from 0, so without its option the early stop is not taken.
  int port = 0, frames = -1, broadcastPort = 0, stopAfter = -1;
  std::string library = ZUtils::getExecutableFolder().c_str(), plugins;
  for (int i = 1; i < argc; ++i) {
    const bool value = i + 1 < argc;
    if (!std::strcmp(argv[i], "--port") && value)
      port = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--frames") && value)
      frames = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--broadcast-port") && value)
      broadcastPort = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--library") && value)
      library = argv[++i];
    else if (!std::strcmp(argv[i], "--plugins") && value)
      plugins = argv[++i];
    else if (!std::strcmp(argv[i], "--stop-under-lock") && value)
      stopAfter = std::atoi(argv[++i]);
    else
      return usage();
  }
  if (port <= 0 || port > 65535 || frames < 0 || broadcastPort < 0 || broadcastPort > 65535) return usage();
  globalLogHandler() = {&quiet, nullptr};

  ZUtils::ErrorCode error = ZUtils::loadDR1LibEx(library.c_str());
  if (error) {
    std::fprintf(stderr, "coretool livelink: %s\n", error.message());
    return 1;
  }
  int result = 0;
  {
    // Declared before the rig, which keeps a pointer to it, so that it is destroyed after the rig.
    BatchRecordingImporter importer;
    zedx::testing::SceneRig rig(&importer);
    zedx::Scene& scene = rig.scene();
    if (!plugins.empty()) scene.pluginManager->loadLibraries((plugins + "/*.so").c_str(), nullptr, nullptr);
    zedx::PluginHostLink& link = *scene.pluginHostLink;
    // The cast is unchecked: it relies on the rig having put a TesmorZethDistributedRenderer in
    // the link.
    auto* live = static_cast<zedx::TesmorZethDistributedRenderer*>(link.distributedRenderer);
    live->lookUpCameraTypes();
    error = ZUtils::initServer(link.pluginRenderer, link.distributedRenderer, port, nullptr, broadcastPort);
    if (error) {
      std::fprintf(stderr, "coretool livelink: %s\n", error.message());
      result = 1;
    } else {
      // The link's flag and port are kept in step with the server by hand; stopUnderLock clears
      // them again.
      link.serverRunning = true;
      link.serverPort = uint32_t(port);
      std::printf("live link listening on 127.0.0.1:%d, DR version 0x%llx\n", port,
                  static_cast<unsigned long long>(ZUtils::getCurrentDRZethVersion()));
      std::fflush(stdout);
      int applied = 0;
      while (applied < frames && !inputClosed()) {
        // The idle tick: a new client's whole scene is loaded afresh.
        live->lock();
        // The lock covers just the status check and is released before loadScene runs.
        const bool reload = zedx::needsFullReload(live->status());
        live->unlock();
        if (reload) {
          error = scene.loadScene(nullptr, zedx::kImportAll, false, nullptr, nullptr, nullptr, nullptr, true);
          // A failed load is reported in this line only; the loop goes on and the exit code stays
          // as it was.
          std::printf("scene loaded%s instances %d lights %d\n", error.failed() ? " with errors" : "",
                      scene.mainTLAS->instanceCount(), scene.lights.count());
          std::fflush(stdout);
        }
        // The frame step.
        importer.line.clear();
        scene.processPendingNodes();
        // Only a step that collected a batch counts, so idle passes don't use up the --frames
        // total.
        if (!importer.line.empty()) {
          std::printf("%s\n", importer.line.c_str());
          std::fflush(stdout);
          ++applied;
        }
        // Tested after the batch's line is printed and before the loop condition. With --frames 2
        // --stop-under-lock 2 the second batch is printed, then the server is stopped and the loop
        // left.
        if (applied == stopAfter) {
          stopUnderLock(live, link);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  // Stays outside the block, because the scene and importer made while the library was loaded must
  // be destroyed first.
  ZUtils::unloadDR1Lib();
  std::fflush(stdout);
  return result;
}
