// RenderClient: the list of clients, set-up and closing, the handler guard, the
// streams it serves and the hosts it loses.
#include "session/render_client.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/critical_section.h"
#include "foundation/debug_output.h"
#include "foundation/exception_msg.h"
#include "foundation/pfile_stream.h"
#include "foundation/ref_string.h"
#include "session/message_catalogue.h"
#include "transport/transport_utils.h"
#include "transport/wire_format.h"
#include "win/sync.h"
#include "zeth/asset_manager.h"
#include "zeth/distributed_renderer.h"
#include "zeth/dr_services.h"
#include "zeth/plugin_renderer.h"
#include "zeth/progress_callback.h"
#include "zeth/sequence_data.h"

using namespace farmlink;
using ZUtils::CriticalSection;
using ZUtils::CriticalSectionLock;
using ZUtils::DRMessage;
using ZUtils::ErrorCode;

namespace {

// The process's clients under a re-entrant lock.
struct ClientList {
  ClientList() { CriticalSection::init(&lock); }
  win::CRITICAL_SECTION lock;
  ZE::Table<RenderClient*, 100> clients;
};

ClientList& clientList() {
  static ClientList* list = new ClientList;  // clients may outlive the statics that use them
  return *list;
}

}  // namespace

// A null handle gives the first client in the list, whatever its renderer. The lock is released on
// return, so the caller must see to it that the client is not removed while the pointer is in use.
RenderClient* RenderClient::find(ZUtils::ZethPluginRenderer* handle) {
  ClientList& list = clientList();
  CriticalSectionLock guard(&list.lock);
  if (list.clients.count() == 0) return nullptr;
  if (!handle) return list.clients[0];
  for (RenderClient* client : list.clients)
    if (client->renderer_ == handle) return client;
  return nullptr;
}

// Looks up and creates under one hold of the lock, so two threads with the same handle cannot both
// add a client. The call to find takes the lock a second time, which works because it is
// re-entrant. Null means that memory ran out.
RenderClient* RenderClient::get(ZUtils::ZethPluginRenderer* handle) {
  ClientList& list = clientList();
  CriticalSectionLock guard(&list.lock);
  if (RenderClient* client = find(handle)) return client;
  auto* client = new (std::nothrow) RenderClient;
  if (!client) return nullptr;
  client->renderer_ = handle;
  try {
    list.clients.append(client);
  } catch (const ZUtils::ExceptionMsg&) {
    // The client never got into the list, so nothing else could reach it to delete it.
    delete client;
    return nullptr;
  }
  return client;
}

void RenderClient::remove(ZUtils::ZethPluginRenderer* handle) {
  ClientList& list = clientList();
  RenderClient* gone = nullptr;
  {
    CriticalSectionLock guard(&list.lock);
    gone = find(handle);
    if (!gone) return;
    // Closes the gap in place and keeps the order: removing B from A, B, C moves C to index 1 and
    // leaves a count of 2.
    int kept = 0;
    for (int i = 0; i < list.clients.count(); ++i)
      if (list.clients[i] != gone) list.clients[kept++] = list.clients[i];
    list.clients.setCount(kept);
  }
  // Deleted after the list lock is released: the destructor takes the network down and stops a
  // thread, and other users of the list should not wait for that.
  delete gone;
}

RenderClient::RenderClient() {
  CriticalSection::init(&hostLock_);
}

RenderClient::~RenderClient() {
  // Reader threads call back (onDisconnect, handlers) until the engine is down.
  shutdownNet();
  stopNetworkThread();
  // Comes last, because onDisconnect takes this lock from threads that may run until the two calls
  // above are done.
  CriticalSection::destroy(&hostLock_);
}

// To be called before the network thread runs: it forgets the host entries without closing their
// connections and resets the closing and collecting marks.
void RenderClient::configure(ZUtils::ZethPluginRenderer* renderer, ZUtils::ZethDistributedRenderer* distributed,
                             int defaultHostPort, ZUtils::ProgressCallback* progress,
                             ZUtils::ZethAssetPath* assetPath) {
  CriticalSectionLock guard(&hostLock_);
  renderer_ = renderer;
  distributed_ = distributed;
  defaultHostPort_ = defaultHostPort;
  progress_ = progress;
  assetPath_ = assetPath;
  hosts_.setCount(0);
  loopback_ = 0;
  closing_.store(0);
  collecting_.store(0);
}

void RenderClient::setComputerName(const char* name) {
  // A name that is too long is cut to fit and still ends in a zero; null becomes the empty name.
  std::snprintf(computerName_, sizeof computerName_, "%s", name ? name : "");
}

