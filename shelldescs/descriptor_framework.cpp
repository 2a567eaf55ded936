#include "descriptor_framework.h"

#include <new>

#include "zeth/valloc.h"

// Every allocation of the library goes to the core allocator; a null result is
// passed on (the library is built to check for it).
void* operator new(std::size_t size) {
  return vmalloc(size);
}
void* operator new[](std::size_t size) {
  return vmalloc(size);
}
void operator delete(void* block) noexcept {
  vfree(block);
}
void operator delete[](void* block) noexcept {
  vfree(block);
}
void operator delete(void* block, std::size_t) noexcept {
  vfree(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  vfree(block);
}

namespace {
// Zero before any initializer runs (constant initialization).
DescriptorListNode* descriptorList = nullptr;
int32_t descriptorCount = 0;
bool anyRegistrationFailed = false;
}  // namespace

void finishRegistration(DummyClassDesc* desc, bool built) {
  desc->paramListDesc = &desc->ownParamListDesc;
  auto* node = built ? static_cast<DescriptorListNode*>(vmalloc(sizeof(DescriptorListNode))) : nullptr;
  if (!node) {
    // Unlisted and uncounted: the host never sees a half-registered type.
    anyRegistrationFailed = true;
    return;
  }
  ++descriptorCount;
  node->desc = desc;
  node->next = descriptorList;
  descriptorList = node;
}

DescriptorListNode* descriptorListHead() {
  return descriptorList;
}

int32_t registeredDescriptorCount() {
  return descriptorCount;
}

LibDesc::~LibDesc() {
  while (descriptorList) {
    DescriptorListNode* next = descriptorList->next;
    vfree(descriptorList);
    descriptorList = next;
  }
}

int LibDesc::enumerate(EnumPluginDescCallback* callback) {
  if (!callback) return descriptorCount;
  int counted = 0;
  for (DescriptorListNode* n = descriptorList; n; n = n->next) {
    ++counted;
    if (!callback->visit(n->desc)) break;
  }
  return counted;
}

bool registrationFailed() {
  return anyRegistrationFailed;
}

extern "C" __attribute__((visibility("default"))) PluginLibDesc* getLibDesc() {
  return anyRegistrationFailed ? nullptr : &theLibDesc;
}
