/*
 * Base code for plugin objects: memory through vmalloc and vfree, a linked list of extra
 * interfaces per PluginBase, and the plugin's name. addInterface prepends to the list,
 * newInterface searches it by id, and the destructor empties it from the oldest node.
 */
#include "zeth/plugin.h"

#include <cstring>
#include <new>

#include "zeth/valloc.h"

void* PluginAllocated::operator new(size_t size) {
  void* block = vmalloc(size);
  // An operator new that is not noexcept must throw on failure; returning null would be undefined.
  if (!block) throw std::bad_alloc();
  return block;
}

void PluginAllocated::operator delete(void* block) {
  vfree(block);
}

PluginInterface::~PluginInterface() = default;

const char* PluginInterface::getName() {
  return nullptr;
}

void PluginInterface::release() {
  // Release goes through the owner; an interface without one is left alone.
  if (PluginBase* owner = getOwner()) owner->releaseInterface(this);
}

namespace {
// Oldest node first: the successor of a node was added before it.
void destroyNode(InterfaceNode* node) {
  while (node) {
    // Walk to the tail without recursion (lists may be long).
    InterfaceNode* prev = nullptr;
    InterfaceNode* tail = node;
    while (tail->next) {
      prev = tail;
      tail = tail->next;
    }
    // Only owned == 1 lets the list release the interface. With other values the node goes and the
    // interface is left to whoever added it.
    if (tail->interface && tail->owned == 1) tail->interface->release();
    vfree(tail);
    if (prev)
      prev->next = nullptr;
    else
      node = nullptr;
  }
}
}  // namespace

PluginBase::~PluginBase() {
  destroyNode(interfaces_);
  interfaces_ = nullptr;
}

PluginInterface* PluginBase::newInterface(InterfaceID id) {
  // The newest match wins, as addInterface prepends.
  for (InterfaceNode* n = interfaces_; n; n = n->next)
    if (n->interface && n->interface->getId() == id) return n->interface;
  return nullptr;
}

void PluginBase::releaseInterface(PluginInterface*) {}

bool PluginBase::addInterface(PluginInterface* iface, int owned) {
  auto* node = static_cast<InterfaceNode*>(vmalloc(sizeof(InterfaceNode)));
  if (!node) return false;  // the list stays as it was
  node->interface = iface;
  node->owned = owned;
  node->next = interfaces_;
  interfaces_ = node;
  return true;
}

bool PluginBase::removeInterface(PluginInterface* iface) {
  InterfaceNode** link = &interfaces_;
  for (InterfaceNode* n = interfaces_; n; link = &n->next, n = n->next) {
    if (n->interface == iface) {
      *link = n->next;
      // Frees just the node; the interface is not released, whatever its owned value.
      vfree(n);
      return true;
    }
  }
  return false;
}

Plugin::~Plugin() {
  vfree(name_);
  name_ = nullptr;
}

PluginDesc* Plugin::getPluginDesc() {
  return nullptr;
}

void Plugin::setName(const char* name) {
  char* copy = nullptr;
  if (name) {
    // The copy is made before the old name is freed, so the argument may point into the old name
    // itself.
    size_t n = std::strlen(name) + 1;
    copy = static_cast<char*>(vmalloc(n));
    if (!copy) return;  // keep the old name rather than lose it
    std::memcpy(copy, name, n);
  }
  vfree(name_);
  name_ = copy;
}

const char* getPluginTypeName(Plugin* plugin) {
  PluginDesc* desc = plugin ? plugin->getPluginDesc() : nullptr;
  return desc ? desc->getName() : nullptr;
}

PluginID getPluginTypeId(Plugin* plugin) {
  PluginDesc* desc = plugin ? plugin->getPluginDesc() : nullptr;
  return desc ? desc->getPluginID() : 0;
}
