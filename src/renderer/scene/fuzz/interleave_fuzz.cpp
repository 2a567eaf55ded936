// The interleave over arbitrary mesh data: counts, indices in and out of range, missing
// arrays, face ids. It must not crash; what it accepts must be consistent: every emitted
// index names a vertex, one face id per emitted triangle when the faces differ, and the
// vertices are the distinct corner tuples in order of first use.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "renderer/scene/interleave.h"

namespace {

struct Bytes {
  const uint8_t* p;
  size_t n;
  uint8_t next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

struct Channel {
  int32_t kind, count;
  bool data, indices;
  std::vector<float> values;
  std::vector<int32_t> faceIndices;
};

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  const int32_t faces = int32_t(in.next() % 24) - 1;
  const int channelCount = in.next() % 5;
  std::vector<Channel> channels(static_cast<size_t>(channelCount));
  for (Channel& c : channels) {
    c.kind = in.next() % 4;
    c.count = int32_t(in.next() % 12) - 1;
    const uint8_t flags = in.next();
    c.data = (flags & 3) != 0;
    c.indices = (flags & 12) != 0;
    for (int i = 0; i < 3 * (c.count > 0 ? c.count : 0); ++i) {
      const uint8_t b = in.next();
      c.values.push_back(b == 7 ? 1e-13f : float(int(b) - 128) / 16.0f);
    }
    for (int i = 0; i < 3 * (faces > 0 ? faces : 0); ++i)
      c.faceIndices.push_back(int32_t(in.next() % uint32_t(c.count + 3)) - 1);
  }
  const bool withIds = in.next() & 1;
  std::vector<int32_t> ids;
  for (int f = 0; f < faces; ++f) ids.push_back(int32_t(in.next() % 5) - 2);

  zedx::GeomMeshData mesh;
  mesh.faceCount = faces;
  for (Channel& c : channels)
    mesh.vertexChannels.append({c.kind, c.count, c.data && !c.values.empty() ? c.values.data() : nullptr,
                                c.indices && !c.faceIndices.empty() ? c.faceIndices.data() : nullptr});
  if (withIds) mesh.faceChannels.append({zedx::kFaceChannelMaterialIds, ids.empty() ? nullptr : ids.data()});

  zedx::InterleavedMesh out;
  if (!zedx::interleaveMesh(mesh, &out)) return 0;
  const int32_t fpv = out.numFloatsPerVertex;
  check(fpv == 3 || fpv == 5 || fpv == 6 || fpv == 8 || fpv == 9);
  check(out.triangles.count() == 3 * out.triangleCount);
  check(out.vertices.count() == out.vertexCount * fpv);
  check(out.vertexCount <= 3 * out.triangleCount);
  for (uint32_t index : out.triangles) check(index < uint32_t(out.vertexCount));
  if (out.faceMtlID == -1)
    check(out.faceIds.count() == out.triangleCount);
  else
    check(out.faceIds.count() == 0);

  // The distinct tuples of the channels used, in order of first use.
  const zedx::GeomVertexChannel* used[3] = {mesh.findVertexChannel(zedx::kChannelPositions),
                                            out.hasNormals ? mesh.findVertexChannel(zedx::kChannelNormals) : nullptr,
                                            out.hasUVs ? mesh.findVertexChannel(zedx::kChannelUVs) : nullptr};
  std::map<std::vector<int32_t>, uint32_t> seen;
  int emitted = 0;
  for (int f = 0; f < faces; ++f) {
    if (withIds && ids[size_t(f)] == -1) continue;
    for (int k = 0; k < 3; ++k) {
      std::vector<int32_t> key;
      for (const zedx::GeomVertexChannel* c : used)
        if (c) key.push_back(c->faceIndices[3 * f + k]);
      auto [it, added] = seen.emplace(key, uint32_t(seen.size()));
      check(out.triangles[emitted++] == it->second);
    }
  }
  check(emitted == out.triangles.count());
  check(int32_t(seen.size()) == out.vertexCount);
  return 0;
}
