/*
 * Runs stream and datagram connections on threads: one for each listener, accepted connection and
 * outgoing connection. A start call passes a reference-counted request to a thread and waits on an
 * event; the thread registers its connection, feeds what it reads to a chop, and at the end tells
 * the parser and leaves the table. Some loopback connections carry their bytes through shared
 * memory and keep the socket as a sign of life. Sending happens on the caller's thread. InitNM
 * comes first; shutdownNet shuts the sockets, waits for the tables to empty, then lets parser and
 * threads go under engineLock_.
 */
#include "transport/tnet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/critical_section.h"
#include "foundation/debug_output.h"
#include "foundation/thread_manager.h"
#include "transport/chop.h"
#include "transport/debugger_console.h"
#include "transport/ipc_channel.h"
#include "transport/msg_queue.h"
#include "transport/net_error_text.h"
#include "transport/parser.h"
#include "win/event.h"
#include "win/sync.h"
#include "win/wait.h"
#include "zeth/valloc.h"

using namespace farmlink;
using ZUtils::CriticalSection;
using ZUtils::CriticalSectionLock;

// A request shared by the thread that starts a worker and the worker: either may
// let go first.
struct NetRequest {
  // The event resets itself and starts unsignalled. Once set it stays so until a wait takes it, so
  // a worker that finishes before its starter waits is not missed.
  NetRequest() : completion(win::CreateEventW(nullptr, 0, 0, nullptr)) {}
  virtual ~NetRequest() { ZUtils::closeHandleAndClear(&completion); }
  void addRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  // The last holder must see what the other one wrote before it deletes the request, hence
  // acquire-release. Adding a reference passes no data on, so relaxed order is enough there.
  void release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  std::atomic<int32_t> refs{1};
  win::HANDLE completion;
  // The worker stores key and result before it sets the event, and the starter reads them only
  // after a successful wait. A wait that runs out leaves both unread.
  std::atomic<int> result{-1};
  std::atomic<uint64_t> key{kNoConnection};
  PParser* parser = nullptr;  // holds a reference
  TNet* manager = nullptr;
  uint32_t socketType = kStreamSocket;
  Ipv4Address address;
  uint32_t port = 0;
  uint32_t broadcastPort = 0;
};

// The start result comes through its own event, so that the one that tells the
// end of the listener can never swallow it.
struct ListenRequest : NetRequest {
  ListenRequest() : started(win::CreateEventW(nullptr, 0, 0, nullptr)) {}
  // currentListener_ counts no reference, so the request takes itself out of it here. The manager
  // is still null when listenOn drops a request whose events could not be made.
  ~ListenRequest() override {
    if (manager) manager->forgetListener(this);
    ZUtils::closeHandleAndClear(&started);
  }
  win::HANDLE started;
  // Read by the datagram loop only, and there only when a poll ran out with nothing to read. A
  // stream listener ends through its socket instead.
  std::atomic<bool> stop{false};
  // Accepted connections whose threads still run.
  std::atomic<uint32_t> serving{0};
};

struct ConnectRequest : NetRequest {};

// Needs no reference count, because nobody waits for it: the accept thread owns it and
// finishAccept deletes it.
struct AcceptRequest {
  PParser* parser = nullptr;  // holds a reference
  TNet* manager = nullptr;
  ListenRequest* listener = nullptr;  // holds a reference; counts this connection
  int socket = -1;
  PeerAddress peer;
};

// The three thread procedures: each runs its request's side of the engine.
template <class Request, void (TNet::*Procedure)(Request*)>
class RequestThread : public ZUtils::ThreadProcedure {
 public:
  explicit RequestThread(const char* name) : name_(name) {}
  // The object holds nothing but its name and the request arrives as data, so one object can serve
  // many threads at the same time.
  void run(void* data) override {
    auto* request = static_cast<Request*>(data);
    (request->manager->*Procedure)(request);
  }
  const char* getName() override { return name_; }

 private:
  const char* name_;
};

class ListenThread : public RequestThread<ListenRequest, &TNet::listenProc> {
 public:
  ListenThread() : RequestThread("ListenThread") {}
};
class AcceptThread : public RequestThread<AcceptRequest, &TNet::acceptProc> {
 public:
  AcceptThread() : RequestThread("AcceptThread") {}
};
class ConnectThread : public RequestThread<ConnectRequest, &TNet::connectProc> {
 public:
  ConnectThread() : RequestThread("ConnectThread") {}
};

namespace {

ListenThread gListenThread;
AcceptThread gAcceptThread;
ConnectThread gConnectThread;

sockaddr_in socketAddress(const Ipv4Address& address, uint32_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(address.packed());
  return a;
}

PeerAddress fromSocketAddress(const sockaddr_in& a) {
  return {Ipv4Address::fromPacked(ntohl(a.sin_addr.s_addr)), ntohs(a.sin_port)};
}

// Tells which port the system chose when 0 was asked for. For an accepted socket it is the
// listener's port, on which the choice of shared memory depends. A failure gives a default
// address.
PeerAddress localAddressOf(int socket) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&a), &length) != 0) return {};
  return fromSocketAddress(a);
}

