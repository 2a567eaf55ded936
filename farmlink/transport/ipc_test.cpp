// The shared-memory byte path (run one at a time: its ports are fixed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testing/peer_process.h"
#include "testing/recording_callback.h"
#include "testing/test_streams.h"
#include "testing/wire_frames.h"
#include "transport/ipc_channel.h"
#include "transport/net_error_text.h"
#include "transport/ze_net_man.h"

using namespace farmlink;

namespace {

TEST(SharedMemoryChoice, OnlyLocalAddressesOnTheSharedMemoryPorts) {
  struct Case {
    bool enabled;
    Ipv4Address address;
    uint32_t port;
    bool expected;
  };
  const Ipv4Address loopback = Ipv4Address::loopback();
  const Case cases[] = {
      {true, loopback, 20206, true},
      {true, loopback, 20207, true},
      {true, loopback, 20214, true},
      {true, Ipv4Address{}, 20206, true},
      {true, Ipv4Address{{127, 0, 0, 2}}, 20206, false},
      {true, Ipv4Address{{10, 0, 0, 1}}, 20206, false},
      {true, loopback, 20208, false},
      {false, loopback, 20206, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TNet::sharedMemoryApplies(c.enabled, c.address, c.port), c.expected)
        << c.address.packed() << ":" << c.port;
}

TEST(SharedMemoryChoice, TheVariableReadsAsANumber) {
  EXPECT_FALSE(parseIpcFlag(nullptr));
  EXPECT_FALSE(parseIpcFlag("0"));
  EXPECT_FALSE(parseIpcFlag("yes"));
  EXPECT_TRUE(parseIpcFlag("1"));
  // Leading digits are enough: this reads as 7, which is not zero, while "yes" has no digits to
  // read.
  EXPECT_TRUE(parseIpcFlag("7 apples"));
}

// A frame of 3,000,000 bytes goes out as three pieces and comes back, echoed by
// another process, as three pieces that make one frame.
TEST(SharedMemory, LargeFrameCrossesBetweenTwoProcesses) {
  PeerProcess peer;
  // Generous waits: a loaded machine (or a sanitizer) may keep a reader busy.
  ASSERT_TRUE(
      peer.start(FARMLINK_PEER, {"listen", "20206"}, {"ZETH_RT_USE_IPC=1", "FARMLINK_TIME_SCALE=10"}));
  std::string line;
  // The peer prints this line when its listener is up; connecting earlier could be refused.
  ASSERT_TRUE(peer.waitFor("listening ", line, 10000)) << line;
  EXPECT_EQ(line, "listening 127.0.0.1:20206");

  RecordingCallback callback;
  ZENetMan manager;
  manager.settings().ipcEnabled = true;
  manager.settings().timing.ipcWriteMs = 5000;
  manager.settings().timing.shutdownStepMs = 10;
  ASSERT_EQ(manager.InitNM(&callback, 5000, 0, 0, 0), 0);
  int error = 0;
  uint64_t key = manager.connectHost(Ipv4Address::loopback(), 20206, false, &error);
  ASSERT_NE(key, 0u) << error;
  // The hold keeps the channels mapped while the test reads their statistics through raw pointers.
  ConnectionRef connection = manager.findConnection(key);
  ASSERT_TRUE(connection);
  ASSERT_NE(connection.record().sendChannel, nullptr);
  ASSERT_NE(connection.record().receiveChannel, nullptr);

  // The peer's name comes back over shared memory.
  char name[64] = {};
  // Until the peer's name arrives, getHostName gives the address, so the loop polls for a change
  // for about two seconds.
  for (int i = 0; i < 2000; ++i) {
    manager.getHostName(key, name, sizeof name);
    if (std::string(name) != "127.0.0.1") break;
    usleep(1000);
  }
  EXPECT_NE(std::string(name), "127.0.0.1");

  // The exchange of names has already used both channels. Clearing the counts leaves just the
  // large frame to be measured.
  connection.record().sendChannel->resetStats();
  connection.record().receiveChannel->resetStats();
  // Both headers are subtracted so that the whole frame, not its data, comes to exactly 3,000,000
  // bytes.
  const size_t dataBytes = 3000000 - kFrameOverheadBytes - kSessionHeaderBytes;
  Bytes data(dataBytes);
  // Each byte depends on its position, so a piece that is lost, repeated or out of order breaks
  // the comparison below.
  for (size_t i = 0; i < dataBytes; ++i) data[i] = patternByte(i);
  ASSERT_EQ(manager.SendNetMessage(key, {1, 4098, 77, 0, 0, 0, 0}, data.data(), data.size()), 0);
  ASSERT_TRUE(callback.waitUntil([](const RecordingCallback& c) { return c.messages_.size() == 1; }));
  auto echoed = callback.messages()[0];
  EXPECT_EQ(echoed.record.a1, 77u);
  EXPECT_TRUE(echoed.data == data);

  // The reader counts a piece once it has handed it on, so the message can reach the
  // callback just before its last piece is counted.
  IpcChannel* received = connection.record().receiveChannel;
  for (int i = 0; i < 2000 && received->readStats().pieces < 3; ++i) usleep(1000);
  // Two full blocks carry 2 * 1048572 = 2097144 bytes, which leaves 902856 for the third piece.
  const uint32_t pieces[] = {1048572, 1048572, 902856};
  for (const IpcChannel::Stats& stats :
       {connection.record().sendChannel->writeStats(), connection.record().receiveChannel->readStats()}) {
    EXPECT_EQ(stats.pieces, 3u);
    EXPECT_EQ(stats.bytes, 3000000u);
    // The eight kept sizes run from oldest to newest, so the three latest are at indexes 5 to 7.
    EXPECT_EQ(std::vector<uint32_t>(stats.lastSizes + 5, stats.lastSizes + 8),
              std::vector<uint32_t>(pieces, pieces + 3));
  }
  int messageFrames = 0;
  // Reads the peer's output until no line comes for 300 ms. Frames of other kinds may be listed
  // too, so just those of kind 1002 are counted; exactly one shows that the three pieces were
  // joined again.
  while (peer.readLine(line, 300))
    if (line.find("kind=1002") != std::string::npos) {
      ++messageFrames;
      EXPECT_NE(line.find("length=2999964"), std::string::npos) << line;
    }
  EXPECT_EQ(messageFrames, 1);

  // The hold is dropped before the shutdown, since the socket stays open and the channels stay
  // mapped for as long as anyone has one. The received pointer must not be used after this.
  connection.reset();
  manager.shutdownNet();
  EXPECT_EQ(peer.stop(), 0);
}

// A writer that finds the block still taken gives up with -3; after part of a
// frame it also closes the connection, so that no half frame stays behind.
TEST(SharedMemory, TimeOutMidFrameClosesTheConnection) {
  ZENetMan manager;
  manager.settings().timing.ipcWriteMs = 20;
  int error = 0;
  // Direction 1 carries data from the connecting side. No accepting end is opened, so nothing ever
  // marks the block free.
  IpcChannel* channel = IpcChannel::open(20214, 1, IpcChannel::Role::kConnecting, &error);
  ASSERT_NE(channel, nullptr) << error;
  int pair[2];
  // A local socket pair takes the place of the network connection; its far end shows whether the
  // sender closed the connection.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ConnectionRecord record;
  record.socket = pair[0];
  record.sendChannel = channel;

  // Nobody reads: the first piece fills the block, the second times out.
  Bytes frame(3000000, 1);
  // The first 1048572 bytes go into the free block, and the wait for the second piece runs out
  // after 20 ms. Part of the frame is then out, so the connection has to end.
  EXPECT_EQ(manager.tsendBuffer(record, frame.data(), frame.size()), kNetSendTimeout);
  EXPECT_TRUE(closedByPeer(pair[1], 2000));
  ::close(pair[0]);
  ::close(pair[1]);

  // Still taken before anything went out: the connection stays.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // The channel is the same, and its block still holds the piece from the failed frame. Even 100
  // bytes therefore time out, but this time before any part of the frame was written.
  record.socket = pair[0];
  EXPECT_EQ(manager.tsendBuffer(record, frame.data(), 100), kNetSendTimeout);
  EXPECT_FALSE(closedByPeer(pair[1], 100));
  ::close(pair[0]);
  ::close(pair[1]);
  // The channel was never handed to a NetConnection, so the test deletes it. As the connecting end
  // it also removes the object's name.
  delete channel;
}

TEST(SharedMemory, ObjectOpenToOthersIsRefused) {
  char name[256];
  IpcChannel::objectName(20207, 1, name, sizeof name);
  ::shm_unlink(name);
  int descriptor = ::shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(descriptor, 0);
  // The mode is widened with fchmod because the mode given to shm_open is reduced by the process's
  // umask, which could hide the very bits this test needs.
  ASSERT_EQ(::fchmod(descriptor, 0644), 0);
  int error = 0;
  // The accepting role opens what is there. The connecting role would unlink the prepared object
  // and create a private one, and the check would not be reached.
  EXPECT_EQ(IpcChannel::open(20207, 1, IpcChannel::Role::kAccepting, &error), nullptr);
  EXPECT_EQ(error, EACCES);
  ::close(descriptor);
  ::shm_unlink(name);
}

// Another user's objects under this user's names: the connection keeps to TCP at
// both ends, and each end says whose object it passed by.
TEST(SharedMemory, AnotherUsersObjectsLeaveTheConnectionOnTcp) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's object takes root";
  const uint32_t port = 20207, nobody = 65534;
  char names[2][256];
  for (uint32_t direction = 0; direction < 2; ++direction) {
    IpcChannel::objectName(port, direction, names[direction], sizeof names[direction]);
    ::shm_unlink(names[direction]);
    int descriptor = ::shm_open(names[direction], O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(descriptor, 0);
    // Handing the object over after creating it gives it a foreign owner under a name that carries
    // this user's id, which is the case foreignOwner has to detect.
    ASSERT_EQ(::fchown(descriptor, nobody, nobody), 0);
    ::close(descriptor);
    uint32_t owner = 0;
    EXPECT_TRUE(IpcChannel::foreignOwner(port, direction, owner));
    EXPECT_EQ(owner, nobody);
  }
  struct Warned {
    // The sink has no state of its own; the context pointer tells it which vector to append to.
    static void sink(void* context, const char* text) { static_cast<std::vector<std::string>*>(context)->push_back(text); }
  };
  // The vectors are declared outside the inner block because they are read after both managers are
  // gone.
  std::vector<std::string> serverWarnings, clientWarnings;
  {
    RecordingCallback serverCallback, clientCallback;
    ZENetMan server, client;
    for (ZENetMan* manager : {&server, &client}) manager->settings().ipcEnabled = true;
    server.setWarningSink(&Warned::sink, &serverWarnings);
    client.setWarningSink(&Warned::sink, &clientWarnings);
    ASSERT_EQ(server.InitNM(&serverCallback, 2000, 0, 0, 0), 0);
    ASSERT_EQ(client.InitNM(&clientCallback, 2000, 0, 0, 0), 0);
    int error = 0;
    ASSERT_NE(server.listenOn(port, kStreamSocket, &error), 0u);
    const uint64_t key = client.connectHost(Ipv4Address::loopback(), port, false, &error);
    ASSERT_NE(key, 0u) << error;
    ConnectionRef connection = client.findConnection(key);
    ASSERT_TRUE(connection);
    // No channel in the record means that the session data sent next travels over the socket.
    EXPECT_EQ(connection.record().sendChannel, nullptr);
    ASSERT_EQ(client.sendSessionData(key, 1, 4097, 2, 3, 4, "over tcp", 8), 0);
    EXPECT_TRUE(serverCallback.waitUntil([](const RecordingCallback& c) { return c.messages_.size() == 1; }));
    // Detaching the sinks keeps the managers' teardown from adding to the vectors.
    server.setWarningSink(nullptr, nullptr);
    client.setWarningSink(nullptr, nullptr);
  }
  const std::string expected =
      std::string("shared memory ") + names[0] + " belongs to another user (uid 65534): this connection uses TCP";
  for (const auto* warnings : {&serverWarnings, &clientWarnings}) {
    // There may be more than one warning, as a connection has two objects. The first one has to
    // name direction 0 at both ends.
    ASSERT_FALSE(warnings->empty());
    EXPECT_EQ(warnings->front(), expected);
  }
  // Another user's objects are never removed.
  for (const char* name : names) {
    // shm_unlink succeeds only if the name still exists, so this one call both proves that the
    // objects were left alone and cleans them up.
    EXPECT_EQ(::shm_unlink(name), 0) << name;
  }
}

TEST(SharedMemory, ChannelCarriesPiecesBetweenItsEnds) {
  int error = 0;
  // The connecting end has to be opened first: it replaces any object left under the name, and the
  // accepting end then joins the new one. In the other order the two ends would map different
  // objects.
  IpcChannel* writer = IpcChannel::open(20207, 0, IpcChannel::Role::kConnecting, &error);
  ASSERT_NE(writer, nullptr);
  IpcChannel* reader = IpcChannel::open(20207, 0, IpcChannel::Role::kAccepting, &error);
  ASSERT_NE(reader, nullptr);
  // Removing the name does not disturb the mappings, so the pieces below still pass between the
  // two ends.
  reader->unlinkName();
  EXPECT_FALSE(reader->waitData(1));
  ASSERT_TRUE(writer->waitFree(100));
  writer->putPiece("piece", 5);
  // The block stays taken until the reader calls markFree, even though the piece is already
  // complete.
  EXPECT_FALSE(writer->waitFree(1));
  ASSERT_TRUE(reader->waitData(100));
  uint32_t length = 0;
  const uint8_t* piece = reader->piece(length);
  // The piece has no terminator, so the string is built from the length.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(piece), length), "piece");
  reader->markFree();
  EXPECT_TRUE(writer->waitFree(100));
  delete reader;
  delete writer;
}

}  // namespace
