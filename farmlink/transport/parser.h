#pragma once

// The parsers: PParser checks frames and hands them on, PQueueParser feeds a
// PMsgQueue, ZENetParser adds the connection events of ZENetMan. One parser is
// shared, by counted reference, by every listener and connection of a manager.

#include <atomic>
#include <cstdint>

#include "transport/net_records.h"

class PChop;
class PMsgQueue;
class ZENetMan;

class PParser {
 public:
  PParser() = default;
  virtual ~PParser() = default;
  PParser(const PParser&) = delete;
  PParser& operator=(const PParser&) = delete;

  virtual int onConnect(uint64_t key, int flag) { return -1; }
  virtual int onDisconnect(uint64_t key, int flag) { return -1; }
  // One frame without its trailer: 1 when its dispatch returned 1, else 0, or
  // kFrameRefused / kFrameNoQueue.
  virtual int parse(const uint8_t* frame, uint64_t length, uint64_t key, PChop* chop,
                    const farmlink::PeerAddress* peer) {
    return -1;
  }
  // A message whose data arrived apart: head is its header and sub-header, data
  // its data in a block of the C heap, which the parser may take (setting it to
  // null). Answers as parse; the base puts the frame together and parses that.
  virtual int parseDetached(const uint8_t* head, uint64_t key, PChop* chop, const farmlink::PeerAddress* peer,
                            void*& data, uint64_t dataLength);
  virtual int onBadData(const uint8_t* bytes, uint64_t length, uint64_t key, PChop* chop) { return -1; }
  // A frame that breaks the rules; its connection is about to close.
  virtual void onRefusedFrame(uint64_t key, const farmlink::PeerAddress* peer, const char* reason) {}
  virtual PChop* createChop() = 0;
  virtual void deleteChop(PChop* chop) = 0;

  void addRef() { refCount_.fetch_add(1, std::memory_order_relaxed); }
  int32_t refCount() const { return refCount_.load(); }

 private:
  friend void decRefCount(PParser* parser);
  std::atomic<int32_t> refCount_{1};
};

// Drops one reference; the last one deletes the parser.
void decRefCount(PParser* parser);

class PQueueParser : public PParser {
 public:
  PQueueParser(PMsgQueue* queue, ZENetMan* manager) : queue_(queue), manager_(manager) {}

  int parse(const uint8_t* frame, uint64_t length, uint64_t key, PChop* chop,
            const farmlink::PeerAddress* peer) override;
  int parseDetached(const uint8_t* head, uint64_t key, PChop* chop, const farmlink::PeerAddress* peer,
                    void*& data, uint64_t dataLength) override;
  void onRefusedFrame(uint64_t key, const farmlink::PeerAddress* peer, const char* reason) override;
  PChop* createChop() override;
  void deleteChop(PChop* chop) override;

 protected:
  PMsgQueue* queue_;
  ZENetMan* manager_;

 private:
  // The record of a frame whose header is at head; false for another version.
  static bool recordOf(const uint8_t* head, uint64_t key, const farmlink::PeerAddress* peer,
                       farmlink::FrameRecord& record);
  int dispatch(farmlink::FrameRecord& record, uint64_t key, const farmlink::PeerAddress* peer);
};

class ZENetParser : public PQueueParser {
 public:
  using PQueueParser::PQueueParser;
  int onConnect(uint64_t key, int flag) override;
  int onDisconnect(uint64_t key, int flag) override;
};
