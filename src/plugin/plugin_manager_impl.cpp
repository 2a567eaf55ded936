/*
 * Gives plug-in instances their ids, finds and deletes them by id, and loads the shared libraries
 * whose descriptors create them. loadLibrary opens a file, files a record and lets AttachCallback
 * register the descriptors and enter them in the name and id maps; newPlugin looks a descriptor up
 * there and files the new instance under its id. Unloading runs the other way: descriptors leave
 * the maps while their library is still open, then the module is closed. Unloading does not delete
 * instances, so they must go first.
 */
#include "plugin/plugin_manager_impl.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/pstream.h"
#include "zeth/error_code.h"
#include "zeth/progress_callback.h"

namespace {

using ZUtils::kLevelDebug;
using ZUtils::kLevelError;
using ZUtils::kLevelInfo;
using ZUtils::kLevelWarning;

void report(ZUtils::ProgressCallback* progress, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void report(ZUtils::ProgressCallback* progress, int level, const char* format, ...) {
  if (!progress) return;
  va_list args;
  va_start(args, format);
  progress->vmessage(level, format, args);
  va_end(args);
}

// At most 511 bytes and a terminator.
void copyPath(char* to, const char* from) {
  std::snprintf(to, 512, "%s", from);
}

}  // namespace

// ---- instances

Plugin* PluginManagerImpl::newPlugin(const char* typeName, void* context, uint64_t instanceId) {
  PluginDesc* desc = findPluginDesc(typeName);
  return desc ? newPluginById(desc->getPluginID(), context, instanceId) : nullptr;
}

Plugin* PluginManagerImpl::newPluginById(PluginID typeId, void* context, uint64_t instanceId) {
  uint64_t id = instanceId;
  if (id == 0) {
    // Ids given out count up from the last one; past the largest (an instance given
    // that id, or a last id set out of range) they start again at 1, skipping ids in use.
    do {
      // With lastId_ 7 this tries 8. With INT64_MAX, 0 or -5 it gives 1, and if 1 is in use the
      // loop goes on to 2. Testing the bounds before adding avoids signed overflow and keeps 0,
      // which means that no id was asked for, from being given out.
      lastId_ = lastId_ >= 1 && lastId_ < INT64_MAX ? lastId_ + 1 : 1;
    } while (instances_.find(static_cast<uint64_t>(lastId_)));
    id = static_cast<uint64_t>(lastId_);
  } else {
    if (instances_.find(id)) return nullptr;
    // Raising lastId_ to a requested id makes later ones continue above it: after an instance with
    // id 40 the next is 41. An id above INT64_MAX turns negative in the cast and leaves a lastId_
    // of 0 or more alone.
    if (static_cast<int64_t>(id) > lastId_) lastId_ = static_cast<int64_t>(id);
  }
  PluginDesc* desc = findPluginDescById(typeId);
  if (!desc) return nullptr;
  Plugin* plugin = nullptr;
  try {
    plugin = desc->newPlugin(context);
    if (!plugin) return nullptr;
    plugin->setInstanceId(id);
    // Filing may throw when memory runs out; plugin is then set, and the handler gives it back to
    // its descriptor, so no instance is left that the manager cannot find.
    instances_[id] = plugin;
  } catch (...) {
    if (plugin) desc->deletePlugin(plugin);
    return nullptr;
  }
  return plugin;
}

void PluginManagerImpl::deletePlugin(Plugin* plugin) {
  if (!plugin) return;
  Plugin** filed = instances_.find(plugin->getInstanceId());
  // Only an entry that names this very instance goes: changePluginId may have filed another one
  // under the same id. The id is read before the descriptor deletes the object.
  if (filed && *filed == plugin) instances_.erase(plugin->getInstanceId());
  if (PluginDesc* desc = plugin->getPluginDesc()) desc->deletePlugin(plugin);
}

// Works on a sorted copy of the ids, since f may change instances_ while the walk runs. Instances
// filed under new ids during the walk are not visited, except in the fallback without memory,
// which picks up those with an id above the current one. f returning false ends the walk.
template <class F>
void PluginManagerImpl::inIdOrder(F&& f) {
  zeth::CoreVector<uint64_t> ids;
  try {
    ids.reserve(instances_.size());
    instances_.forEach([&](uint64_t id, Plugin*) { ids.push_back(id); });
  } catch (...) {
    // No room for the sorted ids: each step looks for the next larger id instead.
    uint64_t after = 0;
    // first lets an id of 0 be found, which id > after would exclude while after is 0. With ids 7,
    // 2 and 5 the rounds find 2, 5 and 7, and a fourth finds nothing and returns.
    bool first = true;
    for (;;) {
      bool found = false;
      uint64_t next = 0;
      instances_.forEach([&](uint64_t id, Plugin*) {
        if ((first || id > after) && (!found || id < next)) next = id, found = true;
      });
      if (!found) return;
      Plugin** plugin = instances_.find(next);
      if (plugin && !f(*plugin)) return;
      if (next == ~uint64_t(0)) return;
      after = next;
      first = false;
    }
  }
  std::sort(ids.begin(), ids.end());
  for (uint64_t id : ids) {
    Plugin** plugin = instances_.find(id);  // the callback may have deleted it
    if (plugin && !f(*plugin)) return;
  }
}

void PluginManagerImpl::deleteAllPlugins() {
  inIdOrder([](Plugin* plugin) {
    if (PluginDesc* desc = plugin->getPluginDesc()) desc->deletePlugin(plugin);
    return true;
  });
  instances_.clear();
  lastId_ = 0;
}

int PluginManagerImpl::enumPlugins(EnumPluginCallback* callback) {
  int n = static_cast<int>(instances_.size());
  if (!callback) return n;
  inIdOrder([&](Plugin* plugin) { return callback->visit(plugin) != 0; });
  return n;
}

Plugin* PluginManagerImpl::findPluginById(uint64_t instanceId) {
  Plugin** plugin = instances_.find(instanceId);
  return plugin ? *plugin : nullptr;
}

bool PluginManagerImpl::saveState(PStream* stream) {
  unsigned char bytes[12];
  uint32_t version = 256;
  uint64_t last = static_cast<uint64_t>(lastId_);
  // Low byte first whatever the machine's byte order: version 256 becomes 0, 1, 0, 0, and a last
  // id of 300 becomes 44, 1 and six zeros.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(version >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[4 + i] = static_cast<unsigned char>(last >> (8 * i));
  int32_t count = 0;
  stream->Write(bytes, 4, count);
  stream->Write(bytes + 4, 8, count);
  return true;
}

bool PluginManagerImpl::loadState(PStream* stream) {
  unsigned char bytes[8] = {};
  int32_t count = 0;
  ZUtils::ErrorCode e = stream->Read(bytes, 4, count);
  if (e.failed() || count != 4) return false;
  uint32_t version = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  if (version != 256) return false;
  // The buffer still holds the version, with a 1 in its second byte; cleared, it lets bytes that
  // Read does not fill count as zero.
  std::memset(bytes, 0, sizeof bytes);
  stream->Read(bytes, 8, count);
  uint64_t last = 0;
  for (int i = 0; i < 8; ++i) last |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  lastId_ = static_cast<int64_t>(last);
  return true;
}

void PluginManagerImpl::changePluginId(Plugin* plugin, uint64_t newId) {
  if (!plugin) return;
  try {
    // The new entry first: when it cannot be made, the instance keeps its old id.
    instances_[newId] = plugin;
  } catch (...) {
    return;
  }
  uint64_t oldId = plugin->getInstanceId();
  // With an unchanged id the entry just written is the current one and must stay. lastId_ is not
  // raised: with lastId_ 8 and an instance moved to 9, newPluginById finds 9 in use and gives 10.
  if (oldId != newId) {
    Plugin** filed = instances_.find(oldId);
    if (filed && *filed == plugin) instances_.erase(oldId);
  }
  plugin->setInstanceId(newId);
}

// Takes any value, as loadState does; newPluginById brings one outside 1 to INT64_MAX - 1 back to
// 1 when the next id is given out.
void PluginManagerImpl::setLastPluginId(int64_t id) {
  lastId_ = id;
}

// ---- the default manager: descriptors and libraries

DefaultPluginManager::DefaultPluginManager() {
  // Record 0 stands for the member systemLib_, with no module and no file. The loops that look for
  // loaded files or unload them leave it out, so it stays as long as the manager.
  LibraryRecord system{};
  system.desc = &systemLib_;
  libraries_.append(system);
}

// The maps must still exist here, because forgetDesc uses them. Instances are not deleted: call
// deleteAllPlugins before, while the libraries with their code are open.
DefaultPluginManager::~DefaultPluginManager() {
  unloadAllLibraries(nullptr);
  removeAllPluginDescs(nullptr);
}

void DefaultPluginManager::release() {
  delete this;
}

namespace {

// Calls f with each non-empty piece of a comma-separated alias list (no trimming).
template <class F>
void forEachAlias(const char* aliases, F&& f) {
  if (!aliases) return;
  // One buffer serves all the pieces, so f must copy what it keeps. The list "a,,b" gives a and b;
  // a piece of 512 bytes or more is passed over.
  char piece[512];
  const char* start = aliases;
  for (;;) {
    const char* comma = std::strchr(start, ',');
    size_t n = comma ? static_cast<size_t>(comma - start) : std::strlen(start);
    if (n > 0 && n < sizeof piece) {
      std::memcpy(piece, start, n);
      piece[n] = 0;
      f(piece);
    }
    if (!comma) return;
    start = comma + 1;
  }
}

}  // namespace

void DefaultPluginManager::enterDesc(PluginDesc* desc) {
  if (const char* name = desc->getName()) byName_.insert(name, desc);
  forEachAlias(desc->getAliases(), [&](const char* alias) { byName_.insert(alias, desc); });
  byId_.insert(desc->getPluginID(), desc);
}

void DefaultPluginManager::forgetDesc(PluginDesc* desc) {
  auto eraseName = [&](const char* name) {
    auto it = byName_.find(name);
    // Two descriptors may share a name or alias, as only type ids are checked for duplicates when
    // a library loads, so the key may belong to another one.
    if (!it.atEnd() && it.value() == desc) byName_.erase(name);
  };
  if (const char* name = desc->getName()) eraseName(name);
  forEachAlias(desc->getAliases(), eraseName);
  auto it = byId_.find(desc->getPluginID());
  if (!it.atEnd() && it.value() == desc) byId_.erase(desc->getPluginID());
}

namespace {

// Counts every visited descriptor and stops the whole walk on a refusal.
class CountingCallback : public EnumPluginDescCallback {
 public:
  explicit CountingCallback(EnumPluginDescCallback* inner) : inner_(inner) {}
  int visit(PluginDesc* desc) override {
    ++count;
    if (inner_ && !inner_->visit(desc)) {
      stopped = true;
      return 0;
    }
    return 1;
  }
  int count = 0;
  bool stopped = false;

