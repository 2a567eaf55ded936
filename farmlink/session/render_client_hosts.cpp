// RenderClient: the host list and the session operations on it.
#include <cstdio>
#include <cstring>

#include "foundation/critical_section.h"
#include "foundation/debug_output.h"
#include "foundation/exception_msg.h"
#include "session/message_catalogue.h"
#include "session/render_client.h"
#include "transport/net_error_text.h"
#include "win/sync.h"
#include "zeth/distributed_renderer.h"
#include "zeth/dr_services.h"
#include "zeth/plugin_renderer.h"
#include "zeth/progress_callback.h"
#include "zeth/sequence_data.h"
#include "zeth/valloc.h"

using namespace farmlink;
using ZUtils::CriticalSectionLock;
using ZUtils::DRHostAddress;
using ZUtils::DRHostAddressTable;
using ZUtils::DRMessage;

namespace {

// Entries keep each octet in a 32-bit word; only the low byte goes into the transport's address.
Ipv4Address addressOf(const DRHostEntry& entry) {
  return {{entry.octets[0] & 0xFF, entry.octets[1] & 0xFF, entry.octets[2] & 0xFF, entry.octets[3] & 0xFF}};
}

// A host is identified by all four octets plus the port, so one machine listening on two ports
// makes two separate entries.
bool sameHost(const DRHostEntry& entry, const DRHostAddress& address) {
  for (int i = 0; i < 4; ++i)
    if (entry.octets[i] != address.octets[i]) return false;
  return entry.port == address.port;
}

// Appends to a table in the core allocator's memory, growing it by its step.
bool appendAddress(DRHostAddressTable& table, const DRHostAddress& address) {
  // An empty table with no usable step grows from 0 to room for 100 addresses at once, and by 100
  // more each time it fills.
  if (table.count >= table.capacity) {
    const int step = table.step > 0 ? table.step : 100;
    const int capacity = table.capacity + step;
    // The result goes into a separate pointer first, so when memory runs out the table keeps its
    // items, count and capacity and the caller only sees false.
    void* grown = vrealloc(table.items, size_t(capacity) * sizeof(DRHostAddress));
    if (!grown) return false;
    table.items = static_cast<DRHostAddress*>(grown);
    table.capacity = capacity;
  }
  table.items[table.count++] = address;
  return true;
}

// Makes a free-standing copy, which stays valid when the entry it was taken from is moved or
// erased.
DRHostAddress addressRecord(const uint32_t octets[4], uint32_t port) {
  DRHostAddress address;
  for (int i = 0; i < 4; ++i) address.octets[i] = octets[i];
  address.port = port;
  return address;
}

}  // namespace

// The caller holds hostLock_. Key 0 is turned away first, because it marks unconnected entries and
// would otherwise match the first idle host.
int RenderClient::entryOfConnection(uint64_t connection) const {
  if (!connection) return -1;
  for (int i = 0; i < hosts_.count(); ++i)
    if (hosts_[i].connection == connection) return i;
  return -1;
}

int RenderClient::entryOf(const uint32_t octets[4], uint32_t port) const {
  const DRHostAddress address = addressRecord(octets, port);
  for (int i = 0; i < hosts_.count(); ++i)
    if (sameHost(hosts_[i], address)) return i;
  return -1;
}

// The entry starts unconnected, with connection 0, and with lastPing set to now so that it does
// not look long silent from the start.
DRHostEntry RenderClient::newEntry(const DRHostAddress& address, uint32_t state) const {
  DRHostEntry entry;
  for (int i = 0; i < 4; ++i) entry.octets[i] = address.octets[i];
  entry.port = address.port;
  entry.state = state;
  entry.lastPing = win::GetTickCount();
  return entry;
}

