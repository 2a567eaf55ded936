// The render server against a client played byte by byte: a whole session in the
// order of its calls, the scenarios of refusal and loss, the status record, the
// waits that end with the render, the live link's polling, and the client's
// asset files.

#include "session/render_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "foundation/thread_manager.h"
#include "session/message_catalogue.h"
#include "testing/recording_progress.h"
#include "testing/scripted_renderer.h"
#include "testing/session_test_support.h"
#include "testing/session_wire_client.h"
#include "testing/test_timing.h"
#include "win/event.h"
#include "win/wait.h"
#include "zeth/dr_services.h"

using namespace farmlink;
using ZUtils::DRMessage;
using ZUtils::ErrorCode;

namespace {

// Set before any thread runs: broadcasts stay on this machine, the debug output is
// open (for the tests that read it) and the asset cache lives in a folder of its own.
std::string gCacheRoot;
// Runs during static initialisation, after gCacheRoot above it has been constructed and before
// main. setenv() must not run beside threads that read the environment.
const bool gEnvironment = [] {
  setenv("ZETH_DR_SUBNET", "127.0.0.1", 1);
  setenv("PROSKET_DEBUG_OUTPUT", "1", 1);
  char root[] = "/tmp/farmlink_server_XXXXXX";
  if (mkdtemp(root)) gCacheRoot = root;
  setenv("XDG_CACHE_HOME", gCacheRoot.c_str(), 1);
  return true;
}();

struct CacheCleanup : ::testing::Environment {
  void TearDown() override {
    // The test for an empty name covers a folder that could not be made, for which there is
    // nothing to remove.
    if (!gCacheRoot.empty()) std::system(("rm -rf '" + gCacheRoot + "'").c_str());
  }
};
// GoogleTest takes ownership of the environment and deletes it; registered here, it is known
// before the tests run.
const auto* gCleanup = ::testing::AddGlobalTestEnvironment(new CacheCleanup);

// The version sits above the two flag bits, which are both clear here; a test that wants a flag
// adds it with an OR.
const uint64_t kOwnWord = ZUtils::getCurrentDRZethVersion() << 2;

std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A server with scripted renderer objects on a free port, and its client.
struct Session {
  // The two scripted renderers are constructed with this transcript and write into it, so it has
  // to be declared before them and outlive them.
  Transcript transcript;
  RecordingProgress progress;
  ScriptedRenderer renderer{transcript};
  ScriptedDistributedRenderer distributed{transcript};
  BroadcastListener broadcasts;
  SessionWireClient client;
  // Not 0, which the tests use for messages outside a session. Foreign ids are made by adding 1 or
  // are plainly different, such as 0x77 and 0x99.
  uint32_t session = 0x51;
  uint32_t port = 0;
  RenderServer server;  // declared last: it goes first

  Session() {
    server.timing() = sessionTestTiming();
    server.timing().idleBroadcastMs = 600000;  // only the idle test wants the idle broadcast
    server.settings().timing = testTiming();
  }

  // Kept apart from the constructor so that a test can change the script and the timing first. A
  // failed ASSERT leaves this method alone, not the test that called it.
  void start() {
    port = freeTcpPort();
    ErrorCode error;
    server.start(&renderer, &distributed, int(port), &progress, int(broadcasts.port()), error);
    ASSERT_TRUE(error.ok()) << error.message();
  }

  // Sequence bytes, two change blocks and a last one, frames 1 and 2 (the first
  // with a change block of its own), then the given answer to every frame request.
  void scriptSession(int then) {
    renderer.script(kAskSequence, {RenderAnswer::bytes(bytesOf("sequence-params"))}, RenderAnswer::of(1));
    // The blocks end at 3, 5 and 5. The last does not move the index, so fetchSequence() applies
    // it and stops asking.
    renderer.script(kAskChanges,
                    {RenderAnswer::changes(3, "first"), RenderAnswer::changes(5, "second"),
                     RenderAnswer::changes(5, "last")},
                    RenderAnswer::of(2));
    renderer.script(kAskFrame, {RenderAnswer::frame(1), RenderAnswer::frame(2)}, RenderAnswer::of(then));
    // Frame 1's block moves the index from 5 to 6 and the answer 2 after it ends the fetch; frame
    // 2 gets the 2 at once and has no changes.
    renderer.script(kAskFrameChanges, {RenderAnswer::changes(6, "frame-1")}, RenderAnswer::of(2));
  }

