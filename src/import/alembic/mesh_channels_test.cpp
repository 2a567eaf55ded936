// What a mesh build makes beyond its shape, on the reference archives and on meshes built
// in memory: normals read or smoothed, UV sets, attribute channels, velocities, object
// identifiers, user attributes and material paths, and indices that name no value.
#include "import/alembic/mesh_channels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "import/alembic/alembic_mesh.h"
#include "import/alembic/mesh_file_test_util.h"

using namespace alembic_test;
using ZUtils::AlembicMeshFile;
using ZUtils::MeshChannel;
using ZUtils::MeshVoxel;

namespace {

// Builds Alembic metadata from key and value pairs; a key given twice keeps its last value, since
// set replaces.
AbcA::MetaData meta(std::initializer_list<std::pair<const char*, const char*>> entries) {
  AbcA::MetaData m;
  for (const auto& [key, value] : entries) m.set(key, value);
  return m;
}

// Copies a channel's bytes out as T. The length comes from the byte size, not the element count,
// so four normals of three floats give 12 values. A null voxel or an absent channel gives an empty
// vector, so comparing with an empty list also holds when the channel was not made.
template <class T>
std::vector<T> values(const MeshVoxel* v, uint16_t id) {
  const MeshChannel* c = v ? v->getChannel(id) : nullptr;
  if (!c) return {};
  const T* p = c->as<T>();
  return std::vector<T>(p, p + c->byteSize() / sizeof(T));
}

// Lays the triangles out as corner triples in order, the form in which values<uint32_t> returns a
// face channel, so the two can be compared directly.
std::vector<uint32_t> flat(const std::vector<ZUtils::Triangle>& triangles) {
  std::vector<uint32_t> out;
  for (const auto& t : triangles) out.insert(out.end(), {t.v[0], t.v[1], t.v[2]});
  return out;
}

// An indexed parameter: a compound of ".vals" and ".indices".
template <class Traits, class T>
void indexedParam(MemoryCompound& parent, const std::string& name, const std::vector<T>& vals,
                  const std::vector<uint32_t>& indices, const char* scope = "fvr") {
  // An indexed parameter is a compound and has no data type of its own, so Alembic recognizes it
  // by the podName and podExtent in its metadata. Without them the parameter would not match its
  // typed reader.
  AbcA::MetaData m = meta({{"geoScope", scope}, {"podName", Alembic::Util::PODName(Traits::pod_enum)}});
  m.set("podExtent", std::to_string(Traits::extent));
  // Plain traits such as strings have an empty interpretation; the key is then left out instead of
  // being stored empty.
  if (*Traits::interpretation()) m.set("interpretation", Traits::interpretation());
  MemoryCompound param = parent.addCompound(name, m);
  // The branch must be chosen at compile time: strings and plain values go through different
  // writers, and the branch not taken is not instantiated for T.
  if constexpr (std::is_same_v<T, std::string>)
    param.addArray<Traits>(".vals", m).addStrings(vals);
  else
    param.addArray<Traits>(".vals", m).addSample(vals);
  // The indices are written without a check against vals, which lets a test store an index that
  // names no value.
  param.addArray<Uint32TPTraits>(".indices").addSample(indices);
}

// One mesh "m" with its arbitrary geometry parameters, opened into a mesh file.
struct MemoryMesh {
  // Without arguments the mesh is a single quad sample. Without a sampling the mesh takes time
  // sampling index 0.
  explicit MemoryMesh(const std::vector<MeshSample>& samples = {quadSample()}, const TimeSampling* sampling = nullptr)
      : geom(addMesh(builder.top(), "m", samples, sampling ? builder.addTimeSampling(*sampling) : 0)),
        arb(geom.addCompound(".arbGeomParams")) {}
  // Opens the archive on the first call only, so geometry and parameters must be added before it.
  // Later calls ask the same file for voxel 0 again, under the given frame key.
  MeshVoxel* build(uint32_t frameKey = 0) {
    if (!opened) {
      // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
      // used in a function that returns a pointer.
      EXPECT_EQ(errorText(file.initArchive(builder.open(), "m.abc")), "No error");
      opened = true;
    }
    return file.getVoxel(0, frameKey, nullptr, nullptr);
  }
  // The order of these members matters: geom is made from builder and arb from geom, and members
  // are initialized in the order of declaration.
  MemoryArchive builder;
  MemoryCompound geom;
  MemoryCompound arb;
  AlembicMeshFile file;
  bool opened = false;
};

// A cube of side 2 around the origin. Bit 0 of a vertex number selects the sign of x, bit 1 of y
// and bit 2 of z, so vertex 5 is (1, -1, 1). The six quads run counterclockwise seen from outside,
// and each vertex belongs to three of them.
MeshSample cubeSample() {
  return {{{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}, {1, 1, 1}},
          {4, 4, 4, 4, 4, 4},
          {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5}};
}

// A reference archive opened for one test. A constructor cannot use a fatal assertion, so the
// outcome is kept in error, which the test asserts before it touches the file.
struct Reference {
  explicit Reference(const char* name, int sampleMode = 0) {
    // Set before init, as the mode decides whether scalar attributes are packed together or get a
    // channel each.
    file.setSampleMode(sampleMode);
    error = errorText(file.init(reference(name).c_str()));
  }
  AlembicMeshFile file;
  std::string error;
};

TEST(AlembicMeshChannels, TheCubesIndexedNormalsAndUVsFanLikeItsFaces) {
  Reference r("mesh_static.abc");
  ASSERT_EQ(r.error, "No error");
  MeshVoxel* cube = r.file.getVoxel(0, nullptr);
  ASSERT_TRUE(cube);
  const MeshChannel* normals = cube->getChannel(ZUtils::kChannelNormals);
  ASSERT_TRUE(normals);
  EXPECT_EQ(normals->elementCount, 6u);
  EXPECT_EQ(normals->dependentId, ZUtils::kChannelNormalFaces);
  // Channel 5 is the normal index list fanned exactly as the faces are.
  const auto* mesh = dynamic_cast<ZUtils::AlembicPolyMesh*>(r.file.voxel(0));
  // The cast gives null when voxel 0 is not a polygon mesh, and the schema is needed for the
  // expected lists below.
  ASSERT_TRUE(mesh);
  const auto counts = mesh->schema().getFaceCountsProperty().getValue();
  // Computes the expected faces from the file's own index list with the face counts of the mesh.
  // The limit is the number of values the indices may name: 6 for the normals, 4 for the UVs.
  auto fanned = [&](const IUInt32ArrayProperty& p, uint64_t limit) {
    const auto list = p.getValue();
    std::vector<ZUtils::Triangle> t;
    // The triangulation takes signed indices while the parameter stores unsigned ones of the same
    // width, hence the cast.
    EXPECT_TRUE(ZUtils::triangulateFaces(reinterpret_cast<const int32_t*>(list->get()), list->size(), counts->get(),
                                         counts->size(), limit, t));
    return flat(t);
  };
  EXPECT_EQ(values<uint32_t>(cube, ZUtils::kChannelNormalFaces),
            fanned(mesh->schema().getNormalsParam().getIndexProperty(), 6));
  // Six quads fan into 12 triangles of three corners, which makes 36 indices.
  EXPECT_EQ(values<uint32_t>(cube, ZUtils::kChannelNormalFaces).size(), 36u);
  // Number 0 places the set's values in channel 1000 and its faces in channel 2000.
  ASSERT_EQ(r.file.mapChannelNumber("uv"), 0);
  const MeshChannel* uv = cube->getChannel(ZUtils::kChannelMapBase);
  ASSERT_TRUE(uv);
  EXPECT_EQ(uv->elementCount, 4u);
  EXPECT_EQ(uv->dependentId, ZUtils::kChannelMapFacesBase);
  EXPECT_EQ(values<uint32_t>(cube, ZUtils::kChannelMapFacesBase), fanned(mesh->schema().getUVsParam().getIndexProperty(), 4));
  // Third components of UVs are 0.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(uv->as<float>()[3 * i + 2], 0.0f);

  MeshVoxel* odd = r.file.getVoxel(1, nullptr);
  ASSERT_TRUE(odd);
  ASSERT_TRUE(odd->getChannel(ZUtils::kChannelNormals));
  // Seven normals that depend on the mesh's own faces are per vertex, so no separate normal faces
  // are made.
  EXPECT_EQ(odd->getChannel(ZUtils::kChannelNormals)->elementCount, 7u);
  EXPECT_EQ(odd->getChannel(ZUtils::kChannelNormals)->dependentId, ZUtils::kChannelFaces);
  EXPECT_FALSE(odd->getChannel(ZUtils::kChannelNormalFaces));
  // Meshes without an identifier parameter count from 1.
  EXPECT_EQ(values<int32_t>(cube, ZUtils::kChannelObjectId), std::vector<int32_t>{1});
  EXPECT_EQ(values<int32_t>(odd, ZUtils::kChannelObjectId), std::vector<int32_t>{2});
}

// Follows one mesh through its identifier, paths, UVs and attributes, then opens the same archive
// in sample mode 1 to compare how the scalars are laid out.
TEST(AlembicMeshChannels, PaintedCarriesItsIdentifierPathsColoursUVsAndScalars) {
  Reference r("attributes.abc");
  ASSERT_EQ(r.error, "No error");
  MeshVoxel* painted = r.file.getVoxel(0, nullptr);
  ASSERT_TRUE(painted);
  EXPECT_EQ(values<int32_t>(painted, ZUtils::kChannelObjectId), std::vector<int32_t>{42});
  EXPECT_EQ(r.file.voxel(0)->materialPaths, (std::vector<std::string>{"/mat/red", "/mat/blue"}));
  // One entry per triangle, not per face: both triangles of a quad take their face's path index,
  // so the values come in equal pairs.
  EXPECT_EQ(values<int32_t>(painted, ZUtils::kChannelMaterialPaths),
            (std::vector<int32_t>{0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1}));
  // The user attributes live in .userProperties, which is not read.
  EXPECT_FALSE(painted->getChannel(ZUtils::kChannelUserAttributes));

  ASSERT_EQ(r.file.mapChannelTable(), std::vector<std::string>{"uv1"});
  const MeshChannel* uv1 = painted->getChannel(ZUtils::kChannelMapBase);
  ASSERT_TRUE(uv1);
  EXPECT_EQ(uv1->elementCount, 24u);
  ASSERT_TRUE(painted->getChannel(ZUtils::kChannelMapFacesBase));
  EXPECT_EQ(painted->getChannel(ZUtils::kChannelMapFacesBase)->elementCount, 12u);

  const int cd = r.file.attributeChannelNumber("Cd");
  // UV sets and attributes share one numbering. With uv1 at 0, Cd gets 1, so its values are
  // channel 1001 and its faces channel 2001.
  ASSERT_EQ(cd, 1);
  const MeshChannel* colour = painted->getChannel(static_cast<uint16_t>(1000 + cd));
  ASSERT_TRUE(colour);
  EXPECT_EQ(colour->elementCount, 3u);
  EXPECT_EQ(colour->elementSize, 12u);
  // The ownership bit is masked out because it tells who frees the data, not what the data is.
  EXPECT_EQ(colour->flags & ~uint32_t{ZUtils::kChannelOwnsData}, 0x4001u);
  EXPECT_EQ(colour->dependentId, 2000 + cd);
  EXPECT_EQ(painted->getChannel(static_cast<uint16_t>(2000 + cd))->elementCount, 12u);

  // In the default mode three scalars share one channel, as x, y and z of each element. The
  // channel's name joins theirs with the prefixes r_, g_ and b_.
  const int packed = r.file.attributeChannelNumber("r_density; g_heat; b_wetness; ");
  ASSERT_GT(packed, 0);
  const auto scalars = values<float>(painted, static_cast<uint16_t>(1000 + packed));
  ASSERT_EQ(scalars.size(), 24u);
  // The three scalars hold the same ramp, an eighth per vertex, so vertex 3 reads (0.375, 0.375,
  // 0.375).
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(scalars[3 * i + k], 0.125f * i) << i << " " << k;
  EXPECT_EQ(r.file.getMapChannelIndex(1, "r_density; g_heat; b_wetness; "), packed);
  // The name list of attribute channels starts at 0 on its own, while the channel number also
  // counts the one UV set before it, hence the minus 1.
  EXPECT_STREQ(r.file.getMeshSetsData()->getName(ZUtils::kNamesAttributeChannels, packed - 1),
               "r_density; g_heat; b_wetness; ");
  EXPECT_STREQ(r.file.getMeshSetsData()->getName(ZUtils::kNamesTextureChannels, 0), "uv1");

  Reference one("attributes.abc", 1);
  ASSERT_EQ(one.error, "No error");
  MeshVoxel* separate = one.file.getVoxel(0, nullptr);
  for (const char* name : {"density", "heat", "wetness"}) {
    const int n = one.file.attributeChannelNumber(name);
    ASSERT_GT(n, 0) << name;
    const auto grey = values<float>(separate, static_cast<uint16_t>(1000 + n));
    ASSERT_EQ(grey.size(), 24u) << name;
    // Elements 21 and 22 are x and y of vertex 7, whose scalar is 7 * 0.125 = 0.875; a grey
    // channel repeats the scalar in its components.
    EXPECT_EQ(grey[21], 0.875f);
    EXPECT_EQ(grey[22], 0.875f);
  }
  // -1 is the answer for a name without a channel: in mode 1 the packed name does not exist.
  EXPECT_EQ(one.file.attributeChannelNumber("r_density; g_heat; b_wetness; "), -1);
}

// Channel 7 holds the distance moved during the frame's step, not a speed per second, which is why
// the expected value is a fraction of the stored velocity.
TEST(AlembicMeshChannels, HomogeneousMotionComesFromTheNextSample) {
  Reference r("mesh_animated.abc");
  ASSERT_EQ(r.error, "No error");
  r.file.setCurrentFrame(1);
  MeshVoxel* mover = r.file.getVoxel(0, nullptr);
  ASSERT_TRUE(mover);
  ASSERT_EQ(r.file.voxel(0)->fullName(), "/mover/homogeneous");
  const auto motion = values<float>(mover, ZUtils::kChannelVelocities);
  ASSERT_EQ(motion.size(), 24u);
  // The stored velocities are (0, 12, 0) per second: over 1/24 s, (0, 0.5, 0).
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(motion[3 * i], 0, 1e-6);
    EXPECT_NEAR(motion[3 * i + 1], 0.5, 1e-6);
    EXPECT_NEAR(motion[3 * i + 2], 0, 1e-6);
  }
  // The stored velocities alias channel 7 under the attribute channel "velocity".
  const int n = r.file.attributeChannelNumber("velocity");
  ASSERT_GE(n, 0);
  const MeshChannel* alias = mover->getChannel(static_cast<uint16_t>(1000 + n));
  ASSERT_TRUE(alias);
  // Both channels point at one buffer. The alias must not own it, or the buffer would be freed
  // twice.
  EXPECT_EQ(alias->data, mover->getChannel(ZUtils::kChannelVelocities)->data);
  EXPECT_FALSE(alias->ownsData());
}

