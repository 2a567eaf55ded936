// RenderServer: the client's asset files, received into the asset cache and
// removed again after the session unless the client lets the server keep them.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/critical_section.h"
#include "foundation/debug_output.h"
#include "foundation/exception_msg.h"
#include "foundation/pfile_stream.h"
#include "session/cache_folder.h"
#include "session/message_catalogue.h"
#include "session/render_server.h"
#include "transport/transport_utils.h"
#include "transport/wire_format.h"
#include "win/event.h"
#include "zeth/distributed_renderer.h"
#include "zeth/dr_services.h"
#include "zeth/progress_callback.h"

using namespace farmlink;
using ZUtils::CriticalSectionLock;
using ZUtils::DRMessage;
using ZUtils::ErrorCode;

namespace {

// The TM_START_ASSET record: u32 1, the name's and the path's lengths (each with
// its terminator), the name, the path. Null strings when it does not hold them.
struct AssetRequest {
  const char* name = nullptr;
  const char* path = nullptr;
};

const char* terminatedAt(const uint8_t* bytes, uint32_t length) {
  return length > 0 && bytes[length - 1] == 0 ? reinterpret_cast<const char*>(bytes) : nullptr;
}

AssetRequest parseAssetRequest(const void* data, uint32_t length) {
  AssetRequest request;
  if (!data || length < 12) return request;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint32_t nameLength = loadU32(bytes + 4);
  const uint32_t pathLength = loadU32(bytes + 8);
  if (nameLength > length - 12 || pathLength > length - 12 - nameLength) return request;
  request.name = terminatedAt(bytes + 12, nameLength);
  request.path = terminatedAt(bytes + 12 + nameLength, pathLength);
  return request;
}

}  // namespace

void RenderServer::setTransfer(bool enabled) {
  CriticalSectionLock guard(&assetLock_);
  transferEnabled_ = enabled;
  ZUtils::debugOutputPrintf(enabled ? "[ZethServer] enableAssetsTransfer\n"
                                    : "[ZethServer] disableAssetsTransfer\n");
}

bool RenderServer::assetsTransferEnabled() {
  CriticalSectionLock guard(&assetLock_);
  return transferEnabled_;
}

ZUtils::RefString RenderServer::assetsList() {
  CriticalSectionLock guard(&assetLock_);
  return assetsList_;
}

int RenderServer::receivedAssetCount() {
  CriticalSectionLock guard(&assetLock_);
  return receivedAssets_.count();
}

bool RenderServer::addReceivedAsset(const char* path) {
  char* copy = path ? strdup(path) : nullptr;
  if (!copy) return false;
  CriticalSectionLock guard(&assetLock_);
  try {
    receivedAssets_.append(copy);
  } catch (const ZUtils::ExceptionMsg&) {
    std::free(copy);
    return false;
  }
  return true;
}

PStream* RenderServer::getStream(StreamRole role, uint32_t streamType, const void* request, uint32_t length) {
  // A peer's request for a stream gets the transport's answer for no source.
  if (role != StreamRole::kSink) return nullptr;
  if (streamType == kSceneStreamType)
    return distributedRenderer_ ? distributedRenderer_->createStream(0, request, length) : nullptr;
  if (streamType != kAssetStreamType || length < 12) return nullptr;
  const AssetRequest asset = parseAssetRequest(request, length);
  ErrorCode error;
  PFileStream* file = nullptr;
  char root[1024];
  const CacheFolder cache(ZUtils::getAssetsCacheFolder(root, sizeof root, 0) == 0 ? root : "");
  if (asset.path && cache.holds(asset.path)) {
    // Inside the cache the file is made without following a link on the way.
    int descriptor = -1;
    if (const int made = cache.createFile(asset.path, descriptor)) {
      ErrorCode::make(error, "RenderServer::getStream", made, "%s", std::strerror(made));
    } else {
      file = new PFileStream;
      file->adoptDescriptor(descriptor, asset.path);
    }
  } else if (asset.path) {
    createFoldersOfPath(asset.path);  // a folder that cannot be made shows as the file's error
    file = new PFileStream;
    if (!file) ErrorCode::make(error, "RenderServer::getStream", ENOMEM, "Out of memory");
    // Only a file of its own: never one that was there before the transfer.
    if (file) error = file->Create(asset.path, PFileStream::kCreateNew);
  } else {
    ErrorCode::make(error, "RenderServer::getStream", EINVAL, "The asset request holds no path");
  }
  if (error.ok()) {
    assetFileCreated_.store(true);
    return file;
  }
  delete file;
  assetReceived_.store(0);
  win::SetEvent(assetEvent_);
  // One line for the client: the system's message alone, the location once.
  char text[2048];
  std::snprintf(text, sizeof text,
                "Cannot receive asset %s Error creating file %s : %s [RenderServer::getStream]",
                asset.name ? asset.name : "", asset.path ? asset.path : "", systemMessage(error));
  report(ZUtils::kLevelError, "%s", text);
  sendServerText(text);
  return nullptr;
}