  // Asks for a render and answers the server's capability request; the scene is
  // served when asked for.
  void begin(SessionWireClient& peer, uint32_t id, uint64_t word = kOwnWord,
             const std::string& scene = "scene") {
    ASSERT_TRUE(peer.connect(port));
    // Set up before the start message, because the server asks for the scene as soon as it accepts
    // the render.
    peer.serveStreams(bytesOf(scene));
    peer.send(id, TM_GET_CAPABILITIES);
    // The 64-bit word travels as two 32-bit arguments, low half first.
    peer.send(id, TM_START_RENDER, uint32_t(word), uint32_t(word >> 32));
  }
  // Goes as far as the client's answers and does not wait for the render; a test waits for a text
  // such as "Starting frame 2" to know how far the server has come.
  void beginSession(const std::string& scene = "scene") {
    begin(client, session, kOwnWord, scene);
    ReceivedMessage ask;
    ASSERT_TRUE(client.waitFor(TM_GET_CAPABILITIES, ask));
    client.send(session, TM_CAPABILITIES, uint32_t(kOwnWord), uint32_t(kOwnWord >> 32));
    // Limit type 1 with the value 2.5. The message carries 32-bit words, so the float goes as its
    // bit pattern.
    client.send(session, TM_ASSETS_CACHE_LIMITS, 1, std::bit_cast<uint32_t>(2.5f));
  }
  // Reads past other texts until the wanted one comes or waitFor() gives up. Texts must be waited
  // for in the order they are sent, since those read past are not looked at again.
  bool waitText(SessionWireClient& peer, const std::string& text) {
    ReceivedMessage message;
    while (peer.waitFor(TM_SERVER_TEXT, message))
      if (message.text() == text) return true;
    return false;
  }
  // Other broadcasts are skipped. False means that the listener ran out of them before
  // TM_SERVER_STARTED came.
  bool waitBroadcast() {
    SessionHeader header;
    while (broadcasts.next(header))
      if (header.type == uint32_t(TM_SERVER_STARTED)) return true;
    return false;
  }
  // Ends the render and reads the session's end.
  void endSession() {
    client.send(session, TM_END_RENDER);
    ReceivedMessage done;
    ASSERT_TRUE(client.waitFor(TM_RENDER_DONE, done));
    EXPECT_EQ(done.header.a1, 1u);
    EXPECT_TRUE(waitText(client, "Render completed"));
    EXPECT_TRUE(client.closedByServer());
  }
  bool idle() {
    // Polls for up to 2000 times 5 ms, about 10 seconds. The client id is cleared after the
    // disconnect, so a closed connection alone does not show that the server is free.
    for (int i = 0; i < 2000 && server.currentClient() != 0; ++i) usleep(5000);
    return server.currentClient() == 0;
  }
  ServerStatusRecord status(SessionWireClient& peer, uint32_t id) {
    peer.send(id, TM_SERVER_STATUS);
    ReceivedMessage answer;
    ServerStatusRecord record{};
    // The size stays 0 unless an answer of exactly the record's length arrives, so a missing
    // answer cannot pass for a filled record.
    record.size = 0;
    if (peer.waitFor(TM_SERVER_STATUS, answer) && answer.data.size() == sizeof record)
      std::memcpy(&record, answer.data.data(), sizeof record);
    EXPECT_EQ(answer.header.session, id);
    return record;
  }
};

// A missing line gives -1 and a failure that names it, and the test goes on, so one run shows the
// other gaps in the order as well.
int order(const Transcript& transcript, const std::string& line) {
  const int index = transcript.indexOf(line);
  EXPECT_GE(index, 0) << "missing: " << line;
  return index;
}

// Covers one session from the scene to the closing. The script answers pending after frame 2, so
// the render stays open until endSession() stops it.
TEST(RenderServer, SessionRunsTheSceneChangesAndFramesInOrder) {
  Session s;
  s.scriptSession(ZUtils::kRenderDataPending);
  s.start();
  s.beginSession("scene:teapot");
  EXPECT_TRUE(s.waitText(s.client, "Scene loaded; starting render"));
  EXPECT_TRUE(s.waitText(s.client, "Starting frame 1"));
  EXPECT_TRUE(s.waitText(s.client, "Starting frame 2"));
  // The scene request: u32 1 and the client's 64-bit version.
  ASSERT_EQ(s.client.lastStreamRequest.size(), 12u);
  // Matches what receiveScene() stores: the version is masked to 24 bits, so the third word is 0.
  EXPECT_EQ(loadU32(s.client.lastStreamRequest.data()), 1u);
  EXPECT_EQ(loadU32(s.client.lastStreamRequest.data() + 4), uint32_t(ZUtils::getCurrentDRZethVersion()));
  EXPECT_EQ(loadU32(s.client.lastStreamRequest.data() + 8), 0u);
  // The server has finished frame 2 and asks for the one after it. Waiting for this makes the end
  // of the render arrive while the server is waiting for a frame.
  EXPECT_TRUE(s.transcript.waitFor("getRenderData kind=2 word3=2 value=0 answer=2"));
  s.endSession();
  EXPECT_TRUE(s.waitBroadcast());
  EXPECT_TRUE(s.idle());
  // Waited for separately: the server is already idle before receiveScene() returns and its
  // ActiveScope deactivates the renderer.
  EXPECT_TRUE(s.transcript.waitFor("deactivate"));

  const Transcript& t = s.transcript;
  // The lines in the order the server has to cause them. A change block's size is its 16-byte head
  // and its text: "first" gives 21 bytes and "frame-1" gives 23.
  const int lines[] = {
      order(t, "threadStart"),
      order(t, "activate"),
      order(t, "createStream side=0 request=12 bytes"),
      order(t, "sceneStreamReceived 12 bytes: scene:teapot"),
      order(t, "releaseStream failed=0"),
      order(t, "getRenderData kind=3 word3=0 value=" + std::to_string(ZUtils::getCurrentDRZethVersion())),
      order(t, "makeSequenceData 15 bytes: sequence-params"),
      order(t, "applyChanges 21 bytes flag=1 end=3: first"),
      order(t, "getRenderData kind=4 word3=0 value=3"),
      order(t, "applyChanges 22 bytes flag=1 end=5: second"),
      order(t, "applyChanges 20 bytes flag=1 end=5: last"),
      order(t, "beginSequence session=1"),
      order(t, "getRenderData kind=2 word3=2147483648"),
      order(t, "makeFrameData frame=1"),
      order(t, "applyChanges 23 bytes flag=0 end=6: frame-1"),
      order(t, "beginFrame 1"),
      order(t, "renderImage 1"),
      order(t, "endFrame 1"),
      order(t, "makeFrameData frame=2"),
      order(t, "beginFrame 2"),
      order(t, "endFrame 2"),
      order(t, "endSequence"),
      order(t, "endOfSession"),
      order(t, "deactivate"),
  };
  // Comparing neighbours is enough for the whole chain; the failure names the place of the later
  // line in the list.
  for (size_t i = 1; i < std::size(lines); ++i) EXPECT_LT(lines[i - 1], lines[i]) << "line " << i;
  // Each activation has been matched by a deactivation, and the scene stream has been released.
  EXPECT_EQ(s.distributed.activeCount(), 0);
  EXPECT_EQ(s.distributed.streamsAlive(), 0);
  // The number in front goes with the report level: 20000 for these information lines, 39998 for
  // debug lines and 9998 for errors.
  EXPECT_TRUE(s.progress.lines.contains("20000 Starting DR session from 127.0.0.1"));
  EXPECT_TRUE(s.progress.lines.contains("20000 DR scene received from 127.0.0.1"));
  EXPECT_TRUE(s.progress.lines.contains("20000 Closing DR session from 127.0.0.1"));
  // The client's cache limits are the ones in force.
  EXPECT_EQ(s.server.limitType(), 1u);
  // The word sent was 1, whose bits above the low byte are zero, so limits in the sequence would
  // have won; it has none, and the client's pair stays.
  EXPECT_FLOAT_EQ(s.server.limitValue(), 2.5f);
}

TEST(RenderServer, SessionEndsByItselfWhenNoFrameIsLeft) {
  Session s;
  // After frame 2 fetchFrameData() gets this end answer and returns null, which takes runFrames()
  // out of its loop without a message from the client.
  s.scriptSession(ZUtils::kRenderDataEnd);
  s.start();
  s.beginSession();
  ReceivedMessage done;
  ASSERT_TRUE(s.client.waitFor(TM_RENDER_DONE, done));
  EXPECT_EQ(done.header.a1, 1u);
  EXPECT_EQ(done.header.session, s.session);
  EXPECT_TRUE(s.waitText(s.client, "Render completed"));
  EXPECT_TRUE(s.client.closedByServer());
  EXPECT_TRUE(s.progress.lines.waitFor("39998 [DR] frame data is NULL, aborting"));
  EXPECT_TRUE(s.waitBroadcast());
}

// ---- scenarios ----

struct Scenario {
  // Also becomes the last part of the test's name, so it has to be unique and made of letters and
  // digits.
  const char* name;
  std::function<void(Session&)> run;
};

void busyServer(Session& s) {
  s.beginSession();
  // With frame 2 begun the first session is certainly running, so the second start cannot win the
  // server.
  ASSERT_TRUE(s.waitText(s.client, "Starting frame 2"));
  SessionWireClient second;
  s.begin(second, 0x77);
  ReceivedMessage refused;
  ASSERT_TRUE(second.waitFor(TM_RENDER_DONE, refused));
  // 0 marks a render that was refused, where closeSession() sends 1. The answer carries the
  // asker's own session id, not the running one's.
  EXPECT_EQ(refused.header.a1, 0u);
  EXPECT_EQ(refused.header.session, 0x77u);
  EXPECT_TRUE(s.progress.lines.contains(
      "19998 DR request received from 127.0.0.1, but currently busy with 127.0.0.1"));
  // The first session goes on and ends as usual.
  EXPECT_EQ(s.status(second, 0x77).state, uint32_t(kServerBusy));
  s.endSession();
}

void incompatibleVersion(Session& s) {
  // One version higher, with the flag bits still clear, so the version alone is what differs.
  const uint64_t other = (ZUtils::getCurrentDRZethVersion() + 1) << 2;
  s.begin(s.client, s.session, other);
  ReceivedMessage text;
  ASSERT_TRUE(s.client.waitFor(TM_SERVER_TEXT, text));
  char expected[512];
  std::snprintf(
      expected, sizeof expected,
      "The render server is using a different Zeth version (%x). Client version (%x). Ignoring DR request.",
      uint32_t(ZUtils::getCurrentDRZethVersion()), uint32_t(ZUtils::getCurrentDRZethVersion() + 1));
  EXPECT_EQ(text.text(), expected);
  EXPECT_TRUE(s.client.closedByServer());
  EXPECT_TRUE(s.waitBroadcast());
  EXPECT_TRUE(s.idle());
  // The renderer is not activated, so receiveScene() did not run; endOfSession shows that the
  // accepted connection was still cleaned up.
  EXPECT_FALSE(s.transcript.contains("activate"));
  EXPECT_TRUE(s.transcript.contains("endOfSession"));
}

void foreignEndRender(Session& s) {
  s.beginSession();
  ASSERT_TRUE(s.waitText(s.client, "Starting frame 2"));
  SessionWireClient other;
  ASSERT_TRUE(other.connect(s.port));
  // A wrong session id is refused at the id check; the message with the right id below gets past
  // it and fails on the connection it came from.
  other.send(s.session + 1, TM_END_RENDER);
  EXPECT_TRUE(s.progress.lines.waitFor("39998 Session IDs don't match"));
  // The right session id from another connection does not end it either.
  other.send(s.session, TM_END_RENDER);
  EXPECT_TRUE(s.progress.lines.waitFor("39998 TM_END_RENDER from 127.0.0.1 ignored"));
  EXPECT_EQ(s.status(other, s.session).state, uint32_t(kServerBusy));
  s.endSession();
}

void foreignQueuedMessage(Session& s) {
  s.beginSession();
  ASSERT_TRUE(s.waitText(s.client, "Starting frame 2"));
  SessionWireClient other;
  ASSERT_TRUE(other.connect(s.port));
  // The flag matters: a status request to be handled at once is answered even for another session,
  // while a queued one comes back as TM_DATA_FAILED with its type in a1.
  other.send(s.session + 1, TM_SERVER_STATUS, 0, 0, 0, kQueuedMessage);
  ReceivedMessage failed;
  ASSERT_TRUE(other.waitFor(TM_DATA_FAILED, failed));
  EXPECT_EQ(failed.header.a1, uint32_t(TM_SERVER_STATUS));
  s.endSession();
}

void disconnectMidFrame(Session& s) {
  // Frame 1 renders until the client has gone and the server has noticed.
  std::atomic<bool> gone{false};
  // Runs inside renderImage(), on the thread that renders. The lambda refers to locals of this
  // function, so the function waits for "deactivate" before it can return.
  s.renderer.setDuringRender([&](int frame) {
    if (frame != 1) return;
    for (int i = 0; i < 2000 && !gone.load(); ++i) usleep(5000);
    // Holds the frame until the server knows of the loss; returning earlier could let frame 2
    // begin before the abort. Each of the two waits gives up after about 10 seconds.
    for (int i = 0; i < 2000 && !s.server.isAborted(); ++i) usleep(5000);
  });
  s.beginSession();
  ASSERT_TRUE(s.waitText(s.client, "Starting frame 1"));
  s.client.close();
  gone.store(true);
  EXPECT_TRUE(s.waitBroadcast());
  EXPECT_TRUE(s.idle());
  EXPECT_TRUE(s.transcript.waitFor("deactivate"));
  EXPECT_FALSE(s.transcript.contains("beginFrame 2"));
  // runFrames() ends the sequence after an abort too, so the renderer gets the call that matches
  // beginSequence.
  EXPECT_TRUE(s.transcript.contains("endSequence"));
  EXPECT_EQ(ZUtils::progressState(&s.progress), ZUtils::kProgressStopped);
  // Idle again: the next client is served.
  SessionWireClient next;
  ASSERT_TRUE(next.connect(s.port));
  EXPECT_EQ(s.status(next, 9).state, uint32_t(kServerIdle));
}

void statusRecord(Session& s) {
  // This connection takes part in no session; it asks once while the server is idle and once while
  // it renders for another client.
  SessionWireClient asker;
  ASSERT_TRUE(asker.connect(s.port));
  ServerStatusRecord idle = s.status(asker, 0x99);
  // The size field states the length of the whole record, 102 bytes, and status() has already
  // compared the data received with sizeof.
  EXPECT_EQ(idle.size, 102u);
  EXPECT_EQ(idle.state, uint32_t(kServerIdle));
  EXPECT_EQ(idle.threadCount, uint32_t(ZUtils::getDefaultThreadCount()));
  EXPECT_EQ(idle.clientVersion, uint32_t(ZUtils::getCurrentDRZethVersion()));
  for (uint32_t octet : idle.clientAddress) EXPECT_EQ(octet, 0u);
  for (uint8_t b : idle.reserved) EXPECT_EQ(b, 0);
  char date[50];
  formatBuildDate(date);
  EXPECT_STREQ(idle.buildDate, date);
  // The last of the 50 bytes stays zero, so the date can be read as a string whatever its length.
  EXPECT_EQ(idle.buildDate[49], 0);

  s.beginSession();
  ASSERT_TRUE(s.waitText(s.client, "Starting frame 2"));
  // In another session only a message handled at once is answered, in that session.
  ServerStatusRecord busy = s.status(asker, 0x99);
  EXPECT_EQ(busy.state, uint32_t(kServerBusy));
  EXPECT_EQ(busy.clientVersion, uint32_t(ZUtils::getCurrentDRZethVersion()));
  EXPECT_EQ(busy.clientAddress[0], 127u);
  EXPECT_EQ(busy.clientAddress[3], 1u);
  EXPECT_TRUE(s.progress.lines.contains("39998 Received TM_SERVER_STATUS from 127.0.0.1"));
  s.endSession();
}

// These types are for the server's own threads, whose messages can carry pointers. From the
// network each must be refused and logged, and its data must not be used.
void refusedInternalTypes(Session& s) {
  // The refusals go to the debug output and not to the progress lines, so it is captured before
  // the first message is sent.
  CapturedDebugOutput debug;
  SessionWireClient peer;
  ASSERT_TRUE(peer.connect(s.port));
  // Eight bytes, the size of a pointer, so that taking them as a stream object would lead to an
  // address nobody owns.
  const Bytes pointerLike = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x7f};
  // An asset start naming a file of its own: refused, it must not be created.
  const std::string target = testing::TempDir() + "refused-asset-" + std::to_string(getpid());
  // A file left from an earlier run would fail the check at the end, which wants this path not to
  // exist.
  unlink(target.c_str());
  // The asset record: 1, the name's length 2 for "a" and its terminator, then the path's length.
  // That length is written into a single byte, so the path may have at most 254 characters.
  Bytes asset = {1, 0, 0, 0, 2, 0, 0, 0, uint8_t(target.size() + 1), 0, 0, 0, 'a', 0};
  asset.insert(asset.end(), target.begin(), target.end());
  asset.push_back(0);
  struct Refused {
    int32_t type;
    const char* name;
    Bytes data;
  };
  const Refused refused[] = {
      {TM_STOP, "TM_STOP (0)", {}},
      {TM_PROCESS_STREAM, "TM_PROCESS_STREAM (-16)", pointerLike},
      {TM_STREAM_ERROR, "TM_STREAM_ERROR (-15)", pointerLike},
      {-7, "unknown (-7)", {}},
      {TM_RECEIVE_SCENE, "TM_RECEIVE_SCENE (4103)", {}},
      {TM_START_ASSET, "TM_START_ASSET (4115)", asset},
  };
  for (const Refused& r : refused) {
    // Both ways of handling are tried, since a message to be handled at once takes another way
    // than a queued one.
    for (uint32_t flag : {uint32_t(kQueuedMessage), uint32_t(kImmediateMessage)})
      peer.send(0, r.type, RenderServer::currentThreadId(), 0, 0, flag, r.data);
  }
  // The network thread still runs and serves queued messages.
  peer.send(0, TM_SERVER_STATUS, 0, 0, 0, kQueuedMessage);
  // The status request was sent last on the same connection, so its answer shows that the refused
  // messages before it have been dealt with. The checks below need no further wait.
  ReceivedMessage answer;
  ASSERT_TRUE(peer.waitFor(TM_SERVER_STATUS, answer));
  EXPECT_TRUE(s.server.networkThreadRunning());
  for (const Refused& r : refused)
    EXPECT_NE(debug.text().find(std::string("[Thread] refused ") + r.name + " from 127.0.0.1"),
              std::string::npos)
        << r.name;
  EXPECT_FALSE(s.transcript.contains("createStream"));
  EXPECT_FALSE(s.transcript.contains("releaseStream"));
  EXPECT_FALSE(s.progress.lines.contains("20000 Receiving"));
  EXPECT_NE(access(target.c_str(), F_OK), 0) << target;
}

