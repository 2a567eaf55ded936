/*
 * Drives a ZENetMan over a real socket pair and checks how it answers a remote peer. The fixture
 * feeds encoded frames into a chop of the manager's parser, while a reader thread queues whatever
 * the manager writes to the far end. Results are judged from the feed's return value, the queued
 * replies and the calls noted by the RecordingCallback. For streams the test plays the other side:
 * it keeps the header of a reply, which names the slots, and sends it back to move the transfer
 * on. Replies are consumed in arrival order, so a test has to take the expected ones before it
 * checks for silence.
 */
#include "transport/ze_net_man.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "testing/recording_callback.h"
#include "testing/test_streams.h"
#include "testing/test_timing.h"
#include "testing/wire_frames.h"
#include "transport/chop.h"
#include "transport/parser.h"
#include "transport/transport_utils.h"

using namespace farmlink;

namespace {

// Without a source this type is answered with NM_STREAM_END, while kAssetStreamType gets
// NM_STREAM_FAILED.
constexpr uint32_t kSceneStream = 0x3000;

// With the default empty data the payload is the 28-byte session header alone, the shortest
// message that is accepted.
Bytes message(const SessionHeader& header, const Bytes& data = {}) {
  return buildFrame(NM_MESSAGE, messagePayload(header, data));
}

// With arg 1 the receiver reads extra as a little-endian 32-bit length followed by that many
// bytes: {3, 0, 0, 0, 'a', 'b', 'c'} carries "abc". With arg 0 the same bytes in a request are
// ignored.
Bytes streamFrame(uint32_t kind, const StreamHeader& header, const Bytes& extra = {}, uint32_t arg = 0) {
  FrameOptions options;
  options.arg = arg;
  return buildFrame(kind, streamPayload(header, extra), options);
}

PatternStream* patternSource(int64_t size) {
  return new PatternStream(size);
}

// A manager with one connection whose far end is a socket of the test: frames go
// in through a chop of the manager's parser, answers come out at the far end.
struct ManagerFixture : ::testing::Test {
  // Declared before the manager, which is given its address, so it is destroyed after the manager.
  RecordingCallback callback;
  struct CountingManager : ZENetMan {
    // Shuts down here rather than in the base destructor, because by then a virtual call would no
    // longer reach this onDisconnect.
    ~CountingManager() override { shutdownNet(); }
    int onDisconnect(uint64_t key) override {
      disconnected.push_back(key);
      return 0;
    }
    // Keys in the order their disconnects were announced; a key listed twice would mean a
    // connection closed twice.
    std::vector<uint64_t> disconnected;
  } manager;
  int far = -1;
  uint64_t key = 0;
  PParser* parser = nullptr;
  PChop* chop = nullptr;

  // The order matters: settings go in before InitNM, the connection exists before frames are fed
  // for it, and the reader starts last because it uses the far socket.
  void SetUp() override {
    // The refusal tests look for the manager's reasons on stderr. The last argument overwrites a
    // value already present in the environment.
    setenv("PROSKET_DEBUG_OUTPUT", "1", 1);
    manager.settings().timing = testTiming();
    manager.settings().timing.shutdownSteps = 1;  // the far ends here have no readers to wait for
    ASSERT_EQ(manager.InitNM(&callback, 2000, 0, 0, 0), 0);
    key = addHost(Ipv4Address{{10, 1, 2, 3}}, 5555, &far);
    ASSERT_NE(key, 0u);
    parser = manager.createParser();
    chop = parser->createChop();
    reader = std::thread([this] {
      WireFrame frame;
      // Ends when readFrame reports failure, which TearDown brings about by shutting the socket
      // down.
      while (readFrame(far, frame, 60000)) {
        std::lock_guard<std::mutex> guard(repliesLock);
        replies.push_back(frame);
        repliesChanged.notify_all();
      }
    });
  }
  // The chop goes before the reference to its parser is dropped. Shutting the socket down wakes a
  // reader blocked in a read, and the descriptor is closed after the join so that the thread
  // cannot read from a reused number.
  void TearDown() override {
    parser->deleteChop(chop);
    decRefCount(parser);
    ::shutdown(far, SHUT_RDWR);
    reader.join();
    ::close(far);
    for (int s : extraSockets) ::close(s);
    // The destructor of CountingManager calls this once more, so shutdownNet has to bear a second
    // call.
    manager.shutdownNet();
  }

