/*
 * Abstract interface for loading plug-in libraries, registering type descriptors, and creating,
 * finding and deleting instances. The calls go through the virtual table, so inserting, removing
 * or reordering an operation shifts the ones after it for callers that were built earlier. Types
 * are found by name or PluginID, instances by their own 64-bit id.
 */
#pragma once

// The program's plug-in managers as the renderer core calls them.

#include <cstdint>

#include "zeth/plugin.h"

namespace ZUtils {
class ProgressCallback;
}

class PStream;

class PluginManager : public PluginBase {
 public:
  virtual PluginLibDesc* loadLibraries(const char* pattern, void* host,
                                       ZUtils::ProgressCallback* progress) = 0;
  virtual int unloadLibrary(PluginLibDesc* libDesc, void* host) = 0;
  virtual int unloadAllLibraries(void* host) = 0;
  virtual int addPluginDesc(PluginDesc* desc, void* host) = 0;
  virtual int removePluginDesc(PluginDesc* desc, void* host) = 0;
  virtual int removeAllPluginDescs(void* host) = 0;
  virtual int enumLibraries(EnumPluginLibCallback* callback) = 0;
  virtual int enumPluginDescs(EnumPluginDescCallback* callback) = 0;
  virtual PluginDesc* findPluginDesc(const char* name) = 0;
  virtual PluginDesc* findPluginDescById(PluginID typeId) = 0;
  virtual Plugin* newPlugin(const char* typeName, void* context, uint64_t instanceId) = 0;
  // typeId and instanceId are both 64-bit unsigned integers, so swapping them compiles without
  // complaint.
  virtual Plugin* newPluginById(PluginID typeId, void* context, uint64_t instanceId) = 0;
  virtual void deletePlugin(Plugin* plugin) = 0;
  virtual void deleteAllPlugins() = 0;
  virtual int enumPlugins(EnumPluginCallback* callback) = 0;
  virtual Plugin* findPluginById(uint64_t instanceId) = 0;
  virtual bool saveState(PStream* stream) = 0;
  virtual bool loadState(PStream* stream) = 0;
  virtual void changePluginId(Plugin* plugin, uint64_t newId) = 0;
  virtual bool getLibraryPath(Plugin* plugin, char* buffer, int bufferLength) = 0;
  // Signed, unlike the instance ids elsewhere in the interface: an id above the int64_t maximum
  // turns negative when passed here.
  virtual void setLastPluginId(int64_t id) = 0;
  // The result is an untyped address; the caller must cast it to the exact signature of the
  // procedure before calling it.
  virtual void* getLibraryProc(const char* libraryFileName, const char* procName) = 0;
  virtual PluginManager* getParentManager() = 0;
  // Destroys the manager (instead of delete across module boundaries).
  virtual void release() = 0;
};
