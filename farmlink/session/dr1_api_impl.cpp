// ZethDR1APIImpl: the host and session operations, messages and names.
#include "session/dr1_api_impl.h"

#include <cstdio>
#include <cstring>

#include "foundation/hash_map.h"
#include "foundation/ref_string.h"
#include "foundation/spin_rw_lock.h"
#include "session/dr_settings.h"
#include "session/library_objects.h"
#include "session/message_catalogue.h"
#include "transport/net_error_text.h"
#include "session/render_client.h"
#include "session/render_server.h"
#include "transport/net_records.h"
#include "win/event.h"
#include "win/sync.h"
#include "zeth/plugin_renderer.h"
#include "zeth/progress_callback.h"

using namespace farmlink;
using ZUtils::DRHostAddress;
using ZUtils::DRHostAddressTable;
using ZUtils::ErrorCode;
using ZUtils::ZethPluginRenderer;

namespace {

// Connection ids to host names, read often, written once per host.
struct HostNameCache {
  // Guards names. It starts at zero and is worked through SpinRWLock's static functions, so each
  // path that takes it must also release it.
  std::atomic<uint32_t> lock{0};
  ZUtils::HashMap<uint64_t, ZUtils::RefString> names;
};

// Made on first use, which the language keeps to one thread, and never deleted, so threads that
// still run while the process exits can use it.
HostNameCache& hostNames() {
  static HostNameCache* cache = new HostNameCache;
  return *cache;
}

RenderServer& server() {
  return renderServer();
}

}  // namespace

// ---- client side ----

int ZethDR1APIImpl::findHosts(DRHostAddressTable& found) {
  return findHosts(nullptr, found);
}

int ZethDR1APIImpl::findHosts(ZethPluginRenderer* handle, DRHostAddressTable& found) {
  RenderClient* client = RenderClient::get(handle);
  return client ? client->findHosts(found) : 0;
}

void ZethDR1APIImpl::sendToAllHosts(ZethPluginRenderer* handle, int type, uint32_t a1, uint32_t a2) {
  if (RenderClient* client = RenderClient::get(handle)) client->sendToAllHosts(type, a1, a2);
}

// Rebuilds the table with ports and passes it to the overload without the trailing int, whose
// value is ignored here.
int ZethDR1APIImpl::startDR(ZethPluginRenderer* handle, const DRHostAddressTable& hostsWithoutPorts,
                            int maximumHosts, ZUtils::ProgressCallback* progress, int) {
  RenderClient* client = RenderClient::get(handle);
  if (!client) return 0;
  // The records are 36 bytes apart: an address without its port word.
  const auto* bytes = reinterpret_cast<const uint8_t*>(hostsWithoutPorts.items);
  // Sized for the case that every record is good. count grows just for those that parse, so it may
  // end below capacity.
  DRHostAddressTable hosts;
  hosts.capacity = hostsWithoutPorts.count;
  // Without memory the call returns 0 instead of throwing through the library's interface.
  hosts.items = hosts.capacity > 0 ? new (std::nothrow) DRHostAddress[size_t(hosts.capacity)] : nullptr;
  if (hosts.capacity > 0 && !hosts.items) return 0;
  for (int i = 0; i < hostsWithoutPorts.count; ++i) {
    uint32_t octets[4];
    // The records do not have the layout of DRHostAddress, so they are copied out by byte offset:
    // record 2 starts at byte 72. Of its 36 bytes only the first 16, the four octets, are read.
    std::memcpy(octets, bytes + size_t(i) * 36, sizeof octets);
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
    Ipv4Address parsed;
    // A record that parseAddress turns down is skipped, and the next good one takes its slot.
    if (!parseAddress(text, parsed)) continue;
    DRHostAddress& address = hosts.items[hosts.count++];
    for (int k = 0; k < 4; ++k) address.octets[k] = parsed.octets[k];
    // The records carry no port, so each host gets the client's default one.
    address.port = uint32_t(client->defaultHostPort());
  }
  // Four arguments select the overload that reads full DRHostAddress entries.
  const int result = startDR(handle, hosts, maximumHosts, progress);
  delete[] hosts.items;
  return result;
}

int ZethDR1APIImpl::startDR(ZethPluginRenderer* handle, const DRHostAddressTable& hosts, int maximumHosts,
                            ZUtils::ProgressCallback* progress) {
  RenderClient* client = RenderClient::get(handle);
  return client ? client->startDR(hosts, maximumHosts, progress) : 0;
}