  // A connection of the manager (and a host) whose far end is returned.
  uint64_t addHost(const Ipv4Address& peer, uint32_t port, int* farEnd) {
    int pair[2];
    // A result of 0 means failure, which SetUp tells apart from a real key.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    ConnectionRecord record;
    // This end is left to the manager; the fixture closes just the far ends.
    record.socket = pair[0];
    record.socketType = kStreamSocket;
    record.peer = peer;
    record.peerPort = port;
    uint64_t added = manager.addConnection(record);
    manager.connectionOpened(added);
    *farEnd = pair[1];
    // The fixture's own far end is closed separately in TearDown; listing it here too would close
    // it twice.
    if (farEnd != &far) extraSockets.push_back(pair[1]);
    return added;
  }
  // The first connection asks for a stream of 3,000,000 bytes; the header of the
  // first chunk it is served.
  StreamHeader serveAStream() {
    // Chunks hold up to 1,000,000 bytes, so 2,000,000 remain after the first one and the slot
    // stays in use for the test that follows.
    callback.sourceFactory = [](uint32_t, const uint8_t*, uint32_t) { return patternSource(3000000); };
    // The header words start with session, type, source slot and sink slot. ~0u stands for a
    // source slot not chosen yet; the serving side fills in its own in the reply.
    deliver(streamFrame(NM_STREAM_BEGIN, {7, kSceneStream, ~0u, 0, 0, 0}));
    return streamHeaderOf(reply());
  }

  // Gives back the feed's result: 0, kFrameStop or kFrameRefused. Tests look at the callback right
  // after this returns, so they rely on feed handling the frame before it comes back. A from of 0
  // selects the fixture's first connection.
  int deliver(const Bytes& frame, uint64_t from = 0) {
    return chop->feed(frame.data(), frame.size(), from ? from : key, nullptr);
  }
  // The next frame the manager sent to the far end (read there as it comes, so
  // that a large answer never blocks the sender).
  WireFrame reply() {
    std::unique_lock<std::mutex> guard(repliesLock);
    // The predicate is checked before waiting, so a reply that arrived earlier is found at once
    // and a spurious wakeup does no harm.
    bool arrived = repliesChanged.wait_for(guard, std::chrono::seconds(10), [&] { return !replies.empty(); });
    EXPECT_TRUE(arrived);
    if (!arrived) return {};
    WireFrame frame = replies.front();
    replies.pop_front();
    return frame;
  }
  // Extra sockets have no reader thread and are read here directly. For the fixture's own socket
  // the queue is inspected after a pause, so replies left over from earlier steps would make this
  // false.
  bool nothingSent(int socket = -1) {
    if (socket >= 0) {
      WireFrame frame;
      return !readFrame(socket, frame, 200);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> guard(repliesLock);
    return replies.empty();
  }
  StreamHeader streamHeaderOf(const WireFrame& frame) {
    return decodeWords<StreamHeader>(frame.payload.data());
  }

  std::vector<int> extraSockets;
  std::thread reader;
  // Guards replies, which the reader thread fills and the test thread empties.
  std::mutex repliesLock;
  std::condition_variable repliesChanged;
  std::deque<WireFrame> replies;
};

// ---- messages ----

TEST_F(ManagerFixture, MessageWithOnlyItsSubHeaderHasNoData) {
  // The seven words are session, type, a1, a2, a3, one word not compared here, and the flag.
  EXPECT_EQ(deliver(message({11, 4098, 1, 2, 3, 0, 1})), 0);
  auto messages = callback.messages();
  ASSERT_EQ(messages.size(), 1u);
  const NetMessage& m = messages[0].record;
  EXPECT_FALSE(messages[0].hadData);
  EXPECT_EQ(m.length, 0);
  EXPECT_EQ(m.key, key);
  EXPECT_TRUE(m.peer.isZero());
  EXPECT_EQ((std::vector<uint32_t>{m.session, m.type, m.a1, m.a2, m.a3, m.flag}),
            (std::vector<uint32_t>{11, 4098, 1, 2, 3, 1}));
}

TEST_F(ManagerFixture, MessageDataIsACopyTheCallbackMayKeep) {
  // The recorded bytes must be the same whether the callback keeps the data or leaves it with the
  // manager.
  for (bool take : {false, true}) {
    callback.takeData = take;
    deliver(message({1, 2, 0, 0, 0, 0, 0}, Bytes{'a', 'b', 'c'}));
  }
  auto messages = callback.messages();
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& m : messages) {
    EXPECT_TRUE(m.hadData);
    EXPECT_EQ(m.data, (Bytes{'a', 'b', 'c'}));
  }
}

TEST_F(ManagerFixture, LargeMessageDataReachesTheCallbackWhole) {
  // Well past the detached-data size and not a multiple of it, so a remainder has to be handled as
  // well.
  Bytes data(3 * PChop::kDetachedDataBytes + 7);
  for (size_t i = 0; i < data.size(); ++i) data[i] = patternByte(i);
  const Bytes frame = message({2, 4098, 0, 0, 0, 0, 0}, data);
  for (bool take : {false, true}) {
    callback.takeData = take;
    // Feeding pieces of 65,000 bytes cuts the frame at places unrelated to its layout, so the chop
    // has to carry its state from one call to the next.
    for (size_t offset = 0; offset < frame.size(); offset += 65000)
      chop->feed(frame.data() + offset, std::min<size_t>(65000, frame.size() - offset), key, nullptr);
  }
  auto messages = callback.messages();
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& m : messages) {
    EXPECT_EQ(m.record.length, int32_t(data.size()));
    EXPECT_TRUE(m.data == data);
  }
}

