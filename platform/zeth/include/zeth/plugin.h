#pragma once

// The plug-in object model shared by the program, the renderer core and the plug-in
// libraries. Virtual operations keep their order: the modules call each other
// through these tables. Every object is allocated with the core allocator, so one
// module may free what another allocated.

#include <cstddef>
#include <cstdint>

#include "zeth/export.h"
#include "zeth/plugin_ids.h"

// The Windows headers define `interface` as a macro; a member of that name must not see it.
#pragma push_macro("interface")
#undef interface

namespace ZUtils {
class ZethPluginHost;
}

class PluginBase;
class Plugin;
class PluginDesc;
class PluginLibDesc;

// Objects of the model live in the core allocator's memory; creating one when
// memory is short throws std::bad_alloc, which each module catches at its entry
// points (a descriptor's newPlugin answers null).
class ZETH_API PluginAllocated {
 public:
  static void* operator new(size_t size);
  static void operator delete(void* block);
  static void* operator new(size_t, void* at) { return at; }
  static void operator delete(void*, void*) {}
};

class ZETH_API PluginInterface : public PluginAllocated {
 public:
  virtual ~PluginInterface();
  virtual InterfaceID getId() = 0;
  virtual PluginBase* getOwner() = 0;
  virtual const char* getName();
  // Asks the owner to give this interface up.
  virtual void release();
};

struct InterfaceNode {
  PluginInterface* interface;
  int32_t owned;
  InterfaceNode* next;
};

class ZETH_API PluginBase : public PluginAllocated {
 public:
  PluginBase() = default;
  PluginBase(const PluginBase&) = delete;
  PluginBase& operator=(const PluginBase&) = delete;
  virtual ~PluginBase();
  // The newest interface of the list with this identifier, else null.
  virtual PluginInterface* newInterface(InterfaceID id);
  virtual void releaseInterface(PluginInterface* iface);
  virtual bool addInterface(PluginInterface* iface, int owned);
  // Unlinks the newest node holding exactly this pointer; the interface is not released.
  virtual bool removeInterface(PluginInterface* iface);

  InterfaceNode* interfaceList() const { return interfaces_; }

 protected:
  InterfaceNode* interfaces_ = nullptr;
};

class ZETH_API Plugin : public PluginBase {
 public:
  ~Plugin() override;
  virtual PluginDesc* getPluginDesc();
  // Stores a copy of the name; null leaves the instance unnamed.
  virtual void setName(const char* name);

  const char* getInstanceName() const { return name_; }
  uint64_t getInstanceId() const { return static_cast<uint64_t>(id); }
  void setInstanceId(uint64_t value) { id = static_cast<int64_t>(value); }

  // -1 until the plug-in manager assigns one.
  int64_t id = -1;

 protected:
  char* name_ = nullptr;
};

class ZETH_API PluginDesc : public PluginBase {
 public:
  virtual PluginID getPluginID() = 0;
  virtual Plugin* newPlugin(void* context) = 0;
  virtual void deletePlugin(Plugin* plugin) = 0;
  virtual bool supportsInterface(InterfaceID id) = 0;
  virtual const char* getName() = 0;
  virtual void registerPlugin(ZUtils::ZethPluginHost* host) {}
  virtual void unregisterPlugin(ZUtils::ZethPluginHost* host) {}
  virtual int queryReservedA() { return 0; }
  virtual const char* getTag() = 0;
  virtual int queryReservedB() { return 0; }
  // Comma-separated further names of the type, or null.
  virtual const char* getAliases() { return nullptr; }
};

class EnumPluginDescCallback {
 public:
  // Non-zero goes on, 0 stops.
  virtual int visit(PluginDesc* desc) = 0;

 protected:
  ~EnumPluginDescCallback() = default;
};

class EnumPluginCallback {
 public:
  virtual int visit(Plugin* plugin) = 0;

 protected:
  ~EnumPluginCallback() = default;
};

class EnumPluginLibCallback {
 public:
  virtual int visit(PluginLibDesc* lib) = 0;

 protected:
  ~EnumPluginLibCallback() = default;
};

class ZETH_API PluginLibDesc : public PluginBase {
 public:
  virtual const char* getName() = 0;
  virtual const char* getDescription() = 0;
  // Null callback: the number of descriptors; else visits until the callback answers 0.
  virtual int enumerate(EnumPluginDescCallback* callback) = 0;

 protected:
  void* reserved_ = nullptr;
};

// The type name and id of an instance's descriptor (null and 0 without one).
ZETH_API const char* getPluginTypeName(Plugin* plugin);
ZETH_API PluginID getPluginTypeId(Plugin* plugin);

// The exported entry point of a plug-in library.
using GetLibDescFunction = PluginLibDesc* (*)();

#pragma pop_macro("interface")
