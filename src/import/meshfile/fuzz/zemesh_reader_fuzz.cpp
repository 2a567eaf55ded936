// Reads arbitrary bytes as a .zemesh file: header, table, every voxel's channels and the
// name blocks of its preview data, both from memory and through the file reader; from
// memory also every voxel at stored levels 1 to 3 and refined for a viewer.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "import/meshfile/def_mesh_file.h"
#include "import/meshfile/mesh_sets.h"
#include "import/meshfile/mesh_view_provider.h"
#include "import/meshfile/vector_stream.h"
#include "import/meshfile/voxel_split.h"
#include "import/meshfile/zemesh_format.h"

using namespace ZUtils;

namespace {

// Bounds the work for one input, whose table may list far more voxels than are worth loading.
constexpr uint32_t kMaxVoxelsTried = 64;

// The results are dropped: what counts is that parsing, writing, lookup and sampling get through
// whatever the loaded channels contain.
void readBlocks(const MeshVoxel& voxel) {
  if (const MeshChannel* names = voxel.getChannel(kChannelNameBlock); names && names->data) {
    DefaultMeshSetsData sets;
    sets.readMeshSetsBlock(names->as<uint8_t>(), names->byteSize());
    sets.writeMeshSetsBlock(nullptr);
    MeshSetsRecord record;
    sets.find("uvmap1", &record);
  }
  if (const MeshChannel* lists = voxel.getChannel(kChannelStringLists); lists && lists->data) {
    std::vector<std::vector<std::string>> groups;
    readStringListBlock(lists->as<uint8_t>(), lists->byteSize(), groups);
  }
  MeshTransform transform;
  voxel.sampleKeyChannel(&transform, 0.5f);
}

// A viewer near the origin, so that multi-level voxels refine to mixed levels.
class FixedViewer final : public MeshViewProvider {
 public:
  void getViewParameters(float* a, float* b, float viewer[4], const MeshViewContext&) override {
    *a = 1.0f;
    *b = 2.0f;
    viewer[0] = 2.0f, viewer[1] = 0.5f, viewer[2] = 0.25f, viewer[3] = 1.0f;
  }
};

// The voxel at stored levels 1 to 3 and refined for the viewer.
void loadStoredLevels(VectorStream& stream, uint64_t position) {
  FixedViewer viewer;
  // Passes 1 to 3 ask for that stored level with no viewer; pass 4 asks for level 0 with the
  // viewer set. Each pass seeks again, because the load before it moved the stream, and starts
  // with a fresh voxel.
  for (int level = 1; level <= 4; ++level) {
    if (stream.Seek(position)) return;
    MeshVoxel voxel;
    const bool adaptive = level == 4;
    voxel.viewProvider = adaptive ? &viewer : nullptr;
    int requested = adaptive ? 0 : level;
    float pixelScale = 1.0f;
    voxel.load(stream, 0.0f, &requested, &pixelScale);
  }
}

void readFromMemory(const uint8_t* data, size_t size) {
  VectorStream stream(data, size);
  if (readHeader(stream) || readTableOffsetAndSeekTo(stream)) return;
  VoxelTable all;
  // The table comes in batches, each preceded by its count; a zero count or a failed read ends it.
  // Batches read before a failure are still tried.
  for (;;) {
    uint32_t n = 0;
    if (readValue(stream, &n) || n == 0) break;
    VoxelTable entries;
    if (readTableEntries(stream, n, entries)) break;
    all.insert(all.end(), entries.begin(), entries.end());
  }
  for (size_t i = 0; i < all.size() && i < kMaxVoxelsTried; ++i) {
    if (stream.Seek(all[i].position)) continue;
    MeshVoxel voxel;
    voxel.levelMetric = static_cast<float>(i);
    if (voxel.load(stream, 0.5f)) continue;
    readBlocks(voxel);
    VectorStream out;
    // Saves what the reader accepted, so the writer also meets odd but loadable channels.
    voxel.save(out);
    loadStoredLevels(stream, all[i].position);
  }
}

void readFromFile(const uint8_t* data, size_t size) {
  // An anonymous file in memory gives the file reader a real path without touching the disk. The
  // path works only while the descriptor is open, so close comes after the last reader.
  int fd = memfd_create("zemesh_fuzz", 0);
  if (fd < 0) return;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    DefMeshFile file;
    if (!file.init(path.c_str())) {
      for (int f = 0; f < file.getNumFrames() && f < 4; ++f) {
        file.setCurrentFrame(static_cast<float>(f));
        int n = file.getNumVoxels();
        for (int i = 0; i < n && i < static_cast<int>(kMaxVoxelsTried); ++i) {
          ErrorCode error;
          if (MeshVoxel* voxel = file.getVoxel(i, nullptr, nullptr, &error))
            file.releaseVoxel(voxel, nullptr);
        }
        file.getNumPrimitives(0xffffffffu);
        file.getBBox();
      }
    }
    std::vector<zedx::VoxelScanRecord> records;
    // Runs whether or not init accepted the file, so the scan also sees headers that DefMeshFile
    // refuses.
    zedx::scanVoxelFaceCounts(records, path.c_str());
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  readFromMemory(data, size);
  readFromFile(data, size);
  return 0;
}