TEST_F(ManagerFixture, CallbackAnsweringOneStopsTheReader) {
  // The callback's answer decides the result of the feed: 1 becomes kFrameStop, where the other
  // message tests get 0.
  callback.messageResult = 1;
  EXPECT_EQ(deliver(message({1, 2, 0, 0, 0, 0, 0})), kFrameStop);
}

TEST_F(ManagerFixture, FramesOfUnknownKeysAndKindsAreDropped) {
  // Dropping is not refusing: the feed returns 0 and the connection can go on.
  EXPECT_EQ(deliver(message({1, 2, 0, 0, 0, 0, 0}), 0x1234), 0);
  EXPECT_EQ(deliver(buildFrame(999, Bytes(8, 0))), 0);
  EXPECT_TRUE(callback.messages().empty());
  EXPECT_TRUE(nothingSent());
}

// ---- refusals ----

struct RefusalCase {
  const char* name;
  Bytes frame;
  // Text expected right after the peer's address and port in the log line.
  const char* reason;
};

TEST_F(ManagerFixture, FramesThatBreakTheRulesAreRefusedWithTheirReason) {
  // The short frames are one byte under their limits, 27 of 28 and 23 of 24. The inline case
  // announces 9 bytes but brings one. NEXT is checked by its source slot and CHUNK by its sink
  // slot, so the bad number sits in a different word for each.
  const RefusalCase cases[] = {
      {"short message", buildFrame(NM_MESSAGE, Bytes(27, 0)), "message shorter than its 28-byte header"},
      {"short stream frame", buildFrame(NM_STREAM_END, Bytes(23, 0)),
       "stream frame shorter than its 24-byte header"},
      {"request without inline length", streamFrame(NM_STREAM_BEGIN, {1, kSceneStream, ~0u, 0, 0, 0}, {}, 1),
       "stream request without its inline length"},
      {"inline past the payload",
       streamFrame(NM_STREAM_BEGIN, {1, kSceneStream, ~0u, 0, 0, 0}, Bytes{9, 0, 0, 0, 'x'}, 1),
       "stream request's inline data runs past the payload"},
      {"next out of range", streamFrame(NM_STREAM_NEXT, {1, kSceneStream, 5, 0, 0, 0}),
       "stream slot out of range"},
      {"negative slot", streamFrame(NM_STREAM_NEXT, {1, kSceneStream, ~0u, 0, 0, 0}),
       "stream slot out of range"},
      {"chunk out of range", streamFrame(NM_STREAM_CHUNK, {1, kSceneStream, 0, 3, 0, 0}, Bytes{1}),
       "stream slot out of range"},
  };
  for (const RefusalCase& c : cases) {
    ::testing::internal::CaptureStderr();
    // All cases go through the same chop, so a refused frame must not disturb the handling of the
    // next one.
    EXPECT_EQ(deliver(c.frame), kFrameRefused) << c.name;
    std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find(std::string("refused frame from 10.1.2.3:5555: ") + c.reason), std::string::npos)
        << c.name << ": " << output;
  }
  EXPECT_TRUE(callback.messages().empty());
  EXPECT_TRUE(callback.requests().empty());
}

