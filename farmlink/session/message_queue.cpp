/*
 * Keeps the messages in a singly linked list whose nodes move between it and a free list. Both
 * push methods take their node before touching a link, so a throw from the pool changes nothing.
 * pop unlinks the head, copies its record out and only then gives the node back for reuse.
 */
#include "session/message_queue.h"

#include "foundation/critical_section.h"

namespace farmlink {

using ZUtils::CriticalSection;
using ZUtils::CriticalSectionLock;
using ZUtils::DRMessage;

DRMessageQueue::DRMessageQueue() {
  CriticalSection::init(&poolLock_);
}

DRMessageQueue::~DRMessageQueue() {
  CriticalSection::destroy(&poolLock_);
}

DRMessageQueue::Node* DRMessageQueue::takeNode() {
  CriticalSectionLock guard(&poolLock_);
  if (Node* node = free_) {
    free_ = node->next;
    node->next = nullptr;
    return node;
  }
  return pool_.newElement();
}

void DRMessageQueue::giveBack(Node* node) {
  CriticalSectionLock guard(&poolLock_);
  // A free node must not keep a pointer to a payload that now belongs to the receiver.
  node->message = DRMessage();
  node->next = free_;
  free_ = node;
}

void DRMessageQueue::push(const DRMessage& message) {
  Node* node = takeNode();
  node->message = message;
  node->next = nullptr;
  if (tail_)
    tail_->next = node;
  else
    head_ = node;
  tail_ = node;
  ++count_;
}

void DRMessageQueue::pushFront(const DRMessage& message) {
  Node* node = takeNode();
  node->message = message;
  node->next = head_;
  head_ = node;
  if (!tail_) tail_ = node;
  ++count_;
}

bool DRMessageQueue::pop(DRMessage& out) {
  Node* node = head_;
  if (!node) return false;
  head_ = node->next;
  // Otherwise tail_ would point into the free list and the next push would link behind a node no
  // longer queued.
  if (!head_) tail_ = nullptr;
  --count_;
  out = node->message;
  giveBack(node);
  return true;
}

int64_t DRMessageQueue::bytesHeld() const {
  CriticalSectionLock guard(&poolLock_);
  return pool_.countedBytes();
}

}  // namespace farmlink