// Holds the server in each of its retry loops in turn, two in fetchSequence() and one in
// fetchFrameData(), and ends the session from there.
void endRenderEndsEveryWait(Session& s) {
  struct Wait {
    const char* name;
    uint32_t kind;
    bool liveLink;
  };
  const Wait waits[] = {
      {"sequence parameters not ready", kAskSequence, false},
      {"scene changes polled for the live link", kAskChanges, true},
      {"frame not ready", kAskFrame, false},
  };
  for (const Wait& wait : waits) {
    for (bool disconnect : {false, true}) {
      SCOPED_TRACE(std::string(wait.name) + (disconnect ? ", disconnect" : ", TM_END_RENDER"));
      // Scripted afresh for each round, because the last one used up the answers; the next line
      // then makes a single kind answer pending for good.
      s.scriptSession(ZUtils::kRenderDataEnd);
      s.renderer.script(wait.kind, {}, RenderAnswer::of(ZUtils::kRenderDataPending));
      // Without an active live link a pending answer to the scene changes ends the fetch, and
      // there would be no wait to test.
      if (wait.liveLink) s.renderer.offerLiveLink(true);
      s.beginSession();
      ASSERT_TRUE(s.waitText(s.client, "Scene loaded; starting render"));
      const std::string asked = "getRenderData kind=" + std::to_string(wait.kind);
      ASSERT_TRUE(s.transcript.waitFor(asked));
      // The wait is on: the same question is asked again and again meanwhile.
      usleep(50000);
      // A closed connection and TM_END_RENDER have to lead to the same end: the broadcast, an idle
      // server and a deactivated renderer.
      if (disconnect) {
        s.client.close();
      } else {
        s.client.send(s.session, TM_END_RENDER);
      }
      EXPECT_TRUE(s.waitBroadcast());
      EXPECT_TRUE(s.idle());
      // The session's handling has ended: the distributed renderer is off again.
      for (int i = 0; i < 2000 && s.distributed.activeCount() != 0; ++i) usleep(5000);
      EXPECT_EQ(s.distributed.activeCount(), 0);
      // Switched off so that the next round starts without an active link.
      s.renderer.liveLink.active.store(0);
      // The same client object connects again in the next round, so its old connection is closed
      // here, also after TM_END_RENDER.
      s.client.close();
    }
  }
}

