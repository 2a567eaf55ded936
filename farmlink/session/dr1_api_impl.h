/*
 * Declares a thin layer that turns the renderer core's calls into calls on the render server or a
 * render client. Most client operations look up the client for their handle on each call and fall
 * back to a fixed result when there is none; server operations go to the shared server directly.
 * Overloads without a handle pass null to the ones that have it. Asset requests reach the client
 * as messages, and the calling thread then blocks on an event until the answer is in.
 */
#pragma once

// ZethDR1APIImpl: the object the library's exports hand the renderer core. Its
// server operations work on the process's one render server, its client
// operations on the render client of the handle they are given (null: the first).

#include "zeth/dr1_api.h"

namespace ZUtils {
// Declared only, as the exports below just pass pointers to them.
class ZethDistributedRenderer;
class ZethAssetPath;
}  // namespace ZUtils

// Has no data members, so objects of it are interchangeable and share their state through the
// server, the clients and the cache of host names.
class ZethDR1APIImpl : public ZUtils::ZethDR1API {
 public:
  int findHosts(ZUtils::DRHostAddressTable& found) override;
  int findHosts(ZUtils::ZethPluginRenderer* handle, ZUtils::DRHostAddressTable& found) override;
  void sendToAllHosts(ZUtils::ZethPluginRenderer* handle, int type, uint32_t a1, uint32_t a2) override;
  // Reads the table as records of 36 bytes without a port, despite its type. Only the trailing int
  // tells this overload from the next one, so dropping that argument makes the same table be read
  // in the other layout.
  int startDR(ZUtils::ZethPluginRenderer* handle, const ZUtils::DRHostAddressTable& hostsWithoutPorts,
              int maximumHosts, ZUtils::ProgressCallback* progress, int unused) override;
  int startDR(ZUtils::ZethPluginRenderer* handle, const ZUtils::DRHostAddressTable& hosts, int maximumHosts,
              ZUtils::ProgressCallback* progress) override;
  // Blocks the calling thread. An abort asked for through progress also returns 1, so check for it
  // separately.
  int waitForData(ZUtils::ZethPluginRenderer* handle, uint32_t value, uint32_t secondValue,
                  ZUtils::ProgressCallback* progress) override;
  // Returns 1 when the handle has no client.
  int stopDR(ZUtils::ZethPluginRenderer* handle) override;
  void getHosts(ZUtils::DRHostAddressTable& out) override;
  void getHosts(ZUtils::ZethPluginRenderer* handle, ZUtils::DRHostAddressTable& out) override;
  // This and the inactive variant are the same client call as getHosts, with another filter.
  void getActiveHosts(ZUtils::DRHostAddressTable& out) override;
  void getActiveHosts(ZUtils::ZethPluginRenderer* handle, ZUtils::DRHostAddressTable& out) override;
  void getInactiveHosts(ZUtils::DRHostAddressTable& out) override;
  void getInactiveHosts(ZUtils::ZethPluginRenderer* handle, ZUtils::DRHostAddressTable& out) override;
  int addHost(const ZUtils::DRHostAddress& host) override;
  int addHost(ZUtils::ZethPluginRenderer* handle, const ZUtils::DRHostAddress& host) override;
  int removeHost(const ZUtils::DRHostAddress& host) override;
  int removeHost(ZUtils::ZethPluginRenderer* handle, const ZUtils::DRHostAddress& host) override;
  void setHosts(const ZUtils::DRHostAddressTable& hosts, int maximumHosts) override;
  void setHosts(ZUtils::ZethPluginRenderer* handle, const ZUtils::DRHostAddressTable& hosts,
                int maximumHosts) override;

  void abortRender() override;
  void sendServerText(const char* text, uint32_t a1) override;
  void sendServerText(const char* text) override;
  // True only if the stream arrived and did not end in the client's error message.
  bool requestClientStream(const void* request, uint32_t length, PStream* sink) override;
  void setSendTimeout(int milliseconds) override;
  int getSendTimeout() override;
  // name goes in as the client's name and comes out as the local path on 1, or unchanged on 0. A
  // null destination lets the method choose a file in the cache. notify is not used.
  int receiveAsset(ZUtils::RefString& name, const char* destination, int nameOnly,
                   ::PluginInterface* notify) override;
  void registerAsset(ZUtils::ZethPluginRenderer* handle, PStream* source, const char* name) override;
  // list is assigned only when the result is 1; a null name is sent as an empty one.
  int requestAssetsList(ZUtils::RefString& list, const char* name) override;
  void sendMessage(ZUtils::ErrorCode& error, ZUtils::DRMessage& reply, int type, uint32_t a1, uint32_t a2,
                   uint32_t a3, void* payload, uint32_t length, int wait) override;
  void postMessage(ZUtils::ErrorCode& error, int type, uint32_t a1, uint32_t a2, uint32_t a3, void* payload,
                   uint32_t length) override;

  uint32_t getPeerAddress(ZUtils::ZethPluginRenderer* handle, const ZUtils::ZENodeID& node) override;
  // length is the size of the whole buffer, terminating zero included. Names are kept per
  // connection id for the whole process.
  int getHostName(ZUtils::ZethPluginRenderer* handle, const ZUtils::ZENodeID& node, char* buffer,
                  int length) override;
  void getClientAddress(uint32_t octets[4]) override;
  bool isLocalHost(const ZUtils::DRHostAddress& host) override;
  int isServerInitialized() override;

  // The client's digest of an asset (TM_GET_ASSET_HASH): 0 with the digest (core
  // allocator, vfree), 1 no name, 2 no digest, 3 no answer, 4 aborted.
  static int queryAssetHash(const char* name, int method, uint32_t* length, uint8_t** bytes);
};

namespace farmlink {

// The library's exports, behind their C names.
void exportInitServer(ZUtils::ZethPluginRenderer* renderer, ZUtils::ZethDistributedRenderer* distributed,
                      ZUtils::ZethDR1API** api, int controlPort, ZUtils::ProgressCallback* progress,
                      int broadcastPort, ZUtils::ErrorCode* error);
void exportDoneServer(ZUtils::ZethDR1API** api, ZUtils::ErrorCode* error);
void exportInitClient(ZUtils::ZethPluginRenderer* renderer, ZUtils::ZethDistributedRenderer* distributed,
                      ZUtils::ZethDR1API** api, int defaultHostPort, ZUtils::ProgressCallback* progress,
                      ZUtils::ZethAssetPath* assetPath, int broadcastPort, int listen, ZUtils::ErrorCode* error);
void exportDoneClient(ZUtils::ZethPluginRenderer* renderer, ZUtils::ZethDR1API** api, ZUtils::ErrorCode* error);

}  // namespace farmlink
