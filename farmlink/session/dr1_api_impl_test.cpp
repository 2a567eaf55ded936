// The server side of the API object while no client is connected: what is meant
// for the client is dropped, never put into the server's own queue with the
// caller's buffer (which the network thread would then free).

#include "session/dr1_api_impl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "session/library_objects.h"
#include "session/message_catalogue.h"
#include "session/render_server.h"
#include "testing/recording_progress.h"
#include "testing/scripted_renderer.h"
#include "testing/session_test_support.h"
#include "testing/session_wire_client.h"
#include "testing/test_timing.h"
#include "zeth/dr_services.h"

using namespace farmlink;
using ZUtils::ErrorCode;

namespace {

// Runs during static initialisation, before any test, so the server sees these variables from its
// first use. mkdtemp writes the chosen name into its argument, which therefore has to be an array
// and not a literal.
const bool gEnvironment = [] {
  setenv("ZETH_DR_SUBNET", "127.0.0.1", 1);
  static char root[] = "/tmp/farmlink_api_XXXXXX";
  if (mkdtemp(root)) setenv("XDG_CACHE_HOME", root, 1);
  return true;
}();

// Passes buffers that were not allocated for the server to each way of reaching the client. Had
// one been queued and later freed, the process would break, so getting to the end is part of the
// check.
TEST(ServerApiWithoutAClient, TextsAndPostsAreDroppedAndTheServerGoesOn) {
  Transcript transcript;
  RecordingProgress progress;
  ScriptedRenderer renderer(transcript);
  ScriptedDistributedRenderer distributed(transcript);
  BroadcastListener broadcasts;
  // One server serves the whole process, so each test sets its timings before start and stops it
  // again at the end.
  RenderServer& server = renderServer();
  server.timing() = sessionTestTiming();
  server.settings().timing = testTiming();
  const uint32_t port = freeTcpPort();
  ErrorCode error;
  server.start(&renderer, &distributed, int(port), &progress, int(broadcasts.port()), error);
  ASSERT_TRUE(error.ok()) << error.message();
  ZethDR1APIImpl api;

  const std::string text = "hello from the program";
  api.sendServerText(text.c_str());
  // Stack memory, which must never reach a free call.
  char local[64] = "a buffer on the stack";
  api.sendServerText(local, 1);
  struct Call {
    const char* name;
    std::function<void(ErrorCode&)> call;
  };
  char posted[64] = "posted from the stack";
  ZUtils::DRMessage reply;
  // Posting, sending without a wait and sending with one must all fail in the same way; the
  // waiting call must also return instead of blocking for a reply.
  const Call calls[] = {
      {"postMessage", [&](ErrorCode& e) { api.postMessage(e, TM_SERVER_TEXT, 0, 0, 0, posted, sizeof posted); }},
      {"sendMessage", [&](ErrorCode& e) { api.sendMessage(e, reply, TM_GET_DATA, 0, 0, 0, posted, 16, 0); }},
      {"sendMessage waiting",
       [&](ErrorCode& e) { api.sendMessage(e, reply, TM_GET_DATA, 0, 0, 0, posted, 16, 1); }},
  };
  for (const Call& c : calls) {
    ErrorCode failed;
    c.call(failed);
    EXPECT_TRUE(failed.failed()) << c.name;
    // The code that goes with "no connection", which sendMessage sets as kNetNoHost.
    EXPECT_EQ(failed.code(), -2) << c.name;
    EXPECT_STREQ(failed.message(), "no connection") << c.name;
  }
  ZUtils::RefString list;
  // Returns 0 from its opening checks, before any lock is taken or event waited for.
  EXPECT_EQ(api.requestAssetsList(list, "a.png"), 0);
  // Nothing went into the server's own queue; the network thread still serves.
  usleep(100000);
  EXPECT_EQ(server.queuedCount(), 0);
  EXPECT_TRUE(server.networkThreadRunning());
  // A real connection that gets its status answered shows more than the running flag: the network
  // thread still handles messages.
  SessionWireClient peer;
  ASSERT_TRUE(peer.connect(port));
  peer.send(4, TM_SERVER_STATUS, 0, 0, 0, kQueuedMessage);
  ReceivedMessage status;
  EXPECT_TRUE(peer.waitFor(TM_SERVER_STATUS, status));
  server.stop(error);
  EXPECT_TRUE(error.ok());
}

}  // namespace

namespace {

// Bit 0 and bit 1 are the ones receiveAsset tests, for the transfer and for the use of a kept
// copy. The version sits above them: a version of 5 would give 5 * 4 + 3 = 23.
const uint64_t kTransferAndCache = (ZUtils::getCurrentDRZethVersion() << 2) | 3;

std::string readAll(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return "<none>";
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file));
  std::fclose(file);
  return text;
}

