// A mesh's geometries from input to the merged buffers: what setData accepts and drops,
// the interleaved arrays read back from the device after the merge, the constant records
// and the layout of several geometries.
#include "renderer/scene/blas_wrapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/gpu/testing/captured_log.h"
#include "renderer/gpu/testing/faulty_device.h"
#include "renderer/scene/scene.h"
#include "renderer/scene/testing/owned_mesh.h"
#include "renderer/scene/testing/readback.h"

namespace zedx {
namespace {

using testing::OwnedChannel;
using testing::OwnedMesh;

// The interleave written the plain way: a std::map from the tuple of used channel indices
// to the vertex, vertices in order of first use.
struct Expected {
  // The defaults describe a geometry with positions alone and no face ids: three floats per vertex
  // and material id 0.
  int32_t floatsPerVertex = 3, hasNormals = 0, hasUVs = 0, uvDims = 0, faceMtlID = 0;
  std::vector<float> vertices;
  std::vector<uint32_t> tris;
  std::vector<int32_t> faceIds;
};

// Decides whether a normal or texture channel is kept. One bad index is enough to drop the whole
// channel, while the mesh itself is still accepted.
bool usable(const OwnedChannel& c, int32_t faces) {
  // A negative element count means that the count follows from the data, three floats to an
  // element; tests set it to 0 to contradict the data.
  int32_t count = c.elementCount >= 0 ? c.elementCount : int32_t(c.data.size() / 3);
  if (count <= 0 || !c.withData || c.data.empty() || !c.withIndices || c.indices.size() < size_t(3 * faces))
    return false;
  for (int i = 0; i < 3 * faces; ++i)
    if (c.indices[i] < 0 || c.indices[i] >= count) return false;
  return true;
}

// Expects a mesh that setData accepts, since the position channel is used without a check.
Expected plainInterleave(const OwnedMesh& m) {
  Expected e;
  const OwnedChannel* first[4] = {};
  // The first channel of a kind wins and later ones are ignored.
  for (const OwnedChannel& c : m.channels)
    if (c.kind >= 1 && c.kind <= 3 && !first[c.kind]) first[c.kind] = &c;
  // The order of this list fixes the order of the floats within a vertex: position, normal,
  // texture coordinates.
  std::vector<std::pair<const OwnedChannel*, int>> used = {{first[1], 3}};
  if (first[2] && usable(*first[2], m.faceCount)) {
    used.push_back({first[2], 3});
    e.hasNormals = 1;
  }
  if (first[3] && usable(*first[3], m.faceCount)) {
    e.hasUVs = 1;
    e.uvDims = 2;
    // Looks at the third component of each element, including those no face refers to, so one
    // unused element can widen the vertex.
    for (size_t i = 2; i < first[3]->data.size(); i += 3)
      if (std::fabs(first[3]->data[i]) > 1e-12f) e.uvDims = 3;
    used.push_back({first[3], e.uvDims});
  }
  e.floatsPerVertex = 3 + 3 * e.hasNormals + e.uvDims;
  std::map<int32_t, int> distinct;
  if (m.withFaceIds)
    for (int32_t id : m.faceIds)
      if (id >= 0) distinct[id]++;
  // Negative ids do not take part: 5, -2, 5 give 5, while 5, 7 give -1 and need an id per face.
  // With no id left the result is 0.
  e.faceMtlID = distinct.size() > 1 ? -1 : distinct.size() == 1 ? distinct.begin()->first : 0;
  std::map<std::vector<int32_t>, uint32_t> seen;
  for (int f = 0; f < m.faceCount; ++f) {
    // An id of -1 removes the face from both the triangles and the ids; other negative ids, such
    // as -2, keep it.
    if (m.withFaceIds && m.faceIds[f] == -1) continue;
    if (e.faceMtlID == -1) e.faceIds.push_back(m.faceIds[f]);
    for (int k = 0; k < 3; ++k) {
      std::vector<int32_t> key;
      // Vertices are matched by their channel indices, not by their values, so equal coordinates
      // stored twice stay two vertices.
      for (auto& [c, n] : used) key.push_back(c->indices[3 * f + k]);
      // The size is taken before the insertion, so a new key gets the next free vertex number and
      // a known key keeps its old one.
      auto [it, added] = seen.emplace(key, uint32_t(seen.size()));
      if (added)
        for (auto& [c, n] : used)
          for (int j = 0; j < n; ++j) e.vertices.push_back(c->data[3 * c->indices[3 * f + k] + j]);
      e.tris.push_back(it->second);
    }
  }
  return e;
}

OwnedChannel channel(int32_t kind, std::vector<float> data, std::vector<int32_t> indices) {
  OwnedChannel c;
  c.kind = kind;
  c.data = std::move(data);
  c.indices = std::move(indices);
  return c;
}

// Two triangles over a unit quad: corners 0 and 2 shared.
OwnedMesh quad() {
  OwnedMesh m;
  m.faceCount = 2;
  m.channels.push_back(channel(kChannelPositions, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}));
  return m;
}

// Has two normals, pointing up and down z, so indices 0 and 1 are valid and 2 is the first one out
// of range.
OwnedMesh withNormals(OwnedMesh m, std::vector<int32_t> indices) {
  m.channels.push_back(channel(kChannelNormals, {0, 0, 1, 0, 0, -1}, std::move(indices)));
  return m;
}

// The fifth element is not used by the default indices. It is there to carry w, which alone
// decides between two and three dimensions because the other third components are 0.
OwnedMesh withUVs(OwnedMesh m, float w, std::vector<int32_t> indices = {0, 1, 2, 0, 2, 3}) {
  m.channels.push_back(
      channel(kChannelUVs, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 5, 5, w}, std::move(indices)));
  return m;
}

