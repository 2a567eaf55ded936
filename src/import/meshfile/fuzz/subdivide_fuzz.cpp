// Random small voxels (triangles with any indices, visibility words, creases, corners and
// map channels) subdivided at levels 1 and 2: nothing may crash, and every index of the
// result must lie inside the array it indexes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/thread_manager.h"
#include "import/meshfile/mesh_voxel.h"

using namespace ZUtils;

namespace {

// Hands out the fuzz input one byte at a time. Past the end it yields zeros, so even an empty
// input builds a complete voxel and no caller has to test for the end.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t word() { return next() | uint32_t(next()) << 8 | uint32_t(next()) << 16 | uint32_t(next()) << 24; }
  // Mostly below `limit`, now and then just past it or far out.
  int32_t index(int limit) {
    // With a limit of 24, byte 0xFF gives -1, 0xFE gives 24 (the first index outside) and 50 gives
    // 50 % 24 = 2. A limit of zero must not reach the modulo.
    uint8_t b = next();
    if (b == 0xFF) return -1;
    if (b == 0xFE) return limit;
    return limit > 0 ? b % limit : 0;
  }
  // Steps of 1/16 from 0 to 15.9375, so whole and fractional sharpness both occur.
  float sharpness() { return float(next()) / 16.0f; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Aborts instead of using assert, so the check also holds in builds that define NDEBUG and the
// fuzzer records the input as a crash.
void require(bool condition, const char* what) {
  if (condition) return;
  fprintf(stderr, "subdivide_fuzz: %s\n", what);
  abort();
}

// An element is one triangle of three 32-bit indices, hence the size of 12 and three indices per
// element. A missing channel fails here too, so callers pass the result of getChannel directly.
void checkIndices(const MeshChannel* triangles, uint32_t limit, const char* what) {
  require(triangles && triangles->elementSize == 12, what);
  const auto* indices = triangles->as<int32_t>();
  for (uint64_t i = 0; i < 3 * uint64_t(triangles->elementCount); ++i)
    require(indices[i] >= 0 && uint32_t(indices[i]) < limit, what);
}

void checkVoxel(const MeshVoxel& voxel) {
  const MeshChannel* positions = voxel.getChannel(kChannelVertices);
  require(positions != nullptr, "positions lost");
  checkIndices(voxel.getChannel(kChannelFaces), positions->elementCount, "triangle past the positions");
  for (int i = 0; i < voxel.channelCount(); ++i) {
    // A map channel names its triangles through dependentId: either the mesh's own faces or a
    // separate list. A map left without its triangle channel therefore fails the check.
    const MeshChannel& channel = voxel.channelAt(i);
    if (channel.id < kChannelMapBase || channel.id >= kChannelMapBase + kMaxMapChannels) continue;
    checkIndices(voxel.getChannel(channel.dependentId), channel.elementCount, "map triangle past its values");
  }
}

// The order of the reads is the input format: moving, adding or dropping one gives every later
// byte another meaning, and saved inputs then build different voxels.
MeshChannelList voxelChannels(Bytes& in) {
  const int vertices = 1 + in.next() % 24;
  const int triangles = in.next() % 32;
  std::vector<float> positions;
  for (int v = 0; v < vertices; ++v)
    positions.insert(positions.end(), {float(in.next()) / 8, float(in.next()) / 8, float(in.next() % 4)});
  std::vector<int32_t> faces, info;
  for (int t = 0; t < 3 * triangles; ++t) faces.push_back(in.index(vertices));
  for (int t = 0; t < triangles; ++t)
    info.insert(info.end(), {0, int32_t(in.next() % 8), int32_t(in.next() % 3)});

  MeshChannelList channels;
  channels.push_back(channelFromValues(kChannelVertices, kChannelFaces, kChannelPerVertex, positions, 12));
  channels.push_back(channelFromValues(kChannelFaces, 0, kChannelIndices, faces, 12));
  if (in.next() % 4)
    channels.push_back(channelFromValues(kChannelFaceInfo, 0, kChannelFaceRecords, info, 12));

  const int creases = in.next() % 6;
  std::vector<int32_t> pairs;
  std::vector<float> creaseValues;
  for (int e = 0; e < creases; ++e) {
    pairs.insert(pairs.end(), {in.index(vertices), in.index(vertices)});
    creaseValues.push_back(in.sharpness());
  }
  // Three creases then leave five vertex indices beside three sharpness values. The byte is read
  // only when there are creases.
  if (creases && in.next() % 5 == 0) pairs.pop_back();  // an odd list
  if (creases) {
    channels.push_back(channelFromValues(kChannelCreaseEdges, 0, 0, pairs, 4));
    channels.push_back(channelFromValues(kChannelCreaseSharpness, 0, 0, creaseValues, 4));
  }
  const int corners = in.next() % 5;
  std::vector<int32_t> cornerVertices;
  std::vector<float> cornerValues;
  for (int c = 0; c < corners; ++c) {
    cornerVertices.push_back(in.index(vertices));
    cornerValues.push_back(in.sharpness());
  }
  if (corners) {
    channels.push_back(channelFromValues(kChannelCorners, 0, 0, cornerVertices, 4));
    channels.push_back(channelFromValues(kChannelCornerSharpness, 0, 0, cornerValues, 4));
  }
  std::vector<int32_t> starts;
  for (int s = in.next() % 3; s > 0; --s) starts.push_back(in.index(vertices));
  if (!starts.empty()) channels.push_back(channelFromValues(kChannelPolygons, 0, 0, starts, 4));

  const int maps = in.next() % 4;
  for (int k = 0; k < maps; ++k) {
    // The number of values is independent of the vertex count, so a map that shares the mesh's
    // faces (form 0) can be shorter than the indices used on it.
    const int values = 1 + in.next() % 32;
    std::vector<float> coordinates;
    for (int v = 0; v < values; ++v)
      coordinates.insert(coordinates.end(), {float(in.next()) / 255, float(in.next()) / 255, 0});
    const uint16_t id = static_cast<uint16_t>(kChannelMapBase + k);
    const uint8_t form = in.next() % 4;
    if (form == 0) {
      channels.push_back(channelFromValues(id, kChannelFaces, kChannelPerVertex, coordinates, 12));
      continue;
    }
    // Own triangles: usually one per mesh triangle, sometimes fewer or missing.
    const uint16_t facesId = static_cast<uint16_t>(kChannelMapFacesBase + k);
    channels.push_back(channelFromValues(id, facesId, kChannelPerVertex, coordinates, 12));
    if (form == 3) continue;
    // Form 2 halves the list, rounding down: seven mesh triangles leave three map triangles. Form
    // 3 has already left the loop, with a dependentId that no channel answers to.
    const int own = form == 2 ? triangles / 2 : triangles;
    std::vector<int32_t> mapFaces;
    for (int t = 0; t < 3 * own; ++t) mapFaces.push_back(in.index(values));
    channels.push_back(channelFromValues(facesId, 0, kChannelIndices, mapFaces, 12));
  }
  return channels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Created on the first input and kept for the whole process, so the inputs that follow do not
  // start threads again.
  static ThreadManager* pool = createThreadManager();
  Bytes in(data, size);
  MeshSubdivSettings settings;
  settings.type = in.next() % 4;
  settings.level = 1 + in.next() % 2;
  settings.preserveMapBorders = in.next() % 4;
  settings.preserveGeometryBorders = in.next() % 2;
  settings.subdivUVs = in.next() % 2;
  MeshVoxel voxel;
  voxel.setChannels(voxelChannels(in));
  voxel.sortChannels();
  // The address of the positions serves as the mark of a change: if it is the same after
  // subdivide, the result is not checked. The positions always exist here, since voxelChannels
  // adds them unconditionally.
  const void* before = voxel.getChannel(kChannelVertices)->data;
  voxel.subdivide(settings, pool);
  // A voxel left as it was keeps whatever indices it came with.
  if (voxel.getChannel(kChannelVertices) == nullptr || voxel.getChannel(kChannelVertices)->data != before)
    checkVoxel(voxel);
  return 0;
}