// Without indices the layout follows from the number of values. This mesh has 4 vertices, 6
// corners and 2 faces, all different, so each count can match one layout at most.
TEST(AlembicMeshChannels, FaceBindingTakesEachLayout) {
  struct Case {
    const char* name;
    std::vector<V2f> uvs;
    const char* scope;
    // The channel whose faces index the UVs: 1 for the mesh's own, 2000 for a separate list. 0
    // marks a case where no channel is expected.
    uint16_t dependent;
    // Empty when the UVs use the mesh's faces, as channel 2000 is then absent. For the corner case
    // each fanned triangle has its order turned, so corners 0, 1, 2 appear as 2, 1, 0.
    std::vector<uint32_t> faces;
  } cases[] = {
      {"per vertex", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, "vtx", 1, {}},
      {"per corner of a triangle pair", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 2}, {3, 3}}, "fvr", 2000, {2, 1, 0, 5, 4, 3}},
      {"per face", {{0.5f, 0.5f}, {0.25f, 0.25f}}, "uni", 2000, {0, 0, 0, 1, 1, 1}},
      {"unknown", {{0, 0}, {1, 1}, {2, 2}}, "fvr", 0, {}},
  };
  for (const Case& c : cases) {
    // Two triangles on four vertices: 4 vertices, 6 corners, 2 faces.
    MemoryMesh m({{unitQuad(), {3, 3}, {0, 1, 2, 0, 2, 3}}});
    m.geom.addArray<V2fTPTraits>("uv", meta({{"geoScope", c.scope}})).addSample(c.uvs);
    MeshVoxel* v = m.build();
    ASSERT_TRUE(v) << c.name;
    const MeshChannel* uv = v->getChannel(ZUtils::kChannelMapBase);
    if (c.dependent == 0) {
      EXPECT_FALSE(uv) << c.name;
      continue;
    }
    ASSERT_TRUE(uv) << c.name;
    EXPECT_EQ(uv->dependentId, c.dependent) << c.name;
    EXPECT_EQ(values<uint32_t>(v, ZUtils::kChannelMapFacesBase), c.faces) << c.name;
  }
}

