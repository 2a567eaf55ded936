/*
 * Computes digests of files and remembers them by path and method, and separately holds one result
 * with its digest as reported by a peer. The public calls check their arguments, let compute read
 * the file or its time, and pass the digest through handOut, which copies it into vmalloc memory
 * that the caller releases with vfree. One mutex guards both the remembered digests and the peer's
 * result. Running out of memory while building a digest comes back as kHashNoMemory instead of an
 * exception.
 */
#include "zeth/asset_hash_manager.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "zeth/valloc.h"

namespace ZUtils {

namespace {

using Digest = std::vector<uint8_t>;

// Relies on the method constants being contiguous, with kFileTime lowest and kXxh64 highest.
// compute treats whatever is neither kFileTime nor kMd5 as XXH64, so a new method needs a branch
// there too.
bool knownMethod(int method) {
  return method >= AssetHashManager::kFileTime && method <= AssetHashManager::kXxh64;
}

// A copy in the core allocator's memory for the caller.
int handOut(const Digest& digest, uint32_t* length, uint8_t** bytes) {
  // Both outputs are cleared first, so a failing call leaves a zero length and a null pointer.
  // Either pointer may be null; with only length given the call just tells the size.
  if (length) *length = 0;
  if (bytes) *bytes = nullptr;
  if (digest.empty()) return AssetHashManager::kHashUnknown;
  if (bytes) {
    *bytes = static_cast<uint8_t*>(vmalloc(digest.size()));
    if (!*bytes) return AssetHashManager::kHashNoMemory;
    std::memcpy(*bytes, digest.data(), digest.size());
  }
  // Set only after the copy has succeeded, so a non-zero length never comes with a failed
  // allocation.
  if (length) *length = uint32_t(digest.size());
  return AssetHashManager::kHashOk;
}

// Feeds the file's content to update in pieces; false when it cannot be read.
template <class Update>
bool readContent(const char* path, Update update) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  // Opening a directory for reading succeeds, so the type is checked here and anything but a
  // regular file is refused.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return false;
  }
  static constexpr size_t kPieceBytes = 1 << 16;
  std::vector<uint8_t> piece(kPieceBytes);
  bool ok = true;
  while (true) {
    const ssize_t n = ::read(fd, piece.data(), piece.size());
    // End of file. An empty file gets here without a single update and still counts as read, so
    // its digest is that of empty input.
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data arrived; the same piece is simply asked for
      // again.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    update(piece.data(), size_t(n));
  }
  ::close(fd);
  return ok;
}

int compute(const char* path, int method, Digest& out) {
  if (method == AssetHashManager::kFileTime) {
    struct stat status {};
    if (::stat(path, &status) != 0) return AssetHashManager::kHashUnreadable;
    const uint64_t seconds = uint64_t(int64_t(status.st_mtim.tv_sec));
    out.resize(8);
    // Lowest byte first, whatever the machine's byte order: 0x65000000 seconds becomes 00 00 00 65
    // 00 00 00 00. Fractions of a second do not count.
    for (int i = 0; i < 8; ++i) out[size_t(i)] = uint8_t(seconds >> (8 * i));
    return AssetHashManager::kHashOk;
  }
  if (method == AssetHashManager::kMd5) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context) return AssetHashManager::kHashNoMemory;
    bool ok = EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1 &&
              readContent(path, [&](const uint8_t* bytes, size_t n) { EVP_DigestUpdate(context, bytes, n); });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    ok = ok && EVP_DigestFinal_ex(context, digest, &digestLength) == 1;
    // Freed before ok is looked at, so the failure return below releases the context as well.
    EVP_MD_CTX_free(context);
    if (!ok) return AssetHashManager::kHashUnreadable;
    out.assign(digest, digest + digestLength);
    return AssetHashManager::kHashOk;
  }
  XXH64_state_t* state = XXH64_createState();
  if (!state) return AssetHashManager::kHashNoMemory;
  XXH64_reset(state, 0);
  const bool ok = readContent(path, [&](const uint8_t* bytes, size_t n) { XXH64_update(state, bytes, n); });
  XXH64_canonical_t canonical;
  // The canonical form puts the highest byte first, the reverse of the file time above: a hash of
  // 0x0102030405060708 is stored as 01 02 up to 08 on every machine.
  XXH64_canonicalFromHash(&canonical, XXH64_digest(state));
  XXH64_freeState(state);
  if (!ok) return AssetHashManager::kHashUnreadable;
  out.assign(canonical.digest, canonical.digest + sizeof canonical.digest);
  return AssetHashManager::kHashOk;
}

}  // namespace