// Closes the gap by moving later entries down one place, so list order is kept, but indexes and
// references past this point now mean the next host. The caller holds hostLock_, passes a valid
// index and has already dealt with the connection and connected_. Only loopback_ is settled here,
// undoing the increment made when a 127.x host was appended.
void RenderClient::eraseEntry(int index) {
  if ((hosts_[index].octets[0] & 0xFF) == 127) --loopback_;
  for (int i = index + 1; i < hosts_.count(); ++i) hosts_[i - 1] = hosts_[i];
  hosts_.setCount(hosts_.count() - 1);
}

int RenderClient::hostCount() {
  CriticalSectionLock guard(&hostLock_);
  return hosts_.count();
}

// Returns a copy, so the caller can read it without the lock. An index out of range gives a
// default entry with port 0 and connection 0.
DRHostEntry RenderClient::hostAt(int index) {
  CriticalSectionLock guard(&hostLock_);
  return index >= 0 && index < hosts_.count() ? hosts_[index] : DRHostEntry();
}

int RenderClient::connectedCount() {
  CriticalSectionLock guard(&hostLock_);
  return connected_;
}

void RenderClient::refresh(uint64_t connection) {
  CriticalSectionLock guard(&hostLock_);
  const int index = entryOfConnection(connection);
  if (index >= 0) hosts_[index].lastPing = win::GetTickCount();
}

// Needs the connection still set, since the node is looked up from it; disconnectHost therefore
// calls this before it closes and zeroes the key. Without a renderer nothing is reported.
void RenderClient::failHost(DRHostEntry& entry, int reason) {
  if (!renderer_) return;
  entry.failedPort = entry.port;
  ZUtils::ZENodeID node = nodeOf(entry.connection);
  node.connection = entry.connection;
  renderer_->hostFailed(&node, reinterpret_cast<const DRHostAddress*>(&entry), reason);
}

// A work limit of 0 means no limit, so the answer is then false however little is left. With a
// limit of 10 and 0 left it is true, and the callers stop connecting further hosts.
bool RenderClient::noWorkLeft() const {
  return distributed_ && distributed_->workLimit() != 0 && distributed_->workLeft() < 1;
}

// Returns the key without storing it or counting the host; both are left to the caller. The
// distributed renderer hears only of successful connections, and a result of 0 leaves the cause in
// error.
uint64_t RenderClient::connectEntry(DRHostEntry& entry, int* error) {
  const uint64_t key = connectHost(addressOf(entry), entry.port, false, error);
  if (key && distributed_) {
    const DRHostAddress address = addressRecord(entry.octets, entry.port);
    distributed_->hostConnected(&address);
  }
  return key;
}

void RenderClient::sendStartRender(const DRHostEntry& entry) {
  const uint64_t word = versionWord();
  sendSessionMessage(entry.connection, sessionId(), TM_GET_CAPABILITIES, 0, 0);
  // The 64-bit version word travels as two 32-bit arguments, low half first: 0x0000000200000001
  // goes out as 1 and 2.
  sendSessionMessage(entry.connection, sessionId(), TM_START_RENDER, uint32_t(word), uint32_t(word >> 32));
}

// True means there is nothing to complain about, not that a connection exists: it is also returned
// when no work is left and the host was not contacted. Success does not raise connected_; addHost
// counts its new host before calling.
bool RenderClient::connectHostAt(int index) {
  CriticalSectionLock guard(&hostLock_);
  if (index < 0 || index >= hosts_.count()) return false;
  DRHostEntry& entry = hosts_[index];
  if (entry.connection) return true;
  if (noWorkLeft()) return true;
  int error = 0;
  entry.connection = connectEntry(entry, &error);
  if (!entry.connection) {
    entry.lastPing = 0;
    entry.startStamp = 0;
    return false;
  }
  const uint64_t word = versionWord();
  // A non-zero result is a failed send. The key is closed and zeroed before onHostDropped runs, so
  // the entry is already seen as unconnected when the freed slot is offered to others.
  if (sendSessionMessage(entry.connection, sessionId(), TM_START_RENDER, uint32_t(word), uint32_t(word >> 32))) {
    ZENetMan::removeHost(entry.connection);
    entry.connection = 0;
    onHostDropped(index);
    return false;
  }
  entry.lastPing = win::GetTickCount();
  entry.startStamp = 0;
  return true;
}