// One face and one value: the quad fans into two triangles, and their six corners refer to value
// 0.
TEST(AlembicMeshChannels, APerFaceUVOnAQuadIndexesItsOneValueTwice) {
  MemoryMesh m;
  m.geom.addArray<V2fTPTraits>("uv", meta({{"geoScope", "uni"}})).addSample(std::vector<V2f>{{0.5f, 0.5f}});
  MeshVoxel* v = m.build();
  ASSERT_TRUE(v);
  EXPECT_EQ(values<uint32_t>(v, ZUtils::kChannelMapFacesBase), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0}));
}

// A single bad index is enough to drop a channel together with its faces. The highest valid
// indices here are 0 for N, 1 for uv and 0 for Cd, and each list holds one index beyond that; the
// paths have an index but no values.
TEST(AlembicMeshChannels, IndicesThatNameNoValueDropTheirChannel) {
  MemoryMesh m;
  indexedParam<N3fTPTraits>(m.geom, "N", std::vector<V3f>{{0, 0, 1}}, {0, 0, 0, 1});
  indexedParam<V2fTPTraits>(m.geom, "uv", std::vector<V2f>{{0, 0}, {1, 1}}, {0, 1, 2, 1});
  indexedParam<C3fTPTraits>(m.arb, "Cd", std::vector<C3f>{{1, 0, 0}}, {0, 0, 7, 0});
  indexedParam<StringTPTraits>(m.arb, "shop_materialpath", std::vector<std::string>{}, {3}, "uni");
  MeshVoxel* v = m.build();
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->getChannel(ZUtils::kChannelNormals));
  EXPECT_FALSE(v->getChannel(ZUtils::kChannelNormalFaces));
  EXPECT_FALSE(v->getChannel(ZUtils::kChannelMapBase));
  EXPECT_FALSE(v->getChannel(ZUtils::kChannelMapFacesBase));
  const int cd = m.file.attributeChannelNumber("Cd");
  // The attribute keeps its number even when this build cannot read its data. The check also keeps
  // -1 from turning into channel 999 below.
  ASSERT_GE(cd, 0);
  EXPECT_FALSE(v->getChannel(static_cast<uint16_t>(1000 + cd)));
  // The rest of the voxel is built.
  EXPECT_TRUE(v->getChannel(ZUtils::kChannelFaces));
  EXPECT_TRUE(v->getChannel(ZUtils::kChannelObjectId));
}