 private:
  EnumPluginDescCallback* inner_;
};

// Looks for a second descriptor with the id, leaving out self, which the walk also meets because
// its library is already in the list.
class FindOtherWithId : public EnumPluginDescCallback {
 public:
  FindOtherWithId(PluginDesc* self, PluginID id) : self_(self), id_(id) {}
  int visit(PluginDesc* desc) override {
    if (desc != self_ && desc->getPluginID() == id_) {
      found = desc;
      return 0;
    }
    return 1;
  }
  PluginDesc* found = nullptr;

 private:
  PluginDesc* self_;
  PluginID id_;
};

}  // namespace

// Global, unlike its neighbours, because the manager's friend declaration names a global class and
// visit needs the private enterDesc.
class AttachCallback : public EnumPluginDescCallback {
 public:
  AttachCallback(DefaultPluginManager* manager, void* host, ZUtils::ProgressCallback* progress)
      : manager_(manager), host_(host), progress_(progress) {}
  int visit(PluginDesc* desc) override {
    PluginID id = desc->getPluginID();
    FindOtherWithId other(desc, id);
    manager_->enumPluginDescs(&other);
    if (other.found) {
      report(progress_, kLevelWarning, "Duplicate plugin IDs: %s and %s", other.found->getName(),
             desc->getName());
      return 1;
    }
    report(progress_, kLevelDebug, "Found plugin \"%s\"", desc->getName());
    desc->registerPlugin(static_cast<ZUtils::ZethPluginHost*>(host_));
    manager_->enterDesc(desc);
    return 1;
  }