TEST_F(ManagerFixture, AnotherConnectionsStreamsAreRefused) {
  int otherFar = -1;
  uint64_t other = addHost(Ipv4Address{{10, 9, 9, 9}}, 6000, &otherFar);
  StreamHeader served = serveAStream();
  // On the heap because the stream is still open when the test body ends and the callback keeps
  // its default ownership of streams.
  auto* sink = new CountingSink();
  ASSERT_EQ(manager.requestStream(key, 8, kSceneStream, nullptr, 0, sink), 0);
  // This header names a sink slot of the first connection, while served names a source slot, so
  // both slot tables are covered.
  StreamHeader requested = streamHeaderOf(reply());

  StreamHeader wrongSession = served;
  // The right connection is not enough: the session in the frame must match the slot's as well.
  wrongSession.session = 99;
  // NEXT is aimed at the source slot, CHUNK and END at the sink slot.
  const Bytes foreign[] = {
      streamFrame(NM_STREAM_NEXT, served),
      streamFrame(NM_STREAM_CHUNK, requested, Bytes{1, 2}),
      streamFrame(NM_STREAM_END, requested),
  };
  for (const Bytes& frame : foreign) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(deliver(frame, other), kFrameRefused);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "refused frame from 10.9.9.9:6000: stream slot belongs to another connection or session"),
              std::string::npos);
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(deliver(streamFrame(NM_STREAM_NEXT, wrongSession)), kFrameRefused);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(nothingSent(otherFar));
  EXPECT_EQ(sink->GetSize(), 0);
  // The owner's transfer goes on.
  deliver(streamFrame(NM_STREAM_NEXT, served));
  // The next chunk proves that the refused frames neither advanced nor closed the stream.
  EXPECT_EQ(reply().header.kind, uint32_t(NM_STREAM_CHUNK));
}

// ---- the source side ----

TEST_F(ManagerFixture, StreamOf2500000BytesComesAsThreeChunksThenEnd) {
  callback.sourceFactory = [](uint32_t, const uint8_t*, uint32_t) { return patternSource(2500000); };
  // The test picks 4 as its own sink slot; the manager has to repeat it in each chunk.
  deliver(streamFrame(NM_STREAM_BEGIN, {9, kSceneStream, ~0u, 4, 0, 0}));
  std::vector<size_t> sizes;
  uint64_t received = 0;
  while (true) {
    WireFrame frame = reply();
    if (frame.header.kind != NM_STREAM_CHUNK) {
      EXPECT_EQ(frame.header.kind, uint32_t(NM_STREAM_END));
      break;
    }
    StreamHeader header = streamHeaderOf(frame);
    EXPECT_EQ(header.sinkSlot, 4u);
    EXPECT_EQ(header.sourceSlot, 0u);
    const size_t n = frame.payload.size() - kStreamHeaderBytes;
    // Samples instead of comparing every byte: 11 positions in a full chunk. Adding received to
    // the index makes a chunk read from the wrong offset show up.
    for (size_t i = 0; i < n; i += 99991)
      ASSERT_EQ(frame.payload[kStreamHeaderBytes + i], patternByte(received + i));
    received += n;
    // The position is the end of the chunk, not its start: 1,000,000, then 2,000,000, then
    // 2,500,000.
    EXPECT_EQ(header.position, received);
    sizes.push_back(n);
    // Sending the chunk's header back as it came asks for what follows, and after the last chunk
    // that is the end frame.
    deliver(streamFrame(NM_STREAM_NEXT, header));
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{1000000, 1000000, 500000}));
  auto reports = callback.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].failed, 0);
  EXPECT_EQ(reports[0].info.session, 9u);
  EXPECT_FALSE(reports[0].stream->IsOpen());
}