// The order matters: report while the connection is still known, close it, zero the key, then let
// onHostDropped give the slot away. hostLock_ is taken again by the same thread along the chain
// setHosts, removeHost, disconnectHost, onHostDropped, so it has to be recursive.
void RenderClient::disconnectHost(int index, bool notify) {
  CriticalSectionLock guard(&hostLock_);
  if (index < 0 || index >= hosts_.count()) return;
  DRHostEntry& entry = hosts_[index];
  if (notify) failHost(entry, 3);
  if (entry.connection) ZENetMan::removeHost(entry.connection);
  entry.connection = 0;
  onHostDropped(index);
}

// Counts one host out and fills the free slot from the waiting list. With maximum_ 2 and two hosts
// connected, a drop gives 1, and the first waiting host that connects brings it back to 2. Entries
// are never moved here, so the caller's index stays valid.
void RenderClient::onHostDropped(int index) {
  CriticalSectionLock guard(&hostLock_);
  // Taking the dropped host off the waiting list keeps the loop below from reconnecting the very
  // host that was just dropped.
  if (index >= 0 && index < hosts_.count() && hosts_[index].state == kHostWaiting)
    hosts_[index].state = kHostNormal;
  if (connected_ > 0) --connected_;
  if (connected_ < maximum_ && !noWorkLeft()) {
    for (int i = 0; i < hosts_.count() && connected_ < maximum_; ++i) {
      DRHostEntry& entry = hosts_[i];
      if (entry.state != kHostWaiting || entry.connection) continue;
      int error = 0;
      const uint64_t key = connectEntry(entry, &error);
      // A host that cannot be reached stays waiting for a later chance, and the next one is tried.
      if (!key) continue;
      entry.connection = key;
      entry.startStamp = 0;
      entry.state = kHostNormal;
      entry.lastPing = win::GetTickCount();
      sendStartRender(entry);
      char host[16];
      hostText(entry, host);
      report(ZUtils::kLevelInfo, "Skipped host %s added", host);
      ++connected_;
    }
  }
  if (connected_ > 0 || !progress_) return;
  ZUtils::ZethSequenceData* sequence = renderer_ ? renderer_->currentSequenceData.load() : nullptr;
  if (!ZUtils::skipProcessingOnLocalMachine(sequence)) return;
  auto* hosts = static_cast<ZUtils::ZethSequenceHosts*>(sequence->newInterface(ZUtils::EXT_SEQUENCE_HOSTS));
  // Here a missing interface counts as permission to wait, and bit value 1 is tested. startDR
  // tests bit value 2 and stops the render when the interface is missing.
  if (!hosts || (hosts->waitFlags & 1)) {
    report(ZUtils::kLevelWarning,
           "Slave dropped and there are no more render hosts that can work on the scene. Waiting for a host to "
           "connect...");
  } else {
    report(ZUtils::kLevelError,
           "Slave dropped and there are no more render hosts that can work on the scene. Aborting.");
    ZUtils::setProgressState(progress_, ZUtils::kProgressStopped);
  }
}

