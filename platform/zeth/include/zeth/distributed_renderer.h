#pragma once

// The distributed renderer a render server feeds: it makes the sinks of the
// client's streams, turns sequence and frame bytes into the renderer's records,
// applies the live link's change blocks, and is switched on for the time a
// client's scene is received and rendered. The defaults here are those of an
// object that renders the scene it is given in place.

#include <atomic>
#include <cstdint>
#include <new>

#include "zeth/dr_types.h"
#include "zeth/export.h"
#include "zeth/plugin.h"
#include "zeth/sequence_data.h"

class PStream;

namespace ZUtils {

// EXT_DIST_REND_SET_ACTIVE_INTERFACE: on at the start of a session's scene
// transfer, off when its render ends.
class ZETH_API DistributedRendererSetActiveInterface : public PluginInterface {
 public:
  InterfaceID getId() override { return EXT_DIST_REND_SET_ACTIVE_INTERFACE; }
  const char* getName() override { return "EXT_DIST_REND_SET_ACTIVE_INTERFACE"; }
  virtual void activate() = 0;
  virtual void deactivate() = 0;
};

// The operations in the order of the table, after PluginBase's.
class ZETH_API ZethDistributedRenderer : public PluginBase {
 public:
  // The sink of a stream of the client, or the source of one this side sends
  // (side flag); made by the deriving module, which knows its stream classes.
  virtual PStream* createStream(int side, const void* request, uint32_t length) = 0;
  virtual void releaseStream(PStream* stream, int side, int failed) = 0;
  virtual void sceneStreamReceived(PStream* stream);
  virtual void endOfSession();
  virtual PStream* customStreamSource(const void* request, uint32_t length);
  virtual void customStreamDone(PStream* stream, uint32_t length);
  // The embedded sequence, whatever the bytes.
  virtual ZethSequenceData* makeSequenceData(const void* bytes, uint32_t length);
  // The embedded frame, numbered by the u32 at offset 4 of at least 8 bytes.
  virtual ZethFrameData* makeFrameData(const void* bytes, uint32_t length);
  virtual void* imageData();
  // Null pointer: the size in bytes (4); else writes 1 there and answers 1.
  virtual int minSequenceParamSize(int* out, int reserved);
  // 8 bytes for flag 0, else 1.
  virtual int minFrameDataSize(int flag);
  virtual void threadStart();
  virtual void setWorkLimit(int value);
  virtual int workLimit();
  virtual int workLeft();
  virtual void setWorkLeft(int value);
  virtual void hostConnected(const DRHostAddress* address);
  virtual void hostRemoved(const void* hostEntry);
  virtual int reserved23();
  // One change block of the live link ("ZETH", record count, end index, records).
  virtual void applyChanges(const void* block, uint32_t size, int flag);
  // The server that feeds this renderer has stopped (doneServer returned): its
  // network thread is gone.
  virtual void serverStopped();

  // Raised by doneServer while it waits for the server's network thread: a lock
  // wait on that thread gives up rather than hold the stop up (the stopping
  // caller may hold the lock itself).
  void setStopRequested(bool on) { stopRequested_.store(on); }
  bool stopRequested() const { return stopRequested_.load(); }

  ZethSequenceData sequence;
  ZethFrameData frame;

 protected:
  int workLimit_ = 0;
  int workLeft_ = 0;
  uint64_t image_ = 0;

 private:
  std::atomic<bool> stopRequested_{false};
};

// The stream slots over the deriving module's memory stream (the utility
// library's PMemStream): each sink keeps what arrives in blocks of 0x100000 bytes.
template <class MemStream>
class ZethMemStreamDistributedRenderer : public ZethDistributedRenderer {
 public:
  static constexpr int32_t kStreamBlockBytes = 0x100000;

  PStream* createStream(int, const void*, uint32_t) override {
    return new (std::nothrow) MemStream(kStreamBlockBytes);
  }
  void releaseStream(PStream* stream, int, int) override { delete static_cast<MemStream*>(stream); }
};

}  // namespace ZUtils