 private:
  DefaultPluginManager* manager_;
  void* host_;
  ZUtils::ProgressCallback* progress_;
};

// A library's descriptors leave the maps and their host; the library's own list
// does not change while it is walked.
class DetachCallback : public EnumPluginDescCallback {
 public:
  DetachCallback(DefaultPluginManager* manager, void* host) : manager_(manager), host_(host) {}
  int visit(PluginDesc* desc) override;

 private:
  DefaultPluginManager* manager_;
  void* host_;
};

int DetachCallback::visit(PluginDesc* desc) {
  manager_->forgetDesc(desc);
  desc->unregisterPlugin(static_cast<ZUtils::ZethPluginHost*>(host_));
  return 1;
}

// Called with a file identity before dlopen and with a module after it. An inode of 0 means that
// the file is not known; the test for it also keeps the call with 0, 0 from matching such records.
// Starts at 1 to skip systemLib_.
int DefaultPluginManager::findLoaded(dev_t device, ino_t inode, void* module) const {
  for (int i = 1; i < libraries_.count(); ++i) {
    const LibraryRecord& r = libraries_[i];
    if ((module && r.module == module) || (r.inode != 0 && r.device == device && r.inode == inode)) return i;
  }
  return -1;
}

PluginLibDesc* DefaultPluginManager::loadLibrary(const char* path, void* host,
                                                 ZUtils::ProgressCallback* progress) {
  if (!path) return nullptr;
  report(progress, kLevelDebug, "Loading plugin \"%s\"", path);
  struct stat st {};
  // A failed stat is not an error yet: for a name without a slash dlopen searches the system's
  // library folders.
  bool known = stat(path, &st) == 0;
  // dlopen would block on a FIFO and read a device: only regular files (links
  // followed) are libraries.
  if (known && !S_ISREG(st.st_mode)) {
    report(progress, kLevelError, "Error loading plugin library \"%s\": not a regular file", path);
    return nullptr;
  }
  if (known) {
    int loaded = findLoaded(st.st_dev, st.st_ino, nullptr);
    if (loaded > 0) {
      report(progress, kLevelDebug, "Plugin library \"%s\" is already loaded as \"%s\"", path,
             libraries_[loaded].path);
      return nullptr;
    }
  }
  // RTLD_NOW makes a library with an unresolved function fail here and not at a later call;
  // RTLD_LOCAL keeps its symbols from serving libraries loaded after it.
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = dlerror();
    ZUtils::ErrorCode error;
    ZUtils::ErrorCode::make(error, "loadLib", 126, "LoadLibrary failed (%i): %s", 126,
                            why ? why : "unknown error");
    char text[1024];
    ZUtils::ErrorCode::toBuffer(error, text, sizeof text);
    report(progress, kLevelError, "Error loading plugin library \"%s\": %s", path, text);
    return nullptr;
  }
  // The loader hands back the module it already holds for a file it knows by
  // another name: one library, counted once.
  int same = findLoaded(0, 0, module);
  if (same > 0) {
    report(progress, kLevelDebug, "Plugin library \"%s\" is already loaded as \"%s\"", path,
           libraries_[same].path);
    // Gives back the reference the second dlopen took; the first record's own keeps the module
    // open.
    dlclose(module);
    return nullptr;
  }
  auto getLibDesc = reinterpret_cast<GetLibDescFunction>(dlsym(module, "getLibDesc"));
  if (!getLibDesc) {
    // The module stays loaded, as a library that failed here may still be in use.
    report(progress, kLevelError, "Error getting library description \"%s\"", path);
    return nullptr;
  }
  LibraryRecord record{};
  copyPath(record.path, path);
  record.module = module;
  if (known) {
    record.device = st.st_dev;
    record.inode = st.st_ino;
  }
  try {
    libraries_.append(record);
  } catch (...) {
    report(progress, kLevelError, "Error loading plugin library \"%s\"", path);
    return nullptr;
  }
  int index = libraries_.count() - 1;
  try {
    PluginLibDesc* desc = getLibDesc();
    // Stored before the attach step, because its duplicate check walks the descriptors through
    // libraries_.
    libraries_[index].desc = desc;
    if (!desc) {
      // A library that could not build its descriptors: closed, so that a later
      // load starts it afresh.
      report(progress, kLevelError, "Error loading plugin library \"%s\"", path);
      libraries_.setCount(index);
      dlclose(module);
      return nullptr;
    }
    AttachCallback attach(this, host, progress);
    desc->enumerate(&attach);
    report(progress, kLevelDebug, "Plugin library \"%s\" loaded", path);
    return desc;
  } catch (...) {
    report(progress, kLevelError, "Error loading plugin library \"%s\"", path);
    libraries_[index] = libraries_[libraries_.count() - 1];
    libraries_.setCount(libraries_.count() - 1);
    return nullptr;
  }
}