struct EndCase {
  const char* name;
  uint32_t streamType;
  int64_t sourceSize;  // -1: no source
  // Frame kind sent to the peer. It can differ from the local report: a missing scene source ends
  // with NM_STREAM_END but is reported as failed.
  uint32_t answer;
  int failed;
};

TEST_F(ManagerFixture, StreamsThatCannotBeServedEndAtOnce) {
  const EndCase cases[] = {
      {"empty source", kSceneStream, 0, NM_STREAM_END, 0},
      {"no asset source", kAssetStreamType, -1, NM_STREAM_FAILED, 1},
      {"no scene source", kSceneStream, -1, NM_STREAM_END, 1},
  };
  for (const EndCase& c : cases) {
    int64_t size = c.sourceSize;
    // The size is captured by value because the factory stays installed in the callback after this
    // iteration's local is gone.
    callback.sourceFactory = [size](uint32_t, const uint8_t*, uint32_t) -> PStream* {
      return size < 0 ? nullptr : patternSource(size);
    };
    // Reports pile up over the cases, so each case is measured against the count before it.
    size_t before = callback.reports().size();
    deliver(streamFrame(NM_STREAM_BEGIN, {3, c.streamType, ~0u, 1, 0, 0}));
    // Slot 0 in each answer also shows that the case before gave its slot back.
    WireFrame answer = reply();
    EXPECT_EQ(answer.header.kind, c.answer) << c.name;
    EXPECT_EQ(answer.payload.size(), kStreamHeaderBytes) << c.name;
    // With or without a source the request took a slot, and the answer names it.
    EXPECT_EQ(loadU32(answer.payload.data() + 8), 0u) << c.name;
    EXPECT_EQ(callback.requests().back().role, StreamRole::kSource) << c.name;
    auto reports = callback.reports();
    ASSERT_EQ(reports.size(), before + 1) << c.name;
    EXPECT_EQ(reports.back().failed, c.failed) << c.name;
    EXPECT_EQ(reports.back().stream != nullptr, c.sourceSize >= 0) << c.name;
  }
}

TEST_F(ManagerFixture, UnreadableSourceEndsAsFailed) {
  callback.sourceFactory = [](uint32_t, const uint8_t*, uint32_t) {
    PatternStream* source = patternSource(2500000);
    // The first chunk of 1,000,000 bytes can still be read; the failure comes with the read that
    // the NEXT frame sets off.
    source->failAt = 1000000;
    return source;
  };
  deliver(streamFrame(NM_STREAM_BEGIN, {3, kSceneStream, ~0u, 0, 0, 0}));
  WireFrame first = reply();
  ASSERT_EQ(first.header.kind, uint32_t(NM_STREAM_CHUNK));
  deliver(streamFrame(NM_STREAM_NEXT, streamHeaderOf(first)));
  EXPECT_EQ(reply().header.kind, uint32_t(NM_STREAM_FAILED));
  ASSERT_EQ(callback.reports().size(), 1u);
  EXPECT_EQ(callback.reports()[0].failed, 1);
}

TEST_F(ManagerFixture, InlineDataReachesTheSourceOnlyWithArgOne) {
  // Both requests carry the same bytes and differ in arg alone.
  deliver(streamFrame(NM_STREAM_BEGIN, {3, kSceneStream, ~0u, 0, 0, 0}, Bytes{3, 0, 0, 0, 'a', 'b', 'c'}, 1));
  deliver(streamFrame(NM_STREAM_BEGIN, {3, kSceneStream, ~0u, 0, 0, 0}, Bytes{3, 0, 0, 0, 'a', 'b', 'c'}, 0));
  auto requests = callback.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].inlineData, (Bytes{'a', 'b', 'c'}));
  EXPECT_TRUE(requests[1].inlineData.empty());
}

// ---- the requesting side ----