// Resizes the mesh to one face per id and gives the faces the corners 0 1 2, 1 2 3, 2 3 0 and 3 0
// 1. The position indices alone are rebuilt, so other channels would have to be added afterwards.
OwnedMesh withFaceIds(OwnedMesh m, std::vector<int32_t> ids) {
  m.withFaceIds = true;
  m.faceIds = std::move(ids);
  m.faceCount = int32_t(m.faceIds.size());
  OwnedChannel& p = m.channels[0];
  p.indices.clear();
  for (int f = 0; f < m.faceCount; ++f)
    for (int k = 0; k < 3; ++k) p.indices.push_back((f + k) % 4);
  return m;
}

struct Fixture {
  const char* what;
  OwnedMesh mesh;
  bool accepted;
  const char* message;  // logged when a channel is dropped
  // Written out by hand, so that a mistake shared by the plain interleave and the real one would
  // still show.
  int32_t vertices, triangles, floatsPerVertex, faceMtlID;
};

std::vector<Fixture> fixtures() {
  OwnedMesh noFaces = quad();
  noFaces.faceCount = 0;
  OwnedMesh noPositions = quad();
  // Changing the kind leaves valid data and indices behind, so the missing positions are the sole
  // reason for the refusal.
  noPositions.channels[0].kind = kChannelNormals;
  OwnedMesh noIndices = quad();
  noIndices.channels[0].withIndices = false;
  OwnedMesh noData = quad();
  noData.channels[0].withData = false;
  OwnedMesh noElements = quad();
  noElements.channels[0].elementCount = 0;
  OwnedMesh atCount = quad();
  // The quad has four positions, so 4 is the smallest index past the end.
  atCount.channels[0].indices[4] = 4;
  OwnedMesh negative = quad();
  negative.channels[0].indices[1] = -1;
  OwnedMesh secondPositions = quad();
  secondPositions.channels.push_back(channel(kChannelPositions, {9, 9, 9}, {0, 0, 0, 0, 0, 0}));
  OwnedMesh badUVs = withUVs(quad(), 0, {0, 1, 2, 0, 2, -3});
  // Positions 0, 2 and 3 come back with a combination seen before and with a new one.
  OwnedMesh seams = quad();
  seams.faceCount = 3;
  seams.channels[0].indices = {0, 1, 2, 0, 2, 3, 0, 1, 3};
  // As position and normal pairs the corners are 0/0, 1/0, 2/0, then 0/1, 2/1, 3/1, then 0/0, 1/1,
  // 3/1. The first and last of the third face are known already and 1/1 is new, which makes seven
  // vertices.
  seams = withNormals(seams, {0, 0, 0, 1, 1, 1, 0, 1, 1});
  // Refused entries come first and leave their numbers at 0, which the test does not look at. The
  // float counts are 3 for positions, 3 more for normals and 2 or 3 for texture coordinates.
  return {
      {"no faces", noFaces, false, nullptr, 0, 0, 0, 0},
      {"no position channel", noPositions, false, nullptr, 0, 0, 0, 0},
      {"positions without face indices", noIndices, false, nullptr, 0, 0, 0, 0},
      {"positions without data", noData, false, nullptr, 0, 0, 0, 0},
      {"positions without elements", noElements, false, nullptr, 0, 0, 0, 0},
      {"position index equal to the count", atCount, false, nullptr, 0, 0, 0, 0},
      {"negative position index", negative, false, nullptr, 0, 0, 0, 0},
      {"shared corners share a vertex", quad(), true, nullptr, 4, 2, 3, 0},
      {"a later position channel is ignored", secondPositions, true, nullptr, 4, 2, 3, 0},
      {"same position, other normal: two vertices", withNormals(quad(), {0, 0, 0, 1, 1, 1}), true, nullptr, 6,
       2, 6, 0},
      {"seams reuse their vertex", seams, true, nullptr, 7, 3, 6, 0},
      {"normal index out of range drops the normals", withNormals(quad(), {0, 0, 0, 0, 0, 2}), true,
       "Invalid normals provided for mesh 'mesh', they will be ignored !", 4, 2, 3, 0},
      {"dropped normals with texture coordinates", withUVs(withNormals(quad(), {0, 0, 0, 0, 0, 7}), 0), true,
       "Invalid normals provided for mesh 'mesh', they will be ignored !", 4, 2, 5, 0},
      {"third components within 1e-12 give two dimensions", withUVs(quad(), 1e-13f), true, nullptr, 4, 2, 5,
       0},
      {"one larger third component, even unused, gives three", withUVs(quad(), 0.5f), true, nullptr, 4, 2, 6,
       0},
      {"normals and texture coordinates", withUVs(withNormals(quad(), {0, 0, 0, 1, 1, 1}), 0.5f), true,
       nullptr, 6, 2, 9, 0},
      {"bad texture coordinates are dropped", badUVs, true,
       "Invalid UVs provided for mesh 'mesh', they will be ignored !", 4, 2, 3, 0},
      {"ids 5, -2, 5 share 5", withFaceIds(quad(), {5, -2, 5}), true, nullptr, 4, 3, 3, 5},
      {"ids 5, -1, 5 drop a face", withFaceIds(quad(), {5, -1, 5}), true, nullptr, 4, 2, 3, 5},
      {"ids 5, 7 differ", withFaceIds(quad(), {5, 7}), true, nullptr, 4, 2, 3, -1},
      {"ids 5, -1, 7, -2 keep the -2", withFaceIds(quad(), {5, -1, 7, -2}), true, nullptr, 4, 3, 3, -1},
      {"every face dropped", withFaceIds(quad(), {-1, -1}), true, nullptr, 0, 0, 3, 0},
  };
}