// Splits the pattern at its last slash: plugins\*.so gives the folder plugins and the mask *.so,
// and a pattern without a slash searches the current folder. Each match goes through loadLibrary,
// and the result is the last one loaded in name order, or null.
PluginLibDesc* DefaultPluginManager::loadLibraries(const char* pattern, void* host,
                                                   ZUtils::ProgressCallback* progress) {
  if (!pattern) return nullptr;
  char all[PATH_MAX];
  if (std::snprintf(all, sizeof all, "%s", pattern) >= static_cast<int>(sizeof all)) return nullptr;
  std::replace(all, all + std::strlen(all), '\\', '/');
  char* slash = std::strrchr(all, '/');
  const char* mask = slash ? slash + 1 : all;
  char folder[PATH_MAX];
  if (!slash)
    std::snprintf(folder, sizeof folder, ".");
  else if (slash == all)
    std::snprintf(folder, sizeof folder, "/");
  else
    std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(slash - all), all);
  char full[PATH_MAX];
  if (!realpath(folder, full)) return nullptr;
  size_t dirLength = std::strlen(full);
  if (dirLength == 0 || full[dirLength - 1] != '/') {
    if (dirLength + 1 >= sizeof full) return nullptr;
    full[dirLength++] = '/';
    full[dirLength] = 0;
  }
  report(progress, kLevelDebug, "loadLibrary(%s)", pattern);
  int loaded = 0;
  PluginLibDesc* last = nullptr;
  try {
    DIR* d = opendir(full);
    if (!d) return nullptr;
    zeth::CoreVector<zeth::CoreString> names;
    try {
      while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // "*.*" matches every entry, as it does on the platform the pattern comes from.
        if (std::strcmp(mask, "*.*") == 0 || std::strcmp(mask, "*") == 0 || fnmatch(mask, e->d_name, 0) == 0)
          names.emplace_back(e->d_name);
      }
    } catch (...) {
      closedir(d);
      throw;
    }
    closedir(d);
    // Deterministic order, so that duplicates and the last library do not depend on the file system.
    std::sort(names.begin(), names.end());
    for (const zeth::CoreString& name : names) {
      char path[512];
      std::snprintf(path, sizeof path, "%.511s%s", full, name.c_str());
      if (PluginLibDesc* desc = loadLibrary(path, host, progress)) {
        ++loaded;
        last = desc;
      }
    }
  } catch (...) {
    // The folder's names could not be listed in full: what loaded stays loaded.
    report(progress, kLevelError, "Error loading plugin libraries from \"%s\": out of memory", full);
  }
  report(progress, kLevelInfo, "%d plugin(s) loaded successfully", loaded);
  if (progress) progress->endReport();
  return last;
}