// Lists regular files only, so a symbolic link is not counted. Each entry keeps its line end,
// which does not matter as just the number is used. A missing folder gives an empty list.
std::vector<std::string> filesBelow(const std::string& folder) {
  std::vector<std::string> found;
  std::string command = "find '" + folder + "' -type f 2>/dev/null";
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) found.emplace_back(line);
    ::pclose(pipe);
  }
  return found;
}

// mkdtemp fills in the pattern's own characters, so the string that is returned holds the real
// name; it is empty on failure.
std::string tempFolder(const char* stem) {
  std::string pattern = std::string("/tmp/") + stem + "_XXXXXX";
  return ::mkdtemp(pattern.data()) ? pattern : "";
}

// One session with a client that lets the server keep its assets, and the API
// object that asks for them while the server waits for the next frame.
class AssetSession {
 public:
  // Brings the server to the point where it accepts asset requests: the renderer's answers are
  // scripted before start, then the client connects and goes through the handshake. A chosenPort
  // of 0 picks a free port; a test that needs several sessions to share one cache folder passes
  // the same port to each.
  explicit AssetSession(const std::string& bytes, uint32_t chosenPort = 0) : content_(bytes.begin(), bytes.end()) {
    const std::string sequence = "sequence-params";
    renderer.script(kAskSequence, {RenderAnswer::bytes({sequence.begin(), sequence.end()})}, RenderAnswer::of(1));
    renderer.script(kAskChanges, {RenderAnswer::changes(1, "last")}, RenderAnswer::of(2));
    // The frame stays pending for good, so the render session remains open while the test's own
    // thread asks for assets.
    renderer.script(kAskFrame, {}, RenderAnswer::of(ZUtils::kRenderDataPending));
    server.timing() = sessionTestTiming();
    server.settings().timing = testTiming();
    port = chosenPort ? chosenPort : freeTcpPort();
    ErrorCode error;
    server.start(&renderer, &distributed, int(port), &progress, int(broadcasts.port()), error);
    EXPECT_TRUE(error.ok()) << error.message();
    EXPECT_TRUE(client.connect(port));
    client.serveStreams(content_);
    client.send(session, TM_GET_CAPABILITIES);
    // The 64-bit word travels as two 32-bit arguments, low half first.
    client.send(session, TM_START_RENDER, uint32_t(kTransferAndCache), uint32_t(kTransferAndCache >> 32));
    // The client's side: capabilities, streams, and no file times for the asset.
    answering_ = std::thread([this] {
      ReceivedMessage m;
      while (!done_.load()) {
        // The limit of 200 ms lets the loop see done_ soon after it is set, even if no request
        // ever comes.
        if (!client.waitFor(TM_GET_ASSET_HASH, m, 200)) {
          usleep(1000);  // a time-out, or the server has closed the connection
          continue;
        }
        // As no file time comes back, receiveAsset leaves the file's time alone and still accepts
        // the asset.
        client.send(session, TM_GET_ASSET_HASH, 0, 0, 0, kQueuedMessage, {12, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
      }
    });
    client.send(session, TM_CAPABILITIES, uint32_t(kTransferAndCache), uint32_t(kTransferAndCache >> 32));
    // The capabilities are handled on another thread, so this polls for up to 2000 * 5 ms = 10 s.
    // Asking earlier would make receiveAsset return 0 at once.
    for (int i = 0; i < 2000 && !server.assetsTransferEnabled(); ++i) usleep(5000);
    EXPECT_TRUE(server.assetsTransferEnabled());
  }
  // The answering thread must be joined here, since destroying a joinable std::thread ends the
  // process. The server stops in the body too, while the renderer, the progress object and the
  // other members it was given still exist.
  ~AssetSession() {
    client.send(session, TM_END_RENDER);
    done_.store(true);
    answering_.join();
    ErrorCode error;
    server.stop(error);
  }
  // nameOnly is 0, so this does a real transfer. local receives the path of the file, or the asked
  // name again on failure.
  int receive(const char* name, const char* destination, std::string& local) {
    ZUtils::RefString asked;
    asked.assignCString(name);
    const int result = api.receiveAsset(asked, destination, 0, nullptr);
    local = asked.text() ? asked.text() : "";
    return result;
  }

  // Declared before the two scripted objects, which are constructed from it; members are
  // initialised in this order.
  Transcript transcript;
  RecordingProgress progress;
  ScriptedRenderer renderer{transcript};
  ScriptedDistributedRenderer distributed{transcript};
  BroadcastListener broadcasts;
  SessionWireClient client;
  // A reference to the process's one server, so two AssetSession objects must not exist at the
  // same time.
  RenderServer& server = renderServer();
  ZethDR1APIImpl api;
  uint32_t port = 0;
  uint32_t session = 0x61;

 private:
  Bytes content_;
  std::atomic<bool> done_{false};
  std::thread answering_;
};

// Runs three sessions against one destination: the first creates the copy, the second replaces it,
// and the third fails and must leave the second's bytes.
TEST(ServerAssets, ALaterSessionReplacesTheKeptCopyAndAFailedOneKeepsIt) {
  const std::string cache = tempFolder("asset_sessions");
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  // Shared by all rounds, because the port is part of the path and another one would lead to a
  // different file.
  const uint32_t port = freeTcpPort();
  const std::string kept = cache + "/zeth/assets/" + std::to_string(port) + "/dest/b.png";
  struct Round {
    const char* name;
    const char* bytes;
    bool fails;
    const char* expected;
  };
  const Round rounds[] = {
      {"first session", "first session's bytes", false, "first session's bytes"},
      {"second session", "second session's bytes", false, "second session's bytes"},
      {"failed transfer", "never arrives", true, "second session's bytes"},
  };
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.name);
    AssetSession s(r.bytes, port);
    // Set after the handshake, so the session is up and only the asset's stream fails.
    if (r.fails) s.client.failStreams();
    std::string local;
    EXPECT_EQ(s.receive("tex/b.png", "dest/b.png", local), r.fails ? 0 : 1);
    if (!r.fails) EXPECT_EQ(local, kept);
    // In the failing round the stream was meant for the file with the ".receiving" suffix, so the
    // copy itself still holds the bytes of the round before.
    EXPECT_EQ(readAll(kept), r.expected);
    // Nothing but the copy itself is left in its folder.
    EXPECT_EQ(filesBelow(kept.substr(0, kept.rfind('/'))).size(), 1u);
    if (r.fails) {
      EXPECT_TRUE(s.progress.lines.contains("19998 Asset \"tex/b.png\" was not received."));
    }
  }
  unsetenv("XDG_CACHE_HOME");
  std::system(("rm -rf '" + cache + "'").c_str());
}