template <class T>
std::vector<T> asVector(const std::vector<uint8_t>& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  // Skips the copy for an empty result, where data() may be null.
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

struct MeshTest : ::testing::Test {
  // Declared before the scene, which is built from these devices and has to be destroyed before
  // them.
  SoftwareDevices devices;
  Scene scene{devices.devices(), nullptr, nullptr, nullptr, nullptr};

  // Reads back exactly the bytes of one chunk from the first device. It expects the merge to have
  // been executed and its barriers applied, hence the GENERIC_READ state.
  std::vector<uint8_t> merged(const BLASWrapper& mesh, const UploadChunk& chunk, bool constants) {
    const BLASWrapper::DeviceState& state = mesh.deviceState(0);
    ID3D12Resource* buffer = constants ? state.mergedConstants.get() : state.mergedVertices.get();
    return testing::readBack(devices[0], buffer, uint64_t(chunk.mergedOffset), uint64_t(chunk.byteSize),
                             D3D12_RESOURCE_STATE_GENERIC_READ);
  }
};

TEST_F(MeshTest, GeometriesMatchThePlainInterleaveOnTheDevice) {
  for (Fixture& f : fixtures()) {
    SCOPED_TRACE(f.what);
    zedx::testing::CapturedLog log;
    // The mesh id 7 differs from the geometry index 0, so the checks at the end would notice if
    // the two were swapped in the constant record.
    BLASWrapper mesh(ZUtils::RefString("fixture"), 7, devices.devices());
    const int32_t index = mesh.setData(f.mesh.publish(), nullptr, false);
    if (!f.accepted) {
      EXPECT_EQ(index, -1);
      EXPECT_EQ(mesh.geometryCount(), 0);
      EXPECT_TRUE(log.lines().empty()) << "a refused mesh is not logged";
      // The refused input took no index.
      EXPECT_EQ(mesh.setData(quad().publish(), nullptr, false), 0);
      continue;
    }
    ASSERT_EQ(index, 0);
    if (f.message)
      EXPECT_EQ(log.lines(), std::vector<std::string>{f.message});
    else
      EXPECT_TRUE(log.lines().empty());
    ZE::Table<BLASWrapper*> pending;
    pending.append(&mesh);
    // Merges, executes and leaves the buffers readable, so the comparisons below see what the GPU
    // holds and not the arrays on the CPU side.
    scene.copyGeometryToGPU(pending);

    const BLASGeometry& g = *mesh.geometries().find(0).value();
    const Expected e = plainInterleave(f.mesh);
    // Counts are compared with the table, the layout fields with the table or the plain
    // interleave, and the shared id and float count with both.
    EXPECT_EQ(g.vertexCount, f.vertices);
    EXPECT_EQ(g.triangleCount, f.triangles);
    EXPECT_EQ(g.constData.numFloatsPerVertex, f.floatsPerVertex);
    EXPECT_EQ(g.constData.numFloatsPerVertex, e.floatsPerVertex);
    EXPECT_EQ(g.vertexStride, 4 * e.floatsPerVertex);
    EXPECT_EQ(g.constData.hasNormals, e.hasNormals);
    EXPECT_EQ(g.constData.hasUVs, e.hasUVs);
    EXPECT_EQ(g.constData.numUVDims, e.uvDims);
    EXPECT_EQ(g.constData.faceMtlID, f.faceMtlID);
    EXPECT_EQ(g.constData.faceMtlID, e.faceMtlID);
    EXPECT_EQ(asVector<float>(merged(mesh, g.chunks[BLASGeometry::kVertices], false)), e.vertices);
    EXPECT_EQ(asVector<uint32_t>(merged(mesh, g.chunks[BLASGeometry::kTriangles], false)), e.tris);
    EXPECT_EQ(asVector<int32_t>(merged(mesh, g.chunks[BLASGeometry::kFaceIds], false)), e.faceIds);
    // Without differing ids the expected list is empty, so this also checks that no needless id
    // array was made.
    EXPECT_EQ(g.chunks[BLASGeometry::kFaceIds].elementCount, int32_t(e.faceIds.size()));
    std::vector<uint8_t> record = merged(mesh, g.chunks[BLASGeometry::kConstData], true);
    ASSERT_EQ(record.size(), sizeof(HLSLConstGeometryData));
    EXPECT_EQ(std::memcmp(record.data(), &g.constData, record.size()), 0);
    EXPECT_EQ(g.constData.blasID, 7);
    EXPECT_EQ(g.constData.blasGeomID, 0);
  }
}

// The first mesh takes 96 bytes of vertices and 24 of triangles, the second 48, 36 and 12 for its
// ids. The arrays therefore start at 0, 96, 120, 168 and 204 and end at 216.
TEST_F(MeshTest, TwoGeometriesLieBackToBackWithConstantsInSlotsOf256) {
  BLASWrapper mesh(ZUtils::RefString("two"), 3, devices.devices());
  OwnedMesh first = withUVs(quad(), 0.5f);  // 6 floats per vertex
  OwnedMesh second = withFaceIds(quad(), {1, 2, 3});
  ASSERT_EQ(mesh.setData(first.publish("a"), nullptr, false), 0);
  // Passing lock here and not above runs setData both ways.
  ASSERT_EQ(mesh.setData(second.publish("b"), nullptr, true), 1);
  ZE::Table<BLASWrapper*> pending;
  pending.append(&mesh);
  scene.copyGeometryToGPU(pending);
  // Every array of every geometry, in layout order: contiguous at 4-byte offsets.
  std::vector<const UploadChunk*> arrays;
  std::vector<const UploadChunk*> constants;
  for (auto it = mesh.geometries().begin(); !it.atEnd(); ++it) {
    for (int c = 0; c < BLASGeometry::kConstData; ++c)
      if (!it.value()->chunks[c].empty()) arrays.push_back(&it.value()->chunks[c]);
    constants.push_back(&it.value()->chunks[BLASGeometry::kConstData]);
  }
  // Two arrays from the first geometry, which has no face ids, and three from the second.
  ASSERT_EQ(arrays.size(), 5u);
  int64_t end = 0;
  for (const UploadChunk* c : arrays) {
    EXPECT_EQ(c->mergedOffset, end);
    EXPECT_EQ(c->mergedOffset % 4, 0);
    end = c->mergedOffset + c->byteSize;
  }
  // The buffer ends with the last array, without padding.
  EXPECT_EQ(mesh.deviceState(0).mergedVertices.size(), uint64_t(end));
  EXPECT_EQ(constants[0]->mergedOffset, 0);
  EXPECT_EQ(constants[1]->mergedOffset, 256);
  EXPECT_EQ(constants[1]->allocatedSize, 256);
  EXPECT_EQ(mesh.deviceState(0).mergedConstants.size(), 512u);
  for (int g = 0; g < 2; ++g) {
    const BLASGeometry& geometry = *mesh.geometries().find(g).value();
    EXPECT_EQ(asVector<float>(merged(mesh, geometry.chunks[BLASGeometry::kVertices], false)),
              plainInterleave(g == 0 ? first : second).vertices);
    // The address kept in the chunk must point into the merged buffer, since the build and the
    // constant views work from it.
    EXPECT_EQ(geometry.chunks[BLASGeometry::kVertices].perDevice[0].gpuAddress,
              mesh.deviceState(0).mergedVertices.gpuAddress() +
                  uint64_t(geometry.chunks[BLASGeometry::kVertices].mergedOffset));
  }
}

// The transform sends (x, y, z) to (10 - y, 2x, 5 + z). The unused point (3, 3, 3) lands on (7, 6,
// 8) and the origin on (10, 0, 5), which together give the box from (7, 0, 5) to (10, 6, 8).
TEST_F(MeshTest, TransformMovesTheBoundsNotTheVertices) {
  BLASWrapper mesh(ZUtils::RefString("moved"), 0, devices.devices());
  ZUtils::Transform tm;
  tm.m.v[0] = {0, 2, 0};  // x goes to 2y
  tm.m.v[1] = {-1, 0, 0};
  tm.offs = {10, 0, 5};
  OwnedMesh q = quad();
  q.channels[0].data.insert(q.channels[0].data.end(), {3, 3, 3});  // an unused element still counts
  ASSERT_EQ(mesh.setData(q.publish(), &tm, false), 0);
  ASSERT_EQ(mesh.setData(quad().publish(), nullptr, false), 1);
  const BLASGeometry& moved = *mesh.geometries().find(0).value();
  EXPECT_EQ(moved.constData.bboxMin.x, 7.0f);
  EXPECT_EQ(moved.constData.bboxMin.y, 0.0f);
  EXPECT_EQ(moved.constData.bboxMin.z, 5.0f);
  EXPECT_EQ(moved.constData.bboxMax.x, 10.0f);
  EXPECT_EQ(moved.constData.bboxMax.y, 6.0f);
  EXPECT_EQ(moved.constData.bboxMax.z, 8.0f);
  EXPECT_EQ(moved.constData.bboxMin.w, 1.0f);
  EXPECT_FALSE(moved.hasIdentityTransform());
  EXPECT_TRUE(mesh.geometries().find(1).value()->hasIdentityTransform());
  BoundingBox all = mesh.getBounds();
  // The second quad has no transform and pulls the minimum down to 0; the maximum still comes from
  // the moved one.
  EXPECT_EQ(all.min.x, 0.0f);
  EXPECT_EQ(all.max.x, 10.0f);
  EXPECT_EQ(all.max.z, 8.0f);
  ZE::Table<BLASWrapper*> pending;
  pending.append(&mesh);
  scene.copyGeometryToGPU(pending);
  // The plain interleave knows nothing of the transform, so equality shows that the vertices were
  // uploaded unmoved.
  EXPECT_EQ(asVector<float>(merged(mesh, moved.chunks[BLASGeometry::kVertices], false)),
            plainInterleave(q).vertices);
  BLASWrapper empty(ZUtils::RefString("empty"), 1, devices.devices());
  // An inverted box is the neutral start for merging: the first point added replaces both ends.
  EXPECT_EQ(empty.getBounds().min.x, 1e20f);
  EXPECT_EQ(empty.getBounds().max.x, -1e20f);
}

TEST_F(MeshTest, ClearGeometryRestartsIndicesAndReleasesBuffers) {
  BLASWrapper mesh(ZUtils::RefString("cleared"), 0, devices.devices());
  ASSERT_EQ(mesh.setData(quad().publish(), nullptr, false), 0);
  ASSERT_EQ(mesh.setData(quad().publish(), nullptr, false), 1);
  ZE::Table<BLASWrapper*> pending;
  pending.append(&mesh);
  scene.copyGeometryToGPU(pending);
  // The merged buffers are in dedicated memory and the upload buffers in shared memory, so both
  // checks together show that both sorts are counted.
  EXPECT_GT(mesh.getMemoryUsage(BLASWrapper::kMemoryGeometry).dedicatedAllocated, 0u);
  EXPECT_GT(mesh.getMemoryUsage(BLASWrapper::kMemoryGeometry).sharedAllocated, 0u);
  mesh.clearGeometry();
  EXPECT_EQ(mesh.geometryCount(), 0);
  EXPECT_FALSE(mesh.deviceState(0).mergedVertices);
  EXPECT_EQ(mesh.getMemoryUsage(BLASWrapper::kMemoryGeometry | BLASWrapper::kMemoryBLAS), GpuMemoryUsage{});
  // Clearing resets the counter, unlike a failed upload, which leaves its index used.
  EXPECT_EQ(mesh.setData(quad().publish(), nullptr, false), 0);
}

// A device whose memory calls fail on demand, with the wrappers of a real one.
struct FailingDevice {
  ComRef<ID3D12Device5> real;
  ComRef<zedx::testing::FaultyDevice> faulty;
  ZE::Table<Device*> devices;
  FailingDevice() {
    EXPECT_EQ(S_OK, D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(real.put())));
    // The faulty device wraps the real one, and adopt takes over the reference that new hands out.
    faulty = ComRef<zedx::testing::FaultyDevice>::adopt(new zedx::testing::FaultyDevice(real.get()));
    // The device record is built on the faulty device, so its memory requests pass through the
    // wrapper and can be made to fail.
    devices.append(createDeviceRecord(faulty.get(), 0, 0, nullptr));
  }
  // The table holds plain pointers, so the record is deleted here, while the devices it was built
  // on are still alive.
  ~FailingDevice() { delete devices[0]; }
};