int newSocket(uint32_t socketType) {
  return ::socket(AF_INET, (socketType == kDatagramSocket ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
}

void setIntOption(int socket, int level, int option, int value) {
  ::setsockopt(socket, level, option, &value, sizeof value);
}


// With shared memory the TCP connection carries no data; it only tells when the
// peer has gone (or this side shut it down).
bool socketGone(int socket) {
  // Reading SO_ERROR also clears it, so a pending error is seen by one call only and has to be
  // acted on at once.
  int pending = 0;
  socklen_t length = sizeof pending;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0) return true;
  pollfd p{socket, POLLIN, 0};
  // A time limit of 0 only looks. No event, or a poll that failed, counts as still connected.
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
  uint8_t discard[256];
  // Bytes that do arrive are thrown away. 0 means the peer closed its side; would-block and an
  // interrupted call say nothing about the peer.
  ssize_t n = ::recv(socket, discard, sizeof discard, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

namespace {

bool isLoopback(const Ipv4Address& address) {
  return address.octets[0] == 127;
}

}  // namespace

// Sink and context change together under the lock that warnAbout holds while it calls the sink. So
// the old sink is no longer running when this returns, and a sink must not call back into either
// method on the same thread.
void TNet::setWarningSink(WarningSink sink, void* context) {
  std::lock_guard<std::mutex> guard(warningLock_);
  warningSink_ = sink;
  warningContext_ = context;
}

void TNet::warnAbout(const Ipv4Address& address, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Debug output gets the message before the once-a-second limit, which holds back only the sink.
  ZUtils::debugOutputPrintf("%s\n", text);
  std::lock_guard<std::mutex> guard(warningLock_);
  if (!warningSink_) return;
  // A peer that keeps being refused is told about once a second, not once a try.
  const uint32_t now = win::GetTickCount();
  const uint32_t packed = address.packed();
  int slot = -1;
  for (int i = 0; i < warnedCount_; ++i)
    if (warned_[i].packed == packed) slot = i;
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is
  // 0x200, or 512 ms. The limit goes by address alone, so a different reason within that second is
  // held back too. A held-back warning does not renew the tick, or steady tries would silence the
  // address for good.
  if (slot >= 0 && now - warned_[slot].tick < 1000) return;
  if (slot < 0) {
    if (warnedCount_ < kWarnedAddresses) {
      slot = warnedCount_++;
    } else {
      slot = 0;  // the longest quiet one makes room
      // Ages are compared, not ticks, for the same wrap: at 0x100 an entry from 0xFFFFFF00 is
      // older than one from 0x80, though its number is larger.
      for (int i = 1; i < warnedCount_; ++i)
        if (now - warned_[i].tick > now - warned_[slot].tick) slot = i;
    }
  }
  warned_[slot] = {packed, now};
  warningSink_(warningContext_, text);
}

void TNet::reportRefusal(const char* what, const PeerAddress& peer, const char* reason) {
  char text[16];
  formatAddress(peer.address, text, sizeof text);
  warnAbout(peer.address, "refused %s from %s:%u: %s", what, text, peer.port, reason);
}

// Only a loopback peer has its socket in this machine's tables, so other addresses pass unchecked.
// When the owner cannot be found the answer is no, and reason is filled in that case alone.
bool TNet::peerIsOwnUser(const PeerAddress& peer, const PeerAddress& own, char* reason, int size) const {
  if (settings_.allowOtherUsers || !isLoopback(peer.address)) return true;
  SocketOwnerLookup lookup = ownerLookup_.load();
  uint32_t uid = 0;
  // The peer's socket has our remote end as its local end, so peer goes first. With the two
  // swapped, the lookup would find our own socket and agree every time.
  const int found = (lookup ? lookup : findSocketOwner)(peer, own, uid);
  if (found == 0 && uid == uint32_t(::geteuid())) return true;
  if (found == 0)
    std::snprintf(reason, size_t(size), "another user (uid %u)", uid);
  else if (found == ENOENT)
    std::snprintf(reason, size_t(size), "its socket is not in the connection table");
  else
    std::snprintf(reason, size_t(size), "the connection table cannot be read (%s)", std::strerror(found));
  return false;
}

TNet::TNet() : settings_(TransportSettings::fromEnvironment()) {
  CriticalSection::init(&engineLock_);
  CriticalSection::init(&listenerLock_);
}

TNet::~TNet() {
  {
    CriticalSectionLock guard(&listenerLock_);
    if (currentListener_) currentListener_->stop.store(true);
    currentListener_ = nullptr;
  }
  listeners_.releaseAll();
  connections_.releaseAll();
  CriticalSection::destroy(&listenerLock_);
  CriticalSection::destroy(&engineLock_);
}

// A call while the manager runs returns 0 and changes nothing, not even the time-outs. After
// shutdownNet the same call sets everything up again.
int TNet::InitNM(NMCallback* callback, uint32_t sendTimeoutMs, uint32_t receiveTimeoutMs,
                 uint32_t socketBufferSize, uint32_t broadcastPort) {
  if (initialised_.load()) return 0;
  callback_ = callback;
  sendTimeoutMs_ = sendTimeoutMs;
  receiveTimeoutMs_ = receiveTimeoutMs;
  socketBufferSize_ = socketBufferSize;
  broadcastPort_ = broadcastPort ? broadcastPort : kDefaultBroadcastPort;
  receiveBudget_.setLimit(settings_.bufferedBytesLimit());
  threads_ = ZUtils::createThreadManager();
  // initialised_ is still false here, so a later call can try again from the start.
  if (!threads_) return kNetThreadFailed;
  ownsThreads_ = true;
  traceConsole().enabled = 0;
  {
    CriticalSectionLock guard(&engineLock_);
    winsockState_ = 0;
  }
  // shutdownNet leaves parser_ null, so a restart gets a new parser without the hosts of the last
  // run.
  if (!parser_) parser_ = createParser();
  stopping_.store(false);
  // Set last, because listenOn and connectTo take this flag to mean that the threads and the
  // parser are there.
  initialised_.store(true);
  return 0;
}

uint32_t TNet::controlPort() {
  const char* text = std::getenv("ZETH_DR_CONTROLPORT");
  int port = text ? std::atoi(text) : 0;
  // atoi gives 0 for text without a leading number, so "abc", "-5" and "70000" all lead to the
  // default, while "20300x" counts as 20300.
  return port > 0 && port <= 65535 ? uint32_t(port) : kDefaultControlPort;
}

int TNet::broadcastTarget(Ipv4Address& out) {
  const char* text = std::getenv("ZETH_DR_SUBNET");
  if (!text) {
    out = Ipv4Address::fromPacked(0xFFFFFFFFu);
    return 0;
  }
  in_addr parsed{};
  // Text that is no address leaves out untouched.
  if (::inet_aton(text, &parsed) == 0) return EINVAL;
  out = Ipv4Address::fromPacked(ntohl(parsed.s_addr));
  return 0;
}

bool TNet::sharedMemoryApplies(bool enabled, const Ipv4Address& address, uint32_t port) {
  if (!enabled) return false;
  if (port != 20206 && port != 20207 && port != 20214) return false;
  return address == Ipv4Address::loopback() || address.isZero();
}

bool TNet::useSharedMemory(const Ipv4Address& address, uint32_t port) const {
  return sharedMemoryApplies(settings_.ipcEnabled, address, port);
}

// A wait that fails and one that runs out both give false, so callers treat them alike.
bool TNet::waitSignalled(void* event, uint32_t milliseconds) {
  return win::WaitForSingleObject(event, milliseconds == kInfiniteWait ? win::INFINITE : milliseconds) ==
         win::WAIT_OBJECT_0;
}

uint32_t TNet::listenerPort(uint64_t key) const {
  ConnectionRecord record;
  return listeners_.copyRecord(key, record) ? record.localPort : 0;
}

Ipv4Address TNet::listenerAddress(uint64_t key) const {
  ConnectionRecord record;
  return listeners_.copyRecord(key, record) ? record.local : Ipv4Address();
}

void TNet::applySocketOptions(int socket, uint32_t socketType) const {
  // The send time-out is the switch for the whole block: when it is 0, the receive time-out and
  // the buffer sizes stay at the system's defaults too. A value of 2500 ms becomes 2 s and 500000
  // microseconds. A receive time-out of 0 means that reads wait without limit.
  if (sendTimeoutMs_ > 0) {
    timeval send{time_t(sendTimeoutMs_ / 1000), suseconds_t(sendTimeoutMs_ % 1000) * 1000};
    timeval receive{time_t(receiveTimeoutMs_ / 1000), suseconds_t(receiveTimeoutMs_ % 1000) * 1000};
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive);
    if (socketBufferSize_) {
      setIntOption(socket, SOL_SOCKET, SO_SNDBUF, int(socketBufferSize_));
      setIntOption(socket, SOL_SOCKET, SO_RCVBUF, int(socketBufferSize_));
    }
  }
  if (socketType == kStreamSocket) setIntOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
}

// ---- listening ----

uint64_t TNet::AcceptHosts(uint32_t port, bool broadcast, int* error) {
  // For a broadcast listener the port argument is ignored. For a stream listener 0 stands for the
  // control port, unlike in listenOn, where 0 lets the system choose.
  if (broadcast) return listenOn(broadcastPort_, kDatagramSocket, error);
  return listenOn(port ? port : controlPort(), kStreamSocket, error);
}

uint64_t TNet::AcceptBCHosts(int* error) {
  return listenOn(broadcastPort_, kDatagramSocket, error);
}

void TNet::forgetListener(ListenRequest* request) {
  CriticalSectionLock guard(&listenerLock_);
  // A later listenOn may have put its own request here already, and that one has to stay.
  if (currentListener_ == request) currentListener_ = nullptr;
}

uint64_t TNet::listenOn(uint32_t port, uint32_t socketType, int* error) {
  // The key is handed out only with result 0, so a caller that ignores error still sees the
  // failure as kNoConnection.
  auto finish = [error](int result, uint64_t key) {
    if (error) *error = result;
    return result == 0 ? key : kNoConnection;
  };
  if (!initialised_.load() || !parser_.load()) return finish(kNetUnknownKey, 0);
  auto* request = new (std::nothrow) ListenRequest();
  if (!request || !request->completion || !request->started) {
    delete request;
    return finish(kNetThreadFailed, 0);
  }
  request->manager = this;
  request->socketType = socketType;
  request->address = settings_.listenAddress;
  request->port = port;
  request->broadcastPort = broadcastPort_;
  {
    // shutdownNet takes the parser and the threads away under this lock, so the state is tested
    // again once it is held; the test at the top is only a quick way out. Where both locks are
    // needed, engineLock_ comes before listenerLock_, also when a release below ends in
    // forgetListener.
    CriticalSectionLock engine(&engineLock_);
    PParser* parser = parser_.load();
    if (!initialised_.load() || !parser || !threads_) {
      request->release();
      return finish(kNetUnknownKey, 0);
    }
    parser->addRef();
    request->parser = parser;
    {
      CriticalSectionLock guard(&listenerLock_);
      // Only the newest listener is remembered. shutdownNet reaches earlier ones through the
      // listener table.
      currentListener_ = request;
    }
    // The thread's own reference has to exist before the start, since the thread may end before
    // startThread returns. If the start fails, both references are released here.
    request->addRef();
    if (threads_->startThread(&gListenThread, request) != 0) {
      decRefCount(request->parser);
      request->parser = nullptr;
      request->release();
      request->release();
      return finish(kNetThreadFailed, 0);
    }
  }
  int result = kNetSendTimeout;
  uint64_t key = kNoConnection;
  // The wait happens outside the engine lock, so a slow start does not hold up a shutdown. If it
  // runs out, the thread's reference keeps the request alive for the thread to finish with.
  if (waitSignalled(request->started, settings_.timing.listenStartMs)) {
    result = request->result.load();
    key = request->key.load();
  }
  request->release();
  return finish(result, key);
}

void TNet::listenProc(ListenRequest* request) {
  PParser* parser = request->parser;
  const bool datagram = request->socketType == kDatagramSocket;
  // A listener that cannot start reports why and ends at once.
  auto fail = [&](int result) {
    request->result.store(result);
    win::SetEvent(request->started);
    win::SetEvent(request->completion);
    decRefCount(parser);
    request->release();
  };
  int socket = newSocket(request->socketType);
  if (socket < 0) return fail(errno);
  // SO_REUSEADDR lets a stream listener take its port again while old connections on it linger in
  // TIME_WAIT. Without SO_BROADCAST the system refuses to send to a broadcast address.
  setIntOption(socket, SOL_SOCKET, datagram ? SO_BROADCAST : SO_REUSEADDR, 1);
  sockaddr_in bindAddress = socketAddress(request->address, request->port);
  if (::bind(socket, reinterpret_cast<sockaddr*>(&bindAddress), sizeof bindAddress) != 0 ||
      (!datagram && ::listen(socket, SOMAXCONN) != 0)) {
    // Kept before close, which may overwrite errno.
    int error = errno;
    ::close(socket);
    return fail(error);
  }
  ConnectionRecord record;
  record.socket = socket;
  record.socketType = request->socketType;
  PeerAddress local = localAddressOf(socket);
  record.local = local.address;
  record.localPort = local.port;
  NetConnection* listener = NetConnection::create(record);
  uint64_t key = kNoConnection;
  if (listener) {
    // The reference from create is meant for the table and this one for the thread. When the table
    // refuses the listener, both are released on the way to fail.
    listener->addRef();  // this thread's hold
    key = listeners_.add(listener, settings_.timing);
    if (key == kNoConnection) listener->release();
  } else {
    ::close(socket);
  }
  if (key == kNoConnection) {
    if (listener) listener->release();
    return fail(kNetInvalidSocket);
  }
  PChop* chop = nullptr;
  if (datagram) {
    // One chop serves all senders. The parser learns of the key before the start is signalled, so
    // the caller does not get a key the parser has not heard of.
    chop = parser->createChop();
    parser->onConnect(key, 0);
  }
  request->key.store(key);
  request->result.store(0);
  win::SetEvent(request->started);
  // A shutdown that swept the table before the add above has missed this listener, so the thread
  // shuts the socket itself and the loop below ends at once.
  if (stopping_.load()) listener->shutdownSocket();

  if (!datagram) {
    while (true) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      // Blocks until a client arrives or the socket is shut down, and the latter is how this loop
      // is ended. An interrupted call, or a client that left before it was accepted, concerns one
      // try only.
      int accepted = ::accept4(socket, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
      if (accepted < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        break;
      }
      PeerAddress peer = fromSocketAddress(from);
      if (!settings_.allowedPeers.admits(peer.address)) {
        reportRefusal("connection", peer, "not an allowed peer");
        ::close(accepted);
        continue;
      }
      if (request->serving.load() >= settings_.maxConnections) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "the listener serves %u connections already",
                      settings_.maxConnections);
        reportRefusal("connection", peer, reason);
        ::close(accepted);
        continue;
      }
      auto* accept = new (std::nothrow) AcceptRequest();
      if (accept) {
        // References and count are taken before the start, because the accept thread gives them
        // back in finishAccept and may be done before startThread returns. Only this thread raises
        // serving, so the count cannot pass the limit between the test above and this step.
        parser->addRef();
        accept->parser = parser;
        accept->manager = this;
        accept->socket = accepted;
        accept->peer = peer;
        request->addRef();
        request->serving.fetch_add(1);
        accept->listener = request;
      }
      if (!accept || threads_->startThread(&gAcceptThread, accept) != 0) {
        if (accept) {
          decRefCount(accept->parser);
          request->serving.fetch_sub(1);
          request->release();
        }
        delete accept;
        ::close(accepted);
      }
      sched_yield();
    }
  } else {
    uint8_t datagramBytes[kDatagramBytes];
    while (true) {
      pollfd p{socket, POLLIN, 0};
      // Wakes at intervals because the stop flag alone cannot interrupt a poll.
      int ready = ::poll(&p, 1, int(settings_.timing.datagramPollMs));
      if (ready == 0) {
        if (request->stop.load()) break;
        continue;
      }
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) break;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      // With MSG_TRUNC the call returns the datagram's full length even when the buffer is
      // smaller. One of 700 bytes gives 700 and is refused below, where it would otherwise pass as
      // a complete one that had been cut.
      ssize_t n = ::recvfrom(socket, datagramBytes, sizeof datagramBytes, MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      PeerAddress peer = fromSocketAddress(from);
      if (n == 0) continue;
      if (n > ssize_t(kDatagramBytes)) {
        reportRefusal("datagram", peer, "longer than 512 bytes");
        continue;
      }
      if (!settings_.allowedPeers.admits(peer.address)) {
        reportRefusal("datagram", peer, "not an allowed peer");
        continue;
      }
      if (chop) {
        // Datagrams belong to no connection, so they go in under the broadcast key with the
        // sender's address. What is left over is dropped, or an unfinished frame from one sender
        // would be joined to the next sender's bytes.
        chop->feed(datagramBytes, uint64_t(n), kBroadcastKey, &peer);
        chop->discard();
      }
      sched_yield();
    }
  }

  if (datagram) {
    parser->onDisconnect(key, 0);
    parser->deleteChop(chop);
  }
  listener->shutdownSocket();
  listeners_.remove(key, listener);
  listener->release();
  // Set after the listener has left the table; shutdownNet waits for this on a datagram listener.
  win::SetEvent(request->completion);
  decRefCount(parser);
  request->release();
}

