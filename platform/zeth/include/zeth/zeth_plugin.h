#pragma once

// Plug-in types whose instances carry parameters: the descriptor base with its
// parameter description, the parameter interface of an instance (EXT_ZETH_PLUGIN)
// and the instance base that embeds it.

#include "zeth/export.h"
#include "zeth/parameters.h"
#include "zeth/plugin.h"

namespace ZUtils {

class ZethRenderer;

// Whoever loads a descriptor library and wants to hear of its types.
class ZETH_API ZethPluginHost : public PluginBase {
 public:
  virtual void registerPluginDesc(PluginDesc* desc) = 0;
  virtual void unregisterPluginDesc(PluginDesc* desc) = 0;
};

class ZETH_API ZethPluginDesc : public PluginDesc {
 public:
  ~ZethPluginDesc() override;
  void deletePlugin(Plugin* plugin) override;
  void registerPlugin(ZethPluginHost* host) override;
  void unregisterPlugin(ZethPluginHost* host) override;
  const char* getTag() override { return "Dummy"; }

  ZethParameterListDesc* paramListDesc = nullptr;
};

class ZETH_API ZethPluginInterface : public PluginInterface {
 public:
  InterfaceID getId() override { return EXT_ZETH_PLUGIN; }
  const char* getName() override { return "EXT_ZETH_PLUGIN"; }
  virtual void emptyHookA() {}
  virtual void emptyHookB() {}
  virtual void frameBegin(ZethRenderer* renderer);
  virtual void emptyHookC() {}
  virtual int setParameter(ZethPluginParameter* param);
  virtual ZethPluginParameter* getParameter(const char* name);

  ZethPluginDesc* pluginDesc = nullptr;
  ZethParameterList* paramList = nullptr;
};

class ZETH_API ZethPlugin : public Plugin, public ZethPluginInterface {
 public:
  explicit ZethPlugin(ZethPluginDesc* desc);
  ~ZethPlugin() override;
  PluginInterface* newInterface(InterfaceID id) override;
  PluginDesc* getPluginDesc() override { return pluginDesc; }
  PluginBase* getOwner() override { return this; }
  const char* getName() override { return ZethPluginInterface::getName(); }
};

// The instance behind an EXT_ZETH_PLUGIN interface, or null.
ZETH_API ZethPlugin* zethPluginOf(PluginBase* object);

}  // namespace ZUtils
