#pragma once

// The program's plug-in managers: the default manager holds libraries and
// descriptors; a local manager shares them and keeps instances of its own.

#include <sys/types.h>

#include <cstdint>

#include "foundation/hash_map.h"
#include "foundation/table.h"
#include "plugin/system_lib_desc.h"
#include "zeth/core_allocator.h"
#include "zeth/flat_map.h"
#include "zeth/plugin_manager.h"

// Nothing is thrown out of a manager: an operation that runs out of memory
// answers null, 0 or false and leaves the manager as it was where it can.
class PluginManagerImpl : public PluginManager {
 public:
  Plugin* newPlugin(const char* typeName, void* context, uint64_t instanceId) override;
  Plugin* newPluginById(PluginID typeId, void* context, uint64_t instanceId) override;
  void deletePlugin(Plugin* plugin) override;
  void deleteAllPlugins() override;
  int enumPlugins(EnumPluginCallback* callback) override;
  Plugin* findPluginById(uint64_t instanceId) override;
  bool saveState(PStream* stream) override;
  bool loadState(PStream* stream) override;
  void changePluginId(Plugin* plugin, uint64_t newId) override;
  void setLastPluginId(int64_t id) override;

  int64_t lastPluginId() const { return lastId_; }

 protected:
  // Visits the instances in ascending id order; f may delete and create instances.
  template <class F>
  void inIdOrder(F&& f);

  // By id; the ascending order of the instance tree is made when it is walked, so
  // that finding and deleting one instance cost the same in a scene of any size.
  zeth::FlatMap<Plugin*> instances_;
  int64_t lastId_ = 0;
};

class DefaultPluginManager : public PluginManagerImpl {
 public:
  struct LibraryRecord {
    char path[512];
    PluginLibDesc* desc;
    void* module;
    // The file's identity: a library reached under a second name is the same one.
    dev_t device;
    ino_t inode;
  };

  DefaultPluginManager();
  ~DefaultPluginManager() override;

  PluginLibDesc* loadLibraries(const char* pattern, void* host, ZUtils::ProgressCallback* progress) override;
  int unloadLibrary(PluginLibDesc* libDesc, void* host) override;
  int unloadAllLibraries(void* host) override;
  int addPluginDesc(PluginDesc* desc, void* host) override;
  int removePluginDesc(PluginDesc* desc, void* host) override;
  int removeAllPluginDescs(void* host) override;
  int enumLibraries(EnumPluginLibCallback* callback) override;
  int enumPluginDescs(EnumPluginDescCallback* callback) override;
  PluginDesc* findPluginDesc(const char* name) override;
  PluginDesc* findPluginDescById(PluginID typeId) override;
  bool getLibraryPath(Plugin* plugin, char* buffer, int bufferLength) override;
  void* getLibraryProc(const char* libraryFileName, const char* procName) override;
  PluginManager* getParentManager() override { return nullptr; }
  void release() override;

  // Loads one library file; its descriptor or null.
  PluginLibDesc* loadLibrary(const char* path, void* host, ZUtils::ProgressCallback* progress);
  int libraryCount() const { return libraries_.count(); }
  const LibraryRecord& library(int i) const { return libraries_[i]; }

 private:
  friend class AttachCallback;
  friend class DetachCallback;
  void enterDesc(PluginDesc* desc);
  // Erases the name, alias and id keys that name this descriptor, and only those.
  void forgetDesc(PluginDesc* desc);
  int unloadRecord(int index, void* host);
  // The record already holding that file or module, else -1.
  int findLoaded(dev_t device, ino_t inode, void* module) const;

  SystemLibDesc systemLib_{this};
  ZE::Table<LibraryRecord, 100> libraries_;
  ZUtils::HashMap<const char*, PluginDesc*> byName_{10, 0.8f, 0.25f};
  ZUtils::HashMap<uint64_t, PluginDesc*> byId_{10, 0.8f, 0.25f};
};

class LocalPluginManager : public PluginManagerImpl {
 public:
  explicit LocalPluginManager(DefaultPluginManager* parent) : parent_(parent) {}
  ~LocalPluginManager() override = default;

  PluginLibDesc* loadLibraries(const char* pattern, void* host, ZUtils::ProgressCallback* progress) override {
    return parent_->loadLibraries(pattern, host, progress);
  }
  int unloadLibrary(PluginLibDesc* libDesc, void* host) override {
    return parent_->unloadLibrary(libDesc, host);
  }
  int unloadAllLibraries(void*) override { return 0; }
  int addPluginDesc(PluginDesc* desc, void* host) override { return parent_->addPluginDesc(desc, host); }
  int removePluginDesc(PluginDesc* desc, void* host) override {
    return parent_->removePluginDesc(desc, host);
  }
  int removeAllPluginDescs(void* host) override { return parent_->removeAllPluginDescs(host); }
  int enumLibraries(EnumPluginLibCallback* callback) override { return parent_->enumLibraries(callback); }
  int enumPluginDescs(EnumPluginDescCallback* callback) override {
    return parent_->enumPluginDescs(callback);
  }
  PluginDesc* findPluginDesc(const char* name) override { return parent_->findPluginDesc(name); }
  PluginDesc* findPluginDescById(PluginID typeId) override { return parent_->findPluginDescById(typeId); }
  bool getLibraryPath(Plugin* plugin, char* buffer, int bufferLength) override {
    return parent_->getLibraryPath(plugin, buffer, bufferLength);
  }
  void* getLibraryProc(const char* file, const char* proc) override {
    return parent_->getLibraryProc(file, proc);
  }
  PluginManager* getParentManager() override { return parent_; }
  void release() override;

 private:
  DefaultPluginManager* parent_;
};

// Null when memory runs out.
DefaultPluginManager* newDefaultPluginManager();
LocalPluginManager* newLocalPluginManager(DefaultPluginManager* parent);
