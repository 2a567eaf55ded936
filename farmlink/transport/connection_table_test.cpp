// Built for ThreadSanitizer as well: the table is shared by every reader thread.
#include "transport/connection_table.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace farmlink;

namespace {

// Only the type is set, because it decides in add whether a connection gets a fresh key or the
// broadcast key. The count starts at 1, and add hands that one reference to the table.
NetConnection* connectionOf(uint32_t type) {
  ConnectionRecord record;
  record.socketType = type;
  return NetConnection::create(record);
}

TEST(ConnectionTable, KeysAreFreshAndNeverReserved) {
  ConnectionTable table;
  TransportTiming timing;
  std::vector<uint64_t> keys;
  for (int i = 0; i < 200; ++i) {
    uint64_t key = table.add(connectionOf(kStreamSocket), timing);
    EXPECT_NE(key, kNoConnection);
    EXPECT_NE(key, kBroadcastKey);
    EXPECT_NE(key, kEveryHostKey);
    keys.push_back(key);
  }
  // Sorting puts equal keys side by side, so unique returns the end just when no two of the 200
  // keys match.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
  EXPECT_EQ(table.size(), 200u);
}

TEST(ConnectionTable, DatagramSocketsShareTheBroadcastKey) {
  ConnectionTable table;
  TransportTiming timing;
  NetConnection* first = connectionOf(kDatagramSocket);
  // add takes over the first reference, and the second add drops it when it replaces this entry.
  // The extra one keeps first alive so that its pointer can still be passed to remove.
  first->addRef();
  EXPECT_EQ(table.add(first, timing), kBroadcastKey);
  NetConnection* second = connectionOf(kDatagramSocket);
  EXPECT_EQ(table.add(second, timing), kBroadcastKey);
  EXPECT_EQ(table.find(kBroadcastKey).get(), second);
  // The replaced one's removal leaves the newer entry in place.
  table.remove(kBroadcastKey, first);
  EXPECT_TRUE(table.contains(kBroadcastKey));
  first->release();
}

TEST(ConnectionTable, AHeldConnectionKeepsItsSocketOpen) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ConnectionTable table;
  ConnectionRecord record;
  record.socket = pair[0];
  record.socketType = kStreamSocket;
  NetConnection* connection = NetConnection::create(record);
  uint64_t key = table.add(connection, TransportTiming());
  ConnectionRef held = table.find(key);
  // The count went from 1 to 2 with find and returns to 1 here, which leaves held as the last user
  // and the socket still open.
  table.remove(key, connection);
  EXPECT_FALSE(table.contains(key));
  EXPECT_EQ(::send(held.record().socket, "x", 1, MSG_NOSIGNAL), 1);
  held.reset();
  char c;
  // The byte sent before the close is still queued, so it arrives first; the next recv returns 0
  // for the end of the stream.
  EXPECT_EQ(::recv(pair[1], &c, 1, 0), 1);
  EXPECT_EQ(::recv(pair[1], &c, 1, 0), 0);  // closed with the last hold
  ::close(pair[1]);
}

TEST(ConnectionTable, ConcurrentAddFindAndRemove) {
  ConnectionTable table;
  TransportTiming timing;
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        NetConnection* connection = connectionOf(kStreamSocket);
        // remove drops the table's reference, so the thread keeps one of its own until its release
        // at the end of the round.
        connection->addRef();
        uint64_t key = table.add(connection, timing);
        if (ConnectionRef ref = table.find(key)) found.fetch_add(1);
        table.remove(key, connection);
        connection->release();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // 4 threads times 300 rounds. Each thread looks its key up before removing it, so every find has
  // to succeed whatever the other threads do.
  EXPECT_EQ(found.load(), 1200);
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
