/*
 * Takes binary change blocks from a live-link client, applies them to a scene, and records what
 * the next frame has to rebuild. applyChanges checks a whole block, takes the lock and passes each
 * record to a handler that edits the scene together with the sets of added, changed and deleted
 * ids. collectChanges later turns those sets into lists for the GPU side, using dependency nodes
 * that map an instance id to the kind and index of its GPU object, and releasePendingNodes then
 * empties the sets. The sets, nodes and scene share one lock, which most of these methods expect
 * their caller to hold. Activation and deactivation both wipe this state.
 */
#include "import/sceneimport/live_link_renderers.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/log.h"
#include "zeth/plugin_manager.h"
#include "zeth/scene.h"
#include "zeth/zeth_plugin.h"

namespace zedx {
namespace {

// Copied with memcpy because payload lengths are arbitrary, so a word in a block may lie at an
// unaligned address. The bytes are read in the machine's own order.
uint32_t loadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint64_t loadU64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The text at p when its terminator lies within n bytes, else null.
const char* terminated(const uint8_t* p, uint32_t n) {
  return n > 0 && std::memchr(p, 0, n) ? reinterpret_cast<const char*>(p) : nullptr;
}

constexpr const char* kCameraTypes[] = {"CameraPhysical", "RenderView", "SettingsCameraDof"};

bool isSceneFileName(const char* path) {
  constexpr size_t kExtension = 8;  // ".zescene"
  const size_t n = std::strlen(path);
  // The strict comparison refuses a path that is only the extension: ".zescene" has 8 characters
  // and 8 > 8 fails, while "a.ZESCENE" passes because case is ignored.
  return n > kExtension && strcasecmp(path + n - kExtension, ".zescene") == 0;
}

}  // namespace

int changeValueBytes(ZUtils::ZethParameterType kind, const uint8_t* value, size_t available) {
  switch (kind) {
    case ZUtils::paramInt:
    case ZUtils::paramBool:
    case ZUtils::paramTextureInt:
    case ZUtils::paramFloat:
    case ZUtils::paramTextureFloat:
      return 4;
    case ZUtils::paramDouble:
      return 8;
    case ZUtils::paramVector:
    case ZUtils::paramColor:
    case ZUtils::paramTextureVector:
      return 12;
    case ZUtils::paramAColor:
    case ZUtils::paramTexture:
      return 16;
    case ZUtils::paramMatrix:
    case ZUtils::paramTextureMatrix:
      return 36;
    case ZUtils::paramTransform:
    case ZUtils::paramTextureTransform:
      return 48;
    case ZUtils::paramString: {
      const void* end = available ? std::memchr(value, 0, available) : nullptr;
      // The count includes the terminator: "abc" with its zero needs 4. Without a terminator the
      // result is one more than is available, so the caller's size test rejects the value; an
      // empty value gives 1 against 0.
      return end ? int(static_cast<const uint8_t*>(end) - value) + 1 : int(available) + 1;
    }
    case ZUtils::paramPlugin:
      // With fewer than 4 bytes the first word is not read and the answer is 4, which the caller
      // then finds too large.
      return available >= 4 && loadU32(value) == 0 ? 12 : 4;
    default:
      return -1;
  }
}

// ---- plug-in renderer ----

TesmorZethPluginRenderer::TesmorZethPluginRenderer() = default;

TesmorZethPluginRenderer::~TesmorZethPluginRenderer() { initialised = 0; }

void TesmorZethPluginRenderer::init() { initialised = 1; }

PluginInterface* TesmorZethPluginRenderer::newInterface(InterfaceID id) {
  // Both interfaces are members handed out by address, so they live exactly as long as this
  // renderer and releaseInterface has nothing to free.
  if (id == EXT_LIVE_LINK_INTERFACE) return &liveLink_;
  if (id == EXT_PLUGIN_RENDERER) return &rendererInterface_;
  return ZethPluginRenderer::newInterface(id);
}

// ---- distributed renderer ----

TesmorZethDistributedRenderer::TesmorZethDistributedRenderer(ZUtils::ZethScene* liveScene) : scene_(liveScene) {
  ZUtils::CriticalSection::init(&lock_);
  resetChangeState();
  if (scene_) scene_->setReserved(0);
  lookUpCameraTypes();
}

void TesmorZethDistributedRenderer::lookUpCameraTypes() {
  // Emptied first, so that a repeated lookup after more libraries were loaded does not list a type
  // twice. A type the manager does not know is left out.
  cameraTypeIds.setCount(0);
  PluginManager* manager = scene_ ? scene_->getPluginManager() : nullptr;
  if (!manager) return;
  for (const char* name : kCameraTypes)
    if (PluginDesc* desc = manager->findPluginDesc(name)) cameraTypeIds.append(desc->getPluginID());
}

TesmorZethDistributedRenderer::~TesmorZethDistributedRenderer() {
  freeNodes();
  ZUtils::CriticalSection::destroy(&lock_);
}

PluginInterface* TesmorZethDistributedRenderer::newInterface(InterfaceID id) {
  if (id == EXT_DIST_REND_SET_ACTIVE_INTERFACE) return &setActive_;
  return ZethMemStreamDistributedRenderer::newInterface(id);
}

bool TesmorZethDistributedRenderer::isCameraType(PluginID type) const {
  for (PluginID id : cameraTypeIds)
    if (id == type) return true;
  return false;
}

// Takes no lock itself: the caller holds it, so that the copied fields belong to the same moment.
LiveLinkStatus TesmorZethDistributedRenderer::status() const {
  LiveLinkStatus s;
  s.active = active != 0;
  s.sceneSent = sceneSent != 0;
  s.activationCount = activationCount;
  s.acknowledgedActivation = acknowledgedActivation;
  s.changeComplete = changeComplete != 0;
  s.endIndex = endIndex;
  s.appliedEndIndex = appliedEndIndex;
  return s;
}

// Block layout: magic at byte 0, record count at 4, end index at 8, records from 16. A record has
// a 32-byte header with the payload length at 4, type id at 8, instance id at 16 and code word at
// 24; its payload follows, and the next record starts right after it without padding.
void TesmorZethDistributedRenderer::applyChanges(const void* block, uint32_t size, int) {
  if (!block || size < kChangeBlockHeaderBytes) return;
  const auto* bytes = static_cast<const uint8_t*>(block);
  if (loadU32(bytes) != kChangeBlockMagic) return;
  const uint32_t count = loadU32(bytes + 4);
  if (count == 0) return;
  // Every record must fit before any is applied; the walk cannot overflow in 64 bits.
  uint64_t at = kChangeBlockHeaderBytes;
  for (uint32_t i = 0; i < count; ++i) {
    // The header must fit before its length field is read. One record with a 5-byte payload ends
    // at 16 + 32 + 5 = 53, so a block of 52 bytes is dropped whole.
    if (at + kChangeRecordHeaderBytes > size) return;
    const int32_t n = int32_t(loadU32(bytes + at + 4));
    if (n < 0) return;
    at += kChangeRecordHeaderBytes + uint64_t(n);
    if (at > size) return;
  }

  // A block that arrives while the server stops is dropped.
  if (!lockUnlessStopping()) return;
  // Releases the lock on every way out of the function, an exception from a handler included.
  struct Unlock {
    TesmorZethDistributedRenderer* owner;
    ~Unlock() { owner->unlock(); }
  } unlockAtEnd{this};
  endIndex = int64_t(loadU64(bytes + 8));
  // More changes are under way until a record with AC_CHANGE_COMPLETE sets this again, possibly in
  // this same block.
  changeComplete = 0;
  at = kChangeBlockHeaderBytes;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = bytes + at;
    const uint32_t n = loadU32(record + 4);
    applyRecord(loadU32(record + 24) & 0x3F, loadU64(record + 16), loadU64(record + 8),
                record + kChangeRecordHeaderBytes, n);
    // Needs no bounds test, because the first walk took the same steps; it also kept n below 2^31,
    // so this 32-bit sum cannot wrap.
    at += kChangeRecordHeaderBytes + n;
  }
}