bool RenderClient::openBroadcastListener() {
  int error = 0;
  broadcastListener_ = AcceptBCHosts(&error);
  return broadcastListener_ != 0 && error == 0;
}

void RenderClient::report(int level, const char* format, ...) {
  if (!progress_) return;
  va_list args;
  va_start(args, format);
  progress_->vmessage(level, format, args);
  va_end(args);
}

void RenderClient::hostText(const DRHostEntry& entry, char (&out)[16]) {
  std::snprintf(out, sizeof out, "%u.%u.%u.%u", entry.octets[0] & 0xFF, entry.octets[1] & 0xFF,
                entry.octets[2] & 0xFF, entry.octets[3] & 0xFF);
}

uint64_t RenderClient::versionWord() {
  // The low 24 bits of the version sit above two flag bits: bit 0 for transferAssets, bit 1 for
  // cacheAssets. Version 0x010203 gives 0x04080C, and 0x04080F with both flags. Without a current
  // sequence both flags stay 0.
  uint64_t word = (ZUtils::getCurrentDRZethVersion() & 0xFFFFFF) << 2;
  ZUtils::ZethSequenceData* sequence = renderer_ ? renderer_->currentSequenceData.load() : nullptr;
  auto* assets = sequence ? static_cast<ZUtils::ZethSequenceAssets*>(
                                sequence->newInterface(ZUtils::EXT_SEQUENCE_ASSETS))
                          : nullptr;
  if (assets && assets->transferAssets) word |= 1;
  if (assets && assets->cacheAssets) word |= 2;
  return word;
}

// ---- the handler guard ----

int RenderClient::processMessage(DRMessage& message) {
  {
    std::lock_guard<std::mutex> guard(handlerLock_);
    // The check and the count share one hold of the lock, so closeHandlers cannot see a count of
    // zero while a handler is about to start. Once closing is requested, messages are dropped
    // here.
    if (closeRequested_) {
      if (handlersRunning_ == 0) closeDone_ = true;
      return 0;
    }
    ++handlersRunning_;
  }
  // Runs without handlerLock_, so a long handler holds up neither other messages nor a request to
  // close.
  handleMessage(message);
  std::lock_guard<std::mutex> guard(handlerLock_);
  --handlersRunning_;
  return 0;
}

// Returns once no handler is running. Its empty messages stop at the guard in processMessage,
// which sets closeDone_ when the count is zero. With one handler still running, the first pass
// changes nothing, and a later one after that handler ends sets the mark. A handler must not call
// this: its own count would never drop and the loop would not end.
void RenderClient::closeHandlers() {
  {
    std::lock_guard<std::mutex> guard(handlerLock_);
    closeRequested_ = true;
    closeDone_ = false;
  }
  while (true) {
    DRMessage empty;
    empty.type = -1;
    processMessage(empty);
    {
      std::lock_guard<std::mutex> guard(handlerLock_);
      if (closeDone_) return;
    }
    win::Sleep(1);
  }
}

void RenderClient::clearClosing() {
  std::lock_guard<std::mutex> guard(handlerLock_);
  closeRequested_ = false;
  closeDone_ = false;
}

// ---- streams ----

bool RenderClient::localAssetPath(const char* name, ZUtils::RefString& path) {
  ZUtils::ZethAssetManager* manager = ZUtils::getZethAssetManager(renderer_);
  char local[4096];
  // Only the assets of the scene this client sent are served, whatever a host asks.
  if (!name || !manager || !manager->localPath(name, local, sizeof local)) return false;
  // Expansion and rewriting come after the manager has accepted the name, so they work on the path
  // it gave and not on the text of the request.
  path.assignCString(local);
  expandEnvironmentReferences(path);
  if (assetPath_) assetPath_->rewriteAssetPath(path);
  return !path.isNull();
}

