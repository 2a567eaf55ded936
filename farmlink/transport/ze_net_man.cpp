/*
 * Sends frames to peers and keeps the table of hosts they belong to. Both SendNetMessage forms end
 * in sendFrame, which finds the connection, fills the frame header and writes the parts under
 * sendLock_. Session messages for hosts pass through sendToHosts first, which turns a key into a
 * list of known hosts. A host record appears in connectionOpened and goes in connectionClosing or
 * removeHost, while streams still tied to a closing connection are ended as failed. hostLock_
 * guards the host table and streamLock_ the two stream tables.
 */
#include "transport/ze_net_man.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <ctime>

#include "foundation/critical_section.h"
#include "foundation/debug_output.h"
#include "foundation/pstream.h"
#include "transport/debugger_console.h"
#include "transport/net_error_text.h"
#include "transport/parser.h"
#include "zeth/valloc.h"

using namespace farmlink;
using ZUtils::CriticalSection;
using ZUtils::CriticalSectionLock;

ZENetMan::ZENetMan() {
  CriticalSection::init(&hostLock_);
  CriticalSection::init(&streamLock_);
  CriticalSection::init(&sendLock_);
}

ZENetMan::~ZENetMan() {
  // Has to come first: until the reader threads have ended they can still use the tables and locks
  // taken down below.
  shutdownNet();
  {
    CriticalSectionLock guard(&streamLock_);
    for (StreamTable* table : {&sendStreams_, &receiveStreams_}) {
      for (StreamEntry& entry : *table) {
        // Streams left here are deleted without a report to the callback, whereas closeAllStreams
        // reports them and does not delete them.
        if (!entry.stream) continue;
        entry.stream->Close();
        delete entry.stream;
      }
      table->setCount(0);
    }
  }
  CriticalSection::destroy(&sendLock_);
  CriticalSection::destroy(&streamLock_);
  CriticalSection::destroy(&hostLock_);
}

PParser* ZENetMan::createParser() {
  // Null when memory runs out, since this form of new does not throw.
  return new (std::nothrow) ZENetParser(this, this);
}

void ZENetMan::releaseParser(PParser* parser) {
  decRefCount(parser);
}

// ---- sending ----

int ZENetMan::sendFrame(uint64_t key, uint32_t kind, uint32_t arg, const SessionHeader* header,
                        const void* payload, uint64_t length) {
  // With a session header, 100 bytes of data make a payload of 128 and a frame of 164 bytes.
  const uint64_t payloadBytes = length + (header ? kSessionHeaderBytes : 0);
  // The frame's length word has 32 bits, so payload and overhead together must stay within that
  // range.
  if (payloadBytes > 0xFFFFFFFFull - kFrameOverheadBytes) return kNetUnknownKey;
  ConnectionRef connection = connections_.find(key);
  if (!connection) {
    // Only the broadcast key opens its socket on demand, at the first broadcast; any other key
    // must already be connected.
    if (key != kBroadcastKey) return kNetUnknownKey;
    Ipv4Address target;
    if (int result = broadcastTarget(target)) return result;
    uint64_t opened = kNoConnection;
    if (int result = connectTo(target, broadcastPort_, kDatagramSocket, parser_, &opened,
                               settings().timing.broadcastConnectMs))
      return result;
    // Looked up again because the reference above was taken before the socket existed.
    connection = connections_.find(key);
    if (!connection) return kNetUnknownKey;
  }
  FrameHeader frameHeader;
  frameHeader.time = uint32_t(std::time(nullptr));
  // Each call takes its own number, but before the send lock, so frames of two threads may leave
  // in a different order from their counters.
  frameHeader.counter = frameCounter_.fetch_add(1);
  frameHeader.arg = arg;
  frameHeader.kind = kind;
  frameHeader.length = uint32_t(payloadBytes);
  const uint64_t total = payloadBytes + kFrameOverheadBytes;

  // The frame leaves from its parts, under the send lock that keeps whole frames
  // of the manager apart.
  uint8_t head[kFrameHeaderBytes + kSessionHeaderBytes];
  encodeWords(frameHeader, head);
  if (header) encodeWords(*header, head + kFrameHeaderBytes);
  uint8_t trailer[4];
  storeU32(trailer, kFrameTrailer);
  // The payload is passed by pointer rather than copied, so the caller's buffer must stay valid
  // until the call returns.
  const FramePart parts[] = {
      {head, kFrameHeaderBytes + (header ? kSessionHeaderBytes : 0)}, {payload, length}, {trailer, 4}};

  CriticalSectionLock guard(&sendLock_);
  if (key != kBroadcastKey) return tsendParts(connection.record(), parts, 3);
  // A datagram is one buffer.
  uint8_t datagram[kFrameHeaderBytes + kSessionHeaderBytes + 512 + 4];
  // The buffer holds 32 + 28 + 512 + 4 = 576 bytes, which leaves 512 for data behind a session
  // header. A longer broadcast is not sent, and the result is still 0.
  if (total <= sizeof datagram) {
    std::memcpy(datagram, parts[0].bytes, parts[0].length);
    // Messages without data pass a null payload, which memcpy must not be given.
    if (length) std::memcpy(datagram + parts[0].length, payload, length);
    std::memcpy(datagram + parts[0].length + length, trailer, 4);
    Ipv4Address target;
    if (broadcastTarget(target) == 0) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(uint16_t(broadcastPort_));
      to.sin_addr.s_addr = htonl(target.packed());
      ::sendto(connection.record().socket, datagram, total, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
               sizeof to);
    }
  }
  return 0;
}

