/*
 * Keeps the open connections under 64-bit keys, behind a reader-writer spin lock. The table owns
 * one reference to each connection in its map, and find hands out another, so a connection that is
 * removed lives on until its last user lets go. Releasing may close a socket and delete channels,
 * so the table does it after the lock is dropped.
 */
#include "transport/connection_table.h"

#include <sys/socket.h>
#include <unistd.h>

#include "foundation/spin_rw_lock.h"
#include "transport/ipc_channel.h"
#include "win/sync.h"

using farmlink::ConnectionRecord;
using ZUtils::SpinRWLock;

namespace {

template <void (*Lock)(std::atomic<uint32_t>&), void (*Unlock)(std::atomic<uint32_t>&)>
class SpinGuard {
 public:
  explicit SpinGuard(std::atomic<uint32_t>& word) : word_(word) { Lock(word_); }
  ~SpinGuard() { Unlock(word_); }
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;

 private:
  std::atomic<uint32_t>& word_;
};

using ReadLock = SpinGuard<SpinRWLock::lockRead, SpinRWLock::unlockRead>;
using WriteLock = SpinGuard<SpinRWLock::lockWrite, SpinRWLock::unlockWrite>;

}  // namespace

NetConnection* NetConnection::create(const ConnectionRecord& record) {
  return new (std::nothrow) NetConnection(record);
}

NetConnection::~NetConnection() {
  if (record_.socket >= 0) ::close(record_.socket);
  delete record_.sendChannel;
  delete record_.receiveChannel;
}

void NetConnection::release() {
  // Acquire and release order make the other holders' writes visible to the thread that deletes.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void NetConnection::shutdownSocket() {
  // Unlike close, shutdown ends the traffic but keeps the descriptor, so its number cannot be
  // reused while others still hold the connection.
  if (record_.socket >= 0) ::shutdown(record_.socket, SHUT_RDWR);
}

ConnectionRef& ConnectionRef::operator=(ConnectionRef&& other) noexcept {
  if (this != &other) {
    reset();
    connection_ = other.connection_;
    other.connection_ = nullptr;
  }
  return *this;
}

void ConnectionRef::reset() {
  if (connection_) connection_->release();
  connection_ = nullptr;
}

ConnectionTable::ConnectionTable() : random_(std::random_device{}()) {
  SpinRWLock::reset(lock_);
}

ConnectionTable::~ConnectionTable() {
  releaseAll();
}

// The caller must hold the write lock, as this reads map_ and advances random_. A reserved key or
// one in use gives kNoConnection, and add tries again.
uint64_t ConnectionTable::freshKeyLocked() {
  uint32_t low = win::GetTickCount() ^ (map_.size() * 0x9E3779B1u) ^ uint32_t(random_());
  uint32_t high = uint32_t(random_() >> 32);
  uint64_t key = uint64_t(high) << 32 | low;
  if (key == farmlink::kNoConnection || key == farmlink::kBroadcastKey || key == farmlink::kEveryHostKey ||
      map_.contains(key))
    return farmlink::kNoConnection;
  return key;
}

// Takes over the caller's reference on success; on kNoConnection it stays with the caller. There
// is a single datagram slot, so a second datagram connection replaces the first.
uint64_t ConnectionTable::add(NetConnection* connection, const farmlink::TransportTiming& timing) {
  if (connection->record_.socketType == farmlink::kDatagramSocket) {
    NetConnection* replaced = nullptr;
    {
      WriteLock guard(lock_);
      auto slot = map_.find(farmlink::kBroadcastKey);
      if (!slot.atEnd()) {
        replaced = slot.value();
        slot.value() = connection;
      } else {
        map_.insert(farmlink::kBroadcastKey, connection);
      }
      connection->record_.key = farmlink::kBroadcastKey;
    }
    if (replaced) replaced->release();
    return farmlink::kBroadcastKey;
  }
  for (uint32_t attempt = 0; attempt < timing.keyTries; ++attempt) {
    {
      WriteLock guard(lock_);
      uint64_t key = freshKeyLocked();
      if (key != farmlink::kNoConnection) {
        connection->record_.key = key;
        map_.insert(key, connection);
        return key;
      }
    }
    // Sleeps without the lock, so that others are not left spinning meanwhile.
    win::Sleep(timing.keyRetryMs);
  }
  return farmlink::kNoConnection;
}

ConnectionRef ConnectionTable::find(uint64_t key) const {
  ReadLock guard(lock_);
  auto slot = map_.find(key);
  if (slot.atEnd()) return ConnectionRef();
  // The reference is added under the lock; otherwise remove could free the connection between
  // lookup and count.
  slot.value()->addRef();
  return ConnectionRef(slot.value());
}

bool ConnectionTable::contains(uint64_t key) const {
  ReadLock guard(lock_);
  return map_.contains(key);
}

// The copy takes no reference, so the socket in it may be closed once the connection goes.
bool ConnectionTable::copyRecord(uint64_t key, ConnectionRecord& out) const {
  ReadLock guard(lock_);
  auto slot = map_.find(key);
  if (slot.atEnd()) return false;
  out = slot.value()->record();
  return true;
}

void ConnectionTable::remove(uint64_t key, NetConnection* connection) {
  bool removed = false;
  {
    WriteLock guard(lock_);
    auto slot = map_.find(key);
    // The pointer must match as well: a replaced datagram connection that is removed late must not
    // take out its successor under the same key.
    if (!slot.atEnd() && slot.value() == connection) removed = map_.erase(key);
  }
  if (removed) connection->release();
}

// The entries stay in the table; the count includes those without a socket.
int ConnectionTable::shutdownAll() {
  WriteLock guard(lock_);
  int n = 0;
  for (auto entry : map_) {
    entry.value()->shutdownSocket();
    ++n;
  }
  return n;
}

bool ConnectionTable::shutdownOne(uint64_t key) {
  ReadLock guard(lock_);
  auto slot = map_.find(key);
  if (slot.atEnd()) return false;
  slot.value()->shutdownSocket();
  return true;
}

void ConnectionTable::releaseAll() {
  ZUtils::HashMap<uint64_t, NetConnection*> dropped{10, 0.8f, 0.25f};
  {
    WriteLock guard(lock_);
    // The map is emptied and made usable again under the lock, and the references are dropped
    // outside it.
    dropped = std::move(map_);
    map_.init(10, 0.8f, 0.25f);
  }
  for (auto entry : dropped) entry.value()->release();
}

uint32_t ConnectionTable::size() const {
  ReadLock guard(lock_);
  return map_.size();
}