TEST_F(ManagerFixture, RequestedStreamIsWrittenIntoTheSinkAndReported) {
  CountingSink sink;
  // The sink lives on the stack, so the callback must not take it over.
  callback.ownsStreams = false;
  Bytes request{'s', 'i', 'z', 'e'};
  ASSERT_EQ(manager.requestStream(key, 4, kSceneStream, request.data(), uint32_t(request.size()), &sink), 0);
  // The sink is opened by the request itself, before the peer has answered.
  EXPECT_TRUE(sink.IsOpen());
  WireFrame begin = reply();
  EXPECT_EQ(begin.header.kind, uint32_t(NM_STREAM_BEGIN));
  EXPECT_EQ(begin.header.arg, 1u);
  StreamHeader header = streamHeaderOf(begin);
  EXPECT_EQ((std::vector<uint32_t>{header.session, header.streamType, header.sourceSlot, header.sinkSlot}),
            (std::vector<uint32_t>{4, kSceneStream, ~0u, 0}));
  EXPECT_EQ(loadU32(begin.payload.data() + kStreamHeaderBytes), 4u);

  // The test acts as the source and picks slot 2; the NEXT frame has to name it so that the peer
  // can find its stream.
  header.sourceSlot = 2;
  Bytes data(10);
  for (size_t i = 0; i < data.size(); ++i) data[i] = patternByte(i);
  deliver(streamFrame(NM_STREAM_CHUNK, header, data));
  WireFrame next = reply();
  EXPECT_EQ(next.header.kind, uint32_t(NM_STREAM_NEXT));
  EXPECT_EQ(streamHeaderOf(next).sourceSlot, 2u);
  deliver(streamFrame(NM_STREAM_END, header));
  EXPECT_EQ(sink.GetSize(), 10);
  EXPECT_TRUE(sink.matchesPattern());
  EXPECT_FALSE(sink.IsOpen());
  auto reports = callback.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].stream, &sink);
  EXPECT_EQ(reports[0].failed, 0);

  // A late chunk for the finished slot is dropped.
  deliver(streamFrame(NM_STREAM_CHUNK, header, data));
  EXPECT_TRUE(nothingSent());
  EXPECT_EQ(sink.GetSize(), 10);
}

TEST_F(ManagerFixture, SinkThatCannotWriteFailsLocally) {
  CountingSink sink;
  // The chunk brings 10 bytes, so the sink fails partway through. The peer gets no frame about it;
  // the callback alone learns of the failure.
  sink.failAfter = 5;
  callback.ownsStreams = false;
  ASSERT_EQ(manager.requestStream(key, 4, kSceneStream, nullptr, 0, &sink), 0);
  StreamHeader header = streamHeaderOf(reply());
  deliver(streamFrame(NM_STREAM_CHUNK, header, Bytes(10, 1)));
  EXPECT_TRUE(nothingSent());
  ASSERT_EQ(callback.reports().size(), 1u);
  EXPECT_EQ(callback.reports()[0].failed, 1);
}

TEST_F(ManagerFixture, RequestsThatCannotStartFail) {
  struct UnopenableSink : CountingSink {
    ZUtils::ErrorCode Open() override {
      ZUtils::ErrorCode error;
      ZUtils::ErrorCode::make(error, "UnopenableSink::Open", 5, "no");
      return error;
    }
  };
  UnopenableSink unopenable;
  CountingSink sink;
  callback.ownsStreams = false;
  // Three ways to fail: an unknown connection, no sink from either caller or callback, and a sink
  // that does not open. None of them sends a begin frame.
  EXPECT_EQ(manager.requestStream(0x999, 1, kSceneStream, nullptr, 0, &sink), -1);
  EXPECT_EQ(manager.requestStream(key, 1, kSceneStream, nullptr, 0, nullptr), -1);
  // Without a sink of its own the request asked the callback for one.
  ASSERT_FALSE(callback.requests().empty());
  EXPECT_EQ(callback.requests().back().role, StreamRole::kSink);
  EXPECT_EQ(manager.requestStream(key, 1, kSceneStream, nullptr, 0, &unopenable), -1);
  EXPECT_TRUE(nothingSent());
  // TearDown runs after the body, when the stack sinks are gone, so streams are closed while the
  // sinks still exist.
  manager.closeAllStreams();
}

