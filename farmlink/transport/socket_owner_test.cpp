/*
 * Checks the search for a socket's owner against fixed table text and against the running kernel.
 * The fixed cases pin the matching rule: both ends have to agree, each in its own column, and a
 * line that does not parse is passed over. The live case makes a loopback connection inside this
 * process and asks for the owner of either end, which shows that the parser fits what the kernel
 * really prints.
 */
#include "transport/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

using namespace farmlink;

namespace {

// Takes the octets in reading order, while the tables print the word reversed: end(127, 0, 0, 1,
// 0x50DD) is the entry "0100007F:50DD".
PeerAddress end(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t port) {
  return {Ipv4Address{{a, b, c, d}}, port};
}

// Two sockets of one connection as the kernel prints them, and a listener.
const char kTable[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:50DD 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1\n"
    "   1: 0100007F:50DD 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000  1000        0 12 1\n"
    "   2: 0100007F:A1B2 0100007F:50DD 01 00000000:00000000 00:00000000 00000000 65534        0 13 1\n";
const char kTable6[] =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:C350 0000000000000000FFFF00000100007F:50DD 01 00000000:00000000 "
    "00:00000000 00000000   42        0 14 1\n"
    "   1: 00000000000000000000000001000000:C351 00000000000000000000000001000000:50DD 01 00000000:00000000 "
    "00:00000000 00000000   43        0 15 1";

TEST(SocketOwner, TheEntryWhoseLocalEndIsThePeerNamesItsUser) {
  struct Case {
    const char* name;
    const char* table;
    bool ipv6;
    PeerAddress socketEnd, otherEnd;
    int result;
    uint32_t uid;
  };
  const Case cases[] = {
      {"the client's socket", kTable, false, end(127, 0, 0, 1, 0xA1B2), end(127, 0, 0, 1, 0x50DD), 0, 65534},
      {"the accepted socket, not the listener", kTable, false, end(127, 0, 0, 1, 0x50DD),
       end(127, 0, 0, 1, 0xA1B2), 0, 1000},
      {"no such connection", kTable, false, end(127, 0, 0, 1, 0xA1B3), end(127, 0, 0, 1, 0x50DD), ENOENT, 0},
      {"an IPv4-mapped socket", kTable6, true, end(127, 0, 0, 1, 0xC350), end(127, 0, 0, 1, 0x50DD), 0, 42},
      {"a plain IPv6 socket never matches", kTable6, true, end(1, 0, 0, 0, 0xC351), end(1, 0, 0, 0, 0x50DD),
       ENOENT, 0},
      {"an empty table", "", false, end(127, 0, 0, 1, 1), end(127, 0, 0, 1, 2), ENOENT, 0},
      {"a garbled line", "heading\n   0: zz\n   1: 0100007F:50DD\n", false, end(127, 0, 0, 1, 0x50DD),
       end(0, 0, 0, 0, 0), ENOENT, 0},
  };
  for (const Case& c : cases) {
    uint32_t uid = 0;
    EXPECT_EQ(findSocketOwnerIn(c.table, c.ipv6, c.socketEnd, c.otherEnd, uid), c.result) << c.name;
    // The uid is written only on a match, so there is nothing to compare after ENOENT.
    if (c.result == 0) EXPECT_EQ(uid, c.uid) << c.name;
  }
}

TEST(SocketOwner, TheKernelNamesThisUserForBothEndsOfALoopbackConnection) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  // The address was bound with port 0; reading it back puts the real port into a, which connect
  // and serverEnd then use.
  socklen_t n = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  sockaddr_in c{};
  n = sizeof c;
  ::getsockname(client, reinterpret_cast<sockaddr*>(&c), &n);
  const PeerAddress serverEnd{Ipv4Address::loopback(), ntohs(a.sin_port)};
  const PeerAddress clientEnd{Ipv4Address::loopback(), ntohs(c.sin_port)};
  // A start value that differs from the expected user shows whether the lookup wrote its result;
  // it is set again before the second lookup.
  uint32_t uid = 12345;
  EXPECT_EQ(findSocketOwner(clientEnd, serverEnd, uid), 0);
  EXPECT_EQ(uid, uint32_t(::geteuid()));
  uid = 12345;
  EXPECT_EQ(findSocketOwner(serverEnd, clientEnd, uid), 0);  // still in the accept queue
  EXPECT_EQ(uid, uint32_t(::geteuid()));
  ::close(client);
  ::close(listener);
}

}  // namespace