// One value fits neither the 4 vertices, the 6 corners nor the 2 faces, and it is not spread over
// the faces.
TEST(AlembicMeshChannels, PerFaceValuesFewerThanTheFacesGiveNoChannel) {
  MemoryMesh m({{unitQuad(), {3, 3}, {0, 1, 2, 0, 2, 3}}});
  m.geom.addArray<V2fTPTraits>("uv", meta({{"geoScope", "uni"}})).addSample(std::vector<V2f>{{0.5f, 0.5f}});
  MeshVoxel* v = m.build();
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->getChannel(ZUtils::kChannelMapBase));
  EXPECT_FALSE(v->getChannel(ZUtils::kChannelMapFacesBase));
}

TEST(AlembicMeshChannels, ExactMotionBoundsFollowTheStoredVelocities) {
  MemoryMesh m;
  // 24 units per second along z over a step of 1/24 s move the flat quad by 1, so the box must
  // span z from 0 to 1 while x keeps its extent.
  m.geom.addArray<V3fTPTraits>(".velocities").addSample(std::vector<V3f>(4, V3f(0, 0, 24)));
  m.file.setExactMotionBounds(1);
  m.file.setCurrentFrame(0);
  m.build();
  const ZUtils::MeshBox b = m.file.getVoxelBBox(0, 0u);
  EXPECT_NEAR(b.min[2], 0, 1e-6);
  EXPECT_NEAR(b.max[2], 1, 1e-5);
  EXPECT_NEAR(b.max[0], 1, 1e-6);
  // A frame later, past the single sample, it is held: moved over the frame's step only.
  m.file.setCurrentFrame(1);
  const ZUtils::MeshBox later = m.file.getVoxelBBox(0, 1u);
  EXPECT_NEAR(later.min[2], 0, 1e-5);
  EXPECT_NEAR(later.max[2], 1, 1e-5);
}

