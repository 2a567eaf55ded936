#pragma once

// The session message queue: first in, first out, its nodes handed out by a block
// pool (at least 100 records a block) and reused through a free list. The list
// itself takes no lock (its owner holds the queue lock); the pool has a lock of
// its own.

#include <cstdint>

#include "foundation/sequence.h"
#include "win/critical_section.h"
#include "zeth/dr_types.h"

namespace farmlink {

class DRMessageQueue {
 public:
  DRMessageQueue();
  ~DRMessageQueue();
  DRMessageQueue(const DRMessageQueue&) = delete;
  DRMessageQueue& operator=(const DRMessageQueue&) = delete;

  // Both throw ZUtils::ExceptionMsg when no node can be had; the queue is unchanged.
  void push(const ZUtils::DRMessage& message);
  void pushFront(const ZUtils::DRMessage& message);
  // The oldest record, its payload moving with it; false when empty.
  bool pop(ZUtils::DRMessage& out);
  // Hands every record to release and empties the queue.
  template <class Release>
  void drain(Release release) {
    ZUtils::DRMessage message;
    while (pop(message)) release(message);
  }

  int count() const { return count_; }
  // Bytes the pool holds for nodes, used or free.
  int64_t bytesHeld() const;

 private:
  struct Node {
    ZUtils::DRMessage message;
    Node* next = nullptr;
  };
  Node* takeNode();
  void giveBack(Node* node);

  ZUtils::SequenceST<Node, 100> pool_;
  Node* free_ = nullptr;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  int count_ = 0;
  mutable win::CRITICAL_SECTION poolLock_;
};

}  // namespace farmlink
