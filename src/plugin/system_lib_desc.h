#pragma once

// The library record of descriptors registered directly with a manager.

#include "foundation/table.h"
#include "zeth/plugin.h"

class PluginManager;

class SystemLibDesc : public PluginLibDesc {
 public:
  explicit SystemLibDesc(PluginManager* manager) : manager_(manager) {}
  const char* getName() override { return "SystemLib"; }
  const char* getDescription() override { return "System plugins"; }
  // Stops at the first refusal and answers how many were visited before it.
  int enumerate(EnumPluginDescCallback* callback) override;

  ZE::Table<PluginDesc*>& descs() { return descs_; }
  PluginManager* manager() const { return manager_; }

 private:
  ZE::Table<PluginDesc*> descs_;
  PluginManager* manager_;
};
