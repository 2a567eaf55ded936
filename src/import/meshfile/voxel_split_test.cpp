/*
 * Checks the even split on small made-up voxel rows and the face count scan on a real file written
 * to a temporary path. The split tests build the three sorted index lists the way a caller must,
 * collect the groups handed to the callback and compare their number, totals and order. The scan
 * test first reads a good file, then patches copies of its bytes at known offsets and expects each
 * one to be refused with an empty table.
 */
#include "import/meshfile/voxel_split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <set>
#include <vector>

#include "import/meshfile/meshfile_test_util.h"

namespace zedx {
namespace {

using namespace ZUtils::testing_util;

// Copies the indices in each call, because the pointer handed over leads into lists that later
// splits may reorder.
struct Collected final : SplitEvenlyCallback {
  void onGroup(const int* indices, int count, int64_t faces) override {
    groups.emplace_back(indices, indices + count);
    totals.push_back(faces);
  }
  std::vector<std::vector<int>> groups;
  std::vector<int64_t> totals;
};

// Records along x at the given centres with the given face counts.
Collected split(const std::vector<float>& centres, const std::vector<int>& faces) {
  int n = static_cast<int>(centres.size());
  std::vector<VoxelScanRecord> records(n);
  for (int i = 0; i < n; ++i) {
    // Boxes are 1 wide in x and 0.1 in y and z, so x is the longest axis and the centre in x
    // equals the given value.
    records[i].min[0] = centres[i] - 0.5f;
    records[i].max[0] = centres[i] + 0.5f;
    records[i].min[1] = records[i].min[2] = 0;
    records[i].max[1] = records[i].max[2] = 0.1f;
    records[i].faceCount = faces[i];
  }
  std::vector<int> lists[3];
  for (int a = 0; a < 3; ++a) {
    lists[a].resize(n);
    std::iota(lists[a].begin(), lists[a].end(), 0);
    // splitEvenly relies on each list being sorted by centre on its own axis; with y and z centres
    // all equal, the stable sort leaves those two lists in index order.
    std::stable_sort(lists[a].begin(), lists[a].end(),
                     [&](int l, int r) { return records[l].centre(a) < records[r].centre(a); });
  }
  std::vector<int> scratch(n);
  int* listPointers[3] = {lists[0].data(), lists[1].data(), lists[2].data()};
  Collected collected;
  splitEvenly(records.data(), listPointers, scratch.data(), n, collected);
  return collected;
}

// The budget is 1048576 faces and the smallest side 524288. Two voxels of 524288 meet the budget
// exactly and stay whole; one more face exceeds it, and the cut leaves 524288 on the left, just
// enough for a side. Four of 600000 split into 1200000 and 1200000, and each half splits again,
// giving 4 groups.
TEST(SplitEvenly, BudgetAndSmallestSide) {
  struct Case {
    const char* name;
    std::vector<float> centres;
    std::vector<int> faces;
    size_t groups;
  } cases[] = {
      {"empty group is handed over once", {}, {}, 1},
      {"exactly the budget stays whole", {0, 1}, {524288, 524288}, 1},
      {"one face more splits", {0, 1}, {524288, 524289}, 2},
      {"two of 600000 split", {0, 5}, {600000, 600000}, 2},
      {"a small side keeps them together", {0, 5}, {1000000, 100000}, 1},
      {"equal centres stay together", {1, 1, 1, 1}, {600000, 600000, 600000, 600000}, 1},
      {"four far apart", {0, 10, 20, 30}, {600000, 600000, 600000, 600000}, 4},
      {"voxels without faces ride along", {0, 1, 2, 3}, {0, 700000, 700000, 0}, 2},
  };
  for (const Case& c : cases) {
    Collected result = split(c.centres, c.faces);
    EXPECT_EQ(result.groups.size(), c.groups) << c.name;
    // The multiset keeps repeats, so its size catches voxels lost or handed over twice, and the
    // set below checks that the indices are distinct.
    std::multiset<int> seen;
    int64_t sum = 0;
    for (size_t g = 0; g < result.groups.size(); ++g) {
      seen.insert(result.groups[g].begin(), result.groups[g].end());
      int64_t faces = 0;
      for (int i : result.groups[g]) faces += c.faces[i];
      EXPECT_EQ(faces, result.totals[g]) << c.name;
      sum += faces;
    }
    EXPECT_EQ(seen.size(), c.centres.size()) << c.name << ": every voxel in exactly one group";
    EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), c.centres.size()) << c.name;
  }
}

