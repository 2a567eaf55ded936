#pragma once

// RenderClient: the side of a distributed-rendering session that owns the scene.
// It keeps a list of render hosts, connects to them and asks each to render
// (TM_START_RENDER), answers their requests for data, the scene and assets from
// its renderer handle's objects, and drops hosts that stop answering. There is
// one client per renderer handle, in a process-wide list.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "foundation/hash_map.h"
#include "foundation/table.h"
#include "session/thread.h"
#include "transport/network_adapters.h"
#include "win/critical_section.h"
#include "zeth/asset_hash_manager.h"
#include "zeth/dr_types.h"

namespace ZUtils {
class ProgressCallback;
class ZethPluginRenderer;
class ZethDistributedRenderer;
class ZethAssetPath;
class ZethDR1API;
}  // namespace ZUtils

// One host of the list; its first 40 bytes read as a DRHostAddress.
struct DRHostEntry {
  uint32_t octets[4] = {0, 0, 0, 0};
  uint32_t reserved0 = 0;
  uint32_t failedPort = 0;  // the port, copied before the entry goes to hostFailed
  uint32_t reserved1[3] = {0, 0, 0};
  uint32_t port = 0;
  uint64_t connection = 0;  // 0: not connected
  uint32_t lastPing = 0;    // tick count of the last sign of life
  uint32_t startStamp = 0;  // a1 of the host's last TM_SERVER_STARTED
  uint32_t state = 0;
  uint32_t reserved2 = 0;
  uint64_t version = 0;  // the host's version word
};

static_assert(sizeof(DRHostEntry) == 72);
static_assert(offsetof(DRHostEntry, failedPort) == 20);
static_assert(offsetof(DRHostEntry, port) == 36);
static_assert(offsetof(DRHostEntry, connection) == 40);
static_assert(offsetof(DRHostEntry, lastPing) == 48);
static_assert(offsetof(DRHostEntry, startStamp) == 52);
static_assert(offsetof(DRHostEntry, state) == 56);
static_assert(offsetof(DRHostEntry, version) == 64);
static_assert(offsetof(DRHostEntry, port) == offsetof(ZUtils::DRHostAddress, port));

class RenderClient : public Thread {
 public:
  enum HostState : uint32_t { kHostNormal = 0, kHostWaiting = 1, kHostFinished = 2 };
  static constexpr uint32_t kPingTimeoutMs = 600000;
  static constexpr uint32_t kFindHostsMs = 2000;
  static constexpr uint32_t kSocketBufferBytes = 65536;

  // The client of a handle (null: the first one), made when there is none.
  static RenderClient* get(ZUtils::ZethPluginRenderer* handle);
  // The client of a handle without making one.
  static RenderClient* find(ZUtils::ZethPluginRenderer* handle);
  // Takes the handle's client out of the list and deletes it.
  static void remove(ZUtils::ZethPluginRenderer* handle);

  RenderClient();
  ~RenderClient() override;

  // The steps of initClient after the client was found.
  void configure(ZUtils::ZethPluginRenderer* renderer, ZUtils::ZethDistributedRenderer* distributed,
                 int defaultHostPort, ZUtils::ProgressCallback* progress, ZUtils::ZethAssetPath* assetPath);
  void setApi(ZUtils::ZethDR1API* api) { api_.store(api); }
  // Opens the UDP listener for the servers' announcements; false when it could not.
  bool openBroadcastListener();
  // Asks the handlers to finish and waits until none runs.
  void closeHandlers();
  void clearClosing();
  void setClosing(int value) { closing_.store(value); }

  // Session operations of the API object.
  int startDR(const ZUtils::DRHostAddressTable& hosts, int maximum, ZUtils::ProgressCallback* progress);
  int stopDR();
  void setHosts(const ZUtils::DRHostAddressTable& hosts, int maximum);
  int addHost(const ZUtils::DRHostAddress& host);
  int removeHost(const ZUtils::DRHostAddress& host);
  int findHosts(ZUtils::DRHostAddressTable& out);
  void sendToAllHosts(int type, uint32_t a1, uint32_t a2);
  enum class HostFilter { All, Active, Inactive };
  void getHosts(ZUtils::DRHostAddressTable& out, HostFilter filter);
  void registerAsset(PStream* source, const char* name);