// Works on a copy, as the last record moves into the freed slot. The descriptors belong to the
// library, so they are detached before dlclose may unmap them. Gives 1 when dlclose succeeds.
int DefaultPluginManager::unloadRecord(int index, void* host) {
  LibraryRecord record = libraries_[index];
  DetachCallback detach(this, host);
  if (record.desc) record.desc->enumerate(&detach);
  int ok = record.module ? dlclose(record.module) == 0 : 0;
  libraries_[index] = libraries_[libraries_.count() - 1];
  libraries_.setCount(libraries_.count() - 1);
  return ok;
}

int DefaultPluginManager::unloadLibrary(PluginLibDesc* libDesc, void* host) {
  for (int i = libraries_.count() - 1; i >= 1; --i)
    if (libraries_[i].desc == libDesc) return unloadRecord(i, host);
  return 0;
}

int DefaultPluginManager::unloadAllLibraries(void* host) {
  int ok = 1;
  // Unloads from the end, and unloadRecord shortens the list even when dlclose fails, so the loop
  // ends; one failure makes the result 0.
  while (libraries_.count() > 1)
    if (!unloadRecord(libraries_.count() - 1, host)) ok = 0;
  return ok;
}

int DefaultPluginManager::addPluginDesc(PluginDesc* desc, void* host) {
  if (!desc) return 1;
  ZE::Table<PluginDesc*>& descs = systemLib_.descs();
  for (int i = 0; i < descs.count(); ++i)
    if (descs[i] == desc) {
      removePluginDesc(desc, host);
      break;
    }
  try {
    descs.append(desc);
  } catch (...) {
    return 1;  // not added; the answer is fixed
  }
  try {
    enterDesc(desc);
  } catch (...) {
    forgetDesc(desc);
    descs.setCount(descs.count() - 1);
    return 1;
  }
  desc->registerPlugin(static_cast<ZUtils::ZethPluginHost*>(host));
  return 1;
}

