#pragma once

// RenderServer: the side of a distributed-rendering session that renders. A
// client connects and asks for a render (TM_START_RENDER); the server receives
// its scene as a stream, fetches the sequence parameters, the scene changes and
// each frame's data from the renderer handle, feeds them to the distributed
// renderer and the handle, and reports back until the client ends the render or
// goes away. One server runs per process; start and stop are the server half of
// the library's initServer and doneServer.

#include <atomic>
#include <cstdint>

#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "session/server_status_record.h"
#include "session/thread.h"
#include "win/critical_section.h"
#include "zeth/asset_hash_manager.h"
#include "zeth/cached_assets_info.h"

namespace ZUtils {
class ProgressCallback;
class ZethPluginRenderer;
class ZethDistributedRenderer;
class ZethSequenceData;
class ZethFrameData;
}  // namespace ZUtils

class RenderServer : public Thread {
 public:
  static constexpr uint32_t kSocketBufferBytes = 32000;

  RenderServer();
  // Stops what start started.
  ~RenderServer() override;

  // Steps of initServer after the API object: keeps the objects, prepares the
  // asset cache, starts the network engine and the control listener on the port
  // (0: ZETH_DR_CONTROLPORT, else 20204), then the network and ping threads,
  // which run even when an earlier step failed. The error is the last failure.
  void start(ZUtils::ZethPluginRenderer* renderer, ZUtils::ZethDistributedRenderer* distributedRenderer,
             int controlPort, ZUtils::ProgressCallback* progress, int broadcastPort,
             ZUtils::ErrorCode& error);
  // Steps of doneServer before the API object goes.
  void stop(ZUtils::ErrorCode& error);
  // The objects and settings a session uses, as start keeps them (port 0 stays 0).
  void setRendererObjects(ZUtils::ZethPluginRenderer* renderer,
                          ZUtils::ZethDistributedRenderer* distributedRenderer, int controlPort,
                          ZUtils::ProgressCallback* progress);

  int processMessage(ZUtils::DRMessage& message) override;
  // Only sinks: the server serves no stream to anyone.
  PStream* getStream(StreamRole role, uint32_t streamType, const void* request, uint32_t length) override;
  void onStream(ZUtils::DRMessage* message, uint32_t streamType, PStream* stream, int failed) override;
  // Only the ends of streams the server asked for reach the session.
  void onNetStream(const farmlink::NetStreamInfo& info, PStream* stream, int failed) override;
  void onIdle() override;
  int onDisconnect(uint64_t key) override;
  int isAborted() override { return aborted_.load(); }
  void onThreadStart() override;

  // The next frame's data (null when there is none or the render stops), with
  // its changes applied; frameNumber and changeIndex move on with it.
  ZUtils::ZethFrameData* fetchFrameData(ZUtils::ZethSequenceData* sequence, uint32_t& frameNumber,
                                        uint64_t& changeIndex);
  // Removes the session's received assets unless the client lets the server keep
  // them, then applies the cache limits. Files that cannot be removed stay listed
  // for the next call unless force is set.
  void deleteReceivedAssets(int force);

  // What the API object reads and sets.
  void abortRender() { aborted_.store(1); }
  bool initialised() const { return initialised_.load(); }
  uint64_t currentClient() const { return currentClient_.load(); }
  uint64_t clientVersionWord() const { return clientVersion_.load(); }
  bool assetsTransferEnabled();
  int controlPortInUse() const { return controlPort_; }
  ZUtils::ProgressCallback* progressCallback() const { return progress_; }
  uint64_t listenerKey() const { return listener_; }
  void setDefaultSendTimeout(int milliseconds) { defaultSendTimeoutMs_ = milliseconds; }
  int defaultSendTimeout() const { return defaultSendTimeoutMs_; }
  ZUtils::AssetHashManager& hashManager() { return hashManager_; }
  ZUtils::CachedAssetsInfo& cachedAssets() { return cachedAssets_; }
  // The answer event and lock of the hash manager, the assets-list event, and the
  // asset event with its received flag.
  win::HANDLE hashAnswerEvent() const { return hashAnswerEvent_; }
  win::CRITICAL_SECTION* hashLock() { return &hashLock_; }
  win::HANDLE assetsListEvent() const { return assetsListEvent_; }
  win::HANDLE assetEvent() const { return assetEvent_; }
  win::CRITICAL_SECTION* assetLock() { return &assetLock_; }
  bool assetReceived() const { return assetReceived_.load() != 0; }
  // Before a transfer: nothing received, no file made yet.
  void resetAssetState() {
    assetReceived_.store(0);
    assetFileCreated_.store(false);
  }
  // Whether this transfer made its file (an existing file is never written over).
  bool assetFileCreated() const { return assetFileCreated_.load(); }
  ZUtils::RefString assetsList();
  int receivedAssetCount();
  // Lists a file received in the session, to be removed with its assets.
  bool addReceivedAsset(const char* path);
  uint32_t limitType() const { return limitType_.load(); }
  float limitValue() const { return limitValue_.load(); }
  // A message for the session's client. With none connected it is dropped with
  // error -2 "no connection": connection 0 would be the server's own queue,
  // which would take the caller's buffer as its own.
  void postToClient(ZUtils::ErrorCode& error, int32_t type, uint32_t a1, uint32_t a2, uint32_t a3, void* payload,
                    uint32_t length);
  // The answer to TM_SERVER_STATUS as it stands.
  void fillStatusRecord(farmlink::ServerStatusRecord& record);

