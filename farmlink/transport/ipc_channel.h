#pragma once

// One direction of a shared-memory connection: a POSIX shared-memory object
// holding a block (a length word and up to kBlockBytes of data) and two
// process-shared semaphores that stand for the data-ready and buffer-free
// events. One writer and one reader hand the block back and forth.
//
// The object is named "/TNetIPCBuffer<direction>_<port>_<user id>" and readable
// by its owner only. Direction 0 carries data from the accepting side to the
// connecting side, direction 1 the other way.

#include <cstdint>
#include <mutex>

class IpcChannel {
 public:
  static constexpr uint32_t kBlockBytes = 1048572;
  static constexpr uint32_t kMappingBytes = 1052928;

  enum class Role {
    kConnecting,  // creates a fresh object before it connects
    kAccepting,   // opens the connecting side's object, creating it when absent
  };

  // Null with an errno value in error when the object cannot be made or opened,
  // or when an existing one belongs to another user or is open to others.
  static IpcChannel* open(uint32_t port, uint32_t direction, Role role, int* error);
  static void objectName(uint32_t port, uint32_t direction, char* buffer, int size);
  // Whether the object of the port and direction exists and belongs to another
  // user (whose uid goes to owner): such an object is never opened or removed.
  static bool foreignOwner(uint32_t port, uint32_t direction, uint32_t& owner);

  // Unmaps the view; the connecting side also removes the name while it is still
  // its own object's.
  ~IpcChannel();
  IpcChannel(const IpcChannel&) = delete;
  IpcChannel& operator=(const IpcChannel&) = delete;

  // Writer: waits for the block to be free, then fills it and signals data-ready.
  bool waitFree(uint32_t milliseconds);
  void putPiece(const void* bytes, uint32_t length);
  // The same in two steps, for a writer that fills the block itself.
  uint8_t* pieceBuffer() { return block_ + 4; }
  void publishPiece(uint32_t length);

  // Reader: waits for data-ready; the piece (at most kBlockBytes) stays valid until
  // markFree hands the block back.
  bool waitData(uint32_t milliseconds);
  const uint8_t* piece(uint32_t& length) const;
  void markFree();

  // The name leaves the namespace (the accepting side calls this once it holds both
  // directions, so that the next connection starts on fresh objects).
  void unlinkName();

  // What passed through this end, for tests and diagnostics.
  struct Stats {
    static constexpr int kKeptSizes = 8;
    uint64_t pieces = 0;
    uint64_t bytes = 0;
    uint32_t lastSizes[kKeptSizes] = {};  // sizes of the most recent pieces, oldest first
  };
  Stats writeStats() const;
  Stats readStats() const;
  void resetStats();

 private:
  struct Control;
  IpcChannel() = default;
  void count(Stats& stats, uint32_t length);

  Control* control_ = nullptr;
  uint8_t* block_ = nullptr;
  void* view_ = nullptr;
  int descriptor_ = -1;
  Role role_ = Role::kConnecting;
  char name_[256] = {};
  mutable std::mutex statsLock_;
  Stats written_;
  Stats read_;
};