PStream* RenderClient::getStream(StreamRole role, uint32_t streamType, const void* request, uint32_t length) {
  // A client only sends streams, so it offers no sink.
  if (role != StreamRole::kSource) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(request);
  if (streamType == kSceneStreamType) {
    uint64_t version = 0;
    // The version is 64 bits wide, low word first, at bytes 4 to 11 of the request.
    if (request && length >= 12) version = uint64_t(loadU32(bytes + 4)) | uint64_t(loadU32(bytes + 8)) << 32;
    if (request && length >= 12 && !ZUtils::isOtherHostVerCompatible(version)) {
      report(ZUtils::kLevelError,
             "Received request for scene from server using a different Zeth version (%x). Client Zeth version "
             "is (%x). Ignoring request!",
             uint32_t(version), uint32_t(ZUtils::getCurrentDRZethVersion() & 0xFFFFFF));
      return nullptr;
    }
    return distributed_ ? distributed_->createStream(1, request, length) : nullptr;
  }
  if (streamType == kAssetStreamType && request && length >= 12) {
    const uint32_t nameLength = loadU32(bytes + 4);
    // nameLength counts the closing zero. A request of 17 bytes has room for a name of 5, such as
    // "a.ma" with its zero at byte 16. length is at least 12 here, so length - 12 cannot wrap. A
    // name that does not fit or does not end in zero becomes null, which localAssetPath refuses.
    const char* name = nameLength > 0 && nameLength <= length - 12 && bytes[12 + nameLength - 1] == 0
                           ? reinterpret_cast<const char*>(bytes + 12)
                           : nullptr;
    ZUtils::RefString path;
    ErrorCode error;
    PFileStream* file = nullptr;
    if (!localAssetPath(name, path)) {
      ErrorCode::make(error, "RenderClient::getStream", EACCES, "not an asset of the scene");
    } else {
      // Opening the file now shows whether it can be read and is a regular file, so a failure is
      // reported before a stream is promised.
      file = new (std::nothrow) PFileStream;
      if (!file)
        ErrorCode::make(error, "RenderClient::getStream", ENOMEM, "Out of memory");
      else
        error = file->OpenWith(path.c_str(), PFileStream::kAccessRead, PFileStream::kShareRead,
                               PFileStream::kOpenExisting | PFileStream::kRegularFileOnly);
    }
    if (error.ok()) {
      file->Close();  // the connection manager opens it again when it sends
      return file;
    }
    // file is null when the path was refused or memory ran out; deleting null does nothing.
    delete file;
    report(ZUtils::kLevelError, "Cannot send asset %s Error opening file: %s [RenderClient::getStream]",
           name ? name : "(null)", systemMessage(error));
    return nullptr;
  }
  if (streamType == TM_SEND_STREAM && request && length >= 4)
    return distributed_ ? distributed_->customStreamSource(request, length) : nullptr;
  return nullptr;
}

// The counterpart of getStream: scene and custom streams go back to distributed_, while the file
// object made for an asset is deleted here.
void RenderClient::onStream(DRMessage* message, uint32_t streamType, PStream* stream, int failed) {
  if (streamType == kSceneStreamType) {
    if (distributed_ && stream) distributed_->releaseStream(stream, 1, failed);
    if (message) message->payload = nullptr;
  } else if (streamType == kAssetStreamType) {
    auto* file = static_cast<PFileStream*>(stream);
    if (message && file && file->fileName()) {
      // Copied because the name must outlast the file object deleted below. The length counts the
      // zero, so "a.ma" gives 5; if the copy fails, the length is 0 to match the null payload.
      message->payload = strdup(file->fileName());
      message->length = message->payload ? uint32_t(std::strlen(file->fileName()) + 1) : 0;
    } else if (message) {
      message->payload = nullptr;
      message->length = 0;
    }
    delete file;
  } else if (streamType == TM_SEND_STREAM) {
    if (distributed_) distributed_->customStreamDone(stream, 0);
    if (message) message->payload = nullptr;
  }
}

// ---- lost hosts ----

int RenderClient::onDisconnect(uint64_t key) {
  CriticalSectionLock guard(&hostLock_);
  const int index = entryOfConnection(key);
  // The connection belongs to no host entry, so there is nothing to drop.
  if (index < 0) return 0;
  DRHostEntry& entry = hosts_[index];
  failHost(entry, entry.state == kHostFinished ? 1 : 2);
  // Marks the entry as unconnected, which makes onIdle pass over it.
  entry.connection = 0;
  onHostDropped(index);
  if (distributed_) distributed_->hostRemoved(&hosts_[index]);
  return 0;
}

void RenderClient::onIdle() {
  CriticalSectionLock guard(&hostLock_);
  const uint32_t now = win::GetTickCount();
  for (int i = 0; i < hosts_.count(); ++i) {
    DRHostEntry& entry = hosts_[i];
    // The unsigned difference stays right when the tick count wraps: a last ping at 0xFFFFFF00 and
    // a now of 0x100 give 512 milliseconds.
    if (!entry.connection || now - entry.lastPing <= kPingTimeoutMs) continue;
    char host[16];
    hostText(entry, host);
    report(ZUtils::kLevelInfo, "Ping not received from host %s for %u milliseconds, dropping connection.", host,
           now - entry.lastPing);
    ZUtils::debugOutputPrintf("Ping not received from host %s for %u milliseconds, dropping connection.\n", host,
                              now - entry.lastPing);
    disconnectHost(i, true);
    // Drops at most one host per call, so the loop does not go on over a table that the disconnect
    // may have changed. Other silent hosts are found on later calls.
    return;
  }
}