  // Host operations.
  bool connectHostAt(int index);
  void disconnectHost(int index, bool notify);
  void onHostDropped(int index);
  void sendStartRender(const DRHostEntry& entry);

  void handleMessage(ZUtils::DRMessage& message);

  int processMessage(ZUtils::DRMessage& message) override;
  // Only sources: what the client sends to its hosts.
  PStream* getStream(StreamRole role, uint32_t streamType, const void* request, uint32_t length) override;
  void onStream(ZUtils::DRMessage* message, uint32_t streamType, PStream* stream, int failed) override;
  void onIdle() override;
  int onDisconnect(uint64_t key) override;
  int isAborted() override { return closing_.load(); }

  // The version word this client sends: the core's version, and its sequence's
  // asset bits.
  uint64_t versionWord();
  ZUtils::ZethPluginRenderer* renderer() const { return renderer_; }
  ZUtils::ProgressCallback* progress() const { return progress_; }
  const char* computerName() const { return computerName_; }
  void setComputerName(const char* name);
  int defaultHostPort() const { return defaultHostPort_; }
  ZUtils::AssetHashManager& hashManager() { return hashManager_; }
  uint64_t broadcastListener() const { return broadcastListener_; }
  // The hosts as they stand (for tests and the host operations).
  int hostCount();
  DRHostEntry hostAt(int index);
  int connectedCount();

 private:
  void report(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Index of the entry of a connection, of an address and port; -1 for none.
  int entryOfConnection(uint64_t connection) const;
  int entryOf(const uint32_t octets[4], uint32_t port) const;
  DRHostEntry newEntry(const ZUtils::DRHostAddress& address, uint32_t state) const;
  void eraseEntry(int index);
  void refresh(uint64_t connection);
  void failHost(DRHostEntry& entry, int reason);
  bool noWorkLeft() const;
  bool workLimitReached() const;
  uint64_t connectEntry(DRHostEntry& entry, int* error);
  static void hostText(const DRHostEntry& entry, char (&out)[16]);
  // The asset's local file when the scene sent lists it: name, then the path
  // object's rewrite. False for an asset the scene does not list.
  bool localAssetPath(const char* name, ZUtils::RefString& path);

  void answerData(ZUtils::DRMessage& message);
  void answerServerStarted(ZUtils::DRMessage& message);
  void answerAssetsList(ZUtils::DRMessage& message);
  void answerCapabilities(ZUtils::DRMessage& message);
  void takeCapabilities(ZUtils::DRMessage& message);
  void answerAssetHash(ZUtils::DRMessage& message);
  void reportStreamSent(ZUtils::DRMessage& message);

  ZUtils::ZethPluginRenderer* renderer_ = nullptr;
  ZUtils::ZethDistributedRenderer* distributed_ = nullptr;
  ZUtils::ProgressCallback* progress_ = nullptr;
  ZUtils::ZethAssetPath* assetPath_ = nullptr;
  std::atomic<ZUtils::ZethDR1API*> api_{nullptr};
  int defaultHostPort_ = 0;
  char computerName_[512] = {};

  ZE::Table<DRHostEntry, 100> hosts_;
  mutable win::CRITICAL_SECTION hostLock_;
  int maximum_ = 0;
  int connected_ = 0;
  int loopback_ = 0;
  ZE::Table<ZUtils::DRHostAddress, 100> found_;
  std::atomic<int> collecting_{0};
  uint64_t broadcastListener_ = 0;
  std::atomic<int> closing_{0};

  std::mutex handlerLock_;
  int handlersRunning_ = 0;
  bool closeRequested_ = false;
  bool closeDone_ = false;

  ZUtils::AssetHashManager hashManager_;
  std::mutex sourcesLock_;
  ZUtils::HashMap<const char*, PStream*> assetSources_;
  farmlink::NetworkAdapterList adapters_;
};