void TesmorZethDistributedRenderer::applyRecord(uint32_t code, uint64_t instanceId, uint64_t typeId,
                                                const uint8_t* payload, uint32_t n) {
  switch (code) {
    case AC_PLUGIN_DELETED:
      deletePlugin(instanceId);
      break;
    case AC_NEW_PLUGIN:
      newPlugin(instanceId, typeId, payload, n);
      break;
    case AC_PARAMVALUE_CHANGED:
      changeParameter(instanceId, payload, n);
      break;
    case AC_CLEAR_SCENE:
      resetChangeState();
      break;
    case AC_SCENE_SENT:
      sceneSent = 1;
      break;
    case AC_PLUGIN_REPLACED:
      replacePlugin(instanceId, payload, n);
      break;
    case AC_CHANGE_COMPLETE:
      // Names of deleted plug-ins are matched with new ones only up to this point; a later plug-in
      // of the same name counts as a new one.
      deletedNames.clear();
      changeComplete = 1;
      // A completed change also counts as a sent scene, which lets needsFullReload answer true for
      // a client that sent no AC_SCENE_SENT.
      sceneSent = 1;
      break;
    case AC_APPEND_FILE:
      appendFile(payload, n);
      break;
    // Codes without a handler, such as AC_NOP or AC_APPEND_STREAM, are passed over and the
    // remaining records still apply.
    default:
      break;
  }
}

