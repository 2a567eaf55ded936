// ZethDR1APIImpl: the client's asset files on the server's side: where a file
// goes, whether the cached copy is still the client's, and the transfer.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/critical_section.h"
#include "foundation/ref_string.h"
#include "session/cache_folder.h"
#include "session/dr1_api_impl.h"
#include "session/dr_settings.h"
#include "session/library_objects.h"
#include "session/message_catalogue.h"
#include "session/render_server.h"
#include "transport/md5.h"
#include "transport/transport_utils.h"
#include "transport/wire_format.h"
#include "win/event.h"
#include "win/sync.h"
#include "zeth/asset_hash_manager.h"
#include "zeth/dr_services.h"
#include "zeth/progress_callback.h"
#include "zeth/valloc.h"

using namespace farmlink;
using ZUtils::CriticalSectionLock;
using ZUtils::ErrorCode;

namespace {

// The new file of an asset that replaces a kept copy, beside it until it is whole.
constexpr const char* kReceivingSuffix = ".receiving";

// base joined with a relative path whose "." and ".." parts are resolved; false
// when the path climbs out of base.
bool joinInside(const std::string& base, const char* relative, std::string& out) {
  // The resolved parts work as a stack: a name is pushed and ".." pops one. "a/./b/../c.png"
  // leaves a and c.png, so out becomes base/a/c.png.
  std::vector<std::string> parts;
  std::string part;
  // The loop also runs on the terminating zero, so the last part is closed by the same code as one
  // ended by a separator. Both slash kinds separate.
  for (const char* p = relative;; ++p) {
    if (*p && *p != '/' && *p != '\\') {
      part += *p;
      continue;
    }
    if (part == "..") {
      // A path is refused as soon as it steps above base, even if its later parts would lead back
      // in: "a/../../x" fails at the second "..".
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      // Empty parts from leading or doubled separators are dropped, so "/x" also lands below base.
      parts.push_back(part);
    }
    part.clear();
    if (!*p) break;
  }
  // "", "." and "a/.." all resolve to base itself, which is no file. out is untouched on every
  // refusal.
  if (parts.empty()) return false;
  out = base;
  for (const std::string& p : parts) out += "/" + p;
  return true;
}

// Returns a pointer into name, so it lives no longer than name does. "tex\b.png" gives "b.png"; a
// name that ends in a separator gives the empty string.
const char* baseName(const char* name) {
  const char* last = name;
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') last = p + 1;
  return last;
}

// Low word first; bytes must hold eight readable bytes, which the callers check by length
// beforehand. The high word is widened before the shift, since shifting 32 bits by 32 is
// undefined.
uint64_t loadU64(const uint8_t* bytes) {
  return uint64_t(loadU32(bytes)) | uint64_t(loadU32(bytes + 4)) << 32;
}

}  // namespace

// Posts the question and blocks until the answer event, then files the client's digest in the hash
// manager under the client's name and reads it back from there into the outputs. These are cleared
// first, because receiveAsset frees them whatever the return code.
int ZethDR1APIImpl::queryAssetHash(const char* name, int method, uint32_t* length, uint8_t** bytes) {
  if (length) *length = 0;
  if (bytes) *bytes = nullptr;
  if (!name) return 1;
  RenderServer& s = renderServer();
  // Held for the whole exchange: there is one answer event and one result slot, so two askers at
  // once could take each other's digest.
  CriticalSectionLock guard(s.hashLock());
  const uint32_t nameLength = uint32_t(std::strlen(name) + 1);
  // Three words (whole size, method, name length) and then the name with its zero. "a.png" has a
  // name length of 6 and a size of 18.
  const uint32_t size = 12 + nameLength;
  std::vector<uint8_t> request(size);
  storeU32(request.data(), size);
  storeU32(request.data() + 4, uint32_t(method));
  storeU32(request.data() + 8, nameLength);
  std::memcpy(request.data() + 12, name, nameLength);
  if (s.isAborted()) return 4;
  win::EnterCriticalSection(s.sendLock());
  // Reset before the request goes out: a leftover signal would end the wait early, and a reset
  // after posting could wipe out a quick answer.
  win::ResetEvent(s.hashAnswerEvent());
  ErrorCode ignored;
  s.postToClient(ignored, TM_GET_ASSET_HASH, 0, 0, 0, request.data(), size);
  if (ignored.failed()) {
    win::LeaveCriticalSection(s.sendLock());
    return 3;
  }
  if (!s.waitForEvent(s.hashAnswerEvent())) return 3;
  int result = 0;
  uint32_t answerLength = 0;
  uint8_t* answer = nullptr;
  s.hashManager().getDRResult(&result, &answerLength, &answer);
  // The client did answer, but without a digest; this is kept apart from 3, where no answer came.
  if (!answer || answerLength == 0) {
    vfree(answer);
    return 2;
  }
  int code = s.hashManager().setHash(name, method, answerLength, answer);
  vfree(answer);
  if (code == 0) code = s.hashManager().getHash(name, method, length, bytes, 1);
  if (code != 0) {
    if (bytes) vfree(*bytes);
    if (length) *length = 0;
    if (bytes) *bytes = nullptr;
  }
  return code;
}