TEST(AlembicMeshChannels, AMaterialPathIndexPastThePathsGivesNoChannel) {
  // Tries both sides of the limit: with two paths, index 1 is the last valid one and index 2 is
  // one past the end.
  for (uint32_t last : {1u, 2u}) {
    MemoryMesh m({{unitQuad(), {3, 3}, {0, 1, 2, 0, 2, 3}}});
    AbcA::MetaData sm = meta({{"geoScope", "uni"}, {"podName", "string"}, {"podExtent", "1"}});
    MemoryCompound param = m.arb.addCompound("shop_materialpath", sm);
    param.addArray<StringTPTraits>(".vals", sm).addStrings({"/a", "/b"});
    param.addArray<Uint32TPTraits>(".indices").addSample(std::vector<uint32_t>{0, last});
    MeshVoxel* v = m.build();
    ASSERT_TRUE(v);
    if (last == 1)
      EXPECT_EQ(values<int32_t>(v, ZUtils::kChannelMaterialPaths), (std::vector<int32_t>{0, 1}));
    else
      EXPECT_FALSE(v->getChannel(ZUtils::kChannelMaterialPaths));
  }
  // Per vertex paths make no channel.
  MemoryMesh perVertex;
  // The quad has four vertices and one face, so four paths could be matched by count, but a
  // material path is chosen per face.
  perVertex.arb.addArray<StringTPTraits>("shop_materialpath", meta({{"geoScope", "vtx"}}))
      .addStrings({"/a", "/a", "/a", "/a"});
  // The second build call does not open the archive again; it asks for the same voxel.
  ASSERT_TRUE(perVertex.build());
  EXPECT_FALSE(perVertex.build()->getChannel(ZUtils::kChannelMaterialPaths));
}

TEST(AlembicMeshChannels, NormalsByModeFlagsAndAngle) {
  // One corner normal per vertex without indices: per vertex, as vertices come first.
  MemoryMesh stored;
  stored.geom.addArray<N3fTPTraits>("N", meta({{"geoScope", "fvr"}})).addSample(std::vector<V3f>(4, V3f(0, 0, 1)));
  // Bit 2 asks for reversed geometry, which negates stored normals too: (0, 0, 1) must come back
  // as (-0, -0, -1).
  stored.file.setGeometryFlags(2);
  MeshVoxel* v = stored.build();
  ASSERT_TRUE(v);
  const auto n = values<float>(v, ZUtils::kChannelNormals);
  ASSERT_EQ(n.size(), 12u);
  EXPECT_EQ(v->getChannel(ZUtils::kChannelNormals)->dependentId, ZUtils::kChannelFaces);
  // Negative zero equals zero in a comparison, so the sign bit is tested to show that the
  // component was really negated.
  EXPECT_TRUE(std::signbit(n[0]) && n[0] == 0.0f);
  EXPECT_EQ(n[2], -1.0f);

  // Mode 2 without stored normals smooths; mode 0 does not.
  for (int mode : {0, 1, 2}) {
    MemoryMesh cube({cubeSample()});
    // The cube's faces meet at 90 degrees, above the limit of 30, so each corner is split: 8
    // vertices times 3 faces give 24 normals, and a separate face list is needed to reach them.
    cube.file.setNormals(mode, 30);
    MeshVoxel* c = cube.build();
    ASSERT_TRUE(c);
    const MeshChannel* normals = c->getChannel(ZUtils::kChannelNormals);
    if (mode == 0) {
      EXPECT_FALSE(normals);
      continue;
    }
    ASSERT_TRUE(normals) << mode;
    EXPECT_EQ(normals->elementCount, 24u) << mode;
    EXPECT_EQ(normals->dependentId, ZUtils::kChannelNormalFaces);
    ASSERT_TRUE(c->getChannel(ZUtils::kChannelNormalFaces));
    EXPECT_EQ(c->getChannel(ZUtils::kChannelNormalFaces)->elementCount, 12u);
  }
  MemoryMesh round({cubeSample()});
  // At 180 degrees no edge is sharp enough to split. The 8 vertices keep one normal each and the
  // mesh's own faces serve as the index.
  round.file.setNormals(1, 180);
  MeshVoxel* c = round.build();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->getChannel(ZUtils::kChannelNormals));
  EXPECT_EQ(c->getChannel(ZUtils::kChannelNormals)->elementCount, 8u);
  EXPECT_EQ(c->getChannel(ZUtils::kChannelNormals)->dependentId, ZUtils::kChannelFaces);
  EXPECT_FALSE(c->getChannel(ZUtils::kChannelNormalFaces));
  const auto corner = values<float>(c, ZUtils::kChannelNormals);
  // Three perpendicular faces contribute equally to a cube vertex, so the components of the unit
  // normal have the size 1 / sqrt(3), about 0.577. Only the size is compared, not the direction.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::fabs(corner[k]), 1 / std::sqrt(3.0f), 1e-6);
}

