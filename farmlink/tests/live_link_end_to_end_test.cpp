// The render client of libfarmlink.so, loaded as the renderer core loads it, against
// livelink servers in child processes: hosts and the waiting list, restarted
// servers, assets and the asset cache; and a server and a client alive together.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/pmem_stream.h"
#include "testing/client_scene.h"
#include "testing/peer_process.h"
#include "testing/recording_progress.h"
#include "testing/session_test_support.h"
#include "testing/wire_frames.h"
#include "transport/md5.h"
#include "transport/transport_utils.h"
#include "transport/wire_format.h"
#include "zeth/distributed_renderer.h"
#include "zeth/dr1_api.h"
#include "zeth/dr_library.h"
#include "zeth/plugin_renderer.h"
#include "zeth/sequence_data.h"
#include "zeth/valloc.h"

namespace {

using namespace farmlink;

// An upper limit for each wait; a wait ends as soon as its condition holds.
constexpr int kWaitMs = 20000;

bool fileExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

std::string readText(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so comparing the content also checks
  // that the file exists.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string tempFolder(const char* stem) {
  char pattern[256];
  std::snprintf(pattern, sizeof pattern, "/tmp/%s_XXXXXX", stem);
  // mkdtemp replaces the six X characters in place, so pattern holds the real name once it
  // succeeds.
  return ::mkdtemp(pattern) ? pattern : "";
}


// A livelink child on a free port.
class LiveLinkServer {
 public:
  // Returns only after the child has printed that it is listening, or after the wait runs out.
  // Tests check started before they connect. A chosenPort of 0 takes a free port; a test passes
  // its own when the client must know the port before the server exists.
  explicit LiveLinkServer(const std::string& cache, std::vector<std::string> extra = {},
                          uint32_t chosenPort = 0)
      : port(chosenPort ? chosenPort : freeTcpPort()) {
    std::vector<std::string> arguments = {"--port", std::to_string(port), "--library", FARMLINK_LIBRARY_DIR};
    for (const std::string& asset : extra) arguments.push_back(asset);
    started = process.start(LIVELINK_PROGRAM, arguments,
                            {"XDG_CACHE_HOME=" + cache, "ZETH_DR_SUBNET=127.0.0.1", "FARMLINK_TIME_SCALE=0.05"});
    std::string line;
    started = started && process.waitFor("live link listening", line, kWaitMs);
  }
  bool waitFor(const std::string& prefix, std::string* out = nullptr) {
    std::string line;
    // Tests call this repeatedly with the same prefix and expect the next matching line each time,
    // so the order of the calls has to follow the order of the child's output.
    const bool found = process.waitFor(prefix, line, kWaitMs);
    if (out) *out = line;
    return found;
  }
  int stop() { return process.stop(); }

  uint32_t port;
  bool started = false;
  PeerProcess process;
};

ZUtils::DRHostAddressTable hostTable(const std::vector<uint32_t>& ports) {
  ZUtils::DRHostAddressTable table;
  table.count = table.capacity = int(ports.size());
  table.items = static_cast<ZUtils::DRHostAddress*>(vmalloc(ports.size() * sizeof(ZUtils::DRHostAddress)));
  for (size_t i = 0; i < ports.size(); ++i) {
    // The memory from vmalloc holds no constructed entry yet, so each one gets its default values
    // before single octets are set.
    table.items[i] = ZUtils::DRHostAddress();
    table.items[i].octets[0] = 127;
    table.items[i].octets[3] = 1;
    table.items[i].port = ports[i];
  }
  return table;
}

// Takes over the items of a table the client filled: the count is read, then the items are freed.
// The table must not be used afterwards.
int countOf(const ZUtils::DRHostAddressTable& table) {
  const int n = table.count;
  vfree(table.items);
  return n;
}

// Gives each test a loaded library, an initialized client and an empty cache folder that its
// servers share. Messages of the client arrive in progress, and calls made to the renderer in its
// callRecord, which is where the tests look for results.
class LiveLinkClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZUtils::ErrorCode error = ZUtils::loadDR1LibEx(FARMLINK_LIBRARY_DIR);
    ASSERT_TRUE(error.ok()) << error.message();
    library = ZUtils::dr1Library();
    cache = tempFolder("livelink_cache");
    // Kept so that announce can reach the port the client is told to listen on.
    broadcastPort = freeTcpPort();
    library->initClient(&renderer, &distributed, &api, 20204, &progress, nullptr, int(broadcastPort), 1, &error);
    ASSERT_TRUE(error.ok()) << error.message();
    ASSERT_NE(api, nullptr);
    renderer.currentSequenceData = &sequence;
  }
  void TearDown() override {
    // Null when SetUp failed before the client existed. Otherwise the session is stopped first,
    // while the API object still exists, and doneClient then has to clear the pointer.
    if (api) {
      ZUtils::ErrorCode error;
      api->stopDR(&renderer);
      library->doneClient(&renderer, &api, &error);
      EXPECT_EQ(api, nullptr);
    }
  }
  // A UDP announcement of a server to the client's listener, as from 127.0.0.1.
  void announce(uint32_t stamp, uint32_t serverPort) {
    SessionHeader header;
    header.type = 4105;
    header.a1 = stamp;
    // The datagram leaves from an unbound socket whose port says nothing about the server, so the
    // server's port travels in the message.
    header.a2 = serverPort;
    header.flag = kBroadcastMessage;
    const Bytes frame = buildFrame(NM_MESSAGE, messagePayload(header));
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(broadcastPort));
    to.sin_addr.s_addr = htonl(0x7F000001);
    ::sendto(s, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(s);
  }
  int activeHosts() {
    ZUtils::DRHostAddressTable out;
    api->getActiveHosts(&renderer, out);
    return countOf(out);
  }
  // Polls every 10 ms for up to 2,000 rounds, then checks once more so that a change during the
  // last sleep still counts.
  bool waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < kWaitMs / 10; ++i) {
      if (condition()) return true;
      usleep(10000);
    }
    return condition();
  }

  const ZUtils::DR1Library* library = nullptr;
  farmlink::ClientSceneRenderer renderer;
  farmlink::ClientSceneDistributedRenderer distributed;
  ZUtils::ZethSequenceData sequence;
  RecordingProgress progress;
  ZUtils::ZethDR1API* api = nullptr;
  std::string cache;
  uint32_t broadcastPort = 0;
};