// Plants a link at each level below the cache folder in turn and expects the request to be refused
// with nothing written outside. The last part puts the link at the cache folder itself, where it
// must work.
TEST(ServerAssets, ALinkBelowTheCacheFolderRefusesTheAssetOneAtTheCacheFolderIsFollowed) {
  struct Case {
    const char* name;
    const char* linkAt;  // below <cache>/zeth/assets/<port>, or "" for the port folder itself
    bool refused;
  };
  const Case cases[] = {
      {"the port folder", "", true},
      {"a destination folder", "dest", true},
      {"the file", "dest/b.png", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cache = tempFolder("asset_links"), outside = tempFolder("asset_outside");
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    AssetSession s("asset bytes");
    const std::string portFolder = cache + "/zeth/assets/" + std::to_string(s.port);
    const std::string at = std::string(c.linkAt).empty() ? portFolder : portFolder + "/" + c.linkAt;
    // Makes only the folders above the link; symlink fails if its own name is already taken.
    std::system(("mkdir -p '" + at.substr(0, at.rfind('/')) + "'").c_str());
    // The file case points at a file and the other two at a folder, so the link would be usable if
    // it were followed.
    const std::string target = std::string(c.linkAt) == "dest/b.png" ? outside + "/b.png" : outside;
    // The file has known content, so a write through the link would show up below.
    if (target != outside) std::system(("echo outside > '" + target + "'").c_str());
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
    std::string local;
    EXPECT_EQ(s.receive("tex/b.png", "dest/b.png", local), 0);
    // A refused request hands back the name as it was asked, not a local path.
    EXPECT_EQ(local, "tex/b.png");
    // The end of this line is the system's text for ELOOP, which shows that the link was the
    // reason and not some other failure.
    EXPECT_TRUE(s.progress.lines.contains("9998 Error creating folder for cached asset " + portFolder +
                                          "/dest/b.png : Too many levels of symbolic links"));
    const std::vector<std::string> landed = filesBelow(outside);
    // Nothing may land in the folder cases; in the file case the one file is the planted one.
    EXPECT_EQ(landed.size(), target == outside ? 0u : 1u);
    if (target != outside) EXPECT_EQ(readAll(target), "outside\n");
    unsetenv("XDG_CACHE_HOME");
    std::system(("rm -rf '" + cache + "' '" + outside + "'").c_str());
  }
  // The cache folder itself as a link is the user's own, and followed.
  const std::string home = tempFolder("asset_home"), real = tempFolder("asset_real");
  // Only the parent is made, which leaves the name "assets" free for the link.
  std::system(("mkdir -p '" + home + "/zeth'").c_str());
  ASSERT_EQ(::symlink(real.c_str(), (home + "/zeth/assets").c_str()), 0);
  setenv("XDG_CACHE_HOME", home.c_str(), 1);
  {
    // The block ends the session, and with it the server's use of the folders, before they are
    // deleted below.
    AssetSession s("through the link");
    std::string local;
    EXPECT_EQ(s.receive("tex/b.png", "dest/b.png", local), 1);
    // Read by its real path, which proves that the asset went through the link and did not replace
    // it.
    EXPECT_EQ(readAll(real + "/" + std::to_string(s.port) + "/dest/b.png"), "through the link");
  }
  unsetenv("XDG_CACHE_HOME");
  std::system(("rm -rf '" + home + "' '" + real + "'").c_str());
}

}  // namespace