void liveLinkPollsChanges(Session& s) {
  s.scriptSession(ZUtils::kRenderDataEnd);
  s.renderer.offerLiveLink(true);
  // Replaces the changes from scriptSession(). The two 2s are polled through, "late" moves the
  // index from 0 to 4, and "final" ends at 4 again and so ends the fetch.
  s.renderer.script(kAskChanges,
                    {RenderAnswer::of(2), RenderAnswer::of(2), RenderAnswer::changes(4, "late"),
                     RenderAnswer::changes(4, "final")},
                    RenderAnswer::of(1));
  s.beginSession();
  ReceivedMessage done;
  ASSERT_TRUE(s.client.waitFor(TM_RENDER_DONE, done));
  // Polled while it answered 2, then applied what came before the sequence began.
  EXPECT_LT(order(s.transcript, "applyChanges 20 bytes flag=1 end=4: late"),
            order(s.transcript, "beginSequence"));
  // A block that does not move the index is still applied, not merely taken as the end mark.
  EXPECT_TRUE(s.transcript.contains("applyChanges 21 bytes flag=1 end=4: final"));
}

void idleBroadcast(Session& s) {
  // Set before start: the server announces itself once when it has been idle long enough.
  SessionHeader header;
  // No client ever connects here. The idle time is lowered to 100 ms before the start, in place of
  // the 10 minutes that keep this broadcast out of the other tests.
  ASSERT_TRUE(s.broadcasts.next(header));
  EXPECT_EQ(header.type, uint32_t(TM_SERVER_STARTED));
  EXPECT_EQ(header.a1 & 1, 1u);
  EXPECT_EQ(header.a2, s.port);
  EXPECT_TRUE(s.progress.lines.contains("39998 Broadcasting TM_SERVER_STARTED after render"));
}