TEST_F(LiveLinkClientTest, TwoOfThreeHostsRenderAndTheWaitingOneReplacesADroppedHost) {
  std::vector<std::unique_ptr<LiveLinkServer>> servers;
  for (int i = 0; i < 3; ++i) {
    servers.push_back(std::make_unique<LiveLinkServer>(cache));
    ASSERT_TRUE(servers.back()->started);
  }
  ZUtils::DRHostAddressTable hosts = hostTable({servers[0]->port, servers[1]->port, servers[2]->port});
  // Three hosts are offered with a limit of 2, so the first two are used and the third has to
  // wait.
  EXPECT_EQ(api->startDR(&renderer, hosts, 2, &progress), 1);
  vfree(hosts.items);
  EXPECT_TRUE(progress.lines.contains("20000 Host 127.0.0.1:" + std::to_string(servers[2]->port) +
                                      " added to waiting list"));
  EXPECT_TRUE(progress.lines.contains("20000 Using 2 hosts for distributed rendering."));
  // Goes through the API as well as the messages, so that what was reported and the client's own
  // host list are both checked.
  EXPECT_EQ(activeHosts(), 2);
  ZUtils::DRHostAddressTable waiting;
  api->getInactiveHosts(&renderer, waiting);
  ASSERT_EQ(waiting.count, 1);
  EXPECT_EQ(waiting.items[0].port, servers[2]->port);
  vfree(waiting.items);
  EXPECT_TRUE(servers[0]->waitFor("frame 1"));
  EXPECT_TRUE(servers[1]->waitFor("frame 1"));

  // The first server goes away; the waiting one takes its place and renders.
  EXPECT_EQ(servers[0]->stop(), 0);
  EXPECT_TRUE(progress.lines.waitFor("20000 Skipped host 127.0.0.1 added", kWaitMs));
  EXPECT_TRUE(servers[2]->waitFor("frame 1"));
  // Still two: the dropped host has left the list and the waiting one has joined it.
  EXPECT_EQ(activeHosts(), 2);
  EXPECT_GE(renderer.callRecord().hostFailedCalls, 1);
  // The renderer must be told which host failed, not which one took over.
  EXPECT_EQ(renderer.callRecord().host.port, servers[0]->port);
}

