#pragma once

// What every generated type of the descriptor library shares: the descriptor
// list filled at load, the library descriptor handed out by getLibDesc, and the
// pattern of descriptor and instance classes.

#include <cstdint>

#include "zeth/parameters.h"
#include "zeth/plugin.h"
#include "zeth/zeth_plugin.h"

// The marker answered for a claimed interface the type does not implement:
// not null, and not an object.
inline PluginInterface* claimedInterfaceMarker() {
  return reinterpret_cast<PluginInterface*>(static_cast<uintptr_t>(0xDEAD));
}

// True at the first entry of the zero-terminated list that equals id.
inline bool isInIdList(const InterfaceID* ids, InterfaceID id) {
  for (; *ids; ++ids)
    if (*ids == id) return true;
  return false;
}

inline PluginInterface* dummyInterface(ZUtils::ZethPlugin* self, InterfaceID id, const InterfaceID* extra) {
  if (id == EXT_ZETH_PLUGIN) return static_cast<ZUtils::ZethPluginInterface*>(self);
  if (isInIdList(extra, id)) return claimedInterfaceMarker();
  return self->PluginBase::newInterface(id);
}

// Null when memory is short.
template <class Instance>
Plugin* newDummy(ZUtils::ZethPluginDesc* desc) {
  try {
    return new Instance(desc);
  } catch (...) {
    return nullptr;
  }
}

class DummyClassDesc : public ZUtils::ZethPluginDesc {
 public:
  ZUtils::ZethParameterListDesc ownParamListDesc;
};

struct DescriptorListNode {
  PluginDesc* desc;
  DescriptorListNode* next;
};

// Counts and lists a descriptor whose parameters were built (built: every add
// call answered 1), newest first. A type that could not be built or listed marks
// the library as failed: getLibDesc then answers null, so that the host skips
// the library rather than offer types with missing parameters.
void finishRegistration(DummyClassDesc* desc, bool built);
bool registrationFailed();
DescriptorListNode* descriptorListHead();
int32_t registeredDescriptorCount();

class LibDesc : public PluginLibDesc {
 public:
  ~LibDesc() override;
  const char* getName() override { return "Dummy Library"; }
  const char* getDescription() override { return ""; }
  // Counts the descriptor it stops at.
  int enumerate(EnumPluginDescCallback* callback) override;
};

extern LibDesc theLibDesc;