TEST(AlembicMeshChannels, AttributeChannelsByReaderAndCount) {
  MemoryMesh m;
  m.arb.addArray<C4fTPTraits>("glow", meta({{"geoScope", "vtx"}})).addSample(std::vector<C4f>(4, C4f(1, 2, 3, 4)));
  // An array extent of 2 makes the eight floats four pairs, one per vertex; the reader widens each
  // to three components with z = 0.
  m.arb.addArray<Float32TPTraits>("pair", meta({{"arrayExtent", "2"}, {"geoScope", "vtx"}}))
      .addSample(std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8});
  m.arb.addArray<Float32TPTraits>("a", meta({{"geoScope", "vtx"}})).addSample(std::vector<float>{1, 2, 3, 4});
  m.arb.addArray<Float32TPTraits>("b", meta({{"geoScope", "vtx"}})).addSample(std::vector<float>{5, 6});
  m.arb.addArray<Float32TPTraits>("c", meta({{"geoScope", "vtx"}})).addSample(std::vector<float>{7, 8, 9, 10});
  // The attribute's values differ from the schema's velocities added next, so a channel built from
  // the attribute could not pass for the alias.
  m.arb.addArray<V3fTPTraits>("velocity", meta({{"geoScope", "vtx"}})).addSample(std::vector<V3f>(4, V3f(1, 1, 1)));
  m.geom.addArray<V3fTPTraits>(".velocities").addSample(std::vector<V3f>(4, V3f(0, 0, 1)));
  MeshVoxel* v = m.build();
  ASSERT_TRUE(v);
  // Looks a channel up by attribute name. An unknown name has the number -1 and gives null here
  // instead of a lookup of channel 999.
  auto channel = [&](const char* name) {
    const int n = m.file.attributeChannelNumber(name);
    return n < 0 ? nullptr : v->getChannel(static_cast<uint16_t>(1000 + n));
  };
  // An rgba colour: the vector reader takes it, alpha dropped, flagged as a colour.
  ASSERT_TRUE(channel("glow"));
  EXPECT_EQ(channel("glow")->elementSize, 12u);
  EXPECT_EQ(channel("glow")->flags & ~uint32_t{ZUtils::kChannelOwnsData}, 0x4001u);
  ASSERT_TRUE(channel("pair"));
  EXPECT_EQ(values<float>(v, channel("pair")->id), (std::vector<float>{1, 2, 0, 3, 4, 0, 5, 6, 0, 7, 8, 0}));
  // "b" has fewer values than "a": y stays 0.
  const MeshChannel* packed = channel("r_a; g_b; b_c; ");
  ASSERT_TRUE(packed);
  // Read per vertex as (a, b, c): (1, 0, 7), (2, 0, 8) and so on. The short scalar loses its whole
  // component, even for the two vertices it has values for, and the other two remain.
  EXPECT_EQ(values<float>(v, packed->id), (std::vector<float>{1, 0, 7, 2, 0, 8, 3, 0, 9, 4, 0, 10}));
  // The "velocity" attribute of a mesh with velocities is only the alias of channel 7.
  const MeshChannel* velocity = channel("velocity");
  ASSERT_TRUE(velocity);
  EXPECT_EQ(velocity->data, v->getChannel(ZUtils::kChannelVelocities)->data);
}

TEST(AlembicMeshChannels, WithoutColoursAsVectorsOnlyTheAlphaReaderTakesRgba) {
  MemoryMesh m;
  // The kinds are set before build opens the archive. With this value the rgba attribute keeps its
  // alpha, so an element has four floats and 16 bytes.
  m.file.setObjectKinds(7);
  m.arb.addArray<C4fTPTraits>("glow", meta({{"geoScope", "vtx"}})).addSample(std::vector<C4f>(4, C4f(1, 2, 3, 4)));
  MeshVoxel* v = m.build();
  ASSERT_TRUE(v);
  const MeshChannel* glow = v->getChannel(static_cast<uint16_t>(1000 + m.file.attributeChannelNumber("glow")));
  ASSERT_TRUE(glow);
  EXPECT_EQ(glow->elementSize, 16u);
  EXPECT_EQ(glow->flags & ~uint32_t{ZUtils::kChannelOwnsData}, 0x4001u);
  // Index 3 is the alpha of the first vertex, which the three-component reader would have dropped.
  EXPECT_EQ(values<float>(v, glow->id)[3], 4.0f);
}

TEST(AlembicMeshChannels, SampleModeOneGivesEveryScalarItsOwnGreyChannel) {
  MemoryMesh m;
  m.file.setSampleMode(1);
  m.arb.addArray<Float32TPTraits>("a", meta({{"geoScope", "vtx"}})).addSample(std::vector<float>{1, 2, 3, 4});
  // Alone in its channel, a scalar with too few values costs the whole channel; in a packed one it
  // would only leave its component at 0.
  m.arb.addArray<Float32TPTraits>("b", meta({{"geoScope", "vtx"}})).addSample(std::vector<float>{5, 6});
  MeshVoxel* v = m.build();
  ASSERT_TRUE(v);
  const int a = m.file.attributeChannelNumber("a");
  ASSERT_GE(a, 0);
  EXPECT_EQ(values<float>(v, static_cast<uint16_t>(1000 + a)), (std::vector<float>{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}));
  // Two values on four vertices fit no layout.
  EXPECT_FALSE(v->getChannel(static_cast<uint16_t>(1000 + m.file.attributeChannelNumber("b"))));
}