TEST_F(LiveLinkClientTest, AnAnnouncementWithTheStoredStampChangesNothingAndANewOneReconnects) {
  // The host is listed before its server runs; its announcement brings it in.
  const uint32_t port = freeTcpPort();
  // Nothing listens on this port yet, so startDR leaves the client with no active host.
  ZUtils::DRHostAddressTable hosts = hostTable({port});
  api->startDR(&renderer, hosts, 1, &progress);
  vfree(hosts.items);
  EXPECT_EQ(activeHosts(), 0);
  LiveLinkServer server(cache, {}, port);
  ASSERT_TRUE(server.started);
  const std::string added = "20000 Render host 127.0.0.1:" + std::to_string(port) + " added";
  auto restarts = [&] { return renderer.callRecord().hostFailedByReason[0]; };
  auto additions = [&] {
    int n = 0;
    // Compares whole lines and adds 1 for each match, so the total covers the test from its start.
    for (const std::string& line : progress.lines.lines()) n += line == added;
    return n;
  };
  announce(0x1001, port);
  ASSERT_TRUE(waitUntil([&] { return additions() == 1; }));
  // The first connection is rendering before the stamp is repeated, so there is a live link that a
  // needless reconnect would disturb.
  ASSERT_TRUE(server.waitFor("frame 1"));
  EXPECT_EQ(activeHosts(), 1);
  // The same stamp again, then a new one: only the new one reconnects (the
  // datagrams are handled in order).
  announce(0x1001, port);
  announce(0x2003, port);
  ASSERT_TRUE(waitUntil([&] { return additions() == 2; }));
  // The first announcement found no connection to drop, so only the link replaced for the new
  // stamp is counted.
  EXPECT_EQ(restarts(), 1);
}

// Adds one scene asset, known as maps/wood.png and stored in a client folder, and runs whole
// sessions in which a server asks for it. The cache outlives a session, so a later session can
// find the copy an earlier one left.
class LiveLinkAssetTest : public LiveLinkClientTest {
 protected:
  void SetUp() override {
    LiveLinkClientTest::SetUp();
    clientFolder = tempFolder("livelink_client");
    assetPath = clientFolder + "/wood.png";
    std::ofstream(assetPath) << "wood texture bytes";
    renderer.assetManager.addSceneAsset("maps/wood.png", assetPath.c_str());
    // Set after the file is written and closed, since writing would move the time again.
    setFileModificationTime(assetPath.c_str(), kClientTime);
    // Lies next to the asset but is never added to the asset manager, so the folder alone does not
    // make it available.
    std::ofstream(clientFolder + "/secret.txt") << "not an asset";
  }
  // One session on the server: the line it prints for the asset.
  std::string session(LiveLinkServer& server, int cacheFlag) {
    // Must come before startDR, as the session takes its asset settings from the sequence.
    sequence.offerAssets(1, cacheFlag);
    ZUtils::DRHostAddressTable hosts = hostTable({server.port});
    api->startDR(&renderer, hosts, 1, &progress);
    vfree(hosts.items);
    std::string line;
    EXPECT_TRUE(server.waitFor("asset ", &line));
    EXPECT_TRUE(server.waitFor("frame 1"));
    api->stopDR(&renderer);
    // Waiting for the server to finish keeps sessions apart: the next one, or a change of the
    // file's time, cannot overlap this one.
    EXPECT_TRUE(server.waitFor("close"));
    return line;
  }
  // Rebuilds the path the server is expected to choose: the port padded to five digits, the MD5 of
  // the scene name in hex and the file name. Only the digest depends on name; the ending is fixed
  // to wood.png.
  std::string cachedPath(uint32_t port, const char* name) {
    char digest[33];
    md5Hex(name, std::strlen(name), digest);
    char path[1024];
    std::snprintf(path, sizeof path, "%s/zeth/assets/%05u_%s_wood.png", cache.c_str(), port, digest);
    return path;
  }
  // Counts over the whole transcript, so the result grows from session to session and an unchanged
  // number means the cached copy was used.
  int transfers() {
    int n = 0;
    for (const std::string& line : progress.lines.lines())
      if (line.find("Asset \"") != std::string::npos && line.find("transferred to") != std::string::npos) ++n;
    return n;
  }

  // A fixed time in the past, so a copy that merely kept the time it was written would not match.
  static constexpr int64_t kClientTime = 1700000000;
  std::string clientFolder;
  std::string assetPath;
};

