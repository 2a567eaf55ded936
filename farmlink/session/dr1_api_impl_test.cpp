// The server side of the API object while no client is connected: what is meant
// for the client is dropped, never put into the server's own queue with the
// caller's buffer (which the network thread would then free).

#include "session/dr1_api_impl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "session/library_objects.h"
#include "session/message_catalogue.h"
#include "session/render_server.h"
#include "testing/recording_progress.h"
#include "testing/scripted_renderer.h"
#include "testing/session_test_support.h"
#include "testing/session_wire_client.h"
#include "testing/test_timing.h"

using namespace farmlink;
using ZUtils::ErrorCode;

namespace {

const bool gEnvironment = [] {
  setenv("ZETH_DR_SUBNET", "127.0.0.1", 1);
  static char root[] = "/tmp/farmlink_api_XXXXXX";
  if (mkdtemp(root)) setenv("XDG_CACHE_HOME", root, 1);
  return true;
}();

TEST(ServerApiWithoutAClient, TextsAndPostsAreDroppedAndTheServerGoesOn) {
  Transcript transcript;
  RecordingProgress progress;
  ScriptedRenderer renderer(transcript);
  ScriptedDistributedRenderer distributed(transcript);
  BroadcastListener broadcasts;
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
  char local[64] = "a buffer on the stack";
  api.sendServerText(local, 1);
  struct Call {
    const char* name;
    std::function<void(ErrorCode&)> call;
  };
  char posted[64] = "posted from the stack";
  ZUtils::DRMessage reply;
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
    EXPECT_EQ(failed.code(), -2) << c.name;
    EXPECT_STREQ(failed.message(), "no connection") << c.name;
  }
  ZUtils::RefString list;
  EXPECT_EQ(api.requestAssetsList(list, "a.png"), 0);
  // Nothing went into the server's own queue; the network thread still serves.
  usleep(100000);
  EXPECT_EQ(server.queuedCount(), 0);
  EXPECT_TRUE(server.networkThreadRunning());
  SessionWireClient peer;
  ASSERT_TRUE(peer.connect(port));
  peer.send(4, TM_SERVER_STATUS, 0, 0, 0, kQueuedMessage);
  ReceivedMessage status;
  EXPECT_TRUE(peer.waitFor(TM_SERVER_STATUS, status));
  server.stop(error);
  EXPECT_TRUE(error.ok());
}

}  // namespace
