#pragma once

// Who owns the other end of a local TCP connection. TCP has no SO_PEERCRED, but
// the kernel's connection tables (/proc/net/tcp, /proc/net/tcp6 for IPv4-mapped
// sockets) list every socket with its user: the peer's socket is the entry whose
// local end is the connection's remote end and whose remote end is ours.

#include <cstdint>

#include "transport/net_records.h"

namespace farmlink {

// 0 with the owner's uid; ENOENT when no entry matches; else the errno of the
// table that could not be read.
int findSocketOwner(const PeerAddress& socketEnd, const PeerAddress& otherEnd, uint32_t& uid);

// The same over the text of one table (ipv6: the tcp6 layout, where only
// IPv4-mapped addresses can match).
int findSocketOwnerIn(const char* table, bool ipv6, const PeerAddress& socketEnd, const PeerAddress& otherEnd,
                      uint32_t& uid);

// The seam the engine asks through, so that tests can play other users.
using SocketOwnerLookup = int (*)(const PeerAddress& socketEnd, const PeerAddress& otherEnd, uint32_t& uid);

}  // namespace farmlink
