/*
 * Holds an object's interfaces in a singly linked list that is searched by id. Adding at the head
 * makes a newer interface hide an older one with the same id.
 */
#include "foundation/plugin_base.h"

#include <new>

namespace ZUtils {

PluginBase::~PluginBase() {
  while (interfaces_) {
    Node* node = interfaces_;
    interfaces_ = node->next;
    if (node->owned) delete node->interface;
    delete node;
  }
}

PluginInterface* PluginBase::getInterface(uint64_t id) {
  for (Node* node = interfaces_; node; node = node->next) {
    if (node->interface && node->interface->interfaceId() == id) return node->interface;
  }
  return nullptr;
}

void PluginBase::addInterface(PluginInterface* interface, bool owned) {
  Node* node = new (std::nothrow) Node{interface, owned, interfaces_};
  if (!node) return;  // out of memory: the interface is not listed
  interfaces_ = node;
}

bool PluginBase::removeInterface(PluginInterface* interface) {
  // Walking the links rather than the nodes lets the head be unlinked like any other node.
  for (Node** link = &interfaces_; *link; link = &(*link)->next) {
    if ((*link)->interface == interface) {
      Node* node = *link;
      *link = node->next;
      delete node;
      return true;
    }
  }
  return false;
}

}  // namespace ZUtils
