// Reads arbitrary bytes as a .zemesh file: header, table, every voxel's channels and the
// name blocks of its preview data, both from memory and through the file reader.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "import/meshfile/def_mesh_file.h"
#include "import/meshfile/mesh_sets.h"
#include "import/meshfile/vector_stream.h"
#include "import/meshfile/voxel_split.h"
#include "import/meshfile/zemesh_format.h"

using namespace ZUtils;

namespace {

constexpr uint32_t kMaxVoxelsTried = 64;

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

void readFromMemory(const uint8_t* data, size_t size) {
  VectorStream stream(data, size);
  if (readHeader(stream) || readTableOffsetAndSeekTo(stream)) return;
  VoxelTable all;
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
    voxel.save(out);
  }
}

void readFromFile(const uint8_t* data, size_t size) {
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