void RenderServer::onNetStream(const NetStreamInfo& info, PStream* stream, int failed) {
  // A peer's request this side served no source for: nothing of the session's.
  if (info.role == StreamRole::kSource) {
    delete stream;
    return;
  }
  Thread::onNetStream(info, stream, failed);
}

void RenderServer::onStream(DRMessage* message, uint32_t streamType, PStream* stream, int failed) {
  if (streamType == kAssetStreamType) {
    // The file closes as its sink goes.
    delete stream;
    if (message) message->payload = nullptr;
  } else if (streamType == kSceneStreamType && !message && distributedRenderer_) {
    // A scene of another session: nobody asks for it any more.
    distributedRenderer_->releaseStream(stream, 0, 1);
  }
}

void RenderServer::processStream(DRMessage& message) {
  char from[16];
  senderText(message, from);
  const bool arrived = message.type == TM_PROCESS_STREAM;
  if (arrived)
    ZUtils::debugOutputPrintf("[ZethServer] (from %s) TM_PROCESS_STREAM\n", from);
  else
    report(ZUtils::kLevelDebug, "Received TM_STREAM_ERROR from %s", from);
  auto* stream = static_cast<PStream*>(message.payload);
  if (message.a1 == kSceneStreamType) {
    if (arrived) report(ZUtils::kLevelInfo, "DR scene received from %s", from);
    if (stream && distributedRenderer_) {
      if (arrived) distributedRenderer_->sceneStreamReceived(stream);
      distributedRenderer_->releaseStream(stream, 0, arrived ? 0 : 1);
    }
  } else if (message.a1 == kAssetStreamType) {
    assetReceived_.store(arrived && assetsTransferEnabled() ? 1 : 0);
    win::SetEvent(assetEvent_);
  }
  message.payload = nullptr;
}

void RenderServer::startAsset(DRMessage& message) {
  // The payload is the poster's buffer: it is never freed here.
  void* payload = message.payload;
  const uint32_t length = message.length;
  message.payload = nullptr;
  message.length = 0;
  if (isAborted() || !assetsTransferEnabled() || message.a1 != currentThreadId() || message.a2 != 0) return;
  const AssetRequest asset = parseAssetRequest(payload, length);
  if (length < 12) {
    report(ZUtils::kLevelWarning, "Invalid TM_START_ASSET message buffer");
  } else {
    char client[16];
    connectionText(currentClient_.load(), client);
    report(ZUtils::kLevelInfo, "Receiving asset \"%s\" into \"%s\" from %s",
           asset.name ? asset.name : "<uknown>", asset.path ? asset.path : "<unknown>", client);
  }
  DRMessage result;
  receiveStream(result, currentClient_.load(), kAssetStreamType, payload, length, nullptr);
}

void RenderServer::takeHashAnswer(const DRMessage& message) {
  if (message.payload && message.length >= 12) {
    const auto* bytes = static_cast<const uint8_t*>(message.payload);
    const uint32_t hashLength = loadU32(bytes + 8);
    // A digest that runs past the payload is not taken.
    const bool fits = hashLength <= message.length - 12;
    hashManager_.setDRResult(int(loadU32(bytes + 4)), fits ? hashLength : 0, fits ? bytes + 12 : nullptr);
  }
  win::SetEvent(hashAnswerEvent_);
}

void RenderServer::takeAssetsList(const DRMessage& message) {
  {
    CriticalSectionLock guard(&assetLock_);
    const char* text = static_cast<const char*>(message.payload);
    if (text)
      assetsList_.assignN(text, int(strnlen(text, message.length)));
    else
      assetsList_.reset();
  }
  win::SetEvent(assetsListEvent_);
}

void RenderServer::deleteReceivedAssets(int force) {
  CriticalSectionLock guard(&assetLock_);
  const bool cached = (clientVersion_.load() & 2) != 0;
  char root[1024];
  const CacheFolder cache(ZUtils::getAssetsCacheFolder(root, sizeof root, 0) == 0 ? root : "");
  int kept = 0;
  for (int i = 0; i < receivedAssets_.count(); ++i) {
    char* path = receivedAssets_[i];
    if (!cached) {
      // Inside the cache no link on the way is followed to what it would remove.
      const int result = cache.holds(path) ? cache.remove(path) : (::unlink(path) == 0 ? 0 : errno);
      const bool removed = result == 0 || result == ENOENT;
      if (!removed && !force) {
        receivedAssets_[kept++] = path;
        continue;
      }
      if (removed)
        report(ZUtils::kLevelInfo, "Asset \"%s\" was deleted", path);
      else
        report(ZUtils::kLevelWarning, "Failed to delete asset %s", path);
    }
    std::free(path);
  }
  receivedAssets_.setCount(kept);
  const uint32_t type = limitType_.load();
  if (!cached || type == 0) return;
  ZUtils::debugOutputPrintf("cachedAssetsLimitType: %d\n", int(type));
  char folder[1024];
  if (ZUtils::getAssetsCacheFolder(folder, sizeof folder, 0) != 0) return;
  char pattern[1100];
  std::snprintf(pattern, sizeof pattern, "%s/%05d_*.*", folder, controlPort_);
  cachedAssets_.applyAssetsCacheLimitations(progress_, pattern, type, limitValue_.load());
}
