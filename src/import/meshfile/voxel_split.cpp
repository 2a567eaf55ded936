/*
 * Reads face counts from a mesh file and cuts a set of voxels into groups of balanced face totals.
 * The scan goes from the header through the table offset and the voxel table to each voxel's
 * channel headers, and reads no channel data. It fills in only the face counts, so the boxes and
 * the three sorted index lists that the split works on have to come from its caller.
 */
#include "import/meshfile/voxel_split.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "import/meshfile/stream_io.h"
#include "import/meshfile/zemesh_format.h"

namespace zedx {

using namespace ZUtils;

bool scanVoxelFaceCounts(std::vector<VoxelScanRecord>& records, const char* path) {
  records.clear();
  PFileStream stream;
  if (openFile(stream, path, FileMode::Read)) return false;
  // Drops the records filled so far, so a failure at a late voxel leaves no partial result.
  auto fail = [&] {
    records.clear();
    return false;
  };
  char id[7];
  if (readBytes(stream, id, sizeof id) || memcmp(id, ZUtils::kZemeshId, sizeof id) != 0) return fail();
  uint32_t version = 0;
  if (readValue(stream, &version) || version != ZUtils::kZemeshVersion) return fail();
  uint64_t table = 0;
  if (readValue(stream, &table) || table == 0 || seekTo(stream, table)) return fail();
  uint32_t n = 0;
  if (readValue(stream, &n) || n == 0) return fail();
  // The count is checked against the rest of the file before it sizes a vector, and the 64-bit
  // product cannot wrap.
  if (uint64_t{n} * ZUtils::kTableEntrySize > bytesLeft(stream)) return fail();
  std::vector<uint64_t> offsets(n);
  for (uint32_t i = 0; i < n; ++i) {
    // Of each 36-byte entry the 8-byte position is kept; the 28 bytes of box and flags are
    // skipped.
    if (readValue(stream, &offsets[i]) || stream.SeekOff(28)) return fail();
  }
  records.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (seekTo(stream, offsets[i])) return fail();
    records[i].faceCount = 0;
    uint32_t channels = 0;
    if (readValue(stream, &channels)) return fail();
    if (uint64_t{channels} * ZUtils::kChannelHeaderSize > bytesLeft(stream)) return fail();
    for (uint32_t c = 0; c < channels; ++c) {
      uint8_t header[ZUtils::kChannelHeaderSize];
      if (readBytes(stream, header, sizeof header)) return fail();
      uint16_t channelId;
      memcpy(&channelId, header + 8, 2);
      if (channelId == ZUtils::kChannelFaces) {
        uint32_t count;
        memcpy(&count, header + 4, 4);
        // Clamped because the file's count is unsigned and faceCount is an int. The first faces
        // channel decides, and a voxel without one keeps 0.
        records[i].faceCount = static_cast<int>(std::min<uint32_t>(count, INT32_MAX));
        break;
      }
    }
  }
  return true;
}

namespace {

struct Group {
  int offset;  // into the lists and the scratch array
  int count;
};

}  // namespace

void splitEvenly(const VoxelScanRecord* records, int* const lists[3], int* scratch, int count,
                 SplitEvenlyCallback& receiver) {
  // Work list in place of recursion, left part first, so deep splits cannot exhaust the stack.
  std::vector<Group> work{{0, count}};
  while (!work.empty()) {
    Group group = work.back();
    work.pop_back();
    // A group covers the same range in all three lists, and that range holds the same voxels in
    // each, only in a different order.
    int* list[3] = {lists[0] + group.offset, lists[1] + group.offset, lists[2] + group.offset};
    int n = group.count;

    int64_t total = 0;
    float lo[3] = {1e20f, 1e20f, 1e20f}, hi[3] = {-1e20f, -1e20f, -1e20f};
    for (int i = 0; i < n; ++i) {
      const VoxelScanRecord& r = records[list[0][i]];
      total += r.faceCount;
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], r.min[a]);
        hi[a] = std::max(hi[a], r.max[a]);
      }
    }
    // An empty input ends here too, so the receiver still gets one group of count 0.
    if (n == 0 || total <= kSplitFaceBudget) {
      receiver.onGroup(list[0], n, total);
      continue;
    }

    int axis = 0;
    float extent[3];
    for (int a = 0; a < 3; ++a) extent[a] = std::fabs(hi[a] - lo[a]);
    if (extent[1] > extent[axis]) axis = 1;
    if (extent[2] > extent[axis]) axis = 2;

    const int* sorted = list[axis];
    // The left part grows by whole runs of equal centres while the imbalance does not rise. Four
    // voxels of 600000 faces at 0, 10, 20 and 30 give 1200000, then 0, then 1200000 again, so the
    // cut falls at split 2 with splitValue 20.
    int64_t left = 0, bestLeft = 0, best = total;
    int taken = 0;
    int split = -1;
    float splitValue = 0;
    while (taken < n) {
      float t = records[sorted[taken]].centre(axis);
      int runEnd = taken;
      int64_t runFaces = 0;
      while (runEnd < n && records[sorted[runEnd]].centre(axis) <= t)
        runFaces += records[sorted[runEnd++]].faceCount;
      int64_t imbalance = std::llabs(total - 2 * (left + runFaces));
      // Equality counts as progress, so leading voxels without faces join the left part instead of
      // stopping the search.
      if (imbalance <= best) {
        best = imbalance;
        left += runFaces;
        bestLeft = left;
        taken = runEnd;
        continue;
      }
      split = taken;
      splitValue = t;
      break;
    }
    // split stays -1 when every run was taken, as with equal centres. Otherwise a side below
    // kSplitSmallestSide keeps the group whole: 1000000 and 100000 faces stay together.
    if (split <= 0 || std::min(bestLeft, total - bestLeft) < kSplitSmallestSide) {
      receiver.onGroup(list[0], n, total);
      continue;
    }

    int* groupScratch = scratch + group.offset;
    // The list of the split axis is already divided at split. The other two are partitioned
    // stably, so both halves stay sorted by their own centres, and the strict comparison sends
    // voxels at splitValue right, as the search did.
    for (int a = 0; a < 3; ++a) {
      if (a == axis) continue;
      int front = 0, back = 0;
      for (int i = 0; i < n; ++i) {
        int index = list[a][i];
        if (records[index].centre(axis) < splitValue)
          list[a][front++] = index;
        else
          groupScratch[back++] = index;
      }
      std::copy(groupScratch, groupScratch + back, list[a] + front);
    }
    // The right part is pushed first so that the left one is popped, and fully split, before it.
    work.push_back({group.offset + split, n - split});
    work.push_back({group.offset, split});
  }
}

}  // namespace zedx