void TesmorZethDistributedRenderer::deletePlugin(uint64_t id) {
  if (Plugin* plugin = scene_ ? scene_->findInstanceById(id) : nullptr) {
    const char* name = plugin->getInstanceName();
    // The name is kept only if the scene resolves it to this very plug-in, and the first id
    // deleted under a name wins. newPlugin uses the entry to recognise a plug-in that is deleted
    // and created again.
    if (name && scene_->findInstanceByName(name) == plugin && !deletedNames.contains(name))
      deletedNames.insert(name, id);
    if (isCameraType(getPluginTypeId(plugin))) {
      cameraIds.erase(id);
      cameraChanged = 1;
    }
  }
  // An id leaves the other two sets when it is deleted. A plug-in added and deleted between two
  // frames therefore ends up only in deletedIds, and without a node collectChanges passes over it.
  addedIds.erase(id);
  changedIds.erase(id);
  deletedIds.insert(id);
  // Comes last because the name and type above are read from the plug-in itself.
  if (scene_) scene_->deleteInstance(id, 1);
}

// Decides by name whether this is a new plug-in or an existing one under another id. Say "lamp"
// with id 7 was deleted and arrives again as 12: its node moves from 7 to 12, 7 leaves deletedIds
// and 12 enters changedIds, so its GPU object is updated instead of removed and built anew.
void TesmorZethDistributedRenderer::newPlugin(uint64_t id, uint64_t type, const uint8_t* payload, uint32_t n) {
  const char* name = terminated(payload, n);
  if (!name) return;
  bool known = false;
  uint64_t oldId = 0;
  if (Plugin* existing = scene_ ? scene_->findInstanceByName(name) : nullptr) {
    known = true;
    oldId = existing->getInstanceId();
  } else if (auto found = deletedNames.find(name); !found.atEnd()) {
    known = true;
    oldId = found.value();
    // Used up, so that a second plug-in with this name is not tied to the same old id.
    deletedNames.erase(name);
  }
  if (known) {
    renameTracking(oldId, id);
    // If the old id was still waiting in addedIds, the new one has taken its place there and must
    // not be reported as changed too.
    if (!addedIds.contains(id)) changedIds.insert(id);
  } else {
    addedIds.insert(id);
  }
  Plugin* made = scene_ ? scene_->createInstance(PluginID(type), name, id) : nullptr;
  if (made && isCameraType(PluginID(type))) {
    cameraIds.insert(id);
    cameraChanged = 1;
  }
}

// The payload is the name with its terminator, a 4-byte kind, then the value. For "fov" with a
// float, the name length is 3, the kind starts at byte 4 and the value at 8, so n must be at least
// 12.
void TesmorZethDistributedRenderer::changeParameter(uint64_t id, const uint8_t* payload, uint32_t n) {
  const size_t scan = std::min<size_t>(n, size_t(kMaxParamNameLength) + 1);
  const void* end = scan ? std::memchr(payload, 0, scan) : nullptr;
  // A name without its terminator inside the payload (or longer than the limit) is no record.
  if (!end) return;
  const size_t nameLength = size_t(static_cast<const uint8_t*>(end) - payload);
  if (nameLength + 5 > n) return;
  const auto kind = ZUtils::ZethParameterType(int32_t(loadU32(payload + nameLength + 1)));
  const uint8_t* value = payload + nameLength + 5;
  const size_t available = n - (nameLength + 5);
  const int needed = changeValueBytes(kind, value, available);
  // The sign is tested first, since -1 cast to size_t would become a huge number.
  if (needed < 0 || size_t(needed) > available) return;
  // An added plug-in is handed over whole and a deleted one has nothing to update, so neither
  // needs an entry here.
  if (!addedIds.contains(id) && !deletedIds.contains(id)) changedIds.insert(id);
  if (scene_)
    scene_->indirectParamValueChange(id, reinterpret_cast<const char*>(payload), value, int(available), kind);
}