// ---- connections ----

bool TNet::registerConnection(NetConnection* connection) {
  // When the table refuses the connection it takes no reference, so the caller still has to
  // release the one meant for it.
  uint64_t key = connections_.add(connection, settings_.timing);
  if (key == kNoConnection) return false;
  // A shutdown that began before the connection was stored did not see it.
  if (stopping_.load()) connection->shutdownSocket();
  return true;
}

// Registers a connection without starting a reader for it. The one reference passes to the table.
uint64_t TNet::addConnection(const ConnectionRecord& record) {
  NetConnection* connection = NetConnection::create(record);
  if (!connection) return kNoConnection;
  if (!registerConnection(connection)) {
    connection->release();
    return kNoConnection;
  }
  return connection->key();
}

void TNet::acceptProc(AcceptRequest* request) {
  PParser* parser = request->parser;
  ConnectionRecord record;
  record.socket = request->socket;
  record.socketType = kStreamSocket;
  record.peer = request->peer.address;
  record.peerPort = request->peer.port;
  PeerAddress local = localAddressOf(request->socket);
  record.local = local.address;
  record.localPort = local.port;
  bool usable = true;
  char reason[128];
  // Asked before shared memory is opened or the parser hears of the connection, so a refusal has
  // only the socket and the request to let go.
  if (!peerIsOwnUser(request->peer, local, reason, sizeof reason)) {
    reportRefusal("connection", request->peer, reason);
    ::close(record.socket);
    decRefCount(parser);
    finishAccept(request);
    return;
  }
  if (useSharedMemory(record.peer, record.localPort) && !sharedMemoryIsOwn(record.localPort)) {
    // Both ends see the same foreign object and keep to the TCP byte path.
  } else if (useSharedMemory(record.peer, record.localPort)) {
    int error = 0;
    // Direction 0 runs from the accepting to the connecting end and direction 1 back, so
    // connectProc opens the same pair with the roles of sender and receiver exchanged.
    record.sendChannel = IpcChannel::open(record.localPort, 0, IpcChannel::Role::kAccepting, &error);
    if (record.sendChannel)
      record.receiveChannel = IpcChannel::open(record.localPort, 1, IpcChannel::Role::kAccepting, &error);
    if (record.receiveChannel) {
      // connectProc opens both objects before it connects its socket, so by now both ends have
      // them and the names are not needed any more.
      record.sendChannel->unlinkName();
      record.receiveChannel->unlinkName();
    } else {
      reportRefusal("connection", request->peer, "its shared memory could not be opened");
      usable = false;
    }
  }
  // Built even for an unusable record, so that releasing it disposes of the socket and of a
  // channel that did open. Only when create fails are they let go by hand.
  NetConnection* connection = NetConnection::create(record);
  if (!connection) {
    ::close(record.socket);
    delete record.sendChannel;
    delete record.receiveChannel;
    usable = false;
  } else {
    connection->addRef();  // this thread's hold
    if (!usable || !registerConnection(connection)) {
      connection->release();
      usable = false;
    }
  }
  if (usable) {
    const uint64_t key = connection->key();
    applySocketOptions(record.socket, kStreamSocket);
    PChop* chop = parser->createChop();
    // Comes before the first read, so that the parser knows the key when frames arrive.
    // onDisconnect follows even when no chop could be made, which keeps the two calls paired.
    parser->onConnect(key, 0);
    if (chop) {
      if (record.receiveChannel)
        readChannel(connection, chop);
      else
        readSocket(connection, chop, false);
    }
    parser->onDisconnect(key, 0);
    parser->deleteChop(chop);
    // The reader may have stopped over a refused frame with the socket still open; this tells the
    // peer.
    connection->shutdownSocket();
    connections_.remove(key, connection);
  }
  if (connection) connection->release();
  decRefCount(parser);
  finishAccept(request);
}