// Builds a new list, connects up to maximum hosts, and only then sets the session id and sends
// TM_START_RENDER. It returns 1 even when no host could be used; that outcome shows only in the
// reports and the progress state. stopDR should have ended the earlier session, because clearing
// the list forgets its connection keys without closing them.
int RenderClient::startDR(const DRHostAddressTable& hosts, int maximum, ZUtils::ProgressCallback* progress) {
  if (progress) progress_ = progress;
  for (int i = 0; i < hosts.count; ++i) {
    char text[16];
    hostText(newEntry(hosts.items[i], 0), text);
    report(ZUtils::kLevelInfo, "dr host: %s:%d", text, int(hosts.items[i].port));
  }
  CriticalSectionLock guard(&hostLock_);
  hosts_.setCount(0);
  loopback_ = 0;
  connected_ = 0;
  maximum_ = maximum;
  try {
    for (int i = 0; i < hosts.count; ++i) {
      hosts_.append(newEntry(hosts.items[i], kHostNormal));
      // Counted after the append, so an entry that ran out of memory is not included. Hosts
      // appended before the failure are still used.
      if ((hosts.items[i].octets[0] & 0xFF) == 127) ++loopback_;
    }
  } catch (const ZUtils::ExceptionMsg&) {
    report(ZUtils::kLevelError, "Out of memory for the render hosts");
  }
  for (DRHostEntry& entry : hosts_) {
    char text[16];
    hostText(entry, text);
    // The limit counts successful connections, not attempts. With three hosts and a maximum of 2,
    // the third waits if the first two connect, but is tried if one of them fails.
    if (connected_ >= maximum_) {
      entry.state = kHostWaiting;
      report(ZUtils::kLevelInfo, "Host %s:%d added to waiting list", text, int(entry.port));
      continue;
    }
    int error = 0;
    entry.connection = connectEntry(entry, &error);
    if (entry.connection) {
      ++connected_;
      report(ZUtils::kLevelInfo, "Connected to render host %s:%d", text, int(entry.port));
      sendSessionMessage(entry.connection, sessionId(), TM_GET_CAPABILITIES, 0, 0);
    } else {
      char reason[256];
      getNetErrorText(error, reason, sizeof reason);
      report(ZUtils::kLevelWarning, "Could not connect to host %s:%d: %s", text, int(entry.port), reason);
    }
  }
  if (connected_ > 0) {
    report(ZUtils::kLevelInfo, "Using %i hosts for distributed rendering.", connected_);
  } else {
    if (hosts.count > 0)
      report(ZUtils::kLevelWarning, "Could not use any of the selected (%d) hosts for distributed rendering!",
             hosts.count);
    ZUtils::ZethSequenceData* sequence = renderer_ ? renderer_->currentSequenceData.load() : nullptr;
    if (ZUtils::skipProcessingOnLocalMachine(sequence)) {
      auto* wait = static_cast<ZUtils::ZethSequenceHosts*>(sequence->newInterface(ZUtils::EXT_SEQUENCE_HOSTS));
      if (wait && (wait->waitFlags & 2)) {
        report(ZUtils::kLevelWarning,
               "Local machine is not used for distributed rendering and no slaves can join! Waiting for hosts...");
      } else {
        report(ZUtils::kLevelError, "Local machine is not used for distributed rendering and no slaves can join!");
        ZUtils::setProgressState(progress_, ZUtils::kProgressStopped);
      }
    }
  }
  const uint32_t now = win::GetTickCount();
  // Connecting one host after another can take a while, so all entries are stamped again to start
  // with the same age.
  for (DRHostEntry& entry : hosts_) entry.lastPing = now;
  // Setting the lowest bit keeps the id from being 0, which setHosts, addHost and removeHost read
  // as no session. Tick 5000 gives 5001, and tick 0 gives 1.
  setSessionId(now | 1);
  const uint64_t word = versionWord();
  for (DRHostEntry& entry : hosts_) {
    if (!entry.connection) continue;
    if (int result = sendSessionMessage(entry.connection, sessionId(), TM_START_RENDER, uint32_t(word),
                                        uint32_t(word >> 32)))
      ZUtils::debugOutputPrintf("[startDR] Error sending TM_START_RENDER (%i)\n", result);
  }
  return 1;
}

int RenderClient::stopDR() {
  // Must come before taking hostLock_: this waits for running handlers, and one that needed the
  // lock would never finish if it were held here.
  closeHandlers();
  {
    CriticalSectionLock guard(&hostLock_);
    for (DRHostEntry& entry : hosts_) {
      if (!entry.connection) continue;
      // Sent while the session id is still set, since the message carries it; the id is cleared
      // only after the loop.
      sendSessionMessage(entry.connection, sessionId(), TM_END_RENDER, 0, 0);
      ZENetMan::removeHost(entry.connection);
      entry.connection = 0;
    }
    setSessionId(0);
    closeAllStreams();
    hosts_.setCount(0);
    clearHosts();
    loopback_ = 0;
    maximum_ = 0;
    connected_ = 0;
  }
  clearClosing();
  return 1;
}

