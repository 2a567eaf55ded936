#pragma once

// The live sockets of a manager, by connection key: one table for connections
// and one for listeners, each a hash map behind a reader/writer spin lock.
//
// A connection is counted: the table holds one reference and every copy taken
// for a send holds another, so its socket is closed and its shared-memory
// channels unmapped only when the last user lets go. A socket number can then
// never be reused under a send in flight.

#include <atomic>
#include <cstdint>
#include <random>

#include "foundation/hash_map.h"
#include "transport/net_records.h"
#include "transport/transport_settings.h"

class NetConnection {
 public:
  // Takes over the socket and the channels of record.
  static NetConnection* create(const farmlink::ConnectionRecord& record);

  void addRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release();

  // Shuts the socket down both ways: its reader ends and cleans up.
  void shutdownSocket();

  const farmlink::ConnectionRecord& record() const { return record_; }
  uint64_t key() const { return record_.key; }

 private:
  friend class ConnectionTable;
  explicit NetConnection(const farmlink::ConnectionRecord& record) : record_(record) {}
  ~NetConnection();

  farmlink::ConnectionRecord record_;
  std::atomic<int32_t> refs_{1};
};

// A counted hold on a connection, for as long as it is in scope.
class ConnectionRef {
 public:
  ConnectionRef() = default;
  explicit ConnectionRef(NetConnection* held) : connection_(held) {}
  ConnectionRef(const ConnectionRef&) = delete;
  ConnectionRef& operator=(const ConnectionRef&) = delete;
  ConnectionRef(ConnectionRef&& other) noexcept : connection_(other.connection_) {
    other.connection_ = nullptr;
  }
  ConnectionRef& operator=(ConnectionRef&& other) noexcept;
  ~ConnectionRef() { reset(); }

  void reset();
  NetConnection* get() const { return connection_; }
  explicit operator bool() const { return connection_ != nullptr; }
  const farmlink::ConnectionRecord& record() const { return connection_->record(); }

 private:
  NetConnection* connection_ = nullptr;
};

class ConnectionTable {
 public:
  ConnectionTable();
  ~ConnectionTable();
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Stores the connection under a fresh key (stream sockets) or the broadcast key
  // (datagram sockets, replacing what was there) and writes the key into its
  // record. The table takes over the caller's reference. Returns the key, or 0
  // when no fresh key was found (nothing stored, the reference left with the caller).
  uint64_t add(NetConnection* connection, const farmlink::TransportTiming& timing);

  // A counted hold on the connection of key, or an empty one.
  ConnectionRef find(uint64_t key) const;
  bool contains(uint64_t key) const;
  bool copyRecord(uint64_t key, farmlink::ConnectionRecord& out) const;

  // Removes key when it still holds this connection (a datagram entry may have
  // been replaced since) and drops the table's reference.
  void remove(uint64_t key, NetConnection* connection);

  // Shuts every socket down under the write lock; returns how many.
  int shutdownAll();
  // Shuts the socket of key down; false when the key is unknown.
  bool shutdownOne(uint64_t key);
  // Drops every entry (the manager is going away).
  void releaseAll();

  uint32_t size() const;

 private:
  uint64_t freshKeyLocked();

  ZUtils::HashMap<uint64_t, NetConnection*> map_{10, 0.8f, 0.25f};
  mutable std::atomic<uint32_t> lock_{0};
  std::mt19937_64 random_;
};
