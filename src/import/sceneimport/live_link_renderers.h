#pragma once
// The program's two renderer objects for the live link. The plug-in renderer renders
// nothing (the GPU tracer does) but answers the live-link interface the renderer core
// asks for. The distributed renderer applies the client's change blocks to the live-link
// scene under its lock, remembers what was added, changed and deleted, and keeps one
// dependency node per plug-in the conversion turned into a GPU object, so that the next
// frame rebuilds only those objects.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/critical_section.h"
#include "foundation/hash_map.h"
#include "foundation/pmem_stream.h"
#include "foundation/table.h"
#include "renderer/materials/plugin_load_context.h"
#include "renderer/scene/scene_import_records.h"
#include "zeth/distributed_renderer.h"
#include "zeth/parameters.h"
#include "zeth/plugin_renderer.h"

namespace ZUtils {
class ZethScene;
}

namespace zedx {

// Change codes of a block record (the low 6 bits of its code word).
enum LiveLinkChangeCode : uint32_t {
  AC_PLUGIN_DELETED = 0,
  AC_PLUGIN_RESTORED = 1,
  AC_NEW_PLUGIN = 2,
  AC_PARAMVALUE_CHANGED = 3,
  AC_RECOMPILE_GEOMETRY = 4,
  AC_CLEAR_SCENE = 5,
  AC_SCENE_SENT = 6,
  AC_PLUGIN_REPLACED = 7,
  AC_CHANGE_COMPLETE = 8,
  AC_NOP = 9,
  AC_APPEND_FILE = 10,
  AC_APPEND_STREAM = 11,
};

inline constexpr uint32_t kChangeBlockMagic = 0x4854455A;  // "ZETH"
inline constexpr uint32_t kChangeBlockHeaderBytes = 16;
inline constexpr uint32_t kChangeRecordHeaderBytes = 32;
// A parameter name is looked at up to this many characters.
inline constexpr int kMaxParamNameLength = 512;

// Bytes the value of a parameter record must have for its kind: -1 when the kind is not
// carried; a string needs its terminator inside the value; a reference 4, or 12 when its
// first word is 0.
int changeValueBytes(ZUtils::ZethParameterType kind, const uint8_t* value, size_t available);

// The idle tick's rule: a new client's whole scene is there and not loaded yet.
inline bool needsFullReload(const LiveLinkStatus& s) {
  return s.active && s.sceneSent && s.acknowledgedActivation < s.activationCount;
}

// Dependency kinds.
enum DependencyKind : int32_t {
  kDependencyNone = 0,
  kDependencyLight = 1,
  kDependencyNode = 2,
  kDependencyInstancer = 3,
  kDependencyMaterial = 4,
  kDependencyGeometry = 5,
};

// What one tracked plug-in became: kind and index (DependencyNode), its instance id and
// the free-list link.
struct LiveLinkDependency : DependencyNode {
  uint64_t instanceId = 0;
  LiveLinkDependency* nextFree = nullptr;
};

class TesmorZethPluginRenderer : public ZUtils::ZethPluginRenderer {
 public:
  TesmorZethPluginRenderer();
  ~TesmorZethPluginRenderer() override;

  PluginInterface* newInterface(InterfaceID id) override;
  void releaseInterface(PluginInterface*) override {}
  PluginDesc* getPluginDesc() override { return nullptr; }

  // The base's own initialisation; `initialised` is 1 after it.
  void init();
  int32_t initialised = 0;

 private:
  class LiveLink : public ZUtils::LiveLinkInterface {
   public:
    explicit LiveLink(TesmorZethPluginRenderer* owner) : owner_(owner) {}
    PluginBase* getOwner() override { return owner_; }
    int isActive() override { return owner_->initialised; }

   private:
    TesmorZethPluginRenderer* owner_;
  };
  // The base's plug-in-renderer interface: its id, name and owner.
  class RendererInterface : public PluginInterface {
   public:
    explicit RendererInterface(TesmorZethPluginRenderer* owner) : owner_(owner) {}
    InterfaceID getId() override { return EXT_PLUGIN_RENDERER; }
    const char* getName() override { return "EXT_PLUGIN_RENDERER"; }
    PluginBase* getOwner() override { return owner_; }

