// Stopping the live link while a client pushes edits, as the program's port change
// does: under the live-link lock, with the real transport library and the program's
// live-link renderer objects. The network thread, waiting for that lock with a
// change block in hand, must let go: the stop returns at once and leaves no thread.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "import/sceneimport/change_block_writer.h"
#include "plugin/plugin_manager_impl.h"
#include "import/sceneimport/live_link_renderers.h"
#include "session/message_catalogue.h"
#include "testing/session_test_support.h"
#include "testing/session_wire_client.h"
#include "transport/wire_format.h"
#include "zeth/dr_library.h"
#include "zeth/dr_services.h"
#include "zeth/plugin_manager.h"
#include "zeth/scene.h"

namespace zedx {
namespace {

using namespace farmlink;
using farmlink::ReceivedMessage;
using farmlink::SessionWireClient;

const bool gEnvironment = [] {
  setenv("ZETH_DR_SUBNET", "127.0.0.1", 1);
  static char cache[] = "/tmp/live_link_stop_XXXXXX";
  if (mkdtemp(cache)) setenv("XDG_CACHE_HOME", cache, 1);
  return true;
}();

int threadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// The client: a session whose every change request is answered with one more block.
void pushEdits(SessionWireClient& client, uint32_t session, std::atomic<int>& answered) {
  const uint64_t word = ZUtils::getCurrentDRZethVersion() << 2;
  client.serveStreams({'s', 'c', 'e', 'n', 'e'});
  client.send(session, TM_GET_CAPABILITIES);
  client.send(session, TM_START_RENDER, uint32_t(word), uint32_t(word >> 32));
  int64_t index = 1;
  ReceivedMessage m;
  while (client.next(m, 5000)) {
    if (m.kind == NM_STREAM_BEGIN) {
      // The scene: one chunk, then the end.
      farmlink::StreamHeader header = farmlink::decodeWords<farmlink::StreamHeader>(m.data.data());
      header.sourceSlot = 0;
      header.position = 5;
      farmlink::Bytes chunk = farmlink::streamPayload(header, {'s', 'c', 'e', 'n', 'e'});
      farmlink::Bytes frame = farmlink::buildFrame(NM_STREAM_CHUNK, chunk);
      ::send(client.socket(), frame.data(), frame.size(), MSG_NOSIGNAL);
      continue;
    }
    if (m.kind == NM_STREAM_NEXT) {
      farmlink::Bytes frame = farmlink::buildFrame(NM_STREAM_END, farmlink::Bytes(m.data.begin(), m.data.begin() + 24));
      ::send(client.socket(), frame.data(), frame.size(), MSG_NOSIGNAL);
      continue;
    }
    if (m.kind != NM_MESSAGE) continue;
    if (int32_t(m.header.type) == TM_GET_CAPABILITIES) {
      client.send(session, TM_CAPABILITIES, uint32_t(word), uint32_t(word >> 32));
    } else if (int32_t(m.header.type) == TM_GET_DATA && m.data.size() >= 16) {
      const uint32_t kind = farmlink::loadU32(m.data.data() + 8);
      farmlink::Bytes answer;
      if (kind == 3) {
        answer = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
      } else if (kind == 4) {
        const std::vector<uint8_t> block = ChangeBlockWriter(++index).code(AC_CHANGE_COMPLETE).bytes();
        answer.assign(block.begin(), block.end());
      }
      client.send(session, answer.empty() ? TM_DATA_FAILED : TM_DATA, TM_GET_DATA, 0, 0, farmlink::kQueuedMessage,
                  answer);
      answered.fetch_add(1);
    }
  }
}

TEST(LiveLinkStop, UnderTheLockWithAClientPushingReturnsAtOnceAndLeavesNoThread) {
  DefaultPluginManager* manager = newDefaultPluginManager();
  auto* local = new LocalPluginManager(manager);
  auto* scene = new ZUtils::ZethScene(local, nullptr, ZUtils::ZethScene::modeLiveLink);
  auto* live = new TesmorZethDistributedRenderer(scene);
  auto* renderer = new TesmorZethPluginRenderer();
  renderer->init();
  ASSERT_TRUE(ZUtils::loadDR1LibEx(FARMLINK_LIBRARY_DIR).ok());
  // A first thread makes the runtime start its own helpers (ThreadSanitizer's) before the count.
  std::thread([] {}).join();
  const int threadsBefore = threadCount();

  const uint32_t port = farmlink::freeTcpPort();
  farmlink::BroadcastListener broadcasts;
  ZUtils::ErrorCode error =
      ZUtils::initServer(renderer, live, int(port), nullptr, int(broadcasts.port()));
  ASSERT_TRUE(error.ok()) << error.message();
  SessionWireClient client;
  ASSERT_TRUE(client.connect(port));
  std::atomic<int> answered{0};
  std::thread pusher([&] { pushEdits(client, 0x77, answered); });

  // A few blocks applied: the network thread is busy with the client's edits.
  for (int i = 0; i < 2000; ++i) {
    live->lock();
    const int64_t end = live->endIndex;
    live->unlock();
    if (end >= 5) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto start = std::chrono::steady_clock::now();
  while (!live->tryLock()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ZUtils::ErrorCode stopped = ZUtils::doneServer();
  const bool connected = live->active != 0;
  live->unlock();
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(took, 1000);
  EXPECT_FALSE(connected);
  EXPECT_GE(answered.load(), 5);
  pusher.join();
  int threadsAfter = threadCount();
  for (int i = 0; i < 200 && threadsAfter > threadsBefore; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    threadsAfter = threadCount();
  }
  EXPECT_EQ(threadsAfter, threadsBefore);
  // Without a stop under way the lock is waited for as ever: a block applies.
  EXPECT_FALSE(live->stopRequested());

  ZUtils::unloadDR1Lib();
  delete renderer;
  delete live;
  delete scene;
  delete local;
  manager->release();
}

}  // namespace
}  // namespace zedx