// Brings a running session in line with a new list in four passes: remove hosts no longer listed,
// add new ones as waiting, connect waiting ones up to the limit, then remove any surplus. Without
// a session it does nothing.
void RenderClient::setHosts(const DRHostAddressTable& hosts, int maximum) {
  CriticalSectionLock guard(&hostLock_);
  if (!sessionId()) return;
  auto listed = [&hosts](const DRHostEntry& entry) {
    for (int i = 0; i < hosts.count; ++i)
      if (sameHost(entry, hosts.items[i])) return true;
    return false;
  };
  for (int i = 0; i < hosts_.count();) {
    if (listed(hosts_[i])) {
      ++i;
      continue;
    }
    char text[16];
    hostText(hosts_[i], text);
    const int port = int(hosts_[i].port);
    // Copied because removeHost erases the entry. After a removal i stays put, as the next host
    // has moved into its place.
    const DRHostAddress address = addressRecord(hosts_[i].octets, hosts_[i].port);
    if (removeHost(address))
      report(ZUtils::kLevelInfo, "Host %s:%d deleted", text, port);
    else {
      report(ZUtils::kLevelInfo, "Host %s:%d deletion failed", text, port);
      ++i;
    }
  }
  // The removals above refilled free slots against the old limit; the last two loops settle the
  // count against the new one.
  maximum_ = maximum;
  for (int i = 0; i < hosts.count; ++i) {
    const int index = entryOf(hosts.items[i].octets, hosts.items[i].port);
    if (index < 0) {
      try {
        hosts_.append(newEntry(hosts.items[i], kHostWaiting));
      } catch (const ZUtils::ExceptionMsg&) {
        continue;
      }
      if ((hosts.items[i].octets[0] & 0xFF) == 127) ++loopback_;
    } else if (!hosts_[index].connection && hosts_[index].state != kHostFinished) {
      // An idle host that failed earlier gets another try, while finished hosts and those already
      // connected are left as they are.
      hosts_[index].state = kHostWaiting;
    }
  }
  for (int i = 0; i < hosts_.count() && connected_ < maximum_; ++i) {
    DRHostEntry& entry = hosts_[i];
    if (entry.state != kHostWaiting || entry.connection) continue;
    if (noWorkLeft()) break;
    int error = 0;
    entry.connection = connectEntry(entry, &error);
    if (!entry.connection) continue;
    entry.startStamp = 0;
    entry.state = kHostNormal;
    entry.lastPing = win::GetTickCount();
    const uint64_t word = versionWord();
    sendSessionMessage(entry.connection, sessionId(), TM_START_RENDER, uint32_t(word), uint32_t(word >> 32));
    char text[16];
    hostText(entry, text);
    report(ZUtils::kLevelInfo, "Host %s:%d added", text, int(entry.port));
    ++connected_;
  }
  // Surplus hosts go from the front of the list and are erased, not put back to waiting. With 5
  // connected and a maximum of 3, two are removed; the count never falls below the limit, so no
  // waiting host is pulled in meanwhile.
  for (int i = 0; i < hosts_.count() && connected_ > maximum_;) {
    if (!hosts_[i].connection) {
      ++i;
      continue;
    }
    char text[16];
    hostText(hosts_[i], text);
    const int port = int(hosts_[i].port);
    if (!removeHost(addressRecord(hosts_[i].octets, hosts_[i].port))) break;
    report(ZUtils::kLevelInfo, "Host %s:%d deleted", text, port);
  }
}

