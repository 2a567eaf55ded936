#pragma once

// TNet: the byte engine under the connection manager. It opens TCP listeners,
// UDP broadcast listeners and outgoing connections, runs one reader thread per
// listener and per connection that feeds the connection's chop, writes whole
// frames, replaces the TCP byte path by shared memory on the local machine's
// shared-memory ports, and tears everything down.
//
// Results are 0, the transport's negative codes (net_error_text.h) or errno
// values.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "transport/connection_table.h"
#include "transport/net_records.h"
#include "transport/receive_budget.h"
#include "transport/socket_owner.h"
#include "transport/transport_settings.h"
#include "transport/wire_format.h"
#include "win/critical_section.h"

class NMCallback;
class PChop;
class PParser;
namespace ZUtils {
class ThreadManager;
}
struct ListenRequest;
struct ConnectRequest;
struct AcceptRequest;

class TNet {
 public:
  static constexpr uint32_t kDefaultBroadcastPort = 20203;
  static constexpr uint32_t kDefaultControlPort = 20204;
  static constexpr uint32_t kReadBufferBytes = 65000;
  static constexpr uint32_t kSendPieceBytes = 64000;
  static constexpr uint32_t kDatagramBytes = 512;
  // waitSignalled's stand-in for an infinite wait.
  static constexpr uint32_t kInfiniteWait = 999666111;

  TNet();
  virtual PParser* createParser() = 0;
  virtual void releaseParser(PParser* parser) = 0;
  virtual ~TNet();
  TNet(const TNet&) = delete;
  TNet& operator=(const TNet&) = delete;

  // Once until shutdownNet: keeps the arguments (broadcast port 0 is 20203),
  // makes the thread manager and the parser and switches the trace console off.
  int InitNM(NMCallback* callback, uint32_t sendTimeoutMs, uint32_t receiveTimeoutMs,
             uint32_t socketBufferSize, uint32_t broadcastPort);

  // A TCP listener on port (0: ZETH_DR_CONTROLPORT, else 20204), or with the flag
  // the UDP listener on the broadcast port. The key, or 0 with the error set.
  uint64_t AcceptHosts(uint32_t port, bool broadcast, int* error);
  uint64_t AcceptBCHosts(int* error);
  // A listener of the type on the settings' listen address; port 0 lets the system
  // choose (listenerPort tells which).
  uint64_t listenOn(uint32_t port, uint32_t socketType, int* error);

  // The connect step of connectHost and of the broadcast socket. timeoutMs 0 waits
  // without limit.
  int connectTo(const farmlink::Ipv4Address& address, uint32_t port, uint32_t socketType, PParser* parser,
                uint64_t* key, uint32_t timeoutMs);
  // Shuts the socket of a connection (else of a listener) down; its reader then
  // ends and cleans up. -1 for an unknown key.
  int disconnect(uint64_t key);
  // Stops every listener and connection, once per InitNM; returns 0.
  int shutdownNet();

  // Writes one whole frame over the connection: 0, -1 on a socket error, -3 on a
  // time-out. A time-out after part of the frame went out closes the connection.
  int tsendBuffer(const farmlink::ConnectionRecord& record, const void* bytes, uint64_t length);
  // The same for a frame given as consecutive parts (header, payload, trailer),
  // written without gathering them into one buffer first.
  struct FramePart {
    const void* bytes;
    uint64_t length;
  };
  int tsendParts(const farmlink::ConnectionRecord& record, const FramePart* parts, int count);

  bool useSharedMemory(const farmlink::Ipv4Address& address, uint32_t port) const;
  static bool sharedMemoryApplies(bool enabled, const farmlink::Ipv4Address& address, uint32_t port);
  // ZETH_DR_SUBNET (read on every call) or 255.255.255.255: 0, or EINVAL for a text
  // that is not an IPv4 address.
  static int broadcastTarget(farmlink::Ipv4Address& out);
  // ZETH_DR_CONTROLPORT when it holds a port, else 20204.
  static uint32_t controlPort();

  // Blocks until the event is signalled or the time passes (kInfiniteWait: no limit).
  static bool waitSignalled(void* event, uint32_t milliseconds);

  uint32_t listenerPort(uint64_t key) const;
  uint32_t broadcastPort() const { return broadcastPort_; }
  bool initialised() const { return initialised_.load(); }
  uint32_t connectionCount() const { return connections_.size(); }
  uint32_t listenerCount() const { return listeners_.size(); }
  // The engine's threads read the settings: change them before InitNM.
  farmlink::TransportSettings& settings() { return settings_; }
  const farmlink::TransportSettings& settings() const { return settings_; }