TEST(SplitEvenly, SplitsAlongTheLongestAxisAndKeepsListsCoherent) {
  // A 4 x 1 x 1 row along z: the split must cut z, left part first.
  int n = 8;
  std::vector<VoxelScanRecord> records(n);
  for (int i = 0; i < n; ++i) {
    // 5 and 8 share no factor, so z takes each value from 0 to 7 once, in the order 0, 5, 2, 7, 4,
    // 1, 6, 3.
    float z = float((i * 5) % n);  // shuffled order
    records[i].min[0] = float(i % 2) * 0.1f, records[i].max[0] = records[i].min[0] + 0.1f;
    records[i].min[1] = 0, records[i].max[1] = 0.1f;
    records[i].min[2] = z, records[i].max[2] = z + 1;
    records[i].faceCount = 300000;
  }
  std::vector<int> lists[3];
  for (int a = 0; a < 3; ++a) {
    lists[a].resize(n);
    std::iota(lists[a].begin(), lists[a].end(), 0);
    std::stable_sort(lists[a].begin(), lists[a].end(),
                     [&](int l, int r) { return records[l].centre(a) < records[r].centre(a); });
  }
  std::vector<int> scratch(n);
  int* pointers[3] = {lists[0].data(), lists[1].data(), lists[2].data()};
  Collected result;
  splitEvenly(records.data(), pointers, scratch.data(), n, result);
  // 8 voxels of 300000 make 2400000 faces, which halve to 1200000 and then to 600000, below the
  // budget: 4 groups of 2 voxels.
  ASSERT_EQ(result.groups.size(), 4u);
  float lastMax = -1e30f;
  for (const auto& group : result.groups) {
    float lo = 1e30f, hi = -1e30f;
    for (int i : group) {
      lo = std::min(lo, records[i].centre(2));
      hi = std::max(hi, records[i].centre(2));
    }
    // Groups are reported from the x list although the cuts are on z, so they form slabs only if
    // that list was partitioned along with the z list.
    EXPECT_GT(lo, lastMax) << "groups are slabs along z, in order";
    lastMax = hi;
  }
}

TEST(ScanVoxelFaceCounts, ReadsFaceCountsFromHeaders) {
  std::vector<std::vector<FixtureVoxel>> frames(1);
  frames[0].push_back({triangleChannels(12), box(0, 0, 0, 1, 1, 1), ZUtils::kVoxelMesh});
  // This voxel has vertices but no faces channel, so its count must come out as 0.
  frames[0].push_back({{makeChannel<float>(ZUtils::kChannelVertices, 0, 0, {1, 2, 3})},
                       box(0, 0, 0, 1, 1, 1),
                       ZUtils::kVoxelMesh});
  frames[0].push_back({triangleChannels(7), box(0, 0, 0, 1, 1, 1), ZUtils::kVoxelMesh});
  std::string path = tempPath("scan.zemesh");
  ASSERT_FALSE(writeFramesToFile(path, frames));
  std::vector<VoxelScanRecord> records;
  ASSERT_TRUE(scanVoxelFaceCounts(records, path.c_str()));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].faceCount, 12);
  EXPECT_EQ(records[1].faceCount, 0);
  EXPECT_EQ(records[2].faceCount, 7);

  std::vector<uint8_t> good = readBytes(path);
  // The table offset follows the 7-byte id and the 4-byte version, hence byte 11.
  uint64_t table = peek<uint64_t>(good, 11);
  // Skips the 4-byte voxel count and two 36-byte entries to reach the position field of the third
  // voxel.
  uint64_t lastVoxel = peek<uint64_t>(good, table + 4 + 2 * 36);
  // Each edit overwrites bytes at one offset. The version becomes 4097 where the scan wants
  // exactly 4096; the voxel count becomes 65535, whose table would need 2359260 bytes; and the cut
  // of 20 bytes keeps the 4-byte channel count and one 16-byte header.
  struct Edit {
    const char* name;
    size_t at;
    std::vector<uint8_t> bytes;
    size_t cutTo;  // 0: no cut
  } edits[] = {
      {"other version", 7, {1, 0x10, 0, 0}, 0},
      {"zero table offset", 11, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"empty first frame", table, {0, 0, 0, 0}, 0},
      {"count past the end", table, {0xff, 0xff, 0, 0}, 0},
      {"voxel headers cut", 0, {}, 20},
      {"channel count past the end", lastVoxel, {0xff, 0xff, 0xff, 0}, 0},
  };
  for (const Edit& e : edits) {
    std::vector<uint8_t> bytes = good;
    std::copy(e.bytes.begin(), e.bytes.end(), bytes.begin() + e.at);
    if (e.cutTo) {
      // The last voxel's record moves to the end of the file, cut after its first header.
      poke<uint64_t>(bytes, table + 4 + 2 * 36, bytes.size());
      bytes.insert(bytes.end(), good.begin() + lastVoxel, good.begin() + lastVoxel + e.cutTo);
    }
    writeBytes(path, bytes);
    // Starts from two stale records, so an empty table afterwards shows that the failed scan
    // cleared it.
    records.assign(2, VoxelScanRecord{});
    EXPECT_FALSE(scanVoxelFaceCounts(records, path.c_str())) << e.name;
    EXPECT_TRUE(records.empty()) << e.name;
  }
  // The older form has a 4-byte id and no version, so the rest of the file is taken from byte 11,
  // where the table offset starts.
  std::vector<uint8_t> legacy = {'z', 'e', 't', 'h'};
  legacy.insert(legacy.end(), good.begin() + 11, good.end());
  writeBytes(path, legacy);
  EXPECT_FALSE(scanVoxelFaceCounts(records, path.c_str())) << "the legacy header is not scanned";
  EXPECT_FALSE(scanVoxelFaceCounts(records, tempPath("absent").c_str()));
  unlink(path.c_str());
  freeFrames(frames);
}

}  // namespace
}  // namespace zedx