void TNet::finishAccept(AcceptRequest* request) {
  if (ListenRequest* listener = request->listener) {
    // The count goes down first, since the release may delete the listener's request.
    listener->serving.fetch_sub(1);
    listener->release();
  }
  delete request;
}

bool TNet::sharedMemoryIsOwn(uint32_t port) {
  // One foreign object in either direction moves the whole connection to TCP.
  for (uint32_t direction = 0; direction < 2; ++direction) {
    uint32_t owner = 0;
    char name[256];
    if (IpcChannel::foreignOwner(port, direction, owner)) {
      IpcChannel::objectName(port, direction, name, sizeof name);
      warnAbout(Ipv4Address::loopback(),
                "shared memory %s belongs to another user (uid %u): this connection uses TCP", name, owner);
      return false;
    }
  }
  return true;
}

// Runs the connect on a thread and waits for its outcome, without limit when timeoutMs is 0. The
// caller finds kNoConnection in key unless the result is 0. After a time-out the thread carries on
// with its own reference to the request.
int TNet::connectTo(const Ipv4Address& address, uint32_t port, uint32_t socketType, PParser* parser,
                    uint64_t* key, uint32_t timeoutMs) {
  if (key) *key = kNoConnection;
  if (!initialised_.load()) return kNetUnknownKey;
  auto* request = new (std::nothrow) ConnectRequest();
  if (!request || !request->completion) {
    delete request;
    return kNetThreadFailed;
  }
  request->manager = this;
  request->socketType = socketType;
  request->address = address;
  request->port = port;
  request->broadcastPort = broadcastPort_;
  {
    // A shutdown that began meanwhile may have let the parser and the threads go.
    CriticalSectionLock engine(&engineLock_);
    if (!initialised_.load() || !threads_) {
      request->release();
      return kNetUnknownKey;
    }
    if (parser) {
      parser->addRef();
      request->parser = parser;
    }
    // Taken before the start for the thread, as in listenOn; a failed start releases both
    // references.
    request->addRef();
    if (threads_->startThread(&gConnectThread, request) != 0) {
      decRefCount(request->parser);
      request->release();
      request->release();
      return kNetThreadFailed;
    }
  }
  int result = kNetConnectTimeout;
  if (waitSignalled(request->completion, timeoutMs ? timeoutMs : kInfiniteWait)) {
    result = request->result.load();
    if (key && result == 0) *key = request->key.load();
  }
  request->release();
  return result;
}