  // Where the engine's warnings go (refused peers and connections, shared memory
  // it cannot use) besides the debug output; null stops them. The sink is called
  // on the engine's threads.
  using WarningSink = void (*)(void* context, const char* text);
  void setWarningSink(WarningSink sink, void* context);
  // Who owns a loopback peer's socket (null: the kernel's connection tables).
  void setSocketOwnerLookup(farmlink::SocketOwnerLookup lookup) { ownerLookup_.store(lookup); }
  // The bytes all connections' receive buffers hold now.
  const farmlink::ReceiveBudget& receiveBudget() const { return receiveBudget_; }
  farmlink::ReceiveBudget& receiveBudget() { return receiveBudget_; }
  // The address a listener is bound to.
  farmlink::Ipv4Address listenerAddress(uint64_t key) const;

  // A counted hold on a connection, for sends and tests.
  ConnectionRef findConnection(uint64_t key) const { return connections_.find(key); }
  // Registers a connection over a socket whose reading the caller does (tests and
  // the fuzzer); the table owns the socket from here on. The key, or 0.
  uint64_t addConnection(const farmlink::ConnectionRecord& record);

 protected:
  // A warning about a peer: to the debug output always, to the sink at most once
  // a second per address.
  void warnAbout(const farmlink::Ipv4Address& address, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  void reportRefusal(const char* what, const farmlink::PeerAddress& peer, const char* reason);
  // Whether a loopback peer's socket belongs to this process's user (other peers,
  // and every peer with FARMLINK_ALLOW_OTHER_USERS, pass); why not in reason.
  bool peerIsOwnUser(const farmlink::PeerAddress& peer, const farmlink::PeerAddress& own, char* reason,
                     int size) const;

  NMCallback* callback_ = nullptr;
  // Read by sending threads while shutdownNet may let it go: it is handed on only
  // under the engine lock, after a check that the engine still runs.
  std::atomic<PParser*> parser_{nullptr};
  ConnectionTable connections_;
  ConnectionTable listeners_;
  std::atomic<uint32_t> frameCounter_{farmlink::kFirstFrameCounter};
  uint32_t sendTimeoutMs_ = 0;
  uint32_t receiveTimeoutMs_ = 0;
  uint32_t socketBufferSize_ = 0;
  uint32_t broadcastPort_ = kDefaultBroadcastPort;

 private:
  friend struct ListenRequest;
  friend class ListenThread;
  friend class AcceptThread;
  friend class ConnectThread;

  void listenProc(ListenRequest* request);
  void acceptProc(AcceptRequest* request);
  void connectProc(ConnectRequest* request);
  void readSocket(NetConnection* connection, PChop* chop, bool yieldAfterBlock);
  void readChannel(NetConnection* connection, PChop* chop);
  void applySocketOptions(int socket, uint32_t socketType) const;
  void forgetListener(ListenRequest* request);
  // Ends an accept thread's request and its count on the listener.
  static void finishAccept(AcceptRequest* request);
  // False, with a warning naming the object and its owner, when a channel object
  // of the port belongs to another user.
  bool sharedMemoryIsOwn(uint32_t port);
  // The reader side of a new connection: stores it, or shuts it when the engine
  // is stopping. False when no key was found.
  bool registerConnection(NetConnection* connection);

  farmlink::TransportSettings settings_;
  farmlink::ReceiveBudget receiveBudget_;
  std::atomic<farmlink::SocketOwnerLookup> ownerLookup_{nullptr};
  struct WarnedAddress {
    uint32_t packed;
    uint32_t tick;
  };
  static constexpr int kWarnedAddresses = 16;
  std::mutex warningLock_;
  WarningSink warningSink_ = nullptr;
  void* warningContext_ = nullptr;
  WarnedAddress warned_[kWarnedAddresses] = {};
  int warnedCount_ = 0;
  ListenRequest* currentListener_ = nullptr;
  ZUtils::ThreadManager* threads_ = nullptr;
  bool ownsThreads_ = false;
  std::atomic<bool> initialised_{false};
  std::atomic<bool> stopping_{false};
  int winsockState_ = -1;
  // Guards the engine's state against a shutdown: the Winsock state, handing the
  // parser and the thread manager to a new listen or connect thread, and their release.
  win::CRITICAL_SECTION engineLock_;
  win::CRITICAL_SECTION listenerLock_;
};