// ---- hosts ----

TEST_F(ManagerFixture, HostNameIsStoredCutToItsRecord) {
  char name[64];
  // Until a name arrives the host goes by its dotted address.
  manager.getHostName(key, name, sizeof name);
  EXPECT_STREQ(name, "10.1.2.3");
  // An empty payload and one that starts with a terminator both leave the old name in place.
  deliver(buildFrame(NM_HOST_NAME, Bytes{}));
  deliver(buildFrame(NM_HOST_NAME, Bytes{0, 'x'}));
  manager.getHostName(key, name, sizeof name);
  EXPECT_STREQ(name, "10.1.2.3");
  deliver(buildFrame(NM_HOST_NAME, Bytes{'a', 'b', 'c', 'd', 'e'}));  // no terminator
  EXPECT_EQ(manager.getHostName(key, name, sizeof name), 0);
  EXPECT_STREQ(name, "abcde");
  // Of 100 characters 63 come back, which with the terminator fill 64 bytes.
  deliver(buildFrame(NM_HOST_NAME, Bytes(100, 'n')));
  manager.getHostName(key, name, sizeof name);
  EXPECT_EQ(std::string(name), std::string(63, 'n'));
  manager.getHostName(key, name, 4);
  EXPECT_STREQ(name, "nnn");
  // An unknown key fails but still leaves a printable text in the buffer.
  EXPECT_EQ(manager.getHostName(0x77, name, sizeof name), -1);
  EXPECT_STREQ(name, "unknown");
}

TEST_F(ManagerFixture, AskedForItsNameTheManagerAnswersInLowerCase) {
  deliver(buildFrame(NM_GET_HOST_NAME, {}));
  WireFrame answer = reply();
  EXPECT_EQ(answer.header.kind, uint32_t(NM_HOST_NAME));
  char expected[512];
  // Goes in as the capacity and comes back as the length without the terminator. The frame does
  // carry the terminator, hence length + 1 below.
  uint32_t length = sizeof expected;
  ASSERT_EQ(readComputerName(expected, length), 0);
  EXPECT_EQ(std::string(answer.payload.begin(), answer.payload.end()), std::string(expected, length + 1));
}

TEST_F(ManagerFixture, HostQueries) {
  int secondFar = -1, thirdFar = -1;
  uint64_t second = addHost(Ipv4Address{{192, 168, 0, 7}}, 7000, &secondFar);
  uint64_t third = addHost(Ipv4Address{{172, 16, 1, 2}}, 7001, &thirdFar);
  EXPECT_EQ(manager.hostCount(), 3);
  EXPECT_EQ(manager.findHost(third), 2);
  EXPECT_EQ(manager.getHostIp(second), 0xC0A80007u);
  EXPECT_EQ(manager.getHostIp(0x55), 0u);
  uint32_t port = 0;
  EXPECT_EQ(manager.getPeerAddress(third, &port), (Ipv4Address{{172, 16, 1, 2}}));
  EXPECT_EQ(port, 7001u);
  EXPECT_EQ(manager.getPeerPort(0x55), 0u);
  // An index past the last host gives a record with key 0 instead of failing.
  EXPECT_EQ(manager.getHost(7).key, 0u);
  // Removal closes the gap, so the third host moves from index 2 to 1; indexes must not be kept
  // across it.
  manager.removeHostRecord(second);
  EXPECT_EQ(manager.getHost(1).key, third);
  manager.clearHosts();
  EXPECT_EQ(manager.hostCount(), 0);
}

// ---- sending ----

TEST_F(ManagerFixture, SessionMessagesCarryTheirFlag) {
  EXPECT_EQ(manager.sendSessionMessage(kEveryHostKey, 3, 4096, 10, 20), 0);
  EXPECT_EQ(manager.sendSessionData(key, 3, 4098, 1, 2, 3, "xyz", 3), 0);
  // The declarators are evaluated left to right, so plain takes the frame sent first.
  WireFrame plain = reply(), data = reply();
  SessionHeader a = decodeWords<SessionHeader>(plain.payload.data());
  SessionHeader b = decodeWords<SessionHeader>(data.payload.data());
  EXPECT_EQ((std::vector<uint32_t>{a.session, a.type, a.a1, a.a2, a.a3, a.flag}),
            (std::vector<uint32_t>{3, 4096, 10, 20, 0, kImmediateMessage}));
  EXPECT_EQ((std::vector<uint32_t>{b.a3, b.flag}), (std::vector<uint32_t>{3, kQueuedMessage}));
  EXPECT_EQ(std::string(data.payload.begin() + kSessionHeaderBytes, data.payload.end()), "xyz");
  EXPECT_EQ(manager.sendSessionMessage(0x1234, 3, 4096, 0, 0), -1);
}

