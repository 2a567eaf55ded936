// The static-mesh data builder over parameter arrays made from bytes: whatever it hands
// on names no element past its array.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/log.h"
#include "import/sceneimport/mesh_data_builder.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  // Past the end of the input it yields 0 and still advances, so a short input turns into empty
  // lists and zero counts instead of an overread.
  int32_t next() {
    int32_t v = 0;
    if (at + 4 <= size) std::memcpy(&v, data + at, 4);
    at += 4;
    return v;
  }
  // A small count, then that many values, mostly small so that some lists are valid.
  std::vector<int32_t> list() {
    const int32_t n = next() & 31;
    std::vector<int32_t> out;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t v = next();
      // With bit 0x100 set the raw value is kept, as 0x105 = 261; otherwise it falls in -1 to 6,
      // so 5 becomes 4 and 0 the invalid -1.
      out.push_back((v & 0x100) ? v : (v & 7) - 1);
    }
    return out;
  }
};

void quiet(void*, const char*, int, int) {}

// The product is taken in 64 bits because three times a large face count overflows 32.
void check(const zedx::GeomVertexChannel& c, int32_t faceCount) {
  for (int64_t i = 0; i < int64_t(faceCount) * 3; ++i)
    if (c.faceIndices[i] < 0 || c.faceIndices[i] >= c.elementCount) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  globalLogHandler() = {&quiet, nullptr};
  Reader r{data, size};
  // Only the array lengths vary, up to 15 or 7. The order of the reads gives the input bytes their
  // meaning, so moving one changes what saved inputs test.
  const std::vector<ZUtils::Vector> vertices(size_t(r.next() & 15));
  const std::vector<ZUtils::Vector> normals(size_t(r.next() & 7));
  const std::vector<ZUtils::Vector> uvs(size_t(r.next() & 7));
  const std::vector<int32_t> faces = r.list(), ids = r.list(), normalFaces = r.list(), uvFaces = r.list();
  zedx::StaticMeshParams p;
  p.vertices = vertices.data();
  p.vertexCount = int32_t(vertices.size());
  p.faces = faces.data();
  p.faceIndexCount = int32_t(faces.size());
  p.materialIds = ids.data();
  p.materialIdCount = int32_t(ids.size());
  p.normals = normals.data();
  p.normalCount = int32_t(normals.size());
  p.normalFaces = normalFaces.data();
  p.normalFaceCount = int32_t(normalFaces.size());
  const int channels = r.next() & 3;
  // Channel ids may repeat, and the channels share one pair of arrays.
  for (int c = 0; c < channels; ++c)
    p.uvChannels.push_back({r.next() & 3, uvs.data(), int32_t(uvs.size()), uvFaces.data(), int32_t(uvFaces.size())});
  zedx::BuiltMeshData out;
  // A refusal is a valid outcome; only data that was handed on is checked.
  if (zedx::buildStaticMeshData(p, r.next() & 3, "fuzz", out)) {
    for (const zedx::GeomVertexChannel& c : out.mesh.vertexChannels) check(c, out.mesh.faceCount);
    for (const zedx::GeomFaceChannel& c : out.mesh.faceChannels)
      if (c.data != out.materialIds.data() || int64_t(out.materialIds.size()) != out.mesh.faceCount) std::abort();
  }
  return 0;
}