struct VelocityCase {
  const char* name;
  std::string attributeName;
  // Also selects which attributes the mesh gets: "v" beside the stored property, or an rgba
  // "velocity" without it.
  bool storedProperty;
  float multiplier;
  V3f expected;  // per second, before s
};

TEST(AlembicMeshChannels, VelocitiesFromTheFileByName) {
  // The order of preference: a given name wins over the schema's property. A name that matches
  // nothing leads to "v", (3, 0, 0), although the stored (0, 0, 1) is there. With no name and no
  // stored property, "velocity" is taken with its alpha dropped, and "vel" is passed over because
  // nothing asked for it.
  const VelocityCase cases[] = {
      {"the schema's own", "", true, 1, {0, 0, 1}},
      {"a named vector attribute", "vel", true, 1, {0, 2, 0}},
      {"a name that names nothing, then v", "nothing", true, 1, {3, 0, 0}},
      {"doubled", "", true, 2, {0, 0, 2}},
      {"rgba under velocity", "", false, 1, {4, 5, 6}},
  };
  for (const VelocityCase& c : cases) {
    MemoryMesh m;
    if (c.storedProperty) m.geom.addArray<V3fTPTraits>(".velocities").addSample(std::vector<V3f>(4, V3f(0, 0, 1)));
    m.arb.addArray<V3fTPTraits>("vel").addSample(std::vector<V3f>(4, V3f(0, 2, 0)));
    if (c.storedProperty) m.arb.addArray<V3fTPTraits>("v").addSample(std::vector<V3f>(4, V3f(3, 0, 0)));
    if (!c.storedProperty) m.arb.addArray<C4fTPTraits>("velocity").addSample(std::vector<C4f>(4, C4f(4, 5, 6, 7)));
    m.file.setVelocityAttributeName(c.attributeName);
    m.file.setVelocityMultiplier(c.multiplier);
    MeshVoxel* v = m.build();
    ASSERT_TRUE(v) << c.name;
    const auto motion = values<float>(v, ZUtils::kChannelVelocities);
    // Three components for each of the quad's four vertices. Elements 9 to 11 belong to the last
    // vertex, so the checks below also show that the array was filled to its end.
    ASSERT_EQ(motion.size(), 12u) << c.name;
    const float s = 1.0f / 24;
    EXPECT_FLOAT_EQ(motion[9], c.expected.x * s) << c.name;
    EXPECT_FLOAT_EQ(motion[10], c.expected.y * s) << c.name;
    EXPECT_FLOAT_EQ(motion[11], c.expected.z * s) << c.name;
  }
}

// Six velocities cannot be assigned to four vertices. The voxel is still built, without the motion
// channel.
TEST(AlembicMeshChannels, VelocitiesOfAnotherCountGiveNoChannel) {
  MemoryMesh m;
  m.geom.addArray<V3fTPTraits>(".velocities").addSample(std::vector<V3f>(6, V3f(0, 0, 1)));
  ASSERT_TRUE(m.build());
  EXPECT_FALSE(m.build()->getChannel(ZUtils::kChannelVelocities));
}

TEST(AlembicMeshChannels, AnimatedMeshesPreferPositionDifferencesUnlessToldToReadTheFile) {
  // Puts the two samples at 0 and 1/24 s, so the second is exactly one frame's step after the
  // first.
  const TimeSampling perFrame(1.0 / 24, 0);
  MemoryMesh m({quadSample(0), quadSample(1)}, &perFrame);
  // Sampling index 1 is the one registered for the positions, which gives the velocities the same
  // times. Their 5 units per second along x would show as about 0.21 in motion[0] if they were
  // read.
  m.geom.addArray<V3fTPTraits>(".velocities", {}, 1)
      .addSample(std::vector<V3f>(4, V3f(5, 0, 0)))
      .addSample(std::vector<V3f>(4, V3f(5, 0, 0)));
  m.file.setCurrentFrame(0);
  MeshVoxel* v = m.build();
  ASSERT_TRUE(v);
  auto motion = values<float>(v, ZUtils::kChannelVelocities);
  ASSERT_EQ(motion.size(), 12u);
  EXPECT_NEAR(motion[2], 1.0f, 1e-5);  // z moves by 1 from frame 0 to frame 1
  EXPECT_NEAR(motion[0], 0.0f, 1e-6);

  // Velocity source 1 reads the file's.
  MemoryMesh fromFile({quadSample(0), quadSample(1)}, &perFrame);
  fromFile.geom.addArray<V3fTPTraits>(".velocities", {}, 1)
      .addSample(std::vector<V3f>(4, V3f(24, 0, 0)))
      .addSample(std::vector<V3f>(4, V3f(24, 0, 0)));
  // The first build opens the archive, since the voxel must exist before its velocity source can
  // be changed.
  fromFile.build();
  fromFile.file.voxel(0)->velocitySource = 1;
  fromFile.file.setCurrentFrame(0);
  // Asks under frame key 1, not the 0 that build used, after the source has changed. 24 units per
  // second over 1/24 s give a motion of 1 along x.
  MeshVoxel* w = fromFile.file.getVoxel(0, 1u, nullptr, nullptr);
  ASSERT_TRUE(w);
  motion = values<float>(w, ZUtils::kChannelVelocities);
  ASSERT_EQ(motion.size(), 12u);
  EXPECT_NEAR(motion[0], 1.0f, 1e-5);
}

