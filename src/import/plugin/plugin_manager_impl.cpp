/*
 * Loads plugin libraries with dlopen, indexes the descriptors they offer by name, alias and ID,
 * and creates numbered instances from those descriptors. A library record holds path, module and
 * library descriptor; record 0 is a built-in one without a module, for descriptors added by hand.
 * Loading appends a record and passes its descriptors through AttachCallback, which registers and
 * indexes those with an unused ID. Creating an instance looks up the descriptor, lets it build the
 * object and stores that under an instance ID. Unloading takes descriptors out of the indexes
 * before the module is closed.
 */
#include "import/plugin/plugin_manager_impl.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/error_code.h"
#include "foundation/pstream.h"
#include "zeth/progress.h"

namespace {

// The attribute lets the compiler check the arguments from the fourth on against the format string
// in the third.
void report(ZUtils::ZethProgress* progress, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Does nothing without a progress object, so callers need no check of their own. Text beyond 2047
// characters is cut.
void report(ZUtils::ZethProgress* progress, int level, const char* format, ...) {
  if (!progress) return;
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  progress->report(level, text);
}

// The target must hold 512 bytes. strncpy writes no terminator when the source has 511 characters
// or more, so the last byte is set by hand.
void copyPath(char* to, const char* from) {
  std::strncpy(to, from, 511);
  to[511] = 0;
}

}  // namespace

// ---- instances

Plugin* PluginManagerImpl::newPlugin(const char* typeName, void* context, uint64_t instanceId) {
  PluginDesc* desc = findPluginDesc(typeName);
  return desc ? newPluginById(desc->getPluginID(), context, instanceId) : nullptr;
}

// An instanceId of 0 asks for a fresh number; another value is taken as it is and refused with
// null if already in use. The number is settled before the descriptor lookup, so lastId_ may move
// on even when null is returned.
Plugin* PluginManagerImpl::newPluginById(PluginID typeId, void* context, uint64_t instanceId) {
  uint64_t id = instanceId;
  if (id == 0) {
    // Skips numbers already taken: with lastId_ at 4 and an instance under 5, the new one gets 6.
    do {
      ++lastId_;
    } while (instances_.count(static_cast<uint64_t>(lastId_)));
    id = static_cast<uint64_t>(lastId_);
  } else {
    if (instances_.count(id)) return nullptr;
    // Raising the counter keeps automatic numbers above the explicit ones: after an explicit 9,
    // the next automatic ID is 10.
    if (static_cast<int64_t>(id) > lastId_) lastId_ = static_cast<int64_t>(id);
  }
  PluginDesc* desc = findPluginDescById(typeId);
  if (!desc) return nullptr;
  Plugin* plugin = desc->newPlugin(context);
  if (!plugin) return nullptr;
  plugin->setInstanceId(id);
  instances_[id] = plugin;
  return plugin;
}

void PluginManagerImpl::deletePlugin(Plugin* plugin) {
  if (!plugin) return;
  auto it = instances_.find(plugin->getInstanceId());
  // The map entry is erased only if it points to this very plugin, because another instance may be
  // stored under the same ID.
  if (it != instances_.end() && it->second == plugin) instances_.erase(it);
  if (PluginDesc* desc = plugin->getPluginDesc()) desc->deletePlugin(plugin);
}

void PluginManagerImpl::deleteAllPlugins() {
  for (auto& [id, plugin] : instances_)
    if (PluginDesc* desc = plugin->getPluginDesc()) desc->deletePlugin(plugin);
  instances_.clear();
  // Numbering starts again, so the next automatic ID is 1.
  lastId_ = 0;
}

// Returns the number of instances, even if the callback ends the walk early. A null callback just
// asks for that number.
int PluginManagerImpl::enumPlugins(EnumPluginCallback* callback) {
  int n = static_cast<int>(instances_.size());
  if (!callback) return n;
  // The walk runs over a copy of the pointers, so a callback that adds or removes instances does
  // not invalidate the map iterator.
  std::vector<Plugin*> all;
  for (auto& [id, plugin] : instances_) all.push_back(plugin);
  for (Plugin* plugin : all)
    if (!callback->visit(plugin)) break;
  return n;
}

Plugin* PluginManagerImpl::findPluginById(uint64_t instanceId) {
  auto it = instances_.find(instanceId);
  return it == instances_.end() ? nullptr : it->second;
}

// Writes 12 bytes, low byte first whatever the machine's byte order: four for the version, eight
// for lastId_. Version 256 becomes 0, 1, 0, 0. The instances themselves are not written.
bool PluginManagerImpl::saveState(PStream* stream) {
  unsigned char bytes[12];
  uint32_t version = 256;
  uint64_t last = static_cast<uint64_t>(lastId_);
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
  // The top byte is widened to unsigned before its shift, since a value of 128 or more would not
  // fit a signed int there.
  uint32_t version = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  if (version != 256) return false;
  // Clears the version bytes, which would otherwise show up in the counter if fewer than eight
  // bytes arrive.
  std::memset(bytes, 0, sizeof bytes);
  stream->Read(bytes, 8, count);
  uint64_t last = 0;
  for (int i = 0; i < 8; ++i) last |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  lastId_ = static_cast<int64_t>(last);
  return true;
}

// The old entry has to be found before setInstanceId changes the key it is stored under. Choose a
// free newId, as the assignment replaces an entry already there.
void PluginManagerImpl::changePluginId(Plugin* plugin, uint64_t newId) {
  if (!plugin) return;
  auto it = instances_.find(plugin->getInstanceId());
  if (it != instances_.end() && it->second == plugin) instances_.erase(it);
  plugin->setInstanceId(newId);
  instances_[newId] = plugin;
}

void PluginManagerImpl::setLastPluginId(int64_t id) {
  lastId_ = id;
}

// ---- the default manager: descriptors and libraries

DefaultPluginManager::DefaultPluginManager() {
  LibraryRecord system{};
  system.desc = &systemLib_;
  libraries_.append(system);
}

// Libraries go first, while their modules are still open for the unregister calls; then the
// descriptors added by hand follow. Both get a null host.
DefaultPluginManager::~DefaultPluginManager() {
  unloadAllLibraries(nullptr);
  removeAllPluginDescs(nullptr);
}

// The manager must come from new, and the pointer is dead after this call.
void DefaultPluginManager::release() {
  delete this;
}

// Indexes a descriptor under its name, each alias and its ID. Aliases are split at commas without
// trimming blanks, and empty pieces are skipped: "a,,b" gives "a" and "b".
void DefaultPluginManager::enterDesc(PluginDesc* desc) {
  if (const char* name = desc->getName()) byName_.insert(name, desc);
  if (const char* aliases = desc->getAliases()) {
    std::string all(aliases);
    size_t start = 0;
    while (start <= all.size()) {
      size_t comma = all.find(',', start);
      if (comma == std::string::npos) comma = all.size();
      if (comma > start) byName_.insert(all.substr(start, comma - start).c_str(), desc);
      start = comma + 1;
    }
  }
  byId_.insert(desc->getPluginID(), desc);
}

// Has to split the aliases exactly as enterDesc does, or names would stay behind that point to a
// removed descriptor.
void DefaultPluginManager::forgetDesc(PluginDesc* desc) {
  if (const char* name = desc->getName()) byName_.erase(name);
  if (const char* aliases = desc->getAliases()) {
    std::string all(aliases);
    size_t start = 0;
    while (start <= all.size()) {
      size_t comma = all.find(',', start);
      if (comma == std::string::npos) comma = all.size();
      if (comma > start) byName_.erase(all.substr(start, comma - start).c_str());
      start = comma + 1;
    }
  }
  byId_.erase(desc->getPluginID());
}

namespace {

// Counts every visited descriptor and stops the whole walk on a refusal.
class CountingCallback : public EnumPluginDescCallback {
 public:
  explicit CountingCallback(EnumPluginDescCallback* inner) : inner_(inner) {}
  int visit(PluginDesc* desc) override {
    ++count;
    // The refused descriptor is already counted. The 0 ends the walk through one library, while
    // stopped tells enumPluginDescs not to go on to the next.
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

// Looks for a different descriptor with the same ID. Self is left out because a library being
// loaded is already in the table and so is part of the walk.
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

// Collects a library's descriptors first, so that detaching does not change the walk.
class DetachCallback : public EnumPluginDescCallback {
 public:
  std::vector<PluginDesc*> descs;
  int visit(PluginDesc* desc) override {
    descs.push_back(desc);
    return 1;
  }
};

}  // namespace

// Takes in the descriptors of a freshly loaded library one by one. A descriptor whose ID is
// already used elsewhere is reported and neither registered nor indexed; returning 1 lets the rest
// of the library go on.
class AttachCallback : public EnumPluginDescCallback {
 public:
  AttachCallback(DefaultPluginManager* manager, void* host, ZUtils::ZethProgress* progress)
      : manager_(manager), host_(host), progress_(progress) {}
  int visit(PluginDesc* desc) override {
    PluginID id = desc->getPluginID();
    FindOtherWithId other(desc, id);
    manager_->enumPluginDescs(&other);
    if (other.found) {
      report(progress_, ZUtils::progressWarning, "Duplicate plugin IDs: %s and %s", other.found->getName(),
             desc->getName());
      return 1;
    }
    report(progress_, ZUtils::progressInfo, "Found plugin \"%s\"", desc->getName());
    desc->registerPlugin(static_cast<ZUtils::ZethPluginHost*>(host_));
    manager_->enterDesc(desc);
    return 1;
  }