void pingsTheClient(Session& s) {
  s.beginSession();
  ASSERT_TRUE(s.waitText(s.client, "Starting frame 2"));
  // The client hides pings by default so that other tests do not meet them; it is switched back
  // before endSession() reads on.
  s.client.skipPings = false;
  ReceivedMessage ping;
  ASSERT_TRUE(s.client.waitFor(TM_PING, ping));
  EXPECT_EQ(ping.header.session, s.session);
  EXPECT_EQ(ping.header.flag, uint32_t(kImmediateMessage));
  s.client.skipPings = true;
  s.endSession();
}

void abortAndResumeFrames(Session& s) {
  // While frame 1 renders: abort it; the render goes on only after a resume (5).
  s.renderer.setDuringRender([&](int frame) {
    if (frame != 1) return;
    // The core's requests come over the client's own connection.
    s.client.send(s.session, TM_ABORT_FRAME);
    // The resume is sent once the abort has taken effect in the sequence's state, 4, so that the
    // two requests cannot be confused.
    for (int i = 0; i < 2000 && ZUtils::progressState(s.distributed.sequence.progress) != 4; ++i)
      usleep(2000);
    // The callback also waits for state 5 before it returns: runFrames() turns a 5 back into
    // running, while a 4 still there would end the render.
    s.client.send(s.session, TM_SET_FRAME_STATE, ZUtils::kProgressResumeFrame);
    for (int i = 0; i < 2000 && ZUtils::progressState(s.distributed.sequence.progress) != 5; ++i)
      usleep(2000);
  });
  s.beginSession();
  // Frame 2 beginning is the proof: after an abort without a resume the loop would have ended with
  // frame 1.
  EXPECT_TRUE(s.waitText(s.client, "Starting frame 2"));
  s.endSession();
}