int ZENetMan::SendNetMessage(uint64_t key, uint32_t kind, uint32_t arg, const void* payload,
                             uint64_t length) {
  traceConsole().printf("SendNetMessage - entering");
  return sendFrame(key, kind, arg, nullptr, payload, length);
}

int ZENetMan::SendNetMessage(uint64_t key, const SessionHeader& header, const void* data, uint64_t length) {
  traceConsole().printf("SendNetMessage(1) - entering");
  return sendFrame(key, NM_MESSAGE, 0, &header, data, length);
}

int ZENetMan::sendToHosts(uint64_t key, const SessionHeader& header, const void* data, uint64_t length) {
  ZE::Table<uint64_t, 0> keys;
  if (key == kEveryHostKey) {
    // The keys are copied so that no send happens under the host lock; a slow peer would otherwise
    // block everyone who reads the table.
    CriticalSectionLock guard(&hostLock_);
    for (const HostRecord& host : hosts_) keys.append(host.key);
    if (keys.count() == 0) return kNetNoHost;
  } else {
    // The broadcast key fails here too, because connectionOpened makes no host record for it.
    if (findHost(key) < 0) return kNetUnknownKey;
    keys.append(key);
  }
  bool failed = false;
  for (uint64_t hostKey : keys) {
    // One failing host does not stop the rest. Each error is printed, and the caller learns only
    // that at least one send failed.
    if (int result = SendNetMessage(hostKey, header, data, length)) {
      ZUtils::debugOutputPrintf("[ZENetMan] SendMessage error: %i\n", result);
      failed = true;
    }
  }
  return failed ? kNetUnknownKey : 0;
}

int ZENetMan::sendSessionMessage(uint64_t key, uint32_t session, uint32_t type, uint32_t a1, uint32_t a2) {
  SessionHeader header{session, type, a1, a2, 0, 0, kImmediateMessage};
  return sendToHosts(key, header, nullptr, 0);
}

int ZENetMan::sendSessionData(uint64_t key, uint32_t session, uint32_t type, uint32_t a1, uint32_t a2,
                              uint32_t a3, const void* data, uint64_t length) {
  SessionHeader header{session, type, a1, a2, a3, 0, kQueuedMessage};
  return sendToHosts(key, header, data, length);
}

int ZENetMan::broadcastNetMessage(uint32_t session, uint32_t type, uint32_t a1, uint32_t a2, uint32_t a3) {
  SessionHeader header{session, type, a1, a2, a3, 0, kBroadcastMessage};
  // Goes straight to sendFrame's broadcast path, as sendToHosts would reject the key. Whatever the
  // error was, the caller sees -1.
  return SendNetMessage(kBroadcastKey, header, nullptr, 0) == 0 ? 0 : kNetUnknownKey;
}

// ---- connections and hosts ----

uint64_t ZENetMan::connectHost(const Ipv4Address& address, uint32_t port, bool broadcast, int* error) {
  uint64_t key = kNoConnection;
  // A broadcast connection ignores the port argument and uses the manager's broadcast port.
  int result = broadcast ? connectTo(address, broadcastPort_, kDatagramSocket, parser_, &key,
                                     settings().timing.connectHostMs)
                         : connectTo(address, port ? port : controlPort(), kStreamSocket, parser_, &key,
                                     settings().timing.connectHostMs);
  if (error) *error = result;
  if (result != 0) return kNoConnection;
  // The answer arrives later as NM_HOST_NAME. Until then the host goes by the address text that
  // connectionOpened stored.
  SendNetMessage(key, NM_GET_HOST_NAME, 0, nullptr, 0);
  return key;
}

void ZENetMan::removeHost(uint64_t key) {
  // The record goes before the connection does, so a connectionClosing for this key finds no host
  // and skips onDisconnect.
  removeHostRecord(key);
  disconnect(key);
}