   private:
    TesmorZethPluginRenderer* owner_;
  };
  LiveLink liveLink_{this};
  RendererInterface rendererInterface_{this};
};

class TesmorZethDistributedRenderer : public ZUtils::ZethMemStreamDistributedRenderer<PMemStream>,
                                      public LiveLinkState {
 public:
  static constexpr int kNodeBlock = 10000;

  explicit TesmorZethDistributedRenderer(ZUtils::ZethScene* liveScene);
  ~TesmorZethDistributedRenderer() override;
  TesmorZethDistributedRenderer(const TesmorZethDistributedRenderer&) = delete;
  TesmorZethDistributedRenderer& operator=(const TesmorZethDistributedRenderer&) = delete;

  PluginInterface* newInterface(InterfaceID id) override;
  void applyChanges(const void* block, uint32_t size, int flag) override;
  void applyChanges(const void* block, uint32_t size) { applyChanges(block, size, 1); }
  void activate();
  void deactivate();
  void serverStopped() override;

  // Dependency tracking.
  DependencyNode* getDependencyNode(ZUtils::ZethPlugin* plugin) override;
  LiveLinkDependency* findDependency(uint64_t id) const;
  // Sets the plug-in's node; a geometry node is filed under its mesh index too.
  void setDependency(ZUtils::ZethPlugin* plugin, int32_t kind, int32_t index);
  void collectChanges(LiveLinkChangeBatch& update);
  void releasePendingNodes();
  void removeDependent(int32_t meshIndex);
  int liveNodes() const { return liveNodes_; }

  // The frame-data lock.
  bool tryLock() { return ZUtils::CriticalSection::tryEnter(&lock_) != 0; }
  void lock() { ZUtils::CriticalSection::enter(&lock_); }
  void unlock() { ZUtils::CriticalSection::leave(&lock_); }
  LiveLinkStatus status() const;

  ZUtils::ZethScene* scene() const { return scene_; }
  bool isCameraType(PluginID type) const;
  // The camera type ids from the scene's plug-in manager (construction does it; a caller
  // that loads plug-in libraries later asks again).
  void lookUpCameraTypes();

  // Live-link state, read under the lock.
  uint8_t active = 0;
  uint8_t sceneSent = 0;
  int32_t activationCount = 0;
  int32_t acknowledgedActivation = 0;
  uint8_t changeComplete = 0;
  int64_t endIndex = 0;
  int64_t appliedEndIndex = 0;
  // Set by a full load that caught up under the lock; the scene's release after the load
  // then has nothing more to do.
  uint8_t loadCaughtUp = 0;

  ZUtils::HashMap<uint64_t> addedIds{10, 0.8f, 0.25f};
  ZUtils::HashMap<uint64_t> deletedIds{10, 0.8f, 0.25f};
  ZUtils::HashMap<uint64_t> changedIds{10, 0.8f, 0.25f};
  uint8_t cameraChanged = 0;
  ZUtils::HashMap<const char*, uint64_t> deletedNames{10, 0.8f, 0.25f};
  ZE::Table<PluginID, 100> cameraTypeIds;
  ZUtils::HashMap<uint64_t> cameraIds{10, 0.8f, 0.25f};

 private:
  class SetActive : public ZUtils::DistributedRendererSetActiveInterface {
   public:
    explicit SetActive(TesmorZethDistributedRenderer* owner) : owner_(owner) {}
    PluginBase* getOwner() override { return nullptr; }
    void activate() override { owner_->activate(); }
    void deactivate() override { owner_->deactivate(); }

   private:
    TesmorZethDistributedRenderer* owner_;
  };

  void applyRecord(uint32_t code, uint64_t instanceId, uint64_t typeId, const uint8_t* payload, uint32_t n);
  void deletePlugin(uint64_t id);
  void newPlugin(uint64_t id, uint64_t type, const uint8_t* payload, uint32_t n);
  void changeParameter(uint64_t id, const uint8_t* payload, uint32_t n);
  void replacePlugin(uint64_t newId, const uint8_t* payload, uint32_t n);
  void appendFile(const uint8_t* payload, uint32_t n);
  void refillCameraIds();
  void renameTracking(uint64_t oldId, uint64_t newId);
  void resetChangeState();
  void setActivation(bool on);
  void setActivationLocked(bool on);
  // The network thread's lock wait: false (no lock) once a stop of the server is requested.
  bool lockUnlessStopping();
  void forget(LiveLinkDependency* node);
  LiveLinkDependency* takeNode();
  void freeNodes();

  ZUtils::ZethScene* scene_;
  win::CRITICAL_SECTION lock_;
  SetActive setActive_{this};
  ZUtils::HashMap<uint64_t, LiveLinkDependency*> nodesById_{10, 0.8f, 0.25f};
  ZUtils::HashMap<int32_t, LiveLinkDependency*> geometryByIndex_{10, 0.8f, 0.25f};
  std::vector<std::unique_ptr<LiveLinkDependency[]>> blocks_;
  int usedInLastBlock_ = kNodeBlock;
  LiveLinkDependency* freeList_ = nullptr;
  int liveNodes_ = 0;
};

}  // namespace zedx