// Repeats one request to the renderer about every 100 ms until it stops answering "pending".
// Returns 1 when data is ready, at the end and also on an abort, so 1 alone does not tell that
// there is data; 0 means no renderer or some other answer.
int ZethDR1APIImpl::waitForData(ZethPluginRenderer* handle, uint32_t value, uint32_t secondValue,
                                ZUtils::ProgressCallback* progress) {
  RenderClient* client = RenderClient::find(handle);
  ZethPluginRenderer* renderer = client ? client->renderer() : nullptr;
  if (!renderer) return 0;
  // Only the two values given by the caller vary; the other words are fixed.
  const uint32_t request[8] = {32, 3, 0, value, 8192, 0, secondValue, 0};
  const ZUtils::ZENodeID zero;
  while (true) {
    // Set to null in each round, so that a round which delivers nothing does not free the previous
    // round's block again.
    void* data = nullptr;
    uint32_t length = 0;
    const int answer = renderer->getRenderData(&zero, request, &data, &length, nullptr);
    // Just the kind of answer counts here. The block is released at once, and free accepts null.
    std::free(data);
    if (answer == ZUtils::kRenderDataReady || answer == ZUtils::kRenderDataEnd) return 1;
    if (answer != ZUtils::kRenderDataPending) return 0;
    if (progress) {
      // Events run before the abort flag is read, so an abort raised by one of them ends the wait
      // in this round rather than the next.
      if (progress->needsEventProcessing()) progress->processEvents();
      if (progress->abortRequested()) return 1;
    }
    // Stands for the wait for window or input messages.
    win::Sleep(100);
  }
}

int ZethDR1APIImpl::stopDR(ZethPluginRenderer* handle) {
  RenderClient* client = RenderClient::find(handle);
  // With no client there is nothing to stop, which counts as success; addHost and removeHost
  // return 0 in that case.
  return client ? client->stopDR() : 1;
}

void ZethDR1APIImpl::getHosts(DRHostAddressTable& out) {
  getHosts(nullptr, out);
}

void ZethDR1APIImpl::getHosts(ZethPluginRenderer* handle, DRHostAddressTable& out) {
  // Without a client the table is left as the caller passed it, so a caller should hand in an
  // empty one.
  if (RenderClient* client = RenderClient::find(handle)) client->getHosts(out, RenderClient::HostFilter::All);
}

void ZethDR1APIImpl::getActiveHosts(DRHostAddressTable& out) {
  getActiveHosts(nullptr, out);
}

void ZethDR1APIImpl::getActiveHosts(ZethPluginRenderer* handle, DRHostAddressTable& out) {
  if (RenderClient* client = RenderClient::find(handle)) client->getHosts(out, RenderClient::HostFilter::Active);
}

void ZethDR1APIImpl::getInactiveHosts(DRHostAddressTable& out) {
  getInactiveHosts(nullptr, out);
}

void ZethDR1APIImpl::getInactiveHosts(ZethPluginRenderer* handle, DRHostAddressTable& out) {
  if (RenderClient* client = RenderClient::find(handle))
    client->getHosts(out, RenderClient::HostFilter::Inactive);
}

int ZethDR1APIImpl::addHost(const DRHostAddress& host) {
  return addHost(nullptr, host);
}

int ZethDR1APIImpl::addHost(ZethPluginRenderer* handle, const DRHostAddress& host) {
  RenderClient* client = RenderClient::find(handle);
  return client ? client->addHost(host) : 0;
}

int ZethDR1APIImpl::removeHost(const DRHostAddress& host) {
  return removeHost(nullptr, host);
}

int ZethDR1APIImpl::removeHost(ZethPluginRenderer* handle, const DRHostAddress& host) {
  RenderClient* client = RenderClient::find(handle);
  return client ? client->removeHost(host) : 0;
}

void ZethDR1APIImpl::setHosts(const DRHostAddressTable& hosts, int maximumHosts) {
  setHosts(nullptr, hosts, maximumHosts);
}

void ZethDR1APIImpl::setHosts(ZethPluginRenderer* handle, const DRHostAddressTable& hosts, int maximumHosts) {
  if (RenderClient* client = RenderClient::find(handle)) client->setHosts(hosts, maximumHosts);
}

void ZethDR1APIImpl::registerAsset(ZethPluginRenderer* handle, PStream* source, const char* name) {
  if (RenderClient* client = RenderClient::get(handle)) client->registerAsset(source, name);
}

// ---- server side ----

void ZethDR1APIImpl::abortRender() {
  server().abortRender();
}

void ZethDR1APIImpl::sendServerText(const char* text, uint32_t a1) {
  // A null text is dropped here, before strlen would read it.
  if (!text) return;
  ErrorCode ignored;
  // The length counts the terminating zero: "abc" is posted as 4 bytes. A failed post is not
  // reported, so with no client connected the text is simply lost.
  server().postToClient(ignored, TM_SERVER_TEXT, a1, 0, 0, const_cast<char*>(text),
                        uint32_t(std::strlen(text) + 1));
}

void ZethDR1APIImpl::sendServerText(const char* text) {
  sendServerText(text, 0);
}

// Both tests are needed: receiveStream must report success, and the message that closed the stream
// must not be the client's error message.
bool ZethDR1APIImpl::requestClientStream(const void* request, uint32_t length, PStream* sink) {
  ZUtils::DRMessage result;
  const int received =
      server().receiveStream(result, server().currentClient(), TM_SEND_STREAM, request, length, sink);
  return received != 0 && result.type != TM_STREAM_ERROR;
}

