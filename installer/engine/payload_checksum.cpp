/*
 * Finds a checksum trailer near the end of a file, hashes the stretch it covers and compares the
 * two digests. verifyPayloadChecksum opens the file and passes it to verifyOpen, which searches
 * the tail backwards and lets the marker it meets choose where hashing starts. The hash loop stops
 * exactly at the marker, so the stored digest is then read without another seek. A failed step
 * gives false, with no reason reported.
 */
#include "engine/payload_checksum.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/md5.h"
#include "system/zutils/heap.h"
#include "system/zutils/stream.h"

// Carried by the executable beside the code of the second trailer form.
const char* volatile signedInstallersMarker = nullptr;

namespace {

constexpr int64_t kSearchedTail = 20000;
constexpr int64_t kSignedStart = 5000;
// Larger than the 4096 bytes the check needs: fewer reads, the same result.
constexpr int64_t kChunk = 65536;
constexpr char kOldMarker[] = "MD5SUM: ";
constexpr char kSignedMarker[] = "v2sum: ";

bool readExactly(PFileStream& file, void* buffer, int64_t n) {
  int64_t got = 0;
  // Read returns an error, so "!" means success; a short read counts as a failure too.
  return !file.Read(buffer, n, got) && got == n;
}

// Returns with the file closed by the stream's destructor.
bool verifyOpen(PFileStream& file) {
  int64_t size = file.GetSize();
  // 24 = 8 + 16, the length of a bare "MD5SUM: " trailer.
  if (size < 24) return false;
  const int64_t tail = std::min(size, kSearchedTail);
  uint8_t last[kSearchedTail];
  if (file.Seek(size - tail) || !readExactly(file, last, tail)) return false;

  const char* marker = nullptr;
  int64_t at = -1;
  // Backwards, so the marker nearest the end decides, even if its digest proves wrong.
  for (int64_t j = tail - 1; j >= 0 && !marker; --j) {
    if (j + 8 <= tail && std::memcmp(last + j, kOldMarker, 8) == 0)
      marker = kOldMarker;
    else if (j + 7 <= tail && std::memcmp(last + j, kSignedMarker, 7) == 0)
      marker = kSignedMarker;
    // Turns the index in the tail into a file offset: size 30024, tail 20000, j 19976 gives 30000.
    if (marker) at = size - tail + j;
  }
  if (!marker) return false;

  const int64_t start = marker == kOldMarker ? 0 : kSignedStart;
  // An empty stretch is refused: "v2sum: " at 5000 gives 5000 - 5000 = 0.
  if (at - start <= 0 || file.Seek(start)) return false;
  Md5 state;
  auto* chunk = static_cast<uint8_t*>(ZUtils::heapAlloc(kChunk));
  if (!chunk) return false;
  for (int64_t left = at - start; left > 0;) {
    int64_t n = std::min(left, kChunk);
    if (!readExactly(file, chunk, n)) {
      ZUtils::heapFree(chunk);
      return false;
    }
    state.update(chunk, static_cast<uint64_t>(n));
    left -= n;
  }
  ZUtils::heapFree(chunk);
  uint8_t computed[Md5::kDigestSize];
  state.final(computed);

  const int64_t markerLength = static_cast<int64_t>(std::strlen(marker));
  uint8_t stored[8 + Md5::kDigestSize];
  if (!readExactly(file, stored, markerLength + Md5::kDigestSize)) return false;
  if (std::memcmp(stored, marker, static_cast<size_t>(markerLength)) != 0) return false;
  return std::memcmp(stored + markerLength, computed, Md5::kDigestSize) == 0;
}

}  // namespace

bool verifyPayloadChecksum(const char* path) {
  signedInstallersMarker = "SupportsSignedInstallers";
  if (!path || !*path) return false;
  PFileStream file;
  if (file.Open(path, PFileStream::kRead, PFileStream::kShareRead, PFileStream::kOpenExisting)) return false;
  bool verified = verifyOpen(file);
  file.Close();
  return verified;
}
