/*
 * Gives described plug-ins their shared behaviour. A descriptor registers itself and then its
 * parameters with a host; an instance obtains its list of values from that descriptor, reads and
 * writes through it, and returns it on destruction. A plain object is led back to its instance
 * through its parameter interface.
 */
#include "zeth/zeth_plugin.h"

#include <new>

namespace ZUtils {

ZethPluginDesc::~ZethPluginDesc() = default;

void ZethPluginDesc::deletePlugin(Plugin* plugin) {
  delete plugin;
}

void ZethPluginDesc::registerPlugin(ZethPluginHost* host) {
  if (!host) return;
  host->registerPluginDesc(this);
  if (paramListDesc) paramListDesc->registerParameters(host, this);
}

void ZethPluginDesc::unregisterPlugin(ZethPluginHost* host) {
  if (host) host->unregisterPluginDesc(this);
}

void ZethPluginInterface::frameBegin(ZethRenderer*) {}

int ZethPluginInterface::setParameter(ZethPluginParameter* param) {
  // Without a list nothing is stored, and the answer is 0.
  return paramList ? paramList->setParameter(param) : 0;
}

ZethPluginParameter* ZethPluginInterface::getParameter(const char* name) {
  return paramList ? paramList->getParam(name) : nullptr;
}

ZethPlugin::ZethPlugin(ZethPluginDesc* desc) {
  pluginDesc = desc;
  paramList = desc && desc->paramListDesc ? desc->paramListDesc->newParameterList() : nullptr;
  // An instance of a described type without its list would silently drop every value.
  if (desc && desc->paramListDesc && !paramList) throw std::bad_alloc();
}

ZethPlugin::~ZethPlugin() {
  // The list goes back to the descriptor that made it, so a descriptor must outlive its instances.
  if (pluginDesc && pluginDesc->paramListDesc && paramList)
    pluginDesc->paramListDesc->deleteParameterList(paramList);
  paramList = nullptr;
}

PluginInterface* ZethPlugin::newInterface(InterfaceID id) {
  // zethPluginOf depends on this answer being the interface embedded in this object.
  if (id == EXT_ZETH_PLUGIN) return static_cast<ZethPluginInterface*>(this);
  return PluginBase::newInterface(id);
}

ZethPlugin* zethPluginOf(PluginBase* object) {
  if (!object) return nullptr;
  PluginInterface* iface = object->newInterface(EXT_ZETH_PLUGIN);
  // The parameter interface is embedded in its instance, so the instance is one step back.
  if (!iface || iface->getId() != EXT_ZETH_PLUGIN) return nullptr;
  return static_cast<ZethPlugin*>(static_cast<ZethPluginInterface*>(iface));
}

}  // namespace ZUtils