TEST_F(LiveLinkAssetTest, TheCachedCopyIsKeptAndCheckedByItsTimeWithinOneSecond) {
  LiveLinkServer server(cache, {"--asset", "maps/wood.png"});
  ASSERT_TRUE(server.started);
  const std::string cached = cachedPath(server.port, "maps/wood.png");
  EXPECT_EQ(session(server, 1), "asset maps/wood.png -> 1 " + cached);
  EXPECT_EQ(readText(cached), "wood texture bytes");
  EXPECT_TRUE(waitUntil([&] { return transfers() == 1; }));
  FileStatus status;
  ASSERT_EQ(statFile(cached.c_str(), status), 0);
  // The copy carries the time of the client's file, which the cases below are compared with.
  EXPECT_EQ(status.modificationTime, kClientTime);

  // Each time is measured against the copy, not against the case before. At +1 and -1 the copy
  // still has kClientTime, one second away, so the count stays at 1. At +2 the gap is two seconds,
  // and a second transfer makes it 2.
  const struct {
    int64_t clientTime;
    int transfersAfter;
  } cases[] = {{kClientTime + 1, 1}, {kClientTime - 1, 1}, {kClientTime + 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clientTime - kClientTime);
    setFileModificationTime(assetPath.c_str(), c.clientTime);
    EXPECT_EQ(session(server, 1), "asset maps/wood.png -> 1 " + cached);
    EXPECT_EQ(transfers(), c.transfersAfter);
  }
  // Without the caching bit the copy goes when the session ends.
  EXPECT_EQ(session(server, 0), "asset maps/wood.png -> 1 " + cached);
  // Polled, because the copy may still be there when the server reports the close.
  EXPECT_TRUE(waitUntil([&] { return !fileExists(cached); }));
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(LiveLinkAssetTest, ANameOutsideTheSceneAndADestinationOutsideTheCacheGetNothing) {
  const std::string secret = clientFolder + "/secret.txt";
  // Three requests that must be refused: an existing file named by its own path, a scene asset
  // whose destination climbs out of the cache, and a name with a variable in it.
  LiveLinkServer server(cache, {"--asset", secret, "--asset", "maps/wood.png=../../escape.png", "--asset",
                                "${HOME}/x"});
  ASSERT_TRUE(server.started);
  sequence.offerAssets(1, 0);
  ZUtils::DRHostAddressTable hosts = hostTable({server.port});
  api->startDR(&renderer, hosts, 1, &progress);
  vfree(hosts.items);
  std::string line;
  ASSERT_TRUE(server.waitFor("asset ", &line));
  // A refused request prints 0 and the name as it was asked for, with no cache path.
  EXPECT_EQ(line, "asset " + secret + " -> 0 " + secret);
  ASSERT_TRUE(server.waitFor("asset ", &line));
  EXPECT_EQ(line, "asset maps/wood.png -> 0 maps/wood.png");
  ASSERT_TRUE(server.waitFor("asset ", &line));
  // The name comes back with ${HOME} as written, which shows that it was not expanded.
  EXPECT_EQ(line, "asset ${HOME}/x -> 0 ${HOME}/x");
  // Refused assets do not stop the session; the frame is still rendered.
  EXPECT_TRUE(server.waitFor("frame 1"));
  EXPECT_EQ(transfers(), 0);
  // Two levels up from zeth/assets is the cache folder itself. The folder between them is checked
  // too.
  EXPECT_FALSE(fileExists(cache + "/zeth/escape.png"));
  EXPECT_FALSE(fileExists(cache + "/escape.png"));
  // The server's complaint about the destination has to reach the client's progress.
  EXPECT_TRUE(progress.lines.contains("29000 Server 127.0.0.1:" + std::to_string(server.port) +
                                      ": Error creating folder for cached asset"));
}

// A server and a client of the library alive at once, done in either order: each
// done deletes the API object it is handed.
TEST(LiveLinkLibrary, AServerAndAClientEndInEitherOrder) {
  ZUtils::ErrorCode error = ZUtils::loadDR1LibEx(FARMLINK_LIBRARY_DIR);
  ASSERT_TRUE(error.ok()) << error.message();
  const ZUtils::DR1Library* library = ZUtils::dr1Library();
  for (bool serverFirst : {true, false}) {
    SCOPED_TRACE(serverFirst);
    // Both rounds start with new renderers and null API pointers, so the second does not inherit
    // anything from the first.
    ZUtils::ZethPluginRenderer serverRenderer, clientRenderer;
    ZUtils::ZethMemStreamDistributedRenderer<PMemStream> serverDistributed, clientDistributed;
    RecordingProgress progress;
    ZUtils::ZethDR1API* server = nullptr;
    ZUtils::ZethDR1API* client = nullptr;
    library->initServer(&serverRenderer, &serverDistributed, &server, int(freeTcpPort()), &progress,
                        int(freeTcpPort()), &error);
    EXPECT_TRUE(error.ok()) << error.message();
    library->initClient(&clientRenderer, &clientDistributed, &client, 20204, &progress, nullptr,
                        int(freeTcpPort()), 0, &error);
    EXPECT_TRUE(error.ok()) << error.message();
    // Stops here if either pointer is null, as both are used below. They must also differ, since
    // each done call deletes its own object.
    ASSERT_TRUE(server && client && server != client);
    EXPECT_EQ(server->isServerInitialized(), 1);
    if (serverFirst) library->doneServer(&server, &error);
    library->doneClient(&clientRenderer, &client, &error);
    if (!serverFirst) {
      // Ending the client must leave the server working.
      EXPECT_EQ(server->isServerInitialized(), 1);
      library->doneServer(&server, &error);
    }
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(client, nullptr);
  }
}

}  // namespace