struct AssetHashManager::State {
  std::mutex lock;
  // The key is the path exactly as given plus the method, so two spellings of one path are two
  // entries.
  std::map<std::pair<std::string, int>, Digest> digests;
  int peerResult = 0;
  Digest peerDigest;
};

AssetHashManager::AssetHashManager() : state_(new State) {}

AssetHashManager::~AssetHashManager() {
  delete state_;
}

// Reads the file on each call and neither consults nor fills the remembered digests, so it needs
// no lock.
int AssetHashManager::computeHash(const char* path, int method, uint32_t* length, uint8_t** bytes) {
  if (length) *length = 0;
  if (bytes) *bytes = nullptr;
  if (!path || !path[0] || !knownMethod(method)) return kHashBadArgument;
  try {
    Digest digest;
    // Depends on kHashOk being 0: any other result leaves at once with the outputs still cleared.
    if (int result = compute(path, method, digest)) return result;
    return handOut(digest, length, bytes);
  } catch (const std::bad_alloc&) {
    return kHashNoMemory;
  }
}

int AssetHashManager::getHash(const char* path, int method, uint32_t* length, uint8_t** bytes,
                              int computeFlag) {
  if (length) *length = 0;
  if (bytes) *bytes = nullptr;
  if (!path || !path[0] || !knownMethod(method)) return kHashBadArgument;
  try {
    // Held through compute as well, so a second caller asking for the same file waits and then
    // finds the stored digest instead of reading the file again.
    std::lock_guard<std::mutex> guard(state_->lock);
    const auto key = std::make_pair(std::string(path), method);
    auto found = state_->digests.find(key);
    // A remembered digest is handed out without looking at the file, even if that has changed
    // since; setHash replaces or erases it.
    if (found != state_->digests.end()) return handOut(found->second, length, bytes);
    if (!computeFlag) return kHashUnknown;
    Digest digest;
    if (int result = compute(path, method, digest)) return result;
    state_->digests[key] = digest;
    return handOut(digest, length, bytes);
  } catch (const std::bad_alloc&) {
    return kHashNoMemory;
  }
}

int AssetHashManager::setHash(const char* path, int method, uint32_t length, const uint8_t* bytes) {
  if (!path || !path[0] || !knownMethod(method) || (length && !bytes)) return kHashBadArgument;
  try {
    std::lock_guard<std::mutex> guard(state_->lock);
    const auto key = std::make_pair(std::string(path), method);
    // Length 0 means forget: the next getHash computes afresh, or answers kHashUnknown when
    // computeFlag is 0.
    if (length == 0)
      state_->digests.erase(key);
    else
      state_->digests[key].assign(bytes, bytes + length);
    return kHashOk;
  } catch (const std::bad_alloc&) {
    return kHashNoMemory;
  }
}

void AssetHashManager::setDRResult(int result, uint32_t length, const uint8_t* bytes) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->peerResult = result;
  try {
    if (bytes && length)
      state_->peerDigest.assign(bytes, bytes + length);
    else
      state_->peerDigest.clear();
  } catch (const std::bad_alloc&) {
    // The peer's result without its digest would mislead, so a failed copy replaces both.
    state_->peerResult = kHashNoMemory;
    state_->peerDigest.clear();
  }
}

void AssetHashManager::getDRResult(int* result, uint32_t* length, uint8_t** bytes) {
  std::lock_guard<std::mutex> guard(state_->lock);
  if (result) *result = state_->peerResult;
  // An empty peer digest makes handOut answer kHashUnknown, which is ignored here because the peer
  // may report a result without a digest. Only a failed copy overrides the stored result.
  if (handOut(state_->peerDigest, length, bytes) == kHashNoMemory && result) *result = kHashNoMemory;
}

}  // namespace ZUtils
