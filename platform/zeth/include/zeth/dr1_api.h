#pragma once

// ZethDR1API: what the distributed-rendering transport hands the renderer core
// when it starts a server or a client. The core drives the session through these
// operations, in this order of the table; where two operations share a name, the
// first acts for the first client (a null handle) and passes on to the second.

#include <cstdint>

#include "zeth/dr_types.h"
#include "zeth/error_code.h"
#include "zeth/export.h"

class PStream;
class PluginInterface;

namespace ZUtils {

class RefString;
class ProgressCallback;
class ZethPluginRenderer;

class ZETH_API ZethDR1API {
 public:
  virtual ~ZethDR1API() = default;

  // Client side: the hosts, the render on them, the client's assets.
  virtual int findHosts(DRHostAddressTable& found) = 0;
  virtual int findHosts(ZethPluginRenderer* handle, DRHostAddressTable& found) = 0;
  virtual void sendToAllHosts(ZethPluginRenderer* handle, int type, uint32_t a1, uint32_t a2) = 0;
  // Addresses of 36 bytes, without the port word: each gets the default host port.
  virtual int startDR(ZethPluginRenderer* handle, const DRHostAddressTable& hostsWithoutPorts,
                      int maximumHosts, ProgressCallback* progress, int unused) = 0;
  virtual int startDR(ZethPluginRenderer* handle, const DRHostAddressTable& hosts, int maximumHosts,
                      ProgressCallback* progress) = 0;
  virtual int waitForData(ZethPluginRenderer* handle, uint32_t value, uint32_t secondValue,
                          ProgressCallback* progress) = 0;
  virtual int stopDR(ZethPluginRenderer* handle) = 0;
  virtual void getHosts(DRHostAddressTable& out) = 0;
  virtual void getHosts(ZethPluginRenderer* handle, DRHostAddressTable& out) = 0;
  virtual void getActiveHosts(DRHostAddressTable& out) = 0;
  virtual void getActiveHosts(ZethPluginRenderer* handle, DRHostAddressTable& out) = 0;
  virtual void getInactiveHosts(DRHostAddressTable& out) = 0;
  virtual void getInactiveHosts(ZethPluginRenderer* handle, DRHostAddressTable& out) = 0;
  virtual int addHost(const DRHostAddress& host) = 0;
  virtual int addHost(ZethPluginRenderer* handle, const DRHostAddress& host) = 0;
  virtual int removeHost(const DRHostAddress& host) = 0;
  virtual int removeHost(ZethPluginRenderer* handle, const DRHostAddress& host) = 0;
  virtual void setHosts(const DRHostAddressTable& hosts, int maximumHosts) = 0;
  virtual void setHosts(ZethPluginRenderer* handle, const DRHostAddressTable& hosts, int maximumHosts) = 0;

  // Server side: the running session with its client.
  virtual void abortRender() = 0;
  virtual void sendServerText(const char* text, uint32_t a1) = 0;
  virtual void sendServerText(const char* text) = 0;
  virtual bool requestClientStream(const void* request, uint32_t length, PStream* sink) = 0;
  virtual void setSendTimeout(int milliseconds) = 0;
  virtual int getSendTimeout() = 0;
  // Rewrites name to the local copy's path; 1 when the asset is there.
  virtual int receiveAsset(RefString& name, const char* destination, int nameOnly,
                           ::PluginInterface* notify) = 0;
  virtual void registerAsset(ZethPluginRenderer* handle, PStream* source, const char* name) = 0;
  virtual int requestAssetsList(RefString& list, const char* name) = 0;
  virtual void sendMessage(ErrorCode& error, DRMessage& reply, int type, uint32_t a1, uint32_t a2,
                           uint32_t a3, void* payload, uint32_t length, int wait) = 0;
  virtual void postMessage(ErrorCode& error, int type, uint32_t a1, uint32_t a2, uint32_t a3, void* payload,
                           uint32_t length) = 0;

  // Either side.
  virtual uint32_t getPeerAddress(ZethPluginRenderer* handle, const ZENodeID& node) = 0;
  virtual int getHostName(ZethPluginRenderer* handle, const ZENodeID& node, char* buffer, int length) = 0;
  virtual void getClientAddress(uint32_t octets[4]) = 0;
  virtual bool isLocalHost(const DRHostAddress& host) = 0;
  virtual int isServerInitialized() = 0;
};

}  // namespace ZUtils