// Scalar and array properties are both accepted. The text is a run of name=value; entries in the
// order in which the parameters were added, with the components of a colour separated by commas.
TEST(AlembicMeshChannels, ObjectIdentifierAndUserAttributesFromTheParameters) {
  MemoryMesh m;
  m.arb.addArray<Int32TPTraits>("zethObjectID").addSample(std::vector<int32_t>{7});
  m.arb.addScalar<Float32TPTraits>("zethUserScalar_gain").addValue(0.5f);
  m.arb.addArray<C3fTPTraits>("zethUserColor_tint").addSample(std::vector<C3f>{{1, 0.5f, 0}});
  m.arb.addArray<StringTPTraits>("zethUserString_label").addStrings({"abc"});
  MeshVoxel* v = m.build();
  ASSERT_TRUE(v);
  EXPECT_EQ(values<int32_t>(v, ZUtils::kChannelObjectId), std::vector<int32_t>{7});
  const MeshChannel* text = v->getChannel(ZUtils::kChannelUserAttributes);
  ASSERT_TRUE(text);
  EXPECT_STREQ(text->as<char>(), "gain=0.5;tint=1,0.5,0;label=abc;");
  // The whole text is one element, and its size includes the terminating zero, so a reader can use
  // it as a C string.
  EXPECT_EQ(text->elementSize, std::strlen("gain=0.5;tint=1,0.5,0;label=abc;") + 1);
  EXPECT_EQ(text->elementCount, 1u);
  EXPECT_EQ(text->flags & ~uint32_t{ZUtils::kChannelOwnsData}, 4u);
}

// The attribute's name is what follows the first underscore, so "zethUserScalar_my_value" gives
// "my_value", and the X in "zethUserScalarX_a" does no harm. The kind must be Scalar, Color or
// String, and the stored type must suit it: a plain vector is no colour, and a string with an
// interpretation is not taken.
TEST(AlembicMeshChannels, UserAttributeNamesAndValues) {
  struct Case {
    const char* name;
    // A function, because each case writes its parameter with another stored type, as a scalar or
    // as an array.
    std::function<void(MemoryCompound&, const std::string&)> add;
    // The expected text; empty means that the parameter is left out, as happens to a scalar whose
    // value is 0.
    const char* text;
  } cases[] = {
      {"zethUserScalarX_a", [](MemoryCompound& c, const std::string& n) { c.addScalar<Float32TPTraits>(n).addValue(2.5f); },
       "a=2.5;"},
      {"zethUser_a", [](MemoryCompound& c, const std::string& n) { c.addScalar<Float32TPTraits>(n).addValue(1.0f); }, ""},
      {"zethUserVector_a", [](MemoryCompound& c, const std::string& n) { c.addScalar<Float32TPTraits>(n).addValue(1.0f); },
       ""},
      {"zethUserScalar_my_value",
       [](MemoryCompound& c, const std::string& n) { c.addScalar<Float64TPTraits>(n).addValue(0.1); }, "my_value=0.1;"},
      {"zethUserScalar_big",
       [](MemoryCompound& c, const std::string& n) {
         // The largest 64-bit value has 20 digits; six significant ones leave 1.84467e+19.
         c.addScalar<Uint64TPTraits>(n).addValue(uint64_t{18446744073709551615u});
       },
       "big=1.84467e+19;"},
      {"zethUserScalar_ints",
       [](MemoryCompound& c, const std::string& n) { c.addArray<Int16TPTraits>(n).addSample(std::vector<int16_t>{-3, 9}); },
       "ints=-3;"},
      {"zethUserScalar_tiny",
       [](MemoryCompound& c, const std::string& n) { c.addScalar<Float32TPTraits>(n).addValue(1e-5f); }, "tiny=1e-05;"},
      {"zethUserScalar_huge",
       [](MemoryCompound& c, const std::string& n) { c.addScalar<Float32TPTraits>(n).addValue(1e8f); }, "huge=1e+08;"},
      {"zethUserScalar_zero",
       [](MemoryCompound& c, const std::string& n) { c.addScalar<Float32TPTraits>(n).addValue(0.0f); }, ""},
      {"zethUserColor_plain",
       [](MemoryCompound& c, const std::string& n) { c.addArray<V3fTPTraits>(n).addSample(std::vector<V3f>{{1, 1, 1}}); },
       ""},
      {"zethUserString_typed",
       [](MemoryCompound& c, const std::string& n) {
         c.addArray<StringTPTraits>(n, meta({{"interpretation", "x"}})).addStrings({"no"});
       },
       ""},
      {"nounderscore", [](MemoryCompound& c, const std::string& n) { c.addScalar<Float32TPTraits>(n).addValue(1.0f); },
       ""},
  };
  for (const Case& c : cases) {
    MemoryArchive builder;
    MemoryCompound compound = builder.top().addChild("o").properties().addCompound("p");
    // Each case gets an archive with a single parameter, so the text comes from that parameter
    // alone.
    c.add(compound, c.name);
    const IArchive archive = builder.open();
    const ICompoundProperty opened(archive.getTop().getChild("o").getProperties(), "p");
    EXPECT_EQ(ZUtils::userAttributeText(AlembicReadSettings(), opened, 0, false), c.text) << c.name;
  }
}

}  // namespace