TEST(ManagerSending, FirstFrameCarriesCounter7000AndNoHostsGiveMinusTwo) {
  RecordingCallback callback;
  ZENetMan manager;
  manager.settings().timing = testTiming();
  ASSERT_EQ(manager.InitNM(&callback, 2000, 0, 0, 0), 0);
  // -2 means there was no host to send to, as opposed to -1 for an unknown key.
  EXPECT_EQ(manager.sendSessionMessage(kEveryHostKey, 1, 2, 0, 0), -2);
  EXPECT_EQ(manager.sendSessionData(kEveryHostKey, 1, 2, 0, 0, 0, nullptr, 0), -2);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ConnectionRecord record;
  record.socket = pair[0];
  record.socketType = kStreamSocket;
  uint64_t key = manager.addConnection(record);
  // The counter rises by one per frame sent. The two sends above that found no host used up no
  // number, so the first frame still carries 7000.
  for (uint32_t counter : {7000u, 7001u}) {
    ASSERT_EQ(manager.SendNetMessage(key, NM_GET_HOST_NAME, 0, nullptr, 0), 0);
    WireFrame frame;
    ASSERT_TRUE(readFrame(pair[1], frame));
    EXPECT_EQ(frame.header.counter, counter);
    EXPECT_EQ(frame.header.version, kFrameVersion);
  }
  EXPECT_EQ(manager.SendNetMessage(0x4242, NM_GET_HOST_NAME, 0, nullptr, 0), -1);
  ::close(pair[1]);
}

TEST_F(ManagerFixture, FramesOfEverySizeClassArriveWhole) {
  for (size_t n : {size_t(0), size_t(400), size_t(600), size_t(5000000), size_t(11000000)}) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = patternByte(i);
    EXPECT_EQ(manager.SendNetMessage(key, {1, 2, 3, 4, 5, 0, 0}, data.data(), n), 0);
    WireFrame frame = reply();
    // Must stop the test on a mismatch: the comparison below would otherwise read past a short
    // payload.
    ASSERT_EQ(frame.payload.size(), n + kSessionHeaderBytes);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), frame.payload.begin() + kSessionHeaderBytes)) << n;
  }
}

// ---- closing ----

TEST_F(ManagerFixture, DisconnectClosesTheConnectionsStreamsAsFailed) {
  int otherFar = -1;
  uint64_t other = addHost(Ipv4Address{{10, 9, 9, 9}}, 6000, &otherFar);
  serveAStream();
  auto* mine = new CountingSink();
  auto* theirs = new CountingSink();
  ASSERT_EQ(manager.requestStream(key, 1, kSceneStream, nullptr, 0, mine), 0);
  ASSERT_EQ(manager.requestStream(other, 1, kSceneStream, nullptr, 0, theirs), 0);

  // Closes the two streams of this key, the served source and mine, and leaves theirs open for
  // closeAllStreams.
  manager.connectionClosing(key);
  auto reports = callback.reports();
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& report : reports) {
    EXPECT_EQ(report.failed, 1);
    EXPECT_EQ(report.info.key, key);
  }
  EXPECT_EQ(manager.findHost(key), -1);
  // Exactly one disconnect call, although two streams were closed.
  EXPECT_EQ(manager.disconnected, (std::vector<uint64_t>{key}));

  manager.closeAllStreams();
  EXPECT_EQ(callback.reports().size(), 3u);
  EXPECT_EQ(callback.reports().back().stream, theirs);
  EXPECT_EQ(manager.sendStreamCount() + manager.receiveStreamCount(), 0);
}

}  // namespace