// Returns 1 only for a host new to the list, 2 for a finished host when no work is left, and 0
// otherwise, including when a known idle host is reconnected.
int RenderClient::addHost(const DRHostAddress& host) {
  CriticalSectionLock guard(&hostLock_);
  if (!sessionId()) return 0;
  const int index = entryOf(host.octets, host.port);
  if (index < 0) {
    // The limit rises with the count so the extra host takes nobody's slot: 2 of 2 becomes 3 of 3.
    // Counting comes before connecting because a failed start message makes onHostDropped subtract
    // one.
    ++maximum_;
    ++connected_;
    try {
      hosts_.append(newEntry(host, kHostNormal));
    } catch (const ZUtils::ExceptionMsg&) {
      --maximum_;
      --connected_;
      return 0;
    }
    if ((host.octets[0] & 0xFF) == 127) ++loopback_;
    return connectHostAt(hosts_.count() - 1) ? 1 : 0;
  }
  DRHostEntry& entry = hosts_[index];
  if (!entry.connection && entry.state == kHostNormal) {
    connectHostAt(index);
    return 0;
  }
  if (entry.state == kHostFinished) return noWorkLeft() ? 2 : 0;
  return 0;
}

int RenderClient::removeHost(const DRHostAddress& host) {
  CriticalSectionLock guard(&hostLock_);
  if (!sessionId()) return 0;
  const int index = entryOf(host.octets, host.port);
  if (index < 0) return 0;
  // Read before disconnectHost, which zeroes the connection.
  const bool wasConnected = hosts_[index].connection != 0;
  disconnectHost(index, true);
  // disconnectHost counted the host out and may have put a waiting one in its place.
  if (!wasConnected) ++connected_;
  eraseEntry(index);
  return 1;
}

// Blocks the calling thread for the full kFindHostsMs, two seconds, even when the listener could
// not be opened. hostLock_ is not held during the wait, so other threads can use the host list and
// found_. Results are added after whatever out already holds.
int RenderClient::findHosts(DRHostAddressTable& out) {
  {
    CriticalSectionLock guard(&hostLock_);
    found_.setCount(0);
  }
  int error = 0;
  const uint64_t listener = AcceptHosts(0, true, &error);
  collecting_.store(1);
  win::Sleep(kFindHostsMs);
  collecting_.store(0);
  if (listener) disconnect(listener);
  CriticalSectionLock guard(&hostLock_);
  for (const DRHostAddress& address : found_) appendAddress(out, address);
  found_.setCount(0);
  return 1;
}

// Keys are collected under the lock and the messages sent after releasing it, so a slow send does
// not hold up the host list. If memory runs out while collecting, the hosts gathered so far still
// get the message.
void RenderClient::sendToAllHosts(int type, uint32_t a1, uint32_t a2) {
  ZE::Table<uint64_t, 100> connections;
  {
    CriticalSectionLock guard(&hostLock_);
    try {
      for (const DRHostEntry& entry : hosts_)
        if (entry.connection) connections.append(entry.connection);
    } catch (const ZUtils::ExceptionMsg&) {
    }
  }
  for (uint64_t connection : connections) sendSessionMessage(connection, sessionId(), uint32_t(type), a1, a2);
}

void RenderClient::getHosts(DRHostAddressTable& out, HostFilter filter) {
  CriticalSectionLock guard(&hostLock_);
  for (const DRHostEntry& entry : hosts_) {
    // Active means having a connection; the entry's state plays no part.
    const bool active = entry.connection != 0;
    if ((filter == HostFilter::Active && !active) || (filter == HostFilter::Inactive && active)) continue;
    appendAddress(out, addressRecord(entry.octets, entry.port));
  }
}

// Registering a name again replaces its source; the earlier stream is neither closed nor deleted
// here. sourcesLock_ guards this map separately from the host list.
void RenderClient::registerAsset(PStream* source, const char* name) {
  if (!name) return;
  std::lock_guard<std::mutex> guard(sourcesLock_);
  auto found = assetSources_.find(name);
  if (found != assetSources_.end()) {
    found.value() = source;
    return;
  }
  assetSources_.insert(name, source);
}
