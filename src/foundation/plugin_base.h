#pragma once

#include <cstdint>

namespace ZUtils {

// An interface an object hands out by 64-bit id.
class PluginInterface {
 public:
  virtual ~PluginInterface() = default;
  virtual uint64_t interfaceId() const = 0;
};

// The plug-in object base: a list of interfaces, newest first.
class PluginBase {
 public:
  PluginBase() = default;
  PluginBase(const PluginBase&) = delete;
  PluginBase& operator=(const PluginBase&) = delete;
  virtual ~PluginBase();

  // The first interface of the list whose id matches, else null.
  virtual PluginInterface* getInterface(uint64_t id);
  virtual void unnamed3() {}
  // Pushes the interface at the head of the list; owned ones are deleted with the object.
  virtual void addInterface(PluginInterface* interface, bool owned);
  // True when the interface was found and unlinked (it is not deleted).
  virtual bool removeInterface(PluginInterface* interface);

 private:
  struct Node {
    PluginInterface* interface;
    bool owned;
    Node* next;
  };
  Node* interfaces_ = nullptr;
};

}  // namespace ZUtils
