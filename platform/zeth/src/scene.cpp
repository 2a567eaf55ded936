/*
 * Owns a scene's plugin instances and fills them from scene text. A parse resets the error state,
 * reads the text, then resolves references by name once everything is filed, and finally sorts and
 * shortens the error list. Instances are found by id, by name and in creation order; these three
 * indexes are changed together, and each instance also knows the ids of those that refer to it, so
 * removing one can clear the pointers to it. The scene's state is allocated without throwing, so
 * public calls answer with an empty result when it is missing.
 */
#include "zeth/scene.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "scene_impl.h"
#include "scene_parser.h"
#include "zeth/progress_callback.h"

namespace ZUtils {

using zeth::CoreString;

CoreString ZethParseError::text() const {
  char line[16];
  std::snprintf(line, sizeof line, "%d", this->line);
  return path + ":" + line + ": " + message;
}

namespace {

constexpr size_t kKept = ZethScene::kMaxKeptErrors;

// Errors with equal segment and line compare as equal, so the stable sorts that use this keep them
// in the order they were recorded.
bool readingOrder(const ZethParseError& a, const ZethParseError& b) {
  return a.segment != b.segment ? a.segment < b.segment : a.line < b.line;
}

// Goes down into list items of any depth, so a reference nested in a list inside a list is reached
// too.
template <class F>
void forEachRef(ZethPluginParameter* param, F&& f) {
  if (!param) return;
  for (ZethPluginParameter::Key& key : param->keys()) {
    for (ZethValues::PluginRef& r : key.values.plugins) f(r);
    for (auto& item : key.values.items) forEachRef(item.get(), f);
  }
}

// f(ref, def) for every reference an instance holds; def is the definition the
// reference is the value of, null inside a mixed list.
template <class F>
void forEachRef(Plugin* plugin, F&& f) {
  // An instance without a plugin interface or a parameter list simply has no references.
  ZethPlugin* zp = zethPluginOf(plugin);
  if (!zp || !zp->paramList) return;
  const ZethParameterListDesc* desc = zp->paramList->getDesc();
  for (int i = 0; i < zp->paramList->getNumParams(); ++i) {
    ZethPluginParameter* param = zp->paramList->getParam(i);
    if (!param) continue;
    const ZethParameterDef* def = desc ? desc->getParamDef(i) : nullptr;
    for (ZethPluginParameter::Key& key : param->keys()) {
      for (ZethValues::PluginRef& r : key.values.plugins) f(r, def);
      for (auto& item : key.values.items)
        forEachRef(item.get(), [&](ZethValues::PluginRef& r) { f(r, nullptr); });
    }
  }
}

// Looks among outputs only, since an input value may carry the same name as an output.
bool hasOutput(Plugin* plugin, const CoreString& output) {
  ZethPlugin* zp = zethPluginOf(plugin);
  const ZethParameterListDesc* desc = zp && zp->paramList ? zp->paramList->getDesc() : nullptr;
  return desc && desc->findOutputDef(output.c_str());
}

CoreString quoted(const CoreString& text) {
  return "\"" + text + "\"";
}

// Why target may not be the value of ref (held by referrer), or empty.
CoreString unfitReference(Plugin* referrer, Plugin* target, const ZethValues::PluginRef& ref,
                          const ZethParameterDef* def) {
  if (target == referrer) return "instance " + quoted(ref.name) + " references itself";
  if (!ref.output.empty() && !hasOutput(target, ref.output))
    return "instance " + quoted(ref.name) + " has no output " + quoted(ref.output);
  // The interface is checked only for a plain plugin parameter that names one; inside a mixed list
  // def is null and no interface is asked for.
  InterfaceID required = def && def->type == paramPlugin ? def->pluginInterface : 0;
  if (required && !target->newInterface(required)) {
    char id[64];
    const char* name = interfaceName(required);
    if (!name) {
      std::snprintf(id, sizeof id, "interface 0x%llx", static_cast<unsigned long long>(required));
      name = id;
    }
    return "instance " + quoted(ref.name) + " does not answer " + name;
  }
  return {};
}

}  // namespace

// ---- instances

Plugin* NameIndex::find(std::string_view name) const {
  // The hash alone does not settle a match. A bucket holds one name itself and any others with the
  // same hash in more, so names are compared in both places.
  const Bucket* b = byHash_.find(hashOf(name));
  if (!b) return nullptr;
  if (b->name == name) return b->plugin;
  if (b->more)
    for (const auto& [other, plugin] : *b->more)
      if (other == name) return plugin;
  return nullptr;
}

void NameIndex::insert(std::string_view name, Plugin* plugin) {
  uint64_t hash = hashOf(name);
  Bucket* b = byHash_.find(hash);
  if (!b) {
    // Copied before the bucket is made, so that a failed copy cannot leave a nameless bucket in
    // the index.
    CoreString copy(name);
    Bucket& made = byHash_[hash];
    made.name = std::move(copy);
    made.plugin = plugin;
    return;
  }
  // A name filed again points to the newer instance.
  if (b->name == name) {
    b->plugin = plugin;
    return;
  }
  if (!b->more) b->more = std::make_unique<std::vector<std::pair<CoreString, Plugin*>>>();
  for (auto& [other, filed] : *b->more)
    if (other == name) {
      filed = plugin;
      return;
    }
  b->more->emplace_back(CoreString(name), plugin);
}

// Keeps a short vector without duplicates up to kFew ids and moves to a hash set when one more
// arrives; erase does not turn the set back.
void Referrers::insert(uint64_t referrer) {
  if (many_) {
    many_->insert(referrer);
    return;
  }
  if (!few_) few_ = std::make_unique<std::vector<uint64_t>>();
  if (std::find(few_->begin(), few_->end(), referrer) != few_->end()) return;
  if (few_->size() < kFew) {
    few_->push_back(referrer);
    return;
  }
  // The set is complete before it replaces the vector, so an allocation that throws leaves the old
  // list whole.
  auto many = std::make_unique<std::unordered_set<uint64_t>>(few_->begin(), few_->end());
  many->insert(referrer);
  many_ = std::move(many);
  few_.reset();
}

void Referrers::erase(uint64_t referrer) {
  if (many_) {
    many_->erase(referrer);
    return;
  }
  if (!few_) return;
  auto it = std::find(few_->begin(), few_->end(), referrer);
  if (it == few_->end()) return;
  *it = few_->back();
  few_->pop_back();
}

void NameIndex::erase(std::string_view name, Plugin* plugin) {
  uint64_t hash = hashOf(name);
  Bucket* b = byHash_.find(hash);
  if (!b) return;
  auto& more = b->more;
  if (b->name == name) {
    // A later instance may have taken over this name; it keeps the entry when the earlier one is
    // removed.
    if (b->plugin != plugin) return;
    if (more && !more->empty()) {
      // The last name of the hash takes the bucket's own place.
      b->name = std::move(more->back().first);
      b->plugin = more->back().second;
      more->pop_back();
    } else {
      // This was the last name with the hash, so the whole bucket goes.
      byHash_.erase(hash);
    }
    return;
  }
  if (!more) return;
  for (size_t i = 0; i < more->size(); ++i)
    if ((*more)[i].first == name && (*more)[i].second == plugin) {
      (*more)[i] = std::move(more->back());
      more->pop_back();
      return;
    }
}

// Enters an instance in all three indexes or, when something throws, in none: each catch undoes
// the steps before it and passes the exception on.
void ZethScene::Impl::file(Plugin* plugin) {
  uint64_t id = plugin->getInstanceId();
  // An id already filed keeps its instance, and the order and names stay untouched as well.
  if (byId.find(id)) return;
  order.push_back(plugin);
  try {
    Entry& entry = byId[id];
    entry.plugin = plugin;
    entry.order = order.size() - 1;
  } catch (...) {
    order.pop_back();
    throw;
  }
  try {
    if (const char* name = plugin->getInstanceName()) byName.insert(name, plugin);
  } catch (...) {
    byId.erase(id);
    order.pop_back();
    throw;
  }
}

// Comparing the pointer as well as the id means an instance that merely shares an id with a filed
// one does not count as filed.
ZethScene::Impl::Entry* ZethScene::Impl::entryOf(Plugin* plugin) {
  Entry* entry = plugin ? byId.find(plugin->getInstanceId()) : nullptr;
  return entry && entry->plugin == plugin ? entry : nullptr;
}

// Takes an instance out of the indexes without deleting it. This must come before the deletion,
// because the name, id and parameters are still read here and other instances still point to it.
void ZethScene::Impl::forget(Plugin* plugin) {
  Entry* entry = entryOf(plugin);
  if (!entry) return;
  uint64_t id = plugin->getInstanceId();
  // Only the instances that reference it and those it references are touched.
  entry->referrers.forEach([&](uint64_t referrerId) {
    Entry* referrer = byId.find(referrerId);
    // A noted id may be out of date, as the reference could have been replaced since; the target
    // is therefore compared before anything is cleared.
    if (!referrer || referrer->plugin == plugin) return;
    forEachRef(referrer->plugin, [&](ZethValues::PluginRef& r, const ZethParameterDef*) {
      if (r.target == plugin) {
        r.target = nullptr;
        r.state = 2;
      }
    });
  });
  // The opposite direction: the instances it refers to drop its id from their own notes.
  forEachRef(plugin, [&](ZethValues::PluginRef& r, const ZethParameterDef*) {
    if (!r.target || r.target == plugin) return;
    if (Entry* target = entryOf(r.target)) target->referrers.erase(id);
  });
  if (const char* name = plugin->getInstanceName()) byName.erase(name, plugin);
  // Leaves a hole instead of shifting the vector, so the order stored in the other entries stays
  // right.
  order[entry->order] = nullptr;
  ++holes;
  byId.erase(id);
  // Moving elements would upset a walk in progress, so closing up waits for it to end. It also
  // needs more than 64 holes and over half the slots empty: 65 holes do for 100 slots, while 200
  // slots need 101.
  if (walking == 0 && holes > 64 && holes * 2 > order.size()) {
    // Close up the holes; every entry learns its new place.
    size_t kept = 0;
    for (Plugin* p : order) {
      if (!p) continue;
      byId.find(p->getInstanceId())->order = kept;
      order[kept++] = p;
    }
    order.resize(kept);
    holes = 0;
  }
}

Plugin* ZethScene::Impl::byInstanceId(uint64_t id) const {
  const Entry* entry = byId.find(id);
  return entry ? entry->plugin : nullptr;
}

// Expects the instance to carry its new id already, while the index still has it under oldId. Its
// place in the order and its referrers move with the entry.
void ZethScene::Impl::refile(Plugin* plugin, uint64_t oldId) {
  Entry* old = byId.find(oldId);
  if (!old || old->plugin != plugin) return;
  uint64_t newId = plugin->getInstanceId();
  Entry moved = std::move(*old);
  try {
    // Making the new entry can throw; the catch then puts the contents back under the old id so
    // that the index is as before.
    byId[newId] = std::move(moved);
  } catch (...) {
    *byId.find(oldId) = std::move(moved);
    throw;
  }
  byId.erase(oldId);
  // The instances it references know it by its id.
  forEachRef(plugin, [&](ZethValues::PluginRef& r, const ZethParameterDef*) {
    Entry* target = r.target && r.target != plugin ? entryOf(r.target) : nullptr;
    if (!target) return;
    target->referrers.erase(oldId);
    try {
      target->referrers.insert(newId);
    } catch (...) {
      // Without room to note it, the reference is given up rather than left unknown.
      r.target = nullptr;
      r.state = 2;
    }
  });
}

void ZethScene::Impl::noteReferrer(Plugin* target, Plugin* referrer) {
  if (Entry* entry = entryOf(target)) entry->referrers.insert(referrer->getInstanceId());
}

// Runs after the whole text has been read, so an instance may refer to one defined further down.
// State 0 is still open, 1 is resolved and 2 is given up; only open references are tried, so a
// later parse does not report a failed one again.
void ZethScene::Impl::resolveReferences() {
  for (Plugin* plugin : order) {
    if (!plugin) continue;
    forEachRef(plugin, [&](ZethValues::PluginRef& r, const ZethParameterDef* def) {
      if (r.state != 0) return;
      Plugin* target = byName.find(r.name);
      CoreString problem;
      if (!target)
        problem = "unknown instance " + quoted(r.name);
      else
        problem = unfitReference(plugin, target, r, def);
      if (problem.empty()) {
        // Noted before the pointer is set: if this runs out of memory, the reference stays open
        // instead of pointing at an instance that does not know its referrer.
        noteReferrer(target, plugin);
        r.target = target;
        r.state = 1;
        return;
      }
      r.state = 2;
      CoreString path = r.file >= 0 && r.file < static_cast<int>(files.size()) ? files[r.file] : CoreString();
      // A reference read from an included file is filed under the line given by topLine; otherwise
      // its own line serves for both.
      addError(path, r.line, problem.c_str(),
               {r.segment, r.topLine >= 0, r.topLine >= 0 ? r.topLine : r.line});
    });
  }
}

// ---- errors

void ZethScene::Impl::beginParse() {
  files.clear();
  includeStack.clear();
  includesRead = 0;
  includedBytes = 0;
  includeBudgetSpent = false;
  segment = 0;
  errors.clear();
  errorCount = 0;
  hasLastError = false;
  lastError[0] = 0;
  lastErrorLine = 0;
  // Room for the largest size addError lets the list reach, so that recording an error does not
  // have to grow the vector.
  errors.reserve(2 * kKept + 2);
}

void ZethScene::Impl::addError(const CoreString& path, int line, const char* message,
                               const ReadingPlace& place) {
  // Counted before anything can throw, so the total stays right even when the record itself is
  // lost.
  ++errorCount;
  if (errors.size() >= 2 * kKept + 2) {
    // Only the first in reading order are kept (one more than shown, for the
    // place of the "too many errors" line).
    std::stable_sort(errors.begin(), errors.end(), readingOrder);
    // Dropped errors all come after the kept ones in reading order, so they could not have
    // appeared in the final list. Trimming only at twice the size keeps sorting rare.
    errors.resize(kKept + 1);
  }
  ZethParseError e;
  e.path = path;
  e.line = line;
  e.message = message;
  e.segment = place.segment;
  e.included = place.included;
  e.topLine = place.topLine;
  errors.push_back(std::move(e));
}

void ZethScene::Impl::addOutOfMemory(const CoreString& path, int line, const ReadingPlace& place) noexcept {
  try {
    addError(path, line, "out of memory", place);
  } catch (...) {
    // Counted by addError; the record itself could not be kept.
  }
}

// Turns the collected errors into what callers see. It must also work when memory has run out, so
// the texts go to fixed buffers and the one assignment that may allocate is guarded.
void ZethScene::Impl::finishParse(const char* where, ErrorCode* error) noexcept {
  std::stable_sort(errors.begin(), errors.end(), readingOrder);
  if (static_cast<size_t>(errorCount) > kKept && errors.size() > kKept) {
    // The extra record kept beyond the limit is turned into the closing line, which thereby stands
    // where the first hidden error was.
    errors.resize(kKept + 1);
    ZethParseError& more = errors.back();
    char text[64];
    std::snprintf(text, sizeof text, "too many errors, %d in all", errorCount);
    try {
      more.message = text;
      more.included = false;
      more.topLine = more.line;
    } catch (...) {
      // Without memory for the closing line, the list ends at the last real error.
      errors.pop_back();
    }
  }
  hasLastError = errorCount > 0;
  if (!errors.empty()) {
    const ZethParseError& first = errors.front();
    // An error in an included file has its own path and line put into the text, while the line
    // reported beside it is the one in the top file. An error in the top file needs the message
    // alone.
    if (first.included)
      std::snprintf(lastError, sizeof lastError, "%s:%d: %s", first.path.c_str(), first.line,
                    first.message.c_str());
    else
      std::snprintf(lastError, sizeof lastError, "%s", first.message.c_str());
    // Counted errors with no record left can only mean that storing them failed, which is why the
    // text below is fixed.
    lastErrorLine = first.included ? first.topLine : first.line;
  } else if (hasLastError) {
    std::snprintf(lastError, sizeof lastError, "out of memory");
    lastErrorLine = 0;
  }
  if (!error) return;
  error->reset();
  if (!hasLastError) return;
  if (!errors.empty()) {
    const ZethParseError& first = errors.front();
    ErrorCode::make(*error, where, 1, "%d error(s); first at %s:%d: %s", errorCount, first.path.c_str(),
                    first.line, first.message.c_str());
  } else {
    ErrorCode::make(*error, where, 1, "%d error(s); first: out of memory", errorCount);
  }
}

// ---- the scene

ZethScene::ZethScene(PluginManager* manager, void* parser, int mode)
    : impl_(new (std::nothrow) Impl(manager, parser, mode)) {
  if (impl_) impl_->owner = this;
}

// The instances go first, because deleting them still needs the manager held in impl_.
ZethScene::~ZethScene() {
  emptyScene();
  delete impl_;
}

PluginManager* ZethScene::getPluginManager() {
  return impl_ ? impl_->manager : nullptr;
}

// The text lives in the scene's own buffer, so the pointer is good until the next parse or clear
// rewrites it or the scene is destroyed.
const char* ZethScene::getLastError(int* line) {
  if (line) *line = impl_ ? impl_->lastErrorLine : 0;
  return impl_ && impl_->hasLastError ? impl_->lastError : nullptr;
}

namespace {

// The parse entry points: text (when given) stands for the file at path; a
// descriptor (when not -1) is the file named from outside, parsed instead of path.
int parseInto(ZethScene::Impl* impl, const char* where, const char* text, size_t length, const char* path,
              ErrorCode* error, ProgressCallback* progress, int descriptor = -1) {
  // Without state there is nowhere to record an error, so one error is reported through the
  // caller's code and the return value.
  if (!impl) {
    if (error) ErrorCode::make(*error, where, 1, "1 error(s); first: out of memory");
    return 1;
  }
  CoreString name;
  try {
    impl->beginParse();
    name = path ? path : "";
    CoreString fileText;
    impl->includeFolder.clear();
    const bool read = text || (descriptor >= 0 ? readSceneDescriptor(descriptor, &fileText)
                                               : readSceneFile(name, &fileText));
    if (!read) {
      impl->addError(name, 0, "cannot open the file", {});
    } else {
      if (descriptor >= 0) {
        // The folder comes from the path given alongside the descriptor: "a/b/s" gives "a/b/" and
        // a bare "s" gives "./".
        const size_t slash = name.find_last_of('/');
        impl->includeFolder = slash == CoreString::npos ? CoreString("./") : name.substr(0, slash + 1);
      }
      // The top file is on the include stack too, so that it cannot include itself.
      struct stat st {};
      // Device and inode identify the file whatever path leads to it. Text whose path names no
      // existing file puts nothing on the stack.
      if ((descriptor >= 0 ? fstat(descriptor, &st) : stat(name.c_str(), &st)) == 0)
        impl->includeStack.emplace_back(st.st_dev, st.st_ino);
      if (text)
        parseSceneText(*impl, text, length, name, progress);
      else
        parseSceneText(*impl, fileText.data(), fileText.size(), name, progress);
      impl->resolveReferences();
    }
  } catch (const ParseAborted&) {
    // Recorded where it happened; references stay unresolved, to be resolved by a later parse.
  } catch (const std::bad_alloc&) {
    impl->addOutOfMemory(name, 0, {});
  }
  impl->includeFolder.clear();
  // Reached on success, abort and lack of memory alike, so the error state is always brought into
  // its final form.
  impl->finishParse(where, error);
  return impl->errorCount;
}

}  // namespace

int ZethScene::parseFile(ErrorCode* error, const char* path, ProgressCallback* progress, int, int) {
  return parseInto(impl_, "ZethScene::parseFile", nullptr, 0, path, error, progress);
}

int ZethScene::parseText(const char* text, size_t length, const char* path, ErrorCode* error,
                         ProgressCallback* progress) {
  // A null text becomes an empty one, because parseInto takes null to mean that the file at path
  // should be read.
  return parseInto(impl_, "ZethScene::parseText", text ? text : "", text ? length : 0, path, error, progress);
}

int ZethScene::parseDescriptor(int descriptor, const char* path, ErrorCode* error, ProgressCallback* progress) {
  return parseInto(impl_, "ZethScene::parseDescriptor", nullptr, 0, path, error, progress, descriptor);
}

// Without state, a shared empty list is returned so that the reference is still valid.
const std::vector<ZethParseError>& ZethScene::errors() const {
  static const std::vector<ZethParseError> none;
  return impl_ ? impl_->errors : none;
}

int ZethScene::errorCount() const {
  return impl_ ? impl_->errorCount : 0;
}

int ZethScene::instanceCount() const {
  return impl_ ? static_cast<int>(impl_->byId.size()) : 0;
}

void ZethScene::emptyScene() {
  if (!impl_) return;
  std::vector<Plugin*> all;
  // The order is taken out and the indexes are cleared before the first deletion, so a lookup made
  // while instances are being destroyed finds none of them.
  all.swap(impl_->order);
  impl_->holes = 0;
  impl_->byId.clear();
  impl_->byName.clear();
  for (Plugin* plugin : all)
    if (plugin && impl_->manager) impl_->manager->deletePlugin(plugin);
}

// A found instance implies that impl_ exists, so it is not tested again. forget comes first so
// that no other instance is left pointing at the deleted one.
int ZethScene::deleteInstance(uint64_t id, int) {
  Plugin* plugin = findInstanceById(id);
  if (!plugin) return 0;
  impl_->forget(plugin);
  impl_->manager->deletePlugin(plugin);
  return 1;
}

int ZethScene::changeInstanceId(uint64_t oldId, uint64_t newId) {
  Plugin* plugin = findInstanceById(oldId);
  // An id in use is refused, and that includes passing the instance's present id as the new one.
  if (!plugin || findInstanceById(newId)) return 0;
  impl_->manager->changePluginId(plugin, newId);
  // The manager may leave the id as it was; the index is changed only once the instance really
  // carries the new one.
  if (plugin->getInstanceId() != newId) return 0;
  try {
    impl_->refile(plugin, oldId);
  } catch (...) {
    // Gives the old id back, so that the instance agrees with the index entry refile restored.
    impl_->manager->changePluginId(plugin, oldId);
    return 0;
  }
  return 1;
}

int ZethScene::setReserved(int) {
  return 0;
}

Plugin* ZethScene::findInstanceById(uint64_t id) {
  return impl_ ? impl_->byInstanceId(id) : nullptr;
}

Plugin* ZethScene::findInstanceByName(const char* name) {
  if (!impl_ || !name) return nullptr;
  return impl_->byName.find(name);
}

void ZethScene::clear(int, int) {
  emptyScene();
  if (!impl_) return;
  impl_->errors.clear();
  impl_->errorCount = 0;
  impl_->hasLastError = false;
  impl_->lastError[0] = 0;
  impl_->lastErrorLine = 0;
}

// The name may be null, which makes an instance that can be found by id but not by name; a name
// already taken is refused before anything is created.
Plugin* ZethScene::createInstance(PluginID typeId, const char* name, uint64_t id) {
  if (!impl_ || !impl_->manager || (name && findInstanceByName(name))) return nullptr;
  Plugin* plugin = impl_->manager->newPluginById(typeId, this, id);
  if (!plugin) return nullptr;
  plugin->setName(name);
  // Reads the name back, because an instance that did not take it would be filed under a different
  // name or none.
  bool named = !name || (plugin->getInstanceName() && std::strcmp(plugin->getInstanceName(), name) == 0);
  try {
    if (named) {
      impl_->file(plugin);
      return plugin;
    }
  } catch (...) {
  }
  // Reached when the name did not take or filing threw. file has undone its own entries by then,
  // so the instance can be deleted directly.
  impl_->manager->deletePlugin(plugin);
  return nullptr;
}

int ZethScene::enumInstances(EnumPluginCallback* callback) {
  if (!impl_) return 0;
  int n = 0;
  impl_->inCreationOrder([&](Plugin* plugin) {
    // Counted before the visit, so an instance for which the callback answers false is included.
    // Without a callback the walk only counts.
    ++n;
    return !callback || callback->visit(plugin);
  });
  return n;
}

namespace {

// Appends the value at bytes, in T's layout, when size holds one.
template <class T>
bool take(const unsigned char* bytes, size_t size, std::vector<T>& out) {
  // Bytes beyond the first value are ignored: eight bytes offered as a float use the first four.
  // The copy is needed because the caller's buffer may not be aligned for T.
  if (size < sizeof(T)) return false;
  T value;
  std::memcpy(&value, bytes, sizeof value);
  out.push_back(value);
  return true;
}

bool acceptsReference(ZethParameterType t) {
  return t == paramPlugin || t == paramTexture || t == paramTextureFloat || t == paramTextureInt ||
         t == paramTextureVector || t == paramTextureMatrix || t == paramTextureTransform;
}

}  // namespace

// Builds a new parameter from raw bytes and hands it to the instance, returning 1 if it was taken
// and 0 otherwise. The kind argument decides how the bytes are read, while the definition gives
// the parameter its name and declared type.
int ZethScene::indirectParamValueChange(uint64_t id, const char* name, const void* value, int length,
                                        ZethParameterType kind) {
  Plugin* plugin = findInstanceById(id);
  ZethPlugin* zp = zethPluginOf(plugin);
  if (!zp || !zp->paramList || !name || !value || length < 0) return 0;
  const ZethParameterDef* def = zp->paramList->getDesc()->findParamDef(name);
  if (!def) return 0;
  const auto* bytes = static_cast<const unsigned char*>(value);
  size_t size = static_cast<size_t>(length);
  try {
    std::unique_ptr<ZethPluginParameter> param(new ZethPluginParameter(def->name.c_str(), def->type, false));
    ZethValues& v = param->values();
    Plugin* target = nullptr;
    bool taken = true;
    switch (kind) {
      case paramInt:
      case paramBool:
      case paramTextureInt:
        v.kind = paramInt, taken = take(bytes, size, v.ints);
        break;
      case paramFloat:
      case paramTextureFloat:
        v.kind = paramFloat, taken = take(bytes, size, v.floats);
        break;
      case paramDouble:
        v.kind = paramDouble, taken = take(bytes, size, v.doubles);
        break;
      case paramVector:
      case paramTextureVector:
        v.kind = paramVector, taken = take(bytes, size, v.vectors);
        break;
      case paramColor:
        v.kind = paramColor, taken = take(bytes, size, v.colors);
        break;
      case paramAColor:
      case paramTexture:
        v.kind = paramAColor, taken = take(bytes, size, v.acolors);
        break;
      case paramMatrix:
      case paramTextureMatrix:
        v.kind = paramMatrix, taken = take(bytes, size, v.matrices);
        break;
      case paramTransform:
      case paramTextureTransform:
        v.kind = paramTransform, taken = take(bytes, size, v.transforms);
        break;
      case paramString: {
        // Searching within size keeps the string constructor below from reading past the value; a
        // length of 0 finds no end and is refused.
        const void* end = std::memchr(bytes, 0, size);
        if (!end) return 0;  // the text must end inside the value
        v.kind = paramString, v.strings.emplace_back(reinterpret_cast<const char*>(bytes));
        break;
      }
      case paramPlugin: {
        // A 32-bit word, then, when it is 0, the id of an instance of this scene; any
        // other word clears the reference.
        uint32_t word;
        uint64_t targetId;
        if (size < sizeof word || !acceptsReference(def->type)) return 0;
        std::memcpy(&word, bytes, sizeof word);
        // A non-zero word needs no id after it: the value gets the plugin kind with an empty list,
        // which clears the reference.
        if (word != 0) {
          v.kind = paramPlugin;
          break;
        }
        // A reference that names an instance takes 4 + 8 = 12 bytes in all.
        if (size < sizeof word + sizeof targetId) return 0;
        std::memcpy(&targetId, bytes + sizeof word, sizeof targetId);
        target = findInstanceById(targetId);
        if (!target || target == plugin) return 0;
        v.kind = paramPlugin;
        ZethValues::PluginRef& r = v.plugins.emplace_back();
        r.target = target;
        // Already resolved, so a later parse does not look it up by name again.
        r.state = 1;
        if (target->getInstanceName()) r.name = target->getInstanceName();
        break;
      }
      default:
        return 0;
    }
    if (!taken) return 0;
    // Noted before the value is set, so that running out of memory here changes nothing in the
    // instance. If the value is then refused, the surplus note does no harm, since forget compares
    // targets.
    if (target) impl_->noteReferrer(target, plugin);
    if (!zp->setParameter(param.get())) return 0;
    // Once accepted, the parameter belongs to the instance's list; until here the unique_ptr frees
    // it on every early return.
    param.release();
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace ZUtils