TEST(MeshAllocationFailures, AFailedUploadDropsTheGeometry) {
  FailingDevice failing;
  zedx::testing::CapturedLog log;
  BLASWrapper mesh(ZUtils::RefString("starved"), 0, failing.devices);
  // Set before the first upload, so no heap exists yet that could serve the request.
  failing.faulty->fail("CreateHeap", E_OUTOFMEMORY);
  EXPECT_EQ(mesh.setData(quad().publish(), nullptr, false), -1);
  EXPECT_EQ(mesh.geometryCount(), 0);
  EXPECT_EQ(log.count("ERROR: Failed to allocate upload buffers for geometry 0 of mesh 'starved'"), 1);
  failing.faulty->heal("CreateHeap");
  EXPECT_EQ(mesh.setData(quad().publish(), nullptr, false), 1) << "the dropped geometry's index stays used";
  EXPECT_EQ(mesh.geometryCount(), 1);
}

TEST(MeshAllocationFailures, AnUnmergedMeshIsNotBuilt) {
  FailingDevice failing;
  zedx::testing::CapturedLog log;
  BLASWrapper mesh(ZUtils::RefString("unmerged"), 0, failing.devices);
  // Done before the fault is switched on, so the geometry itself is complete and the merge is what
  // fails.
  ASSERT_EQ(mesh.setData(quad().publish(), nullptr, false), 0);
  failing.faulty->fail("CreateHeap", E_OUTOFMEMORY);  // the upload heap exists; no default heap can be made
  Scene scene(failing.devices, nullptr, nullptr, nullptr, nullptr);
  ZE::Table<BLASWrapper*> pending;
  pending.append(&mesh);
  scene.copyGeometryToGPU(pending);
  EXPECT_EQ(log.count("ERROR: Failed to allocate merged geometry buffers of mesh 'unmerged' on device 0"), 1);
  EXPECT_FALSE(mesh.deviceState(0).mergedVertices);
  GpuMemoryUsage peak;
  // The failed merge left the chunk addresses at zero, which is how the build recognises the mesh
  // and refuses it before recording.
  EXPECT_FALSE(scene.buildBLAS(pending, peak, false));
  EXPECT_EQ(log.count("ERROR: Mesh 'unmerged' has no merged geometry on device 0; its BLAS is not built"), 1);
  EXPECT_EQ(log.count("ERROR: Failed to build BLAS 0 of 1"), 1);
  EXPECT_FALSE(mesh.deviceState(0).triangleBLAS);
  // Once memory is back, merging again makes it buildable.
  failing.faulty->heal("CreateHeap");
  // No new setData is needed: the upload buffers outlived the failed merge and are copied from
  // again.
  scene.copyGeometryToGPU(pending);
  EXPECT_TRUE(scene.buildBLAS(pending, peak, false));
  EXPECT_TRUE(mesh.deviceState(0).triangleBLAS);
}

TEST_F(MeshTest, GeometryAddedAfterTheMergeWaitsForTheNextOne) {
  zedx::testing::CapturedLog log;
  BLASWrapper mesh(ZUtils::RefString("late"), 0, devices.devices());
  ASSERT_EQ(mesh.setData(quad().publish(), nullptr, false), 0);
  ZE::Table<BLASWrapper*> pending;
  pending.append(&mesh);
  scene.copyGeometryToGPU(pending);
  ASSERT_EQ(mesh.setData(quad().publish(), nullptr, false), 1);
  GpuMemoryUsage peak;
  // The first geometry is merged, but one unmerged geometry is enough to refuse the whole mesh.
  EXPECT_FALSE(scene.buildBLAS(pending, peak, false)) << "its vertices are not on the device yet";
  // Lays out both geometries afresh in new buffers; the second is not appended to the old ones.
  scene.copyGeometryToGPU(pending);
  EXPECT_TRUE(scene.buildBLAS(pending, peak, false));
}

}  // namespace
}  // namespace zedx