// Messages only the client may send, from another connection in its session and
// from its connection in another session: none of them reaches the render.
void clientOnlyMessagesFromOthers(Session& s) {
  const std::string kept = gCacheRoot + "/kept-by-the-session.bin";
  std::system(("echo x > '" + kept + "'").c_str());
  // Without a session nothing counts, not even an end of render.
  SessionWireClient early;
  ASSERT_TRUE(early.connect(s.port));
  // A list entry with a real file behind it: if the stray end of render led to a closing,
  // deleteReceivedAssets() would remove the file.
  ASSERT_TRUE(s.server.addReceivedAsset(kept.c_str()));
  early.send(0, TM_END_RENDER);
  // The two low flag bits are clear and the rest set, a word unlike that of a real client, so it
  // would show if it were taken.
  early.send(0, TM_CAPABILITIES, 0xFFFFFFFC, 0);
  EXPECT_TRUE(s.progress.lines.waitFor("39998 TM_END_RENDER from 127.0.0.1 ignored: no session runs"));
  EXPECT_EQ(access(kept.c_str(), F_OK), 0);

  s.beginSession();
  ASSERT_TRUE(s.waitText(s.client, "Starting frame 2"));
  // Kept for the comparison below, after other senders have tried to replace it.
  const uint64_t word = s.server.clientVersionWord();
  SessionWireClient other;
  ASSERT_TRUE(other.connect(s.port));
  // A well-formed answer: takeHashAnswer() would read a digest length of 4 at byte 8, which fits
  // into 16 bytes. So the sender is the one reason for it to be ignored.
  const Bytes hash = {16, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4};
  const Bytes list = {'a', '.', 'p', 'n', 'g', 0};
  struct Sent {
    int32_t type;
    uint32_t a1, a2, flag;
    Bytes data;
  };
  // Each message would leave a trace if it were accepted: a changed state, version word or limit,
  // a set event or a list. The end of render comes last, so that the ones before it meet a running
  // session.
  const Sent sent[] = {
      {TM_SET_FRAME_STATE, 1, 0, kImmediateMessage, {}},
      {TM_ABORT_FRAME, 0, 0, kImmediateMessage, {}},
      {TM_CAPABILITIES, 0xFFFFFFFC, 0, kImmediateMessage, {}},
      {TM_ASSETS_CACHE_LIMITS, 0x101, 0, kImmediateMessage, {}},
      {TM_GET_ASSET_HASH, 0, 0, kImmediateMessage, hash},
      {TM_GET_ASSETS_LIST, 0, 0, kImmediateMessage, list},
      {TM_END_RENDER, 0, 0, kImmediateMessage, {}},
  };
  // Sent twice, each time with one half wrong: the right session from another connection, then the
  // client's own connection with another session id.
  for (const Sent& m : sent) {
    other.send(s.session, m.type, m.a1, m.a2, 0, m.flag, m.data);
    s.client.send(s.session + 1, m.type, m.a1, m.a2, 0, m.flag, m.data);
  }
  EXPECT_EQ(s.status(other, s.session).state, uint32_t(kServerBusy));
  EXPECT_TRUE(s.progress.lines.waitFor("39998 TM_GET_ASSETS_LIST from 127.0.0.1 ignored: not the session's client"));
  EXPECT_EQ(ZUtils::progressState(s.distributed.sequence.progress), 0);
  EXPECT_EQ(s.server.clientVersionWord(), word);
  // takeHashAnswer() and takeAssetsList() set their events whatever the payload holds, so unset
  // events show that neither was called. A timeout of 0 just looks and does not wait.
  EXPECT_NE(win::WaitForSingleObject(s.server.hashAnswerEvent(), 0), win::WAIT_OBJECT_0);
  EXPECT_NE(win::WaitForSingleObject(s.server.assetsListEvent(), 0), win::WAIT_OBJECT_0);
  EXPECT_TRUE(s.server.assetsList().isNull());
  // The client's own stop ends the render.
  s.client.send(s.session, TM_SET_FRAME_STATE, 1);
  // The client's stop goes through runFrames() to closeSession(), so the done message carries 1 as
  // after a full render.
  ReceivedMessage done;
  ASSERT_TRUE(s.client.waitFor(TM_RENDER_DONE, done));
  EXPECT_EQ(done.header.a1, 1u);
  // The closing removes received files after it has sent TM_RENDER_DONE, so the file may or may
  // not be there by now; either is fine.
  std::remove(kept.c_str());
}