  // A thread id as TM_START_ASSET carries it.
  static uint32_t currentThreadId();

 private:
  friend class PingThreadProcedure;
  void pingThreadProc();

  int startRender(ZUtils::DRMessage& message);
  int endRender(ZUtils::DRMessage& message);
  // Whether a message that only the client may send came from its connection in
  // its session; anything else (and everything while no session runs) is logged
  // and ignored.
  bool fromSessionClient(const ZUtils::DRMessage& message);
  void receiveScene(ZUtils::DRMessage& message);
  ZUtils::ZethSequenceData* fetchSequence(uint64_t& changeIndex);
  void runFrames(ZUtils::ZethSequenceData* sequence, uint64_t& changeIndex);
  void fixCacheLimits();
  void startAsset(ZUtils::DRMessage& message);
  void processStream(ZUtils::DRMessage& message);
  void takeHashAnswer(const ZUtils::DRMessage& message);
  void takeAssetsList(const ZUtils::DRMessage& message);

  // The renderer handle's answer to a request (a zero node: the session's client).
  int renderData(const void* request, void** data, uint32_t* length);
  // Closes the client's connection, forgets the session, ends it for the
  // distributed renderer, announces the server and clears the abort flag.
  void dropSession();
  void closeSession();
  void broadcastStarted();
  // The bound address and port, and a warning when it is open to other machines
  // that the allowed peers turn away all the same.
  void reportListening();
  void setTransfer(bool enabled);
  void sendServerText(const char* text, uint32_t a1 = 0);
  void report(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // The dotted address of a message's sender, of the client, of a connection.
  static void senderText(const ZUtils::DRMessage& message, char (&out)[16]);
  void connectionText(uint64_t key, char (&out)[16]) const;

  ZUtils::ZethPluginRenderer* renderer_ = nullptr;
  ZUtils::ZethDistributedRenderer* distributedRenderer_ = nullptr;
  ZUtils::ProgressCallback* progress_ = nullptr;
  int controlPort_ = 0;
  uint64_t listener_ = 0;
  int defaultSendTimeoutMs_ = 50000;
  std::atomic<bool> initialised_{false};

  std::atomic<uint64_t> currentClient_{0};
  std::atomic<int> aborted_{0};
  win::CRITICAL_SECTION sessionLock_;
  std::atomic<int> renderingFrame_{0};
  std::atomic<uint64_t> clientVersion_;
  // Written by the receiving thread, read by the session (and the other way round).
  std::atomic<uint32_t> cacheLimitWord_{0};
  std::atomic<float> cacheLimitFloat_{0};
  std::atomic<uint32_t> limitType_{0};
  std::atomic<float> limitValue_{0};

  bool idleBroadcastDone_ = false;
  uint32_t constructedAt_ = 0;

  ZUtils::ThreadProcedure* pingProcedure_ = nullptr;
  std::atomic<int> pingThreadRunning_{0};
  win::HANDLE pingStopEvent_ = nullptr;

  std::atomic<int> assetReceived_{0};
  std::atomic<bool> assetFileCreated_{false};
  win::HANDLE assetEvent_ = nullptr;
  win::CRITICAL_SECTION assetLock_;
  bool transferEnabled_ = false;
  ZE::Table<char*, 100> receivedAssets_;
  ZUtils::RefString assetsList_;
  win::HANDLE assetsListEvent_ = nullptr;

  ZUtils::AssetHashManager hashManager_;
  win::HANDLE hashAnswerEvent_ = nullptr;
  win::CRITICAL_SECTION hashLock_;
  ZUtils::CachedAssetsInfo cachedAssets_;
};