// Settles the local path first, then whether the copy there is still good, then runs the transfer
// if needed, and reports at the end. Returns 1 with name changed to the local path, or 0 with name
// as it was asked.
int ZethDR1APIImpl::receiveAsset(ZUtils::RefString& name, const char* destination, int nameOnly,
                                 ::PluginInterface*) {
  RenderServer& s = renderServer();
  if (!s.initialised() || !s.assetsTransferEnabled() || !(s.clientVersionWord() & 1) || name.isNull()) return 0;
  // The client's own spelling is needed for each request and for the digest in the cached name,
  // and it is put back into name on failure.
  const ZUtils::RefString asked = name;
  ZUtils::ProgressCallback* progress = s.progressCallback();

  char folder[1024];
  const int folderError = ZUtils::getAssetsCacheFolder(folder, sizeof folder, 1);
  const CacheFolder cache(folderError == 0 ? folder : "");
  char portText[16];
  std::snprintf(portText, sizeof portText, "%05d", s.controlPortInUse());
  std::string local;
  std::string text;
  int result = 0;
  bool transfer = true;

  if (destination) {
    bool placed = true;
    if (isRelativePath(destination)) {
      // A relative destination stays inside the server's part of the cache.
      placed = folderError == 0 && joinInside(std::string(folder) + "/" + portText, destination, local);
    } else {
      // An absolute destination is taken as it stands and may lie outside the cache; then just its
      // folders are made.
      local = destination;
    }
    // Inside the cache no link below its folder is followed, nor one standing at the file.
    int made = placed ? 0 : EACCES;
    if (placed && cache.holds(local)) {
      // The descriptor itself is not used. openParent is called to make the folders and to check
      // each one on the way.
      int parent = -1;
      std::string leaf;
      made = cache.openParent(local, true, parent, leaf);
      if (parent >= 0) ::close(parent);
      if (made == 0) made = cache.checkLeaf(local);
    } else if (placed) {
      made = createFoldersOfPath(local.c_str());
    }
    if (made != 0) {
      const std::string path = placed ? local : std::string(destination);
      text = "Error creating folder for cached asset " + path + " : " + std::strerror(made);
      if (progress) progress->error("%s", text.c_str());
      sendServerText(text.c_str());
      name = asked;
      return 0;
    }
  } else {
    char digest[33];
    md5Hex(asked.text(), std::strlen(asked.text()), digest);
    // The digest covers the whole asked name, so "a/b.png" and "c/b.png" get separate files
    // although their last parts are equal.
    local = std::string(folder) + "/" + portText + "_" + digest + "_" + baseName(asked.text());
    const bool mayCache = (s.clientVersionWord() & 2) != 0;
    if (mayCache && fileSize(local.c_str()) > 0) {
      const int method = assetsVerificationMethod(progress);
      uint32_t localLength = 0, clientLength = 0;
      uint8_t *localHash = nullptr, *clientHash = nullptr;
      const int localCode = s.hashManager().getHash(local.c_str(), method, &localLength, &localHash, 1);
      const int clientCode = queryAssetHash(asked.text(), method, &clientLength, &clientHash);
      bool valid = false;
      if (localCode == 0 && clientCode == 0) {
        if (method == ZUtils::AssetHashManager::kFileTime && localLength == 8 && clientLength == 8) {
          // File times may differ by one unit either way: 1000 matches 1001 but not 1002. The
          // subtraction is unsigned, so extreme values wrap instead of overflowing a signed type.
          const int64_t difference = int64_t(loadU64(localHash) - loadU64(clientHash));
          valid = difference >= -1 && difference <= 1;
        } else if (method != ZUtils::AssetHashManager::kFileTime) {
          // Other methods need equal bytes and a length above zero, so two empty digests are no
          // match.
          valid = localLength != 0 && localLength == clientLength &&
                  std::memcmp(localHash, clientHash, localLength) == 0;
        }
      }
      vfree(localHash);
      vfree(clientHash);
      if (valid) {
        result = 1;
        transfer = false;
      }
    }
  }

  if (transfer) {
    CriticalSectionLock guard(s.assetLock());
    // Asked again under the lock, as the setting may have changed while this call waited behind
    // another transfer.
    if (!s.assetsTransferEnabled()) {
      text = "Asset was rejected.";
    } else if (nameOnly && !destination) {
      // Just the path is wanted, so this succeeds without a transfer, whether or not the file
      // exists.
      result = 1;
    } else {
      // A kept copy of the cache is the cache's own: the stream goes into a new file
      // beside it, which replaces it once the whole asset is in. Outside the cache
      // nothing is ever written over.
      const bool replacing = cache.holds(local);
      const std::string target = replacing ? local + kReceivingSuffix : local;
      if (replacing) cache.remove(target);  // what a transfer that never ended left
      const uint32_t nameLength = uint32_t(std::strlen(asked.text()) + 1);
      const uint32_t pathLength = uint32_t(target.size() + 1);
      std::vector<uint8_t> payload(12 + nameLength + pathLength);
      storeU32(payload.data(), 1);
      storeU32(payload.data() + 4, nameLength);
      storeU32(payload.data() + 8, pathLength);
      std::memcpy(payload.data() + 12, asked.text(), nameLength);
      std::memcpy(payload.data() + 12 + nameLength, target.c_str(), pathLength);
      // When the server is aborted nothing is sent, and text stays empty, so the end of the method
      // reports nothing either.
      if (!s.isAborted()) {
        win::EnterCriticalSection(s.sendLock());
        win::ResetEvent(s.assetEvent());
        s.resetAssetState();
        ErrorCode ignored;
        s.postMessage(ignored, kNoConnection, TM_START_ASSET, RenderServer::currentThreadId(), 0, 0,
                      payload.data(), uint32_t(payload.size()));
        const int waited = s.waitForEvent(s.assetEvent());
        // The wait can end without the asset having come in, so the state is asked as well.
        bool received = waited && s.assetReceived();
        // A failed rename counts as a failed transfer: the new file goes and the older copy stays.
        if (received && replacing && cache.replace(target, local) != 0) {
          cache.remove(target);
          received = false;
        }
        if (received) {
          if (progress) progress->info("Asset was received");
          uint32_t timeLength = 0;
          uint8_t* time = nullptr;
          // The file gets the client's time, so that a later comparison by file time can match.
          // Without an answer the asset is still accepted.
          if (queryAssetHash(asked.text(), ZUtils::AssetHashManager::kFileTime, &timeLength, &time) == 0 &&
              timeLength == 8) {
            const int64_t wanted = int64_t(loadU64(time));
            setFileModificationTime(local.c_str(), wanted);
            FileStatus status;
            // Some file systems store a shifted time. The second try mirrors the error: wanted
            // 1000 but read 1003 sets 997, which cancels a constant shift of 3.
            if (statFile(local.c_str(), status) == 0 && status.modificationTime != wanted)
              setFileModificationTime(local.c_str(), 2 * wanted - status.modificationTime);
            s.hashManager().setHash(local.c_str(), ZUtils::AssetHashManager::kFileTime, 8, time);
          }
          vfree(time);
          s.addReceivedAsset(local.c_str());
          result = 1;
        } else {
          // Only a file this transfer made is removed; a kept copy stays as it was.
          if (s.assetFileCreated()) {
            if (replacing)
              cache.remove(target);
            else
              ::unlink(local.c_str());
          }
          if (waited) {
            char line[1200];
            std::snprintf(line, sizeof line, "Asset \"%s\" was not received.", asked.text());
            text = line;
          } else {
            text = "Asset was aborted.";
          }
        }
      }
    }
  }

  if (result == 1) {
    name.assignCString(local.c_str());
    if (!nameOnly) {
      // The transfer's guard ended with its block, so the lock is taken anew for the list of
      // cached assets.
      CriticalSectionLock guard(s.assetLock());
      s.cachedAssets().setAccessTime(local.c_str(), 0);
    }
  } else {
    name = asked;
    if (!nameOnly && !text.empty()) {
      if (progress) progress->warning("%s", text.c_str());
      // progress gets the whole text; the client gets at most 511 characters of it.
      char line[512];
      std::snprintf(line, sizeof line, "%s", text.c_str());
      sendServerText(line);
    }
  }
  return result;
}