// Stream frames of a peer that nobody asked: the server serves no source, and
// nothing of a session moves.
void unaskedStreamFrames(Session& s) {
  const std::string target = gCacheRoot + "/made/by/peer/x.txt";
  // Builds the record that parseAssetRequest() reads. An empty text gets length 0 and no bytes,
  // not a lone terminator, so the parsed name or path is null.
  auto assetRequest = [](const std::string& name, const std::string& path) {
    Bytes r(12);
    storeU32(r.data(), 1);
    storeU32(r.data() + 4, name.empty() ? 0 : uint32_t(name.size() + 1));
    storeU32(r.data() + 8, path.empty() ? 0 : uint32_t(path.size() + 1));
    for (const std::string& text : {name, path})
      if (!text.empty()) r.insert(r.end(), text.c_str(), text.c_str() + text.size() + 1);
    return r;
  };
  struct Case {
    const char* name;
    uint32_t kind, streamType, slot;
    bool withInline;
    Bytes inlineData;
    uint32_t answer;  // 0: none, the connection closes
  };
  const Bytes version = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  // A begin uses the slot ~0 because the server gives out the slot; the other kinds name one that
  // the server does not know. A refused begin is answered, with an end or a failure by stream
  // type, while an unknown slot closes the connection.
  const Case cases[] = {
      {"scene request", NM_STREAM_BEGIN, kSceneStreamType, ~0u, true, version, NM_STREAM_END},
      {"scene request without data", NM_STREAM_BEGIN, kSceneStreamType, ~0u, false, {}, NM_STREAM_END},
      {"asset request naming a file", NM_STREAM_BEGIN, kAssetStreamType, ~0u, true,
       assetRequest("whatever", target), NM_STREAM_FAILED},
      {"asset request naming no path", NM_STREAM_BEGIN, kAssetStreamType, ~0u, true, assetRequest("", ""),
       NM_STREAM_FAILED},
      {"asset request without data", NM_STREAM_BEGIN, kAssetStreamType, ~0u, false, {}, NM_STREAM_FAILED},
      {"core stream", NM_STREAM_BEGIN, TM_SEND_STREAM, ~0u, true, {1, 2, 3, 4}, NM_STREAM_END},
      {"core stream without data", NM_STREAM_BEGIN, TM_SEND_STREAM, ~0u, false, {}, NM_STREAM_END},
      {"next chunk of an unknown source", NM_STREAM_NEXT, kAssetStreamType, 57, false, {}, 0},
      {"chunk for an unknown sink", NM_STREAM_CHUNK, kAssetStreamType, 57, true, {9, 9, 9}, 0},
      {"end of an unknown sink", NM_STREAM_END, kAssetStreamType, 57, false, {}, 0},
      {"failure of an unknown sink", NM_STREAM_FAILED, kSceneStreamType, 0, false, {}, 0},
  };
  // Taken after the start, so that the count at the end covers what the cases and the client's
  // scene cause.
  const size_t linesBefore = s.transcript.lines().size();
  for (bool inSession : {false, true}) {
    if (inSession) {
      s.beginSession();
      ASSERT_TRUE(s.waitText(s.client, "Starting frame 2"));
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (inSession ? ", in a session" : ", no session"));
      // A new connection for each case, because some of the cases end with the server closing it.
      SessionWireClient stranger;
      ASSERT_TRUE(stranger.connect(s.port));
      StreamHeader header{inSession ? s.session : 0, c.streamType, c.slot, c.slot == ~0u ? 0 : c.slot, 0, 0};
      Bytes extra;
      // A begin puts a 32-bit length before its data, so {1, 2, 3, 4} becomes 4, 0, 0, 0, 1, 2, 3,
      // 4; a chunk carries its bytes bare.
      if (c.kind == NM_STREAM_BEGIN && c.withInline) {
        extra.resize(4);
        storeU32(extra.data(), uint32_t(c.inlineData.size()));
      }
      if (c.withInline) extra.insert(extra.end(), c.inlineData.begin(), c.inlineData.end());
      FrameOptions options;
      // Tells the receiver that inline data follows the stream header. For a begin without data
      // the option and the length word are both left out.
      options.arg = c.kind == NM_STREAM_BEGIN && c.withInline ? 1 : 0;
      const Bytes frame = buildFrame(c.kind, streamPayload(header, extra), options);
      // With MSG_NOSIGNAL a connection that is already closed fails this check instead of ending
      // the test program with SIGPIPE.
      ASSERT_EQ(::send(stranger.socket(), frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
      if (c.answer) {
        ReceivedMessage answer;
        ASSERT_TRUE(stranger.next(answer));
        EXPECT_EQ(answer.kind, c.answer);
        ASSERT_GE(answer.data.size(), kStreamHeaderBytes);
        EXPECT_NE(loadU32(answer.data.data() + 8), 0xFFFFFFFFu);  // the slot the request took
      }
      // The server goes on and answers the next peer.
      SessionWireClient asker;
      ASSERT_TRUE(asker.connect(s.port));
      EXPECT_EQ(s.status(asker, 3).state, uint32_t(inSession ? kServerBusy : kServerIdle));
    }
    // getStream() turns a peer's request away before it looks at the path, so neither the file nor
    // an error line about it may appear.
    EXPECT_NE(access(target.c_str(), F_OK), 0);
    EXPECT_FALSE(s.progress.lines.contains("Cannot receive asset"));
    EXPECT_FALSE(s.progress.lines.contains("Received TM_STREAM_ERROR"));
    EXPECT_FALSE(s.server.assetReceived());
    // The failure path of getStream() sets this event and so does processStream(), so an unset
    // event means that no asset wait could have been woken by the stranger.
    EXPECT_NE(win::WaitForSingleObject(s.server.assetEvent(), 0), win::WAIT_OBJECT_0);
  }
  // Nothing reached the distributed renderer but the client's own scene.
  int created = 0;
  const auto lines = s.transcript.lines();
  for (size_t i = linesBefore; i < lines.size(); ++i) created += lines[i].rfind("createStream", 0) == 0;
  // The one stream is the scene the client served in the second round; the strangers' requests
  // added none.
  EXPECT_EQ(created, 1);
  // The client must not learn of a stranger's request either: "whatever" is the asset name used in
  // the case above.
  for (const ReceivedMessage& m : s.client.seen) {
    if (int32_t(m.header.type) == TM_SERVER_TEXT) EXPECT_EQ(m.text().find("whatever"), std::string::npos);
  }
  s.endSession();
}

void repeatedFrameIsWaitedFor(Session& s) {
  // The same frame number again means the next frame is not there yet.
  s.renderer.script(kAskFrame,
                    {RenderAnswer::frame(1), RenderAnswer::frame(1), RenderAnswer::of(2),
                     RenderAnswer::frame(1), RenderAnswer::frame(2)},
                    RenderAnswer::of(1));
  // Frame 1 is rendered, then the fetch passes over the repeated 1, the pending answer and another
  // 1 before it takes frame 2. The answer after that ends the render.
  s.beginSession();
  ReceivedMessage done;
  ASSERT_TRUE(s.client.waitFor(TM_RENDER_DONE, done));
  int frames = 0;
  for (const std::string& line : s.transcript.lines()) frames += line.rfind("beginFrame ", 0) == 0;
  // Counting matters here: the order check below would also pass if frame 1 had been rendered
  // twice.
  EXPECT_EQ(frames, 2);
  EXPECT_LT(order(s.transcript, "beginFrame 1"), order(s.transcript, "beginFrame 2"));
}

const Scenario kScenarios[] = {
    {"BusyServerRefusesASecondStart", busyServer},
    {"IncompatibleVersionIsRefused", incompatibleVersion},
    {"ForeignEndRenderOnlyLogs", foreignEndRender},
    {"ForeignQueuedMessageGetsDataFailed", foreignQueuedMessage},
    {"DisconnectMidFrameAbortsTheSession", disconnectMidFrame},
    {"StatusRecordFieldByField", statusRecord},
    {"InternalTypesFromTheNetworkAreRefused", refusedInternalTypes},
    {"EndRenderOrDisconnectEndsEveryWait", endRenderEndsEveryWait},
    {"LiveLinkPollsChangesBeforeTheSequence", liveLinkPollsChanges},
    {"IdleServerAnnouncesItselfOnce", idleBroadcast},
    {"PingsTheClient", pingsTheClient},
    {"AbortedFrameResumes", abortAndResumeFrames},
    {"RepeatedFrameNumberIsWaitedFor", repeatedFrameIsWaitedFor},
    {"ClientOnlyMessagesFromOthersAreIgnored", clientOnlyMessagesFromOthers},
    {"UnaskedStreamFramesAreServedNoSource", unaskedStreamFrames},
};

class ServerScenario : public ::testing::TestWithParam<Scenario> {};

// Each scenario gets a server, client and script of its own. An ASSERT that fails inside a
// scenario returns from it, and the session is still torn down here.
TEST_P(ServerScenario, Runs) {
  Session s;
  // Pending after frame 2 keeps the render open, so a scenario can act during a session for as
  // long as it needs; those that want an end replace this script.
  s.scriptSession(ZUtils::kRenderDataPending);
  if (std::string(GetParam().name) == "IdleServerAnnouncesItselfOnce")
    s.server.timing().idleBroadcastMs = 100;
  s.start();
  GetParam().run(s);
}

INSTANTIATE_TEST_SUITE_P(RenderServer, ServerScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// ---- assets ----

TEST(RenderServer, AssetStreamIsWrittenToTheRequestedFile) {
  Session s;
  s.scriptSession(ZUtils::kRenderDataPending);
  s.start();
  s.beginSession();
  ASSERT_TRUE(s.waitText(s.client, "Starting frame 2"));
  // receiveScene() turns the transfer on after the scene; startAsset() would otherwise drop the
  // request without setting the event.
  ASSERT_TRUE(s.server.assetsTransferEnabled());

  // The folders on the way do not exist yet, so the transfer also has to make them.
  const std::string path = gCacheRoot + "/assets/20204_x/texture.png";
  // The lengths count the terminators: the name has 20 characters and is announced with 21.
  auto request = [&](const std::string& target) {
    const std::string name = "C:\\scene\\texture.png";
    std::vector<uint8_t> payload(12);
    storeU32(payload.data(), 1);
    storeU32(payload.data() + 4, uint32_t(name.size() + 1));
    storeU32(payload.data() + 8, uint32_t(target.size() + 1));
    payload.insert(payload.end(), name.begin(), name.end());
    payload.push_back(0);
    payload.insert(payload.end(), target.begin(), target.end());
    payload.push_back(0);
    return payload;
  };
  // The client serves the asset while this thread waits for it.
  s.client.serveStreams(bytesOf("PNG-BYTES"));
  // This thread blocks until the asset is there, so another one has to read the client's
  // connection and serve the stream. It ends with the TM_RENDER_DONE that follows the end of the
  // render.
  std::thread clientSide([&] {
    ReceivedMessage done;
    s.client.waitFor(TM_RENDER_DONE, done, 20000);
  });
  // The first target can be made and the second cannot, since /proc takes no new folders. Running
  // them in this order shows that a success does not carry over into the failure.
  for (const std::string& target : {path, std::string("/proc/forbidden/file")}) {
    SCOPED_TRACE(target);
    std::vector<uint8_t> payload = request(target);
    win::EnterCriticalSection(s.server.sendLock());
    // Cleared before the request is posted; cleared afterwards, the answer to this very request
    // could be lost.
    win::ResetEvent(s.server.assetEvent());
    ErrorCode error;
    // Posted inside the server to connection 0, as this type is refused from the network.
    // startAsset() uses the buffer without freeing it, so payload must live until the event has
    // come.
    s.server.postMessage(error, 0, TM_START_ASSET, RenderServer::currentThreadId(), 0, 0, payload.data(),
                         uint32_t(payload.size()));
    ASSERT_EQ(s.server.waitForEvent(s.server.assetEvent()), 1);
    if (target == path) {
      EXPECT_TRUE(s.server.assetReceived());
      FILE* file = std::fopen(path.c_str(), "rb");
      ASSERT_NE(file, nullptr);
      char content[32] = {};
      // The file holds 9 bytes; the 32-byte buffer starts out zeroed, so it ends as a string for
      // the comparison below.
      EXPECT_EQ(std::fread(content, 1, sizeof content, file), 9u);
      std::fclose(file);
      EXPECT_STREQ(content, "PNG-BYTES");
      EXPECT_TRUE(
          s.progress.lines.contains("20000 Receiving asset \"C:\\scene\\texture.png\" into \"" + path));
    } else {
      EXPECT_FALSE(s.server.assetReceived());
      // One line, the system's message alone and the location once, as the client gets it.
      const std::string told = "9998 Cannot receive asset C:\\scene\\texture.png Error creating file "
                               "/proc/forbidden/file : ";
      const int at = s.progress.lines.indexOf(told);
      ASSERT_GE(at, 0);
      const std::string line = s.progress.lines.lines()[size_t(at)];
      // 26 is the length of " [RenderServer::getStream]", the end of the line; what stays between
      // the two parts is the system's message.
      const std::string message = line.substr(told.size(), line.size() - told.size() - 26);
      // Which of the two errors comes depends on the system and the user the test runs as.
      EXPECT_TRUE(message == std::strerror(ENOENT) || message == std::strerror(EACCES)) << line;
      EXPECT_EQ(line.substr(line.size() - 26), " [RenderServer::getStream]") << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
  }
  s.client.send(s.session, TM_END_RENDER);
  // The render has to be ended first, because the thread returns on TM_RENDER_DONE or after its
  // timeout.
  clientSide.join();
}

TEST(RenderServer, ReceivedAssetsGoAfterTheSessionUnlessTheClientLetsThemBeCached) {
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    Session s;
    s.scriptSession(ZUtils::kRenderDataPending);
    s.start();
    // The bit of value 2 lets the server keep the files: with 3 deleteReceivedAssets() just clears
    // its list, with 1 it removes the files as well.
    const uint64_t word = kOwnWord | (cached ? 3 : 1);
    // Uses begin() and not beginSession(), whose capability answer carries the plain version word
    // without these flags.
    s.begin(s.client, s.session, word);
    const std::string file = gCacheRoot + "/received.bin";
    const std::string folder = gCacheRoot + "/not-a-file";
    std::system(("echo x > '" + file + "'").c_str());
    // A folder stands for a file that cannot be removed: unlinking it fails with an error other
    // than a missing file, so the entry is kept.
    mkdir(folder.c_str(), 0700);
    ASSERT_TRUE(s.waitText(s.client, "Starting frame 2"));
    ASSERT_TRUE(s.server.addReceivedAsset(file.c_str()));
    ASSERT_TRUE(s.server.addReceivedAsset(folder.c_str()));
    s.endSession();
    EXPECT_EQ(access(file.c_str(), F_OK) == 0, cached);
    // What could not be removed stays listed for the next session's end.
    EXPECT_EQ(s.server.receivedAssetCount(), cached ? 0 : 1);
    if (!cached) {
      EXPECT_TRUE(s.progress.lines.contains("20000 Asset \"" + file + "\" was deleted"));
    }
    // Both leftovers are cleared so that the next round finds neither the folder nor the file.
    rmdir(folder.c_str());
    std::remove(file.c_str());
  }
}

TEST(RenderServer, StartsOnTheDefaultPortUnlessToldOtherwiseAndStopsCleanly) {
  Session s;
  s.start();
  EXPECT_TRUE(s.server.initialised());
  EXPECT_EQ(s.server.listenerPort(s.server.listenerKey()), s.port);
  EXPECT_TRUE(s.server.networkThreadRunning());
  ErrorCode error;
  // After the stop the flags must be down, and the same object must be able to start again, which
  // the second start below tries.
  s.server.stop(error);
  EXPECT_TRUE(error.ok());
  EXPECT_FALSE(s.server.initialised());
  EXPECT_FALSE(s.server.networkThreadRunning());
  // A second server on the same port cannot listen, but its threads run.
  s.start();
  // Declared after the session, so it goes first, while the renderers it was given still exist.
  RenderServer second;
  second.timing() = sessionTestTiming();
  second.start(&s.renderer, &s.distributed, int(s.port), nullptr, int(s.broadcasts.port()), error);
  // A port that is taken is reported through error but does not undo the start. 98 is EADDRINUSE
  // on Linux.
  EXPECT_TRUE(error.failed());
  EXPECT_STREQ(error.message(), "Failed to open listening port (98)");
  EXPECT_TRUE(second.networkThreadRunning());
}

}  // namespace