namespace {

// Connects without blocking past a shutdown: 0 or an errno value.
int connectSocket(int socket, const sockaddr_in& target, const std::atomic<bool>& stopping, uint32_t stepMs) {
  // The old flags are put back at the end, because readers and senders count on a blocking socket.
  int flags = ::fcntl(socket, F_GETFL);
  ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
  int result = 0;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    result = errno;
    // An interrupted connect goes on in the background, so it is waited for like one in progress
    // and not called again. Polling in steps lets a shutdown be noticed within about one step.
    while (result == EINPROGRESS || result == EINTR) {
      if (stopping.load()) {
        result = ECANCELED;
        break;
      }
      pollfd p{socket, POLLOUT, 0};
      int ready = ::poll(&p, 1, int(stepMs));
      if (ready < 0 && errno != EINTR) {
        result = errno;
      } else if (ready > 0) {
        socklen_t length = sizeof result;
        // SO_ERROR replaces result and so decides the loop: 0 ends it connected, ECONNREFUSED ends
        // it failed. A poll that ran out leaves result at EINPROGRESS for another round.
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &result, &length) != 0) result = errno;
      }
    }
  }
  ::fcntl(socket, F_SETFL, flags);
  return result;
}

}  // namespace

void TNet::connectProc(ConnectRequest* request) {
  PParser* parser = request->parser;
  int socket = parser ? newSocket(request->socketType) : -1;
  // Cleans up what the record holds, so it may be used only while no NetConnection has taken the
  // record over.
  auto fail = [&](int result, ConnectionRecord& record) {
    if (record.socket >= 0) ::close(record.socket);
    delete record.sendChannel;
    delete record.receiveChannel;
    request->result.store(result);
    win::SetEvent(request->completion);
    decRefCount(parser);
    request->release();
  };
  ConnectionRecord record;
  record.socket = socket;
  record.socketType = request->socketType;
  record.peer = request->address;
  record.peerPort = request->port;
  if (socket < 0) return fail(kNetInvalidSocket, record);
  const bool datagram = request->socketType == kDatagramSocket;
  if (datagram) setIntOption(socket, SOL_SOCKET, SO_BROADCAST, 1);
  if (useSharedMemory(request->address, request->port) && sharedMemoryIsOwn(request->port)) {
    int error = 0;
    // Opened before the socket connects, because the accepting end unlinks the names as soon as it
    // has opened its side.
    record.receiveChannel = IpcChannel::open(request->port, 0, IpcChannel::Role::kConnecting, &error);
    if (record.receiveChannel)
      record.sendChannel = IpcChannel::open(request->port, 1, IpcChannel::Role::kConnecting, &error);
    if (!record.sendChannel) return fail(error, record);
  }
  sockaddr_in target = socketAddress(request->address, request->port);
  if (int error = connectSocket(socket, target, stopping_, settings_.timing.connectStepMs))
    return fail(error, record);
  applySocketOptions(socket, request->socketType);
  PeerAddress local = localAddressOf(socket);
  record.local = local.address;
  record.localPort = local.port;
  char reason[128];
  // The listening end could belong to another local user too, so it is checked before anything is
  // sent. Its socket is in the table once the handshake is done, even if nobody has accepted it
  // yet. Datagram sockets have no entry in the TCP tables.
  if (!datagram && !peerIsOwnUser({request->address, request->port}, local, reason, sizeof reason)) {
    reportRefusal("connection to", {request->address, request->port}, reason);
    return fail(EACCES, record);
  }

  NetConnection* connection = NetConnection::create(record);
  if (!connection) return fail(kNetInvalidSocket, record);
  connection->addRef();  // this thread's hold
  if (!registerConnection(connection)) {
    // One release for this thread's hold and one for the reference the table did not take. The
    // socket now belongs to the connection, so fail must not close it as well.
    connection->release();
    connection->release();
    request->result.store(kNetInvalidSocket);
    win::SetEvent(request->completion);
    decRefCount(parser);
    request->release();
    return;
  }
  const uint64_t key = connection->key();
  PChop* chop = parser->createChop();
  request->key.store(key);
  request->result.store(0);
  parser->onConnect(key, 0);
  // The host record exists before the caller returns.
  win::SetEvent(request->completion);
  // The request may be gone after this, so the rest works from locals. The parser reference that
  // came with the request is dropped at the very end.
  request->release();

  if (chop) {
    if (record.receiveChannel)
      readChannel(connection, chop);
    else
      readSocket(connection, chop, true);
  }
  traceConsole().printf("Shutting CONNECTPROC");
  parser->onDisconnect(key, 0);
  parser->deleteChop(chop);
  connection->shutdownSocket();
  connections_.remove(key, connection);
  connection->release();
  decRefCount(parser);
}