void TesmorZethDistributedRenderer::replacePlugin(uint64_t newId, const uint8_t* payload, uint32_t n) {
  // The payload starts with the old id, while the record's own instance id is the new one.
  if (n < 8) return;
  const uint64_t oldId = loadU64(payload);
  renameTracking(oldId, newId);
  if (cameraIds.contains(oldId)) {
    cameraIds.insert(newId);
    cameraIds.erase(oldId);
  }
  if (scene_) scene_->changeInstanceId(oldId, newId);
}

void TesmorZethDistributedRenderer::appendFile(const uint8_t* payload, uint32_t n) {
  const char* path = terminated(payload, n);
  if (!path) return;
  // The peer names a file of this machine: it is opened once, without following a
  // link or waiting on a FIFO, and only that descriptor, a regular scene file, is read.
  const int descriptor = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat info{};
  const bool regular = descriptor >= 0 && ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
  if (!regular || !isSceneFileName(path)) {
    if (descriptor >= 0) ::close(descriptor);
    logMessage("Live link: refused to append \"%s\" (not a regular .zescene file)", path);
    return;
  }
  logMessage("Live link: appending \"%s\"", path);
  if (scene_) {
    ZUtils::ErrorCode error;
    scene_->parseDescriptor(descriptor, path, &error, sequence.progress);
    // Includes that were skipped (outside the file's folder, links, other files) are told here.
    for (const ZUtils::ZethParseError& problem : scene_->errors())
      logMessage("Live link: %s", problem.text().c_str());
    error.reset();
  }
  ::close(descriptor);
  // The file may have brought in cameras that never passed through newPlugin, so the set is
  // rebuilt from the whole scene.
  refillCameraIds();
}

void TesmorZethDistributedRenderer::refillCameraIds() {
  cameraIds.clear();
  if (!scene_) return;
  struct Collect : EnumPluginCallback {
    TesmorZethDistributedRenderer* self;
    int visit(Plugin* plugin) override {
      if (plugin && self->isCameraType(getPluginTypeId(plugin))) self->cameraIds.insert(plugin->getInstanceId());
      return 1;
    }
  } collect;
  collect.self = this;
  scene_->enumInstances(&collect);
}

// Moves the node and the pending added or changed mark from one id to another, so that the GPU
// object stays tied to its plug-in.
void TesmorZethDistributedRenderer::renameTracking(uint64_t oldId, uint64_t newId) {
  // Equal ids must leave here: below, inserting the new id and then erasing the old one would lose
  // the entry. Only a pending deletion is taken back.
  if (oldId == newId) {
    deletedIds.erase(oldId);
    return;
  }
  if (auto found = nodesById_.find(oldId); !found.atEnd()) {
    LiveLinkDependency* node = found.value();
    nodesById_.erase(oldId);
    node->instanceId = newId;
    // A node the new id had already goes: the renamed one carries what the GPU holds.
    if (auto clash = nodesById_.find(newId); !clash.atEnd()) forget(clash.value());
    nodesById_.insert(newId, node);
  }
  if (addedIds.contains(oldId)) {
    addedIds.insert(newId);
    addedIds.erase(oldId);
  }
  if (changedIds.contains(oldId)) {
    changedIds.insert(newId);
    changedIds.erase(oldId);
  }
  // The object lives on under the new id, so the old one is no longer reported as deleted.
  deletedIds.erase(oldId);
}

void TesmorZethDistributedRenderer::resetChangeState() {
  if (scene_) scene_->emptyScene();
  freeNodes();
}