 private:
  DefaultPluginManager* manager_;
  void* host_;
  ZUtils::ZethProgress* progress_;
};

// Returns the library's descriptor, or null on failure, with the reason sent to progress. A null
// path fails silently.
PluginLibDesc* DefaultPluginManager::loadLibrary(const char* path, void* host,
                                                 ZUtils::ZethProgress* progress) {
  if (!path) return nullptr;
  report(progress, ZUtils::progressInfo, "Loading plugin \"%s\"", path);
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call, and RTLD_LOCAL keeps
  // the library's symbols from serving libraries loaded after it.
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = dlerror();
    ZUtils::ErrorCode error;
    ZUtils::ErrorCode::make(error, "loadLib", 126, "LoadLibrary failed (%i): %s", 126,
                            why ? why : "unknown error");
    report(progress, ZUtils::progressError, "Error loading plugin library \"%s\": %s", path,
           error.text().c_str());
    return nullptr;
  }
  auto getLibDesc = reinterpret_cast<GetLibDescFunction>(dlsym(module, "getLibDesc"));
  if (!getLibDesc) {
    // The module stays loaded, as a library that failed here may still be in use.
    report(progress, ZUtils::progressError, "Error getting library description \"%s\"", path);
    return nullptr;
  }
  LibraryRecord record{};
  copyPath(record.path, path);
  record.module = module;
  // The record enters the table before any library code is asked for descriptors, so the duplicate
  // check in AttachCallback can see this library too.
  libraries_.append(record);
  int index = libraries_.count() - 1;
  try {
    PluginLibDesc* desc = getLibDesc();
    libraries_[index].desc = desc;
    if (!desc) {
      report(progress, ZUtils::progressError, "Error loading plugin library \"%s\"", path);
      libraries_.setCount(index);
      return nullptr;
    }
    AttachCallback attach(this, host, progress);
    desc->enumerate(&attach);
    report(progress, ZUtils::progressInfo, "Plugin library \"%s\" loaded", path);
    return desc;
  } catch (...) {
    report(progress, ZUtils::progressError, "Error loading plugin library \"%s\"", path);
    // Fills the gap with the last record, as unloadRecord does, so the table stays dense but its
    // order may change.
    libraries_[index] = libraries_[libraries_.count() - 1];
    libraries_.setCount(libraries_.count() - 1);
    return nullptr;
  }
}

// Splits the pattern into folder and file mask, then tries each matching entry. "plugins\*.so"
// gives folder "plugins" and mask "*.so"; without a slash the folder is ".". Returns the last
// library that loaded in name order, or null if none did. One failed library does not stop the
// others.
PluginLibDesc* DefaultPluginManager::loadLibraries(const char* pattern, void* host,
                                                   ZUtils::ZethProgress* progress) {
  if (!pattern) return nullptr;
  std::string all(pattern);
  std::replace(all.begin(), all.end(), '\\', '/');
  size_t slash = all.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string(1, '.') : all.substr(0, slash);
  std::string mask = slash == std::string::npos ? all : all.substr(slash + 1);
  // A pattern such as "/x.so" leaves nothing before the slash, which means the root folder.
  if (folder.empty()) folder.assign(1, '/');
  char full[PATH_MAX];
  if (!realpath(folder.c_str(), full)) return nullptr;
  std::string dir(full);
  if (dir.back() != '/') dir += '/';
  report(progress, ZUtils::progressInfo, "loadLibrary(%s)", pattern);
  DIR* d = opendir(dir.c_str());
  if (!d) return nullptr;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    // "*.*" matches every entry, as it does on the platform the pattern comes from.
    if (mask == "*.*" || mask == "*" || fnmatch(mask.c_str(), e->d_name, 0) == 0)
      names.emplace_back(e->d_name);
  }
  closedir(d);
  // Deterministic order, so that duplicates and the last library do not depend on the file system.
  std::sort(names.begin(), names.end());
  int loaded = 0;
  PluginLibDesc* last = nullptr;
  for (const std::string& name : names) {
    // Paths are held to 511 characters, the most that copyPath keeps in a record.
    std::string path = (dir.size() > 511 ? dir.substr(0, 511) : dir) + name;
    if (path.size() > 511) path.resize(511);
    if (PluginLibDesc* desc = loadLibrary(path.c_str(), host, progress)) {
      ++loaded;
      last = desc;
    }
  }
  report(progress, ZUtils::progressSummary, "%d plugin(s) loaded successfully", loaded);
  if (progress) progress->endReport();
  return last;
}

// Detaches the library's descriptors, closes the module and removes the record. Returns 1 only if
// dlclose succeeds; the record is gone either way.
int DefaultPluginManager::unloadRecord(int index, void* host) {
  LibraryRecord record = libraries_[index];
  DetachCallback detach;
  if (record.desc) record.desc->enumerate(&detach);
  for (PluginDesc* desc : detach.descs) {
    // A descriptor refused as a duplicate was never indexed, and its ID leads to another
    // descriptor, whose entries must stay.
    if (findPluginDescById(desc->getPluginID()) == desc) forgetDesc(desc);
    desc->unregisterPlugin(static_cast<ZUtils::ZethPluginHost*>(host));
  }
  // Closing comes after the loop because the descriptors' code and data may lie in the module.
  int ok = record.module ? dlclose(record.module) == 0 : 0;
  libraries_[index] = libraries_[libraries_.count() - 1];
  libraries_.setCount(libraries_.count() - 1);
  return ok;
}

int DefaultPluginManager::unloadLibrary(PluginLibDesc* libDesc, void* host) {
  // Stops at 1, so the built-in library cannot be unloaded.
  for (int i = libraries_.count() - 1; i >= 1; --i)
    if (libraries_[i].desc == libDesc) return unloadRecord(i, host);
  return 0;
}

int DefaultPluginManager::unloadAllLibraries(void* host) {
  int ok = 1;
  // Ends even when closing fails, since unloadRecord shortens the table each time.
  while (libraries_.count() > 1)
    if (!unloadRecord(libraries_.count() - 1, host)) ok = 0;
  return ok;
}

// Adding a descriptor a second time removes it first, so the list holds it once and each
// registration is matched by an unregistration.
int DefaultPluginManager::addPluginDesc(PluginDesc* desc, void* host) {
  if (!desc) return 1;
  for (int i = 0; i < systemLib_.descs().count(); ++i)
    if (systemLib_.descs()[i] == desc) {
      removePluginDesc(desc, host);
      break;
    }
  systemLib_.descs().append(desc);
  enterDesc(desc);
  desc->registerPlugin(static_cast<ZUtils::ZethPluginHost*>(host));
  return 1;
}

int DefaultPluginManager::removePluginDesc(PluginDesc* desc, void* host) {
  ZE::Table<PluginDesc*>& descs = systemLib_.descs();
  for (int i = descs.count() - 1; i >= 0; --i) {
    if (descs[i] != desc) continue;
    forgetDesc(desc);
    descs[i] = descs[descs.count() - 1];
    descs.setCount(descs.count() - 1);
    desc->unregisterPlugin(static_cast<ZUtils::ZethPluginHost*>(host));
    break;
  }
  return 1;
}

// Unregisters the hand-added descriptors without deleting them; their memory is not managed here.
int DefaultPluginManager::removeAllPluginDescs(void* host) {
  ZE::Table<PluginDesc*>& descs = systemLib_.descs();
  for (int i = descs.count() - 1; i >= 0; --i) {
    forgetDesc(descs[i]);
    descs[i]->unregisterPlugin(static_cast<ZUtils::ZethPluginHost*>(host));
  }
  descs.setCount(0);
  return 1;
}

// Visits the newest index first and the built-in library last. The result is the total number of
// libraries, even after an early stop.
int DefaultPluginManager::enumLibraries(EnumPluginLibCallback* callback) {
  int n = libraries_.count();
  if (!callback) return n;
  for (int i = n - 1; i >= 0; --i)
    if (!callback->visit(libraries_[i].desc)) break;
  return n;
}

// Unlike enumLibraries, returns how many descriptors were visited: a callback that refuses the
// third one yields 3.
int DefaultPluginManager::enumPluginDescs(EnumPluginDescCallback* callback) {
  CountingCallback counter(callback);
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

// Finds the library by the plugin's type ID, taking the lowest index that offers it. For a type in
// the built-in library the result is true with an empty path. The buffer may be null if only the
// answer matters, and a long path is cut to fit.
bool DefaultPluginManager::getLibraryPath(Plugin* plugin, char* buffer, int bufferLength) {
  if (!plugin || !plugin->getPluginDesc()) return false;
  PluginID id = plugin->getPluginDesc()->getPluginID();
  for (int i = 0; i < libraries_.count(); ++i) {
    HasTypeId has(id);
    if (libraries_[i].desc) libraries_[i].desc->enumerate(&has);
    if (!has.found) continue;
    if (buffer && bufferLength > 0) {
      std::strncpy(buffer, libraries_[i].path, bufferLength - 1);
      buffer[bufferLength - 1] = 0;
    }
    return true;
  }
  return false;
}

// Compares bare file names, so "x.so" finds "/opt/a/x.so", while a name containing a slash matches
// nothing. The first match decides, even if it lacks the procedure.
void* DefaultPluginManager::getLibraryProc(const char* libraryFileName, const char* procName) {
  if (!libraryFileName || !procName) return nullptr;
  for (int i = 0; i < libraries_.count(); ++i) {
    const char* path = libraries_[i].path;
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    // Both pointers lie in the same string, so the larger one follows the last separator of either
    // kind.
    const char* file = std::max(slash ? slash + 1 : path, back ? back + 1 : path);
    if (std::strncmp(file, libraryFileName, 512) == 0)
      return libraries_[i].module ? dlsym(libraries_[i].module, procName) : nullptr;
  }
  return nullptr;
}

void LocalPluginManager::release() {
  delete this;
}

DefaultPluginManager* newDefaultPluginManager() {
  return new DefaultPluginManager();
}

// A local manager needs a parent; without one the result is null.
LocalPluginManager* newLocalPluginManager(DefaultPluginManager* parent) {
  return parent ? new LocalPluginManager(parent) : nullptr;
}
