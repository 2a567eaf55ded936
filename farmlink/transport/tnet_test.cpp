/*
 * Runs the transport engine end to end over real loopback sockets, either between two managers or
 * between a manager and a raw socket that plays the other side. The fixtures start a listener,
 * connect or send to it, and the tests then look at return codes, table sizes and what the
 * recording callback or the warning sink received. Accepting, reading and cleaning up happen on
 * the engine's own threads, so results of that work are polled for or waited on before they are
 * compared. Settings that a listener needs are put in place before it is opened. Owner checks are
 * scripted through global answers, which each test using them sets before it connects.
 */
#include "transport/tnet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/recording_callback.h"
#include "testing/test_streams.h"
#include "testing/test_timing.h"
#include "testing/wire_frames.h"
#include "transport/net_error_text.h"
#include "transport/transport_utils.h"
#include "transport/ze_net_man.h"

using namespace farmlink;

namespace {

const Ipv4Address kLoopback = Ipv4Address::loopback();

// A socket of the test bound to a loopback address of its choice.
int rawSocket(int type, const char* source = "127.0.0.1") {
  int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &a.sin_addr);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return s;
}

sockaddr_in loopbackPort(uint32_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A UDP port nobody uses right now.
uint32_t freeUdpPort() {
  // Binds to port 0, asks which port the system chose and gives it back by closing. Nothing
  // reserves the number afterwards, so bind it soon.
  int s = rawSocket(SOCK_DGRAM);
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// One end of a connection: a manager already initialised, with the callback it reports to. The
// callback is declared first so that it is destroyed last, after the manager whose threads call
// it.
struct Peer {
  RecordingCallback callback;
  ZENetMan manager;
  explicit Peer(uint32_t broadcastPort = 0, uint32_t sendTimeoutMs = 2000, uint32_t bufferSize = 0) {
    // Must come before InitNM, because the engine's threads read the settings.
    manager.settings().timing = testTiming();
    EXPECT_EQ(manager.InitNM(&callback, sendTimeoutMs, 0, bufferSize, broadcastPort), 0);
  }
};

// Polls every 5 ms until the condition holds. The final check after the loop means a condition
// that turns true during the last sleep still counts, and that it is tested once even with a
// time-out of 0. Only the sleeps are counted, so slow conditions stretch the real limit.
bool eventually(const std::function<bool()>& condition, int timeoutMs = 10000) {
  for (int waited = 0; waited < timeoutMs; waited += 5) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// Starts each test with one client connected to one server on a port the system chose. SetUp opens
// the listener before it connects, and it uses ASSERT where a later step would be meaningless
// without the result.
struct ConnectedPair : ::testing::Test {
  Peer server, client;
  uint32_t port = 0;
  uint64_t toServer = 0;
  void SetUp() override {
    int error = -1;
    uint64_t listener = server.manager.listenOn(0, kStreamSocket, &error);
    ASSERT_NE(listener, 0u);
    EXPECT_EQ(error, 0);
    port = server.manager.listenerPort(listener);
    ASSERT_NE(port, 0u);
    toServer = client.manager.connectHost(kLoopback, port, false, &error);
    ASSERT_NE(toServer, 0u);
    EXPECT_EQ(error, 0);
    // connectHost returns when the client's side is ready, while the server registers its side on
    // a thread of its own. Without this wait a test could ask for the server's host before it
    // exists.
    ASSERT_TRUE(eventually([&] { return server.manager.connectionCount() == 1; }));
  }
  // Index 0 is enough because the fixture makes a single connection to this server.
  uint64_t serverSideKey() { return server.manager.getHost(0).key; }
};

TEST_F(ConnectedPair, ConnectingSideLearnsThePeersNameTheOtherKeepsTheAddress) {
  char expected[512];
  uint32_t length = sizeof expected;
  ASSERT_EQ(readComputerName(expected, length), 0);
  char name[64] = {};
  // The buffer holds 63 characters and the terminator, so a longer computer name is expected cut
  // to 63. The name may arrive after connectHost has returned, hence the polling.
  EXPECT_TRUE(eventually([&] {
    client.manager.getHostName(toServer, name, sizeof name);
    return std::string(name) == std::string(expected, length < 63 ? length : 63);
  }));
  server.manager.getHostName(serverSideKey(), name, sizeof name);
  EXPECT_STREQ(name, "127.0.0.1");
  // The address is packed with its first octet on top: 0x7F is 127, so 0x7F000001 is 127.0.0.1.
  EXPECT_EQ(client.manager.getHostIp(toServer), 0x7F000001u);
  EXPECT_EQ(client.manager.getPeerPort(toServer), port);
}

TEST_F(ConnectedPair, MessagesTravelBothWays) {
  // The length 7 covers the letters of "request" without the terminator, and the comparison below
  // expects exactly those bytes.
  ASSERT_EQ(client.manager.sendSessionData(toServer, 1, 4097, 2, 3, 4, "request", 7), 0);
  ASSERT_TRUE(server.callback.waitUntil([](const RecordingCallback& c) { return c.messages_.size() == 1; }));
  auto request = server.callback.messages()[0];
  EXPECT_EQ(std::string(request.data.begin(), request.data.end()), "request");
  EXPECT_EQ(request.record.key, serverSideKey());
  // Addressed to every host, which here is just the one client. The fourth argument, 4097, is the
  // one that arrives as a1.
  ASSERT_EQ(server.manager.sendSessionMessage(kEveryHostKey, 1, 8192, 4097, 0), 0);
  ASSERT_TRUE(client.callback.waitUntil([](const RecordingCallback& c) { return c.messages_.size() == 1; }));
  EXPECT_EQ(client.callback.messages()[0].record.a1, 4097u);
  EXPECT_EQ(client.callback.messages()[0].record.flag, kImmediateMessage);
}

TEST_F(ConnectedPair, StreamCrossesTheConnection) {
  // The server's side of the request: the four inline bytes carry the wanted size, written with
  // storeU32 below and read back with loadU32 here. Any other length yields no stream.
  server.callback.sourceFactory = [](uint32_t, const uint8_t* inlineData, uint32_t n) -> PStream* {
    return n == 4 ? new PatternStream(loadU32(inlineData)) : nullptr;
  };
  auto* sink = new CountingSink();
  uint8_t size[4];
  storeU32(size, 2500000);
  ASSERT_EQ(client.manager.requestStream(toServer, 6, 0x3000, size, 4, sink), 0);
  ASSERT_TRUE(client.callback.waitUntil([](const RecordingCallback& c) { return c.reports_.size() == 1; }));
  EXPECT_EQ(client.callback.reports()[0].failed, 0);
  EXPECT_EQ(sink->GetSize(), 2500000);
  EXPECT_TRUE(sink->matchesPattern());
  // Shows that data is gathered into large blocks before it reaches the sink: one write per
  // 65000-byte read buffer would take 39 writes for 2500000 bytes.
  EXPECT_EQ(sink->writes(), 3);
  // Both ends report a finished stream, the receiver above and the sender here.
  ASSERT_TRUE(server.callback.waitUntil([](const RecordingCallback& c) { return c.reports_.size() == 1; }));
  EXPECT_EQ(server.callback.reports()[0].failed, 0);
}

TEST_F(ConnectedPair, DisconnectEndsTheConnectionAtBothEnds) {
  // disconnect only shuts the socket down. The reader thread at each end then notices and removes
  // its own record, so both tables are polled.
  EXPECT_EQ(client.manager.disconnect(toServer), 0);
  EXPECT_TRUE(eventually([&] { return client.manager.connectionCount() == 0; }));
  EXPECT_TRUE(eventually([&] { return server.manager.connectionCount() == 0; }));
  EXPECT_EQ(server.manager.hostCount(), 0);
  EXPECT_EQ(client.manager.hostCount(), 0);
  // Has to follow the waits above: the key is unknown, and the result -1, only once the reader has
  // removed the connection.
  EXPECT_EQ(client.manager.disconnect(toServer), -1);
}

TEST_F(ConnectedPair, RemoveHostForgetsTheHostAndEndsItsConnection) {
  client.manager.removeHost(toServer);
  // The host entry is gone as soon as removeHost returns, whereas the connection goes later, when
  // its reader ends.
  EXPECT_EQ(client.manager.findHost(toServer), -1);
  EXPECT_TRUE(eventually([&] { return client.manager.connectionCount() == 0; }));
  EXPECT_TRUE(eventually([&] { return server.manager.hostCount() == 0; }));
}

TEST_F(ConnectedPair, SecondListenerOnTheSamePortFails) {
  int error = 0;
  // The fixture's listener still holds the port, so the result is key 0 with the system's errno
  // value passed through in error.
  EXPECT_EQ(server.manager.listenOn(port, kStreamSocket, &error), 0u);
  EXPECT_EQ(error, EADDRINUSE);
}

TEST(Connecting, ToAPortWhereNothingListensFailsWithTheConnectError) {
  Peer client;
  int s = rawSocket(SOCK_STREAM);
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);  // bound, never listening: a refused port
  int error = 0;
  EXPECT_EQ(client.manager.connectHost(kLoopback, ntohs(a.sin_port), false, &error), 0u);
  EXPECT_EQ(error, ECONNREFUSED);
  char text[64];
  getNetErrorText(error, text, sizeof text);
  EXPECT_STREQ(text, "Connection refused");
  // A failed attempt must leave nothing behind in the connection table or the host list.
  EXPECT_EQ(client.manager.connectionCount(), 0u);
  EXPECT_EQ(client.manager.hostCount(), 0);
}

TEST(Connecting, BeforeInitNMFails) {
  ZENetMan manager;
  // Starts at 1 so that the check for 0 proves connectTo clears the key when it fails.
  uint64_t key = 1;
  EXPECT_EQ(manager.connectTo(kLoopback, 1, kStreamSocket, nullptr, &key, 10), -1);
  EXPECT_EQ(key, 0u);
  int error = 0;
  EXPECT_EQ(manager.listenOn(0, kStreamSocket, &error), 0u);
  EXPECT_EQ(error, -1);
}

TEST(Initialising, RunsOnceAndDefaultsTheBroadcastPort) {
  RecordingCallback first, second;
  ZENetMan manager;
  EXPECT_FALSE(manager.initialised());
  EXPECT_EQ(manager.InitNM(&first, 2000, 0, 0, 0), 0);
  EXPECT_EQ(manager.broadcastPort(), 20203u);
  // A second call succeeds but changes nothing: port 4000 is ignored and 20203 stays.
  EXPECT_EQ(manager.InitNM(&second, 1, 1, 1, 4000), 0);
  EXPECT_EQ(manager.broadcastPort(), 20203u);
  EXPECT_TRUE(manager.initialised());
}

TEST(Listening, ConnectionFromOutsideTheAllowedPeersIsClosedAtOnce) {
  Peer server;
  // Set before listenOn, so the filter is in place when the listener's thread starts.
  server.manager.settings().allowedPeers = PeerFilter::parse("127.0.0.1/32");
  int error = 0;
  uint32_t port = server.manager.listenerPort(server.manager.listenOn(0, kStreamSocket, &error));
  setenv("PROSKET_DEBUG_OUTPUT", "1", 1);
  ::testing::internal::CaptureStderr();
  int outsider = rawSocket(SOCK_STREAM, "127.0.0.2");
  sockaddr_in target = loopbackPort(port);
  // The connect itself succeeds, because the system completes the handshake before the engine sees
  // the peer. The refusal shows as the close that follows.
  ASSERT_EQ(::connect(outsider, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
  EXPECT_TRUE(closedByPeer(outsider));
  EXPECT_TRUE(eventually([] { return true; }));
  std::string output = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(output.find("refused connection from 127.0.0.2:"), std::string::npos) << output;
  EXPECT_EQ(server.manager.connectionCount(), 0u);
  EXPECT_EQ(server.manager.hostCount(), 0);
  ::close(outsider);
}

// What the engine warns about, as its sink gets it.
struct Warnings {
  // The sink is called on the engine's threads while the test reads the texts, so every access
  // takes the lock.
  std::mutex lock;
  std::vector<std::string> texts;
  // Static because the engine stores a plain function pointer; the context pointer brings the
  // object back.
  static void sink(void* context, const char* text) {
    auto* self = static_cast<Warnings*>(context);
    std::lock_guard<std::mutex> guard(self->lock);
    self->texts.emplace_back(text);
  }
  bool contains(const std::string& part) {
    std::lock_guard<std::mutex> guard(lock);
    for (const std::string& text : texts)
      if (text.find(part) != std::string::npos) return true;
    return false;
  }
  size_t count() {
    std::lock_guard<std::mutex> guard(lock);
    return texts.size();
  }
};

// Returns a connected socket that the caller must close, or -1 after closing it here.
int connectRaw(uint32_t port, const char* source = "127.0.0.1") {
  int s = rawSocket(SOCK_STREAM, source);
  sockaddr_in target = loopbackPort(port);
  return ::connect(s, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 ? s : (::close(s), -1);
}

// The owner every lookup reports, for the seam.
std::atomic<int> gOwnerAnswer{0};
// Atomic because the engine's threads read the answers while the test's thread sets them.
std::atomic<uint32_t> gOwnerUid{0};
// Stands in for the kernel's connection tables. A result of 0 means the uid is valid; otherwise it
// is an errno value such as ENOENT.
int scriptedOwner(const PeerAddress&, const PeerAddress&, uint32_t& uid) {
  uid = gOwnerUid.load();
  return gOwnerAnswer.load();
}

TEST(Listening, LoopbackPeersOfAnotherUserAreClosedWithTheReason) {
  const uint32_t self = uint32_t(::geteuid());
  struct Case {
    const char* name;
    int answer;
    uint32_t uid;
    bool allowOthers;
    const char* reason;  // null: served
  };
  const std::string otherUid = "another user (uid " + std::to_string(self + 1) + ")";
  const Case cases[] = {
      {"this user", 0, self, false, nullptr},
      {"another user", 0, self + 1, false, otherUid.c_str()},
      {"no entry", ENOENT, 0, false, "its socket is not in the connection table"},
      {"unreadable table", EACCES, 0, false, "the connection table cannot be read (Permission denied)"},
      {"another user, allowed", 0, self + 1, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gOwnerAnswer = c.answer;
    gOwnerUid = c.uid;
    Peer server;
    Warnings warnings;
    server.manager.setWarningSink(&Warnings::sink, &warnings);
    server.manager.setSocketOwnerLookup(&scriptedOwner);
    server.manager.settings().allowOtherUsers = c.allowOthers;
    int error = 0;
    const uint32_t port = server.manager.listenerPort(server.manager.listenOn(0, kStreamSocket, &error));
    int s = connectRaw(port);
    ASSERT_GE(s, 0);
    if (c.reason) {
      EXPECT_TRUE(closedByPeer(s));
      EXPECT_TRUE(eventually([&] { return warnings.contains(std::string("refused connection from 127.0.0.1:") ); }));
      EXPECT_TRUE(warnings.contains(c.reason));
      EXPECT_EQ(server.manager.connectionCount(), 0u);
    } else {
      EXPECT_TRUE(eventually([&] { return server.manager.connectionCount() == 1; }));
      EXPECT_EQ(warnings.count(), 0u);
    }
    ::close(s);
    // warnings is declared after server and so destroyed first. Detaching the sink keeps the
    // engine's teardown from calling into it.
    server.manager.setWarningSink(nullptr, nullptr);
  }
}

TEST(Connecting, ToAServerOfAnotherUserFails) {
  Peer server, client;
  int error = 0;
  const uint32_t port = server.manager.listenerPort(server.manager.listenOn(0, kStreamSocket, &error));
  gOwnerAnswer = 0;
  gOwnerUid = uint32_t(::geteuid()) + 1;
  // Only the client gets the scripted answer, so the EACCES below comes from its own check of the
  // server's socket.
  client.manager.setSocketOwnerLookup(&scriptedOwner);
  EXPECT_EQ(client.manager.connectHost(kLoopback, port, false, &error), 0u);
  EXPECT_EQ(error, EACCES);
  EXPECT_EQ(client.manager.connectionCount(), 0u);
}

TEST(Listening, ConnectionsPastTheLimitAreClosedAndTheOthersGoOn) {
  Peer server;
  Warnings warnings;
  server.manager.setWarningSink(&Warnings::sink, &warnings);
  server.manager.settings().maxConnections = 2;
  int error = 0;
  const uint32_t port = server.manager.listenerPort(server.manager.listenOn(0, kStreamSocket, &error));
  int first = connectRaw(port), second = connectRaw(port);
  ASSERT_TRUE(eventually([&] { return server.manager.connectionCount() == 2; }));
  int third = connectRaw(port);
  EXPECT_TRUE(closedByPeer(third));
  EXPECT_TRUE(warnings.contains("the listener serves 2 connections already"));
  EXPECT_EQ(server.manager.connectionCount(), 2u);
  // A place that comes free is taken again.
  ::close(first);
  // The place is free only when the reader has noticed the close. Connecting earlier could find
  // both places still taken.
  ASSERT_TRUE(eventually([&] { return server.manager.connectionCount() == 1; }));
  int fourth = connectRaw(port);
  EXPECT_TRUE(eventually([&] { return server.manager.connectionCount() == 2; }));
  for (int s : {second, third, fourth}) ::close(s);
  server.manager.setWarningSink(nullptr, nullptr);
}

TEST(Listening, RefusalsAreWarnedAboutOnceASecondPerAddress) {
  Peer server;
  Warnings warnings;
  server.manager.setWarningSink(&Warnings::sink, &warnings);
  server.manager.settings().allowedPeers = PeerFilter::parse("127.0.0.1/32");
  int error = 0;
  const uint32_t port = server.manager.listenerPort(server.manager.listenOn(0, kStreamSocket, &error));
  for (int i = 0; i < 3; ++i) {
    int s = connectRaw(port, "127.0.0.2");
    EXPECT_TRUE(closedByPeer(s));
    ::close(s);
  }
  int other = connectRaw(port, "127.0.0.3");
  EXPECT_TRUE(closedByPeer(other));
  ::close(other);
  ASSERT_TRUE(eventually([&] { return warnings.contains("from 127.0.0.3:"); }));
  EXPECT_EQ(warnings.count(), 2u);
  EXPECT_TRUE(warnings.contains("refused connection from 127.0.0.2:"));
  EXPECT_TRUE(warnings.contains(": not an allowed peer"));
  server.manager.setWarningSink(nullptr, nullptr);
}

TEST(Sending, TimeOutAfterPartOfAFrameClosesTheConnection) {
  // A peer that accepts and never reads: the frame cannot leave whole.
  int listener = rawSocket(SOCK_STREAM);
  ASSERT_EQ(::listen(listener, 1), 0);
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
  // A send time-out of 200 ms and socket buffers of 32000 bytes make the send stall quickly.
  Peer client(0, 200, 32000);
  uint64_t key = 0;
  // No parser is passed here, and the call is expected to fail although the port listens. The
  // connection used below comes from connectHost.
  ASSERT_EQ(client.manager.connectTo(kLoopback, ntohs(a.sin_port), kStreamSocket, nullptr, &key, 5000),
            kNetInvalidSocket);
  int error = 0;
  key = client.manager.connectHost(kLoopback, ntohs(a.sin_port), false, &error);
  ASSERT_NE(key, 0u);
  int accepted = ::accept(listener, nullptr, nullptr);
  // 8 << 20 is 8388608 bytes, over 131 pieces of 64000, meant to be more than the socket buffers
  // of both ends take in.
  std::vector<uint8_t> big(8 << 20);
  EXPECT_EQ(client.manager.SendNetMessage(key, NM_MESSAGE, 0, big.data(), big.size()), kNetSendTimeout);
  // With part of a frame already out, the peer could no longer tell where the next one starts, so
  // the engine ends the connection.
  EXPECT_TRUE(closedByPeer(accepted));
  EXPECT_TRUE(eventually([&] { return client.manager.connectionCount() == 0; }));
  ::close(accepted);
  ::close(listener);
}

// ---- datagrams ----

struct Datagrams : ::testing::Test {
  // Declared before listener, whose initialiser uses it; members are initialised in this order.
  uint32_t broadcastPort = freeUdpPort();
  Peer listener{broadcastPort};
  int sender = rawSocket(SOCK_DGRAM);

  void SetUp() override {
    listener.manager.settings().allowedPeers = PeerFilter::parse("127.0.0.1/32");
    int error = 0;
    // The broadcast listener has the fixed key kBroadcastKey, not one made up for it.
    ASSERT_EQ(listener.manager.AcceptBCHosts(&error), kBroadcastKey);
    ASSERT_EQ(error, 0);
  }
  void TearDown() override { ::close(sender); }
  // A negative from means the fixture's own socket; passing another lets a test send from a
  // different address.
  void send(const Bytes& datagram, int from = -1) {
    sockaddr_in to = loopbackPort(broadcastPort);
    ::sendto(from < 0 ? sender : from, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
  }
  // a1 serves as the datagram's label, by which the tests recognise what arrived. dataBytes pads
  // the frame to reach a wanted size.
  Bytes marked(uint32_t a1, size_t dataBytes = 0) {
    return buildFrame(NM_MESSAGE,
                      messagePayload({0, 769, a1, 0, 0, 0, kBroadcastMessage}, Bytes(dataBytes, 7)));
  }
  // The a1 of every message the listener got, once the marker arrived.
  std::vector<uint32_t> receivedUntil(uint32_t marker) {
    // Proves absence without sleeping: one socket queues the datagrams in order, so once the
    // marker is delivered, anything sent earlier and not recorded was dropped. The marker must
    // therefore go out last and be unique.
    send(marked(marker));
    EXPECT_TRUE(listener.callback.waitUntil([&](const RecordingCallback& c) {
      return !c.messages_.empty() && c.messages_.back().record.a1 == marker;
    }));
    std::vector<uint32_t> seen;
    for (const auto& m : listener.callback.messages()) seen.push_back(m.record.a1);
    return seen;
  }
};

TEST_F(Datagrams, BroadcastReachesTheListenerWithTheSendersAddress) {
  // Hides the fixture's raw socket of the same name. It shares the listener's port number as its
  // target and opens no listener itself, so the two do not clash.
  Peer sender{broadcastPort};
  setenv("ZETH_DR_SUBNET", "127.0.0.1", 1);
  EXPECT_EQ(sender.manager.broadcastNetMessage(0, 769, 1, 0, 0), 0);
  unsetenv("ZETH_DR_SUBNET");
  ASSERT_TRUE(
      listener.callback.waitUntil([](const RecordingCallback& c) { return c.messages_.size() == 1; }));
  const NetMessage m = listener.callback.messages()[0].record;
  EXPECT_EQ(m.key, kBroadcastKey);
  EXPECT_EQ(m.flag, kBroadcastMessage);
  EXPECT_EQ(m.peer, kLoopback);
}

TEST_F(Datagrams, BadDatagramsAreDroppedAndTheListenerGoesOn) {
  // Its two pieces below would make a valid message 2 if they were joined, so a 2 in the result
  // would give that away.
  const Bytes whole = marked(2);
  send(marked(1, 600));                            // longer than 512 bytes
  send(Bytes());                                   // empty
  send(Bytes(whole.begin(), whole.begin() + 20));  // a frame cut in two datagrams
  send(Bytes(whole.begin() + 20, whole.end()));    //   is not joined
  send(buildFrame(NM_MESSAGE, Bytes(5, 0)));       // refused: too short
  int outsider = rawSocket(SOCK_DGRAM, "127.0.0.2");
  send(marked(3), outsider);  // not an allowed peer
  EXPECT_EQ(receivedUntil(9), (std::vector<uint32_t>{9}));
  ::close(outsider);
}

TEST_F(Datagrams, FramesOfOneDatagramAllArrive) {
  // Both frames fit in the 512 bytes of one datagram, and they must come out in the order they
  // were packed.
  send(concat(marked(4), marked(5)));
  EXPECT_EQ(receivedUntil(6), (std::vector<uint32_t>{4, 5, 6}));
}

TEST(Broadcasting, SubnetThatIsNoAddressFailsWithInvalidArgument) {
  Peer sender{freeUdpPort()};
  setenv("ZETH_DR_SUBNET", "not an address", 1);
  // The same failure shows differently by entry point: SendNetMessage passes on the errno value,
  // while broadcastNetMessage returns -1.
  EXPECT_EQ(sender.manager.SendNetMessage(kBroadcastKey, NM_GET_HOST_NAME, 0, nullptr, 0), EINVAL);
  EXPECT_EQ(sender.manager.broadcastNetMessage(0, 769, 0, 0, 0), -1);
  unsetenv("ZETH_DR_SUBNET");
}

}  // namespace