void ZethDR1APIImpl::setSendTimeout(int milliseconds) {
  server().setDefaultSendTimeout(milliseconds);
}

int ZethDR1APIImpl::getSendTimeout() {
  return sendTimeoutSetting(server().defaultSendTimeout());
}

// Follows the same steps as queryAssetHash: check, lock, reset the event, post, wait. Returns the
// result of the wait, and list is assigned only when that is 1.
int ZethDR1APIImpl::requestAssetsList(ZUtils::RefString& list, const char* name) {
  RenderServer& s = server();
  if (!s.initialised() || !s.assetsTransferEnabled() || !(s.clientVersionWord() & 1)) return 0;
  if (s.isAborted()) return 0;
  win::EnterCriticalSection(s.sendLock());
  // Must come before the post, or a quick answer's signal would be wiped out and the wait would
  // miss it.
  win::ResetEvent(s.assetsListEvent());
  ErrorCode ignored;
  // A null name is sent as an empty string, so the payload has at least its terminating zero.
  const char* text = name ? name : "";
  s.postToClient(ignored, TM_GET_ASSETS_LIST, 0, 0, 0, const_cast<char*>(text), uint32_t(std::strlen(text) + 1));
  if (ignored.failed()) {
    win::LeaveCriticalSection(s.sendLock());
    return 0;
  }
  const int result = s.waitForEvent(s.assetsListEvent());
  if (result == 1) list = s.assetsList();
  return result;
}

void ZethDR1APIImpl::sendMessage(ErrorCode& error, ZUtils::DRMessage& reply, int type, uint32_t a1, uint32_t a2,
                                 uint32_t a3, void* payload, uint32_t length, int wait) {
  // Read once, so that the check and the send below speak of the same client even if the current
  // one changes in between.
  const uint64_t client = server().currentClient();
  if (client == kNoConnection) {
    // Fails before anything is handed to the server: kNoConnection must not be used as the
    // receiver of a client message.
    ErrorCode::make(error, "ZethDR1APIImpl::sendMessage", kNetNoHost, "no connection");
    return;
  }
  server().sendMessage(error, reply, client, type, a1, a2, a3, payload, length, wait);
}

void ZethDR1APIImpl::postMessage(ErrorCode& error, int type, uint32_t a1, uint32_t a2, uint32_t a3, void* payload,
                                 uint32_t length) {
  server().postToClient(error, type, a1, a2, a3, payload, length);
}

// ---- either side ----

uint32_t ZethDR1APIImpl::getPeerAddress(ZethPluginRenderer* handle, const ZUtils::ZENodeID& node) {
  RenderClient* client = RenderClient::find(handle);
  return client ? client->getHostIp(node.connection) : 0;
}

// Looks in the process-wide cache first and asks the render client only on a miss. The key is the
// connection id alone, so a hit needs no client and does not look at handle.
int ZethDR1APIImpl::getHostName(ZethPluginRenderer* handle, const ZUtils::ZENodeID& node, char* buffer,
                                int length) {
  // snprintf below needs room for at least the terminating zero.
  if (!buffer || length <= 0) return 0;
  HostNameCache& cache = hostNames();
  {
    ZUtils::SpinRWLock::lockRead(cache.lock);
    auto found = cache.names.find(node.connection);
    const bool known = found != cache.names.end();
    // Copied out while the read lock is held, since a writer may move or replace the entry once it
    // is released.
    if (known) std::snprintf(buffer, size_t(length), "%s", found.value().text());
    ZUtils::SpinRWLock::unlockRead(cache.lock);
    if (known) return 1;
  }
  // No lock is held while the client is asked. Two threads may both miss and both store;
  // findOrInsert keeps one entry per id, and the later name wins.
  RenderClient* client = RenderClient::find(handle);
  if (!client) return 0;
  // Connection 0 stands for this machine itself, whose name the client already has.
  if (node.connection) {
    if (client->getHostName(node.connection, buffer, length) < 0) return 0;
  } else {
    std::snprintf(buffer, size_t(length), "%s", client->computerName());
  }
  ZUtils::SpinRWLock::lockWrite(cache.lock);
  // An exception, such as running out of memory, must not skip the unlock below. The name is
  // already in buffer, so the call still succeeds, just without a cached entry.
  try {
    cache.names.findOrInsert(node.connection) = ZUtils::RefString(buffer);
  } catch (...) {
  }
  ZUtils::SpinRWLock::unlockWrite(cache.lock);
  return 1;
}

void ZethDR1APIImpl::getClientAddress(uint32_t octets[4]) {
  const uint64_t client = server().currentClient();
  // With no client connected the octets of a default address are handed out, so the caller's array
  // is filled in either case.
  const Ipv4Address address = client ? server().getPeerAddress(client, nullptr) : Ipv4Address();
  for (int i = 0; i < 4; ++i) octets[i] = address.octets[i];
}

bool ZethDR1APIImpl::isLocalHost(const DRHostAddress& host) {
  return host.octets[0] == 127;
}

int ZethDR1APIImpl::isServerInitialized() {
  return server().initialised() ? 1 : 0;
}