void ZENetMan::connectionOpened(uint64_t key) {
  if (key != kBroadcastKey) {
    ConnectionRecord record;
    connections_.copyRecord(key, record);
    HostRecord host;
    host.address = record.peer;
    formatAddress(record.peer, host.name, sizeof host.name);
    host.key = key;
    // The record is in the table, and the lock released, before onConnect runs, so an override can
    // already look the host up.
    CriticalSectionLock guard(&hostLock_);
    hosts_.append(host);
  }
  onConnect(key);
}

void ZENetMan::connectionClosing(uint64_t key) {
  if (!connections_.contains(key)) return;
  {
    // Streams of the connection end with it, host or not, so that no sink waits
    // for chunks that can no longer come.
    CriticalSectionLock guard(&streamLock_);
    for (StreamTable* table : {&receiveStreams_, &sendStreams_})
      for (StreamEntry& entry : *table)
        if (entry.stream && entry.key == key) closeEntryLocked(entry, roleOf(*table));
  }
  // Connections without a host record, such as the broadcast socket, stop here once their streams
  // are closed.
  if (findHost(key) < 0) return;
  // Called while the record still exists, so an override can still read the host's name and
  // address.
  onDisconnect(key);
  removeHostRecord(key);
}

// The caller holds hostLock_, and the index is good only while it does: removeHostRecord moves
// later records down.
int ZENetMan::findHostLocked(uint64_t key) const {
  for (int i = hosts_.count() - 1; i >= 0; --i)
    if (hosts_[i].key == key) return i;
  return -1;
}

int ZENetMan::findHost(uint64_t key) const {
  CriticalSectionLock guard(&hostLock_);
  return findHostLocked(key);
}

int ZENetMan::hostCount() const {
  CriticalSectionLock guard(&hostLock_);
  return hosts_.count();
}

HostRecord ZENetMan::getHost(int index) const {
  CriticalSectionLock guard(&hostLock_);
  // A host can go between hostCount and this call, so a stale index gives a default record instead
  // of reading past the table.
  if (index < 0 || index >= hosts_.count()) return HostRecord();
  return hosts_[index];
}

void ZENetMan::removeHostRecord(uint64_t key) {
  CriticalSectionLock guard(&hostLock_);
  int index = findHostLocked(key);
  if (index < 0) return;
  HostRecord* items = hosts_.items();
  // Closes the gap and keeps the order: with 5 hosts and index 1, the 3 records behind it move
  // down. HostRecord must stay plain bytes for this to work.
  std::memmove(items + index, items + index + 1, sizeof(HostRecord) * size_t(hosts_.count() - index - 1));
  hosts_.setCount(hosts_.count() - 1);
}

void ZENetMan::clearHosts() {
  CriticalSectionLock guard(&hostLock_);
  hosts_.setCount(0);
}

int ZENetMan::getHostName(uint64_t key, char* buffer, int size) const {
  CriticalSectionLock guard(&hostLock_);
  int index = findHostLocked(key);
  const char* name = index >= 0 ? hosts_[index].name : "unknown";
  if (buffer && size > 0) {
    // Leaves room for the terminator: a size of 8 copies at most 7 characters.
    size_t n = strnlen(name, size_t(size - 1));
    std::memcpy(buffer, name, n);
    buffer[n] = 0;
  }
  return index;
}

uint32_t ZENetMan::getHostIp(uint64_t key) const {
  CriticalSectionLock guard(&hostLock_);
  int index = findHostLocked(key);
  return index >= 0 ? hosts_[index].address.packed() : 0;
}

Ipv4Address ZENetMan::getPeerAddress(uint64_t key, uint32_t* port) const {
  ConnectionRecord record;
  // Reads the connection table, not the host table, so a connection without a host record has an
  // address here too.
  connections_.copyRecord(key, record);
  if (port) *port = record.peerPort;
  return record.peer;
}

uint32_t ZENetMan::getPeerPort(uint64_t key) const {
  uint32_t port = 0;
  getPeerAddress(key, &port);
  return port;
}

void ZENetMan::reportRefusedFrame(uint64_t key, const PeerAddress* peer, const char* reason) {
  PeerAddress where;
  // The sender given with the frame comes before the connection's peer, since one UDP socket can
  // receive from many senders.
  if (peer) {
    where = *peer;
  } else {
    ConnectionRecord record;
    connections_.copyRecord(key, record);
    where = {record.peer, record.peerPort};
  }
  // Room for the longest dotted address, 15 characters, and its terminator.
  char address[16];
  formatAddress(where.address, address, sizeof address);
  warnAbout(where.address, "refused frame from %s:%u: %s", address, where.port, reason ? reason : "");
}