// True means the caller now owns the lock and must unlock. The lock is tried before the stop flag
// is read, so a free lock is obtained even during a stop.
bool TesmorZethDistributedRenderer::lockUnlessStopping() {
  // In 1 ms steps, so that a stop of the server, whose caller may hold the lock
  // while it waits for this thread, lets the wait go.
  while (!tryLock()) {
    if (stopRequested()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void TesmorZethDistributedRenderer::serverStopped() {
  // A deactivation that gave up during the stop is made up for: no client is connected now.
  lock();
  if (active) setActivationLocked(false);
  unlock();
}

void TesmorZethDistributedRenderer::setActivation(bool on) {
  if (!lockUnlessStopping()) return;
  setActivationLocked(on);
  unlock();
}

// The caller holds the lock. Both directions start from an empty scene and empty sets, since
// pending changes belong to the previous connection.
void TesmorZethDistributedRenderer::setActivationLocked(bool on) {
  active = on ? 1 : 0;
  sceneSent = 0;
  // Only activations count. With a second client this becomes 2 while acknowledgedActivation is
  // still 1, and needsFullReload holds once sceneSent is set; releasePendingNodes makes the two
  // equal again.
  if (on) ++activationCount;
  endIndex = 0;
  appliedEndIndex = 0;
  changeComplete = 0;
  resetChangeState();
  cameraChanged = 0;
  addedIds.clear();
  deletedIds.clear();
  changedIds.clear();
  deletedNames.clear();
}

void TesmorZethDistributedRenderer::activate() { setActivation(true); }

void TesmorZethDistributedRenderer::deactivate() { setActivation(false); }

// ---- dependency nodes ----

LiveLinkDependency* TesmorZethDistributedRenderer::takeNode() {
  // Reuses a released node first, then takes the next one from the last block. Blocks are separate
  // arrays that stay in place as the vector grows, so node pointers remain valid until freeNodes.
  LiveLinkDependency* node = freeList_;
  if (node) {
    freeList_ = node->nextFree;
  } else {
    if (usedInLastBlock_ == kNodeBlock) {
      blocks_.emplace_back(new LiveLinkDependency[kNodeBlock]);
      usedInLastBlock_ = 0;
    }
    node = &blocks_.back()[usedInLastBlock_++];
  }
  *node = LiveLinkDependency{};
  ++liveNodes_;
  return node;
}

// Invalidates every node pointer handed out so far; both maps are emptied along with the blocks
// because they hold such pointers.
void TesmorZethDistributedRenderer::freeNodes() {
  nodesById_.clear();
  geometryByIndex_.clear();
  blocks_.clear();
  // Marks the last block as full, so that the next takeNode allocates one instead of calling
  // back() on an empty vector.
  usedInLastBlock_ = kNodeBlock;
  freeList_ = nullptr;
  liveNodes_ = 0;
}

// Returns the node to the free list; its memory stays in its block. Each map entry is erased only
// if it still points to this node, because another node may since have been filed under the same
// mesh index or id.
void TesmorZethDistributedRenderer::forget(LiveLinkDependency* node) {
  if (node->kind == kDependencyGeometry) {
    auto found = geometryByIndex_.find(node->value);
    if (!found.atEnd() && found.value() == node) geometryByIndex_.erase(node->value);
  }
  auto byId = nodesById_.find(node->instanceId);
  if (!byId.atEnd() && byId.value() == node) nodesById_.erase(node->instanceId);
  node->nextFree = freeList_;
  freeList_ = node;
  --liveNodes_;
}

LiveLinkDependency* TesmorZethDistributedRenderer::findDependency(uint64_t id) const {
  auto found = nodesById_.find(id);
  return found.atEnd() ? nullptr : found.value();
}

DependencyNode* TesmorZethDistributedRenderer::getDependencyNode(ZUtils::ZethPlugin* plugin) {
  if (!plugin) return nullptr;
  const uint64_t id = plugin->getInstanceId();
  if (LiveLinkDependency* known = findDependency(id)) return known;
  LiveLinkDependency* node = takeNode();
  node->instanceId = id;
  nodesById_.insert(id, node);
  return node;
}

void TesmorZethDistributedRenderer::setDependency(ZUtils::ZethPlugin* plugin, int32_t kind, int32_t index) {
  auto* node = static_cast<LiveLinkDependency*>(getDependencyNode(plugin));
  if (!node) return;
  // A geometry node that changes kind or index first leaves its old entry. Going from mesh 4 to
  // mesh 9 drops entry 4, so a later removeDependent(4) does not forget it.
  if (node->kind == kDependencyGeometry && (kind != kDependencyGeometry || node->value != index)) {
    auto found = geometryByIndex_.find(node->value);
    if (!found.atEnd() && found.value() == node) geometryByIndex_.erase(node->value);
  }
  node->kind = kind;
  node->value = index;
  // Replaces whichever node held this index before; that node stays reachable by its id.
  if (kind == kDependencyGeometry) geometryByIndex_.findOrInsert(index) = node;
}

// Fills the batch but leaves the id sets as they are; releasePendingNodes empties them. Both
// belong under one hold of the lock, or a block applied in between would be cleared without being
// collected.
void TesmorZethDistributedRenderer::collectChanges(LiveLinkChangeBatch& update) {
  for (auto it = addedIds.begin(); !it.atEnd(); ++it) {
    Plugin* plugin = scene_ ? scene_->findInstanceById(it.key()) : nullptr;
    ZUtils::ZethPlugin* zp = ZUtils::zethPluginOf(plugin);
    if (!zp) continue;
    // Lights are recognised by their interface and tested first, whatever their type name; the
    // others go by type name, and unlisted types are skipped.
    if (plugin->newInterface(EXT_LIGHT)) {
      update.newLights.append(zp);
      continue;
    }
    const char* type = getPluginTypeName(plugin);
    if (!type) continue;
    if (std::strcmp(type, "Node") == 0)
      update.newNodes.append(zp);
    else if (std::strcmp(type, "Instancer") == 0)
      update.newInstancers.append(zp);
  }
  for (auto it = changedIds.begin(); !it.atEnd(); ++it) {
    Plugin* plugin = scene_ ? scene_->findInstanceById(it.key()) : nullptr;
    ZUtils::ZethPlugin* zp = ZUtils::zethPluginOf(plugin);
    if (!zp) continue;
    // The node supplies the index of the GPU object to update. A plug-in without a node yields no
    // pair but can still mark the camera as changed below.
    if (LiveLinkDependency* node = findDependency(it.key())) {
      const LiveLinkPair pair{node->value, zp};
      switch (node->kind) {
        case kDependencyLight:
          update.changedLights.append(pair);
          break;
        case kDependencyNode:
          update.changedNodes.append(pair);
          break;
        case kDependencyInstancer:
          update.changedObjects.append(pair);
          break;
        case kDependencyMaterial:
          update.changedMaterials.append(pair);
          break;
        case kDependencyGeometry:
          update.changedGeometry.append(pair);
          break;
        default:
          break;
      }
    }
    if (isCameraType(getPluginTypeId(plugin))) cameraChanged = 1;
  }
  // Deleted plug-ins are described by their nodes alone, because deletePlugin has already removed
  // them from the scene.
  for (auto it = deletedIds.begin(); !it.atEnd(); ++it) {
    LiveLinkDependency* node = findDependency(it.key());
    if (!node) continue;
    switch (node->kind) {
      case kDependencyLight:
        update.deletedLights.append(node->value);
        break;
      case kDependencyNode:
        update.deletedInstances.append(node->value);
        break;
      case kDependencyInstancer:
        update.deletedObjects.append(node->value);
        break;
      case kDependencyMaterial:
        update.deletedMaterials.append(node->value);
        break;
      case kDependencyGeometry:
        update.deletedGeometry.insert(node->value, 1);
        break;
      default:
        break;
    }
  }
  // Read after the loop over changedIds, which can still set the flag. Once it is set, every
  // tracked camera found in the scene is handed over, not just the changed one.
  update.cameraChanged = cameraChanged != 0;
  if (update.cameraChanged && scene_)
    for (auto it = cameraIds.begin(); !it.atEnd(); ++it)
      if (ZUtils::ZethPlugin* zp = ZUtils::zethPluginOf(scene_->findInstanceById(it.key())))
        update.cameraPlugins.append(zp);
}

// Acknowledges everything received so far as taken over by the renderer, the current activation
// included.
void TesmorZethDistributedRenderer::releasePendingNodes() {
  acknowledgedActivation = activationCount;
  appliedEndIndex = endIndex;
  changeComplete = 0;
  // Nodes of deleted plug-ins are kept until now because collectChanges reads their indices; this
  // must run before deletedIds is cleared.
  for (auto it = deletedIds.begin(); !it.atEnd(); ++it)
    if (LiveLinkDependency* node = findDependency(it.key())) forget(node);
  cameraChanged = 0;
  addedIds.clear();
  deletedIds.clear();
  changedIds.clear();
  deletedNames.clear();
}

// Drops the node filed under this mesh index; an unknown index does nothing. If the plug-in is
// tracked again, getDependencyNode gives it a fresh node.
void TesmorZethDistributedRenderer::removeDependent(int32_t meshIndex) {
  auto found = geometryByIndex_.find(meshIndex);
  if (!found.atEnd()) forget(found.value());
}

}  // namespace zedx
