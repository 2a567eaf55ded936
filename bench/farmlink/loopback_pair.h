/*
 * Listens on a loopback port the kernel picks, connects sender to it and accepts the other end as
 * receiver, all in the constructor and on one thread; the destructor closes both.
 */
#pragma once

// Two connected TCP sockets on loopback with TCP_NODELAY, the raw side of the
// benchmarks' comparisons.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

struct LoopbackTcpPair {
  int sender = -1, receiver = -1;
  LoopbackTcpPair() {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    socklen_t n = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    // connect completes against the listen backlog, so it can come before accept on the same
    // thread.
    sender = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(sender, reinterpret_cast<sockaddr*>(&a), sizeof a);
    receiver = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    int one = 1;
    ::setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(receiver, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~LoopbackTcpPair() {
    ::close(sender);
    ::close(receiver);
  }
  // A copy would close the same descriptors twice.
  LoopbackTcpPair(const LoopbackTcpPair&) = delete;
  LoopbackTcpPair& operator=(const LoopbackTcpPair&) = delete;
};