int DefaultPluginManager::removePluginDesc(PluginDesc* desc, void* host) {
  ZE::Table<PluginDesc*>& descs = systemLib_.descs();
  for (int i = descs.count() - 1; i >= 0; --i) {
    if (descs[i] != desc) continue;
    forgetDesc(desc);
    // Order is not kept: the last descriptor fills the gap. One match is enough, as addPluginDesc
    // keeps entries unique.
    descs[i] = descs[descs.count() - 1];
    descs.setCount(descs.count() - 1);
    desc->unregisterPlugin(static_cast<ZUtils::ZethPluginHost*>(host));
    break;
  }
  return 1;
}

int DefaultPluginManager::removeAllPluginDescs(void* host) {
  ZE::Table<PluginDesc*>& descs = systemLib_.descs();
  for (int i = descs.count() - 1; i >= 0; --i) {
    forgetDesc(descs[i]);
    descs[i]->unregisterPlugin(static_cast<ZUtils::ZethPluginHost*>(host));
  }
  descs.setCount(0);
  return 1;
}

// Walking down lets the callback unload the library it is given: the record moved into its slot
// was visited before. The result counts all the libraries, even after an early stop.
int DefaultPluginManager::enumLibraries(EnumPluginLibCallback* callback) {
  int n = libraries_.count();
  if (!callback) return n;
  for (int i = n - 1; i >= 0; --i)
    if (!callback->visit(libraries_[i].desc)) break;
  return n;
}

int DefaultPluginManager::enumPluginDescs(EnumPluginDescCallback* callback) {
  CountingCallback counter(callback);
  // The loop tests stopped so that a refusal in one library also ends the walk over the rest.
  for (int i = libraries_.count() - 1; i >= 0 && !counter.stopped; --i)
    if (PluginLibDesc* lib = libraries_[i].desc) lib->enumerate(&counter);
  return counter.count;
}

PluginDesc* DefaultPluginManager::findPluginDesc(const char* name) {
  if (!name) return nullptr;
  auto it = byName_.find(name);
  return it.atEnd() ? nullptr : it.value();
}

PluginDesc* DefaultPluginManager::findPluginDescById(PluginID typeId) {
  auto it = byId_.find(typeId);
  return it.atEnd() ? nullptr : it.value();
}

namespace {
class HasTypeId : public EnumPluginDescCallback {
 public:
  explicit HasTypeId(PluginID id) : id_(id) {}
  int visit(PluginDesc* desc) override {
    if (desc->getPluginID() == id_) {
      found = true;
      return 0;
    }
    return 1;
  }
  bool found = false;

 private:
  PluginID id_;
};
}  // namespace

// Answers for the first record that lists the type id, by asking the libraries in turn, as byId_
// does not tell where a descriptor came from. A null buffer just asks whether there is such a
// record.
bool DefaultPluginManager::getLibraryPath(Plugin* plugin, char* buffer, int bufferLength) {
  if (!plugin || !plugin->getPluginDesc()) return false;
  PluginID id = plugin->getPluginDesc()->getPluginID();
  for (int i = 0; i < libraries_.count(); ++i) {
    HasTypeId has(id);
    if (libraries_[i].desc) libraries_[i].desc->enumerate(&has);
    if (!has.found) continue;
    if (buffer && bufferLength > 0) {
      std::strncpy(buffer, libraries_[i].path, bufferLength - 1);
      // strncpy leaves no terminator when the path fills its count: with a buffer of 5, /a/b.so
      // becomes /a/b.
      buffer[bufferLength - 1] = 0;
    }
    return true;
  }
  return false;
}

void* DefaultPluginManager::getLibraryProc(const char* libraryFileName, const char* procName) {
  if (!libraryFileName || !procName) return nullptr;
  for (int i = 0; i < libraries_.count(); ++i) {
    const char* path = libraries_[i].path;
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    // The larger pointer is the later separator, so /a/b\c.so gives c.so. The name asked for must
    // come without a folder.
    const char* file = std::max(slash ? slash + 1 : path, back ? back + 1 : path);
    if (std::strncmp(file, libraryFileName, 512) == 0)
      return libraries_[i].module ? dlsym(libraries_[i].module, procName) : nullptr;
  }
  return nullptr;
}

// Deletes only this manager. parent_ is not owned and must outlive it, as lookups and loading are
// passed on to it.
void LocalPluginManager::release() {
  delete this;
}

DefaultPluginManager* newDefaultPluginManager() {
  try {
    return new DefaultPluginManager();
  } catch (...) {
    return nullptr;
  }
}

LocalPluginManager* newLocalPluginManager(DefaultPluginManager* parent) {
  if (!parent) return nullptr;
  try {
    return new LocalPluginManager(parent);
  } catch (...) {
    return nullptr;
  }
}