// ---- reading ----

void TNet::readSocket(NetConnection* connection, PChop* chop, bool yieldAfterBlock) {
  // Reads until the stream ends, the socket fails or the chop refuses to go on. The caller's hold
  // on the connection keeps this record valid all the while.
  const ConnectionRecord& record = connection->record();
  const bool datagram = record.socketType == kDatagramSocket;
  while (true) {
    if (datagram) {
      // A shut datagram socket reads as empty datagrams; its hang-up is what ends it.
      pollfd p{record.socket, POLLIN, 0};
      int ready = ::poll(&p, 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
    }
    // Each read lands in the chop's buffer itself.
    uint64_t want = kReadBufferBytes;
    uint8_t* room = chop->prepareAppend(want);
    // Without room the stream cannot go on, since skipped bytes would lose the frame boundaries.
    // The parser is told the reason and the connection ends.
    if (!room) {
      chop->parser()->onRefusedFrame(record.key, nullptr, chop->appendRefusal());
      break;
    }
    ssize_t n = ::recv(record.socket, room, size_t(want), 0);
    if (n < 0) {
      // Would-block here means that the receive time-out ran out. An idle connection is not a dead
      // one, so reading goes on.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      break;
    }
    if (n == 0) {
      // An empty datagram is valid, while 0 bytes on a stream mean that the peer has closed it.
      if (datagram) continue;
      break;
    }
    // Hands over the n bytes that already lie in the buffer. A datagram stands alone, so its
    // remains are dropped and a refusal does not end the loop. On a stream a refused frame does,
    // because where the next one starts is no longer certain.
    int fed = chop->commitAppend(uint64_t(n), record.key, nullptr);
    if (datagram)
      chop->discard();
    else if (fed == kFrameRefused)
      break;
    if (yieldAfterBlock) sched_yield();
  }
}

void TNet::readChannel(NetConnection* connection, PChop* chop) {
  const ConnectionRecord& record = connection->record();
  IpcChannel* channel = record.receiveChannel;
  while (true) {
    // The socket is looked at only after a wait without data, so pieces already in the channel are
    // read before a departed peer ends the loop.
    if (channel->waitData(settings_.timing.ipcPollMs)) {
      uint32_t length = 0;
      const uint8_t* piece = channel->piece(length);
      int fed = chop->feed(piece, length, record.key, nullptr);
      // Freed only after feed is done with the bytes, since the writer may then fill the same
      // block again.
      channel->markFree();
      if (fed == kFrameStop || fed == kFrameRefused) break;
    } else if (socketGone(record.socket)) {
      break;
    }
  }
}

// ---- writing ----

int TNet::tsendBuffer(const ConnectionRecord& record, const void* bytes, uint64_t length) {
  FramePart part{bytes, length};
  return tsendParts(record, &part, 1);
}

namespace {

// Walks the parts of a frame as one run of bytes.
class PartCursor {
 public:
  // The cursor rests either past the last part or on one with bytes left. The constructor and
  // advance both restore this, so done() is right even when the last parts are empty.
  PartCursor(const TNet::FramePart* parts, int count) : parts_(parts), count_(count) { skipEmpty(); }
  bool done() const { return index_ >= count_; }
  // Up to n bytes as iovecs (at most kMaxVectors); returns the bytes covered.
  static constexpr int kMaxVectors = 8;
  // Leaves the cursor where it is, because a send may take less than it was offered. With parts of
  // 10 and 100 bytes and n = 64 it gives two vectors, of 10 and 54 bytes. Empty parts use up no
  // vector.
  uint64_t gather(uint64_t n, iovec* vectors, int& used) const {
    used = 0;
    uint64_t covered = 0;
    int i = index_;
    uint64_t offset = offset_;
    while (covered < n && i < count_ && used < kMaxVectors) {
      uint64_t take = parts_[i].length - offset;
      if (take > n - covered) take = n - covered;
      if (take > 0)
        vectors[used++] = {const_cast<uint8_t*>(static_cast<const uint8_t*>(parts_[i].bytes) + offset),
                           size_t(take)};
      covered += take;
      ++i;
      offset = 0;
    }
    return covered;
  }
  // Moves on by what was really taken: after 64 bytes of parts of 10 and 100, the cursor stands at
  // offset 54 of the second. An n beyond the end stops at the end.
  void advance(uint64_t n) {
    while (n > 0 && !done()) {
      uint64_t left = parts_[index_].length - offset_;
      uint64_t step = n < left ? n : left;
      offset_ += step;
      n -= step;
      if (offset_ == parts_[index_].length) {
        ++index_;
        offset_ = 0;
      }
    }
    skipEmpty();
  }
  // Copies up to n bytes out and advances past them; returns the bytes copied.
  uint64_t copyOut(uint8_t* out, uint64_t n) {
    // One call covers at most kMaxVectors parts, so the result can be less than n with more still
    // to come; the caller has to publish the returned length and go round again.
    iovec vectors[kMaxVectors];
    int used = 0;
    uint64_t covered = gather(n, vectors, used);
    for (int v = 0; v < used; ++v) {
      std::memcpy(out, vectors[v].iov_base, vectors[v].iov_len);
      out += vectors[v].iov_len;
    }
    advance(covered);
    return covered;
  }

 private:
  void skipEmpty() {
    while (index_ < count_ && parts_[index_].length == offset_) {
      ++index_;
      offset_ = 0;
    }
  }
  const TNet::FramePart* parts_;
  int count_;
  int index_ = 0;
  uint64_t offset_ = 0;
};

}  // namespace

// Takes no lock. Two threads sending on one connection at once would mix their pieces, so callers
// have to take turns for a whole frame.
int TNet::tsendParts(const ConnectionRecord& record, const FramePart* parts, int count) {
  PartCursor cursor(parts, count);
  bool started = false;
  if (IpcChannel* channel = record.sendChannel) {
    while (!cursor.done()) {
      // A time-out before the first piece leaves the stream whole, and the connection can still be
      // used.
      if (!channel->waitFree(settings_.timing.ipcWriteMs)) {
        // Half a frame would leave the reader's stream out of step for good.
        if (started) ::shutdown(record.socket, SHUT_RDWR);
        return kNetSendTimeout;
      }
      uint64_t n = cursor.copyOut(channel->pieceBuffer(), IpcChannel::kBlockBytes);
      channel->publishPiece(uint32_t(n));
      started = true;
    }
    return 0;
  }
  while (!cursor.done()) {
    traceConsole().printf("tsendBuffer - about to send");
    iovec vectors[PartCursor::kMaxVectors];
    msghdr message{};
    int used = 0;
    cursor.gather(kSendPieceBytes, vectors, used);
    message.msg_iov = vectors;
    message.msg_iovlen = size_t(used);
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the process.
    ssize_t r = ::sendmsg(record.socket, &message, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      // A blocking socket reports its send time-out as would-block.
      bool timedOut = errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT;
      if (timedOut && started) ::shutdown(record.socket, SHUT_RDWR);
      return timedOut ? kNetSendTimeout : kNetUnknownKey;
    }
    // The system may take only part of what was offered. The next round gathers again from the
    // first unsent byte.
    cursor.advance(uint64_t(r));
    started = started || r > 0;
  }
  return 0;
}

// ---- tear-down ----

int TNet::disconnect(uint64_t key) {
  // Only shuts the socket. The connection's own thread then notices the end, tells the parser and
  // removes the entry, so the key may still be in the table when this returns.
  if (connections_.shutdownOne(key) || listeners_.shutdownOne(key)) return 0;
  return kNetUnknownKey;
}

int TNet::shutdownNet() {
  // The exchange lets one caller through to do the tear-down, and from here on new listeners and
  // connects are turned away.
  if (!initialised_.exchange(false)) return 0;
  // Set before the tables are swept: a thread that registers after the sweep sees the flag and
  // shuts its own socket, and a connect still under way gives up.
  stopping_.store(true);
  ListenRequest* listener = nullptr;
  {
    CriticalSectionLock guard(&listenerLock_);
    listener = currentListener_;
    // Keeps the request and its event alive during the wait below, even if the listener's thread
    // ends meanwhile.
    if (listener) listener->addRef();
  }
  if (listener) {
    listener->stop.store(true);
    // A datagram listener sees the stop flag at its next idle poll and is given time to leave. A
    // stream listener sits in accept and ends when the table shuts its socket.
    if (listener->socketType == kDatagramSocket)
      waitSignalled(listener->completion, settings_.timing.datagramStopMs);
    listener->release();
  }
  // Listeners go first, so that no new connections come in while the existing ones are ended. The
  // wait for each table is bounded by shutdownSteps times shutdownStepMs.
  for (ConnectionTable* table : {&listeners_, &connections_}) {
    table->shutdownAll();
    for (uint32_t step = 0; step < settings_.timing.shutdownSteps && table->size() > 0; ++step)
      win::Sleep(settings_.timing.shutdownStepMs);
  }
  {
    // listenOn and connectTo start their threads under the same lock. Each has either finished its
    // start by now or will find initialised_ false and give up.
    CriticalSectionLock guard(&engineLock_);
    winsockState_ = -1;
    if (PParser* parser = parser_.exchange(nullptr)) releaseParser(parser);
    if (ownsThreads_) {
      ZUtils::deleteThreadManager(threads_);
      ownsThreads_ = false;
    }
    threads_ = nullptr;
  }
  stopping_.store(false);
  return 0;
}
