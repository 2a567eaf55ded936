// The mesh file over archives as real writers make them (geometry that starts empty, points
// past a cache's end, HDF5 samples) and as hostile ones do (instance fan-outs and chains, a
// FIFO), and every allocation of an import failing in turn.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "import/alembic/mesh_file_test_util.h"
#include "import/alembic/format/testing/peak_memory.h"
#include "import/meshfile/mesh_channel.h"
#include "import/meshfile/mesh_error.h"
#include "zeth/failing_allocator.h"

using namespace alembic_test;
using ZUtils::AlembicMeshFile;
using ZUtils::MeshBox;
using ZUtils::MeshChannel;
using ZUtils::MeshVoxel;

namespace {

int voxelNamed(const AlembicMeshFile& file, const std::string& fullName) {
  for (int i = 0; i < const_cast<AlembicMeshFile&>(file).getNumVoxels(); ++i)
    if (file.voxel(i) && file.voxel(i)->fullName() == fullName) return i;
  return -1;
}

// Elements of a channel of the voxel at the current frame (0 when it has none), released.
uint32_t elementsAt(AlembicMeshFile& file, int index, float frame, uint16_t channel) {
  file.setCurrentFrame(frame);
  MeshVoxel* v = file.getVoxel(index, nullptr);
  if (!v) return 0;
  const MeshChannel* c = v->getChannel(channel);
  const uint32_t n = c ? c->elementCount : 0;
  file.releaseVoxel(v, nullptr);
  return n;
}

TEST(AlembicRealFiles, GeometryEmptyAtTheFirstFrameAppearsLater) {
  struct Case {
    const char* file;
    const char* object;
    uint16_t channel;
    std::vector<uint32_t> least, most;  // at frames 0, 1, 2, 3
  };
  const Case cases[] = {
      // A mesh with no points in its first sample, then 4, 6, 8 (30 fps read at 24).
      {"h_topo.abc", "/from_nothing", ZUtils::kChannelVertices, {0, 4, 4, 4}, {0, 8, 8, 8}},
      // A particle emitter that starts with 0 points and adds 4 a frame.
      {"h_emit.abc", "/emitter", ZUtils::kChannelParticlePositions, {0, 4, 8, 12}, {0, 4, 8, 12}},
  };
  for (const Case& c : cases) {
    AlembicMeshFile file;
    ASSERT_EQ(msg(file.init(reference(c.file).c_str())), "") << c.file;
    const int index = voxelNamed(file, c.object);
    ASSERT_GE(index, 0) << c.file;
    for (std::size_t frame = 0; frame < c.least.size(); ++frame) {
      const uint32_t n = elementsAt(file, index, static_cast<float>(frame), c.channel);
      EXPECT_GE(n, c.least[frame]) << c.file << " frame " << frame;
      EXPECT_LE(n, c.most[frame]) << c.file << " frame " << frame;
    }
    // Back at the empty frame, and forward again: nothing stale is kept.
    EXPECT_EQ(elementsAt(file, index, 0.0f, c.channel), 0u) << c.file;
    EXPECT_GE(elementsAt(file, index, 3.0f, c.channel), c.least[3]) << c.file;
  }
}

TEST(AlembicRealFiles, AFailedBuildIsTriedAgain) {
  AlembicMeshFile file;
  ASSERT_EQ(msg(file.init(reference("mesh_static.abc").c_str())), "");
  MeshVoxel* failed = nullptr;
  {
    zeth::FailingAllocator failing(1, true);
    failed = file.getVoxel(0, nullptr);
  }
  EXPECT_EQ(failed, nullptr);
  MeshVoxel* v = file.getVoxel(0, nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_GT(v->getChannel(ZUtils::kChannelVertices)->elementCount, 0u);
}

TEST(AlembicRealFiles, PointsPastTheCachesEndHoldTheLastSample) {
  AlembicMeshFile file;
  ASSERT_EQ(msg(file.init(reference("h_points.abc").c_str())), "");
  ASSERT_EQ(file.getNumFrames(), 3);
  file.setCurrentFrame(30.0f);
  int particles = 0;
  for (int i = 0; i < file.getNumVoxels(); ++i) {
    const MeshBox box = file.getVoxelBBox(i);
    MeshVoxel* v = file.getVoxel(i, nullptr);
    const MeshChannel* p = v ? v->getChannel(ZUtils::kChannelParticlePositions) : nullptr;
    if (!p) continue;
    ++particles;
    const float* xyz = p->as<float>();
    for (uint32_t k = 0; k < p->elementCount; ++k)
      for (int a = 0; a < 3; ++a) {
        const float tolerance = 1e-4f * (1 + std::abs(box.min[a]) + std::abs(box.max[a]));
        EXPECT_GE(xyz[3 * k + a], box.min[a] - tolerance) << i << " " << k;
        EXPECT_LE(xyz[3 * k + a], box.max[a] + tolerance) << i << " " << k;
      }
  }
  EXPECT_GT(particles, 0);
}

TEST(AlembicRealFiles, AnimatedHDF5ArchiveGivesItsVoxels) {
  AlembicMeshFile file;
  ASSERT_EQ(msg(file.init(reference("h_hdf5.abc").c_str())), "");
  EXPECT_GT(file.getNumVoxels(), 1);
  const int changing = voxelNamed(file, "/group/changing");
  ASSERT_GE(changing, 0);
  // 6, 9 and 12 points at 0, 0.25 and 2 seconds (frames 0, 6 and 48 at 24 fps).
  EXPECT_EQ(elementsAt(file, changing, 0.0f, ZUtils::kChannelVertices), 6u);
  EXPECT_EQ(elementsAt(file, changing, 6.0f, ZUtils::kChannelVertices), 9u);
  EXPECT_EQ(elementsAt(file, changing, 48.0f, ZUtils::kChannelVertices), 12u);
}

std::vector<std::string>& loggedLines() {
  static std::vector<std::string> lines;
  return lines;
}

struct CapturedLog {
  CapturedLog() : saved(globalLogHandler()) {
    loggedLines().clear();
    globalLogHandler() = {[](void*, const char* text, int, int) { loggedLines().emplace_back(text); }, nullptr};
  }
  ~CapturedLog() { globalLogHandler() = saved; }
  bool has(const std::string& part) const {
    for (const std::string& line : loggedLines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  LogHandler saved;
};

TEST(AlembicHostileFiles, InstanceFanOutsAndChainsStopAtTheWalkBudget) {
  // fan_16: 17 levels, each instancing the one below twice (131,072 paths in 8 KB);
  // chain_1000: each of 1,000 levels instancing the one before (500,500 paths).
  for (const char* name : {"fan_16.abc", "chain_1000.abc"}) {
    const auto peak = alembic_testing::peakMemoryOf([name] {
      CapturedLog log;
      AlembicMeshFile file;
      if (!msg(file.init(reference(name).c_str())).empty()) _exit(3);
      // Some voxels kept, the preview last, and the message naming where it stopped.
      if (file.getNumVoxels() < 2 || file.getNumVoxels() > 100000) _exit(4);
      if (!log.has("ERROR: Alembic archive") || !log.has("object walk stopped at \"/")) _exit(5);
      if (!file.getVoxel(0, nullptr)) _exit(6);
    });
    ASSERT_TRUE(peak.ran) << name;
    EXPECT_LT(peak.grownBytes, alembic_testing::memoryBound(uint64_t{256} << 20)) << name;
  }
}

TEST(AlembicHostileFiles, AFifoIsRefusedAtOnce) {
  const std::string path = ::testing::TempDir() + "/mesh_fifo.abc";
  remove(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  AlembicMeshFile file;
  EXPECT_NE(msg(file.init(path.c_str())), "");
  EXPECT_EQ(file.getNumVoxels(), 0);
  remove(path.c_str());
}

// Every allocating call of an import in turn answers null: each gives an error or a result.
TEST(AlembicHostileFiles, EveryFailedAllocationGivesAnErrorOrAResult) {
  for (const char* name : {"mesh_static.abc", "mesh_hdf5.abc"}) {
    const std::string path = reference(name);
    auto import = [&path](int failAt, int* calls) {
      AlembicMeshFile file;
      zeth::FailingAllocator failing(failAt);
      if (!file.init(path.c_str()))
        for (int i = 0; i < file.getNumVoxels(); ++i) {
          file.setCurrentFrame(1.0f);
          file.getVoxelBBox(i);
          if (MeshVoxel* v = file.getVoxel(i, nullptr)) file.releaseVoxel(v, nullptr);
        }
      *calls = failing.calls();
    };
    int total = 0;
    import(0, &total);
    ASSERT_GT(total, 100) << name;
    for (int n = 1; n <= total && n <= 4000; ++n) {
      int calls = 0;
      import(n, &calls);
    }
  }
}

}  // namespace
