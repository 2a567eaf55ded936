// Arbitrary bytes as an .abc file: init, then every voxel built at two frame keys and boxed,
// with every channel: normals read or smoothed (with and without the angle), UV sets,
// velocities, attribute channels in both sample modes, identifiers and user text; hair and
// particle voxels with stored and exact boxes; the preview at small limits.
// Nothing may escape, hang or leak; bad archives are errors or empty voxels.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "import/alembic/alembic_mesh_file.h"

namespace {

const std::string& scratchPath() {
  static const std::string path = [] {
    char name[] = "/tmp/alembic_mesh_file_fuzz_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    std::atexit([] { unlink(scratchPath().c_str()); });
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = scratchPath();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) fwrite(data, 1, size, f);
  fclose(f);
  ZUtils::AlembicMeshFile file;
  file.setInstancing(size & 1);
  file.setNormals(static_cast<int>((size >> 1) % 3), (size >> 3) & 1 ? 30.0f : 180.0f);
  file.setSampleMode(static_cast<int>((size >> 4) & 1));
  file.setGeometryFlags(static_cast<int>((size >> 5) & 6));
  file.setExactMotionBounds(static_cast<int>((size >> 7) & 3));
  file.setFloatSettingA((size >> 9) & 1 ? 1.5f : 1.0f);
  file.setNoHairInstancing(static_cast<int>((size >> 10) & 1));
  file.setPreviewFaceLimit((size >> 11) & 1 ? 3 : 10000);
  file.setPreviewParticleLimit((size >> 12) & 1 ? 2 : 20000);
  if (file.init(path.c_str())) return 0;
  for (int i = 0; i < file.getNumVoxels(); ++i) {
    for (uint32_t key : {0u, 2u}) {
      file.setCurrentFrame(key ? 3.5f : 1.0f);
      file.getVoxelBBox(i, key);
      uint64_t memory = 0;
      file.getVoxel(i, key, &memory, nullptr);
    }
  }
  file.getNumPrimitives(0xff);
  file.setVoxelVisibility(ZUtils::BitSet());
  return 0;
}
