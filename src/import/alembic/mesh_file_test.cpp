// The mesh file over the reference archives and over archives built in memory: voxel
// tables, time ranges, boxes under transforms, fans, material identifiers, creases,
// instances, errors and the cache.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "import/alembic/alembic_mesh.h"
#include "import/alembic/mesh_file_test_util.h"
#include "import/meshfile/def_mesh_file.h"
#include "import/meshfile/mesh_error.h"

using namespace alembic_test;
using ZUtils::AlembicMeshFile;
using ZUtils::MeshBox;
using ZUtils::MeshChannel;
using ZUtils::MeshVoxel;

namespace {

// Opens a reference archive with its settings made before init, since instance links and the voxel
// table are already there when init returns. Level 1 refines subdivision surfaces once; tests that
// look at the original faces, creases or corners pass 0. The message is kept in error, empty on
// success, so a test can assert on it.
struct Opened {
  explicit Opened(const std::string& name, int subdivisionLevel = 1, int instancing = 0) {
    file.setInstancing(instancing);
    ZUtils::MeshSubdivSettings settings;
    settings.level = subdivisionLevel;
    file.setSubdivision(0, settings);
    error = msg(file.init(reference(name).c_str()));
  }
  MeshVoxel* voxel(int i) { return file.getVoxel(i, nullptr); }
  AlembicMeshFile file;
  std::string error;
};

// Copies a channel out as a flat list of T, counted from its bytes and not its elements: five
// triangles of three indices give 15 values. T has to match what the channel stores. A null voxel
// or an absent channel gives an empty list, so a comparison fails instead of crashing.
template <class T>
std::vector<T> values(const MeshVoxel* v, uint16_t id) {
  const MeshChannel* c = v ? v->getChannel(id) : nullptr;
  if (!c) return {};
  const T* p = c->as<T>();
  return std::vector<T>(p, p + c->byteSize() / sizeof(T));
}

void expectBox(const MeshBox& b, const MeshBox& expected) {
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(b.min[a], expected.min[a], 1e-5) << "min " << a;
    EXPECT_NEAR(b.max[a], expected.max[a], 1e-5) << "max " << a;
  }
}

TEST(AlembicMeshFile, ReferencesGiveOneVoxelPerMeshAndThePreviewLast) {
  struct Case {
    const char* file;
    int voxels;
    double start, end;
    int frames;
  } cases[] = {{"mesh_static.abc", 6, 0, 0, 1},  {"mesh_animated.abc", 5, 0, 2, 49}, {"subd.abc", 4, 0, 0, 1},
               {"attributes.abc", 2, 0, 0, 1},   {"mesh_hdf5.abc", 2, 0, 0, 1},
               {"mesh_large.abc", 2, 1.0 / 24, 5.0 / 24, 5}};
  // Voxel counts include the preview, so mesh_static's 6 are five meshes and one preview. The
  // frame count takes in both ends at 24 fps: 2 s give 2 * 24 + 1 = 49 frames, 1/24 to 5/24 s give
  // 5, and a single time gives 1.
  for (const Case& c : cases) {
    Opened o(c.file);
    ASSERT_EQ(o.error, "") << c.file;
    ASSERT_EQ(o.file.getNumVoxels(), c.voxels) << c.file;
    for (int i = 0; i + 1 < c.voxels; ++i) EXPECT_EQ(o.file.getVoxelFlags(i), 1u) << c.file << " " << i;
    EXPECT_EQ(o.file.getVoxelFlags(c.voxels - 1), 2u) << c.file;
    EXPECT_DOUBLE_EQ(o.file.startTime(), c.start) << c.file;
    EXPECT_DOUBLE_EQ(o.file.endTime(), c.end) << c.file;
    EXPECT_EQ(o.file.getNumFrames(), c.frames) << c.file;
    EXPECT_EQ(o.file.getFileType(), 2);
  }
}

TEST(AlembicMeshFile, TheFactoryMakesItForAbcInAnyCase) {
  // The name only chooses the class by its extension. The file opened afterwards is the one passed
  // to init, so X.AbC need not exist.
  std::unique_ptr<ZUtils::MeshFile> file(ZUtils::createMeshFile("X.AbC"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->getFileType(), 2);
  EXPECT_EQ(msg(file->init(reference("subd.abc").c_str())), "");
  EXPECT_EQ(file->getNumVoxels(), 4);
}

TEST(AlembicMeshFile, CubeBoxLiesUnderItsXformsMatrix) {
  Opened o("mesh_static.abc");
  ASSERT_EQ(o.error, "");
  // Rotated 90 degrees about z, scaled 2, moved by (1, 2, 3).
  expectBox(o.file.getVoxelBBox(0), box(0, 1, 2, 2, 3, 4));
  MeshVoxel* cube = o.voxel(0);
  ASSERT_TRUE(cube);
  ZUtils::MeshTransformKey key;
  key.decode(cube->getChannel(ZUtils::kChannelTransformKeys)->as<uint8_t>());
  // Column 0 is where the x axis goes: a quarter turn about z with scale 2 sends it to +2 y, and
  // sends y to -2 x. The box above agrees, as a unit cube around the origin becomes 2 wide around
  // (1, 2, 3).
  EXPECT_NEAR(key.columns[0][1], 2.0f, 1e-6);
  EXPECT_NEAR(key.columns[1][0], -2.0f, 1e-6);
  EXPECT_DOUBLE_EQ(key.offset[2], 3.0);
  // The preview's box is the union of the meshes'.
  const MeshBox all = o.file.getVoxelBBox(5);
  EXPECT_LE(all.min[0], 0.0f);
  EXPECT_GE(all.max[0], 5.5f);
}

TEST(AlembicMeshFile, ANonInheritingXformEndsTheChain) {
  Opened o("mesh_animated.abc");
  ASSERT_EQ(o.error, "");
  // /mover/no_inherit/held: only the no-inherit xform's z of 7 applies, not /mover's x.
  for (float frame : {1.0f, 3.0f}) {
    // The box is the same at both frames although /mover moves, because the chain ends at the
    // no-inherit xform. A cube of half width 0.5 raised by 7 spans z 6.5 to 7.5.
    o.file.setCurrentFrame(frame);
    const MeshBox b = o.file.getVoxelBBox(1);
    expectBox(b, box(-0.5f, -0.5f, 6.5f, 0.5f, 0.5f, 7.5f));
  }
  // /mover/homogeneous moves with /mover between its samples: x 1 at 2/24 s, 0.5 halfway.
  o.file.setCurrentFrame(1.5f);
  // The voxel is built for the current frame, so the frame has to be set before this call for the
  // key to hold the halfway position.
  MeshVoxel* moving = o.file.getVoxel(0, nullptr);
  ASSERT_TRUE(moving);
  ZUtils::MeshTransformKey key;
  key.decode(moving->getChannel(ZUtils::kChannelTransformKeys)->as<uint8_t>());
  EXPECT_NEAR(key.offset[0], 0.5, 1e-9);
}

TEST(AlembicMeshFile, OddFacesFanIntoFiveTrianglesWithTheirEdgeWords) {
  Opened o("mesh_static.abc");
  MeshVoxel* odd = o.voxel(1);
  ASSERT_TRUE(odd);
  const auto faces = values<uint32_t>(odd, ZUtils::kChannelFaces);
  // Each polygon fans out from its last vertex with the order reversed: the six-sided face 0 to 5
  // gives four triangles that start at 5, and the triangle 0, 1, 6 gives one.
  const std::vector<uint32_t> expected = {5, 4, 3, 5, 3, 2, 5, 2, 1, 5, 1, 0, 6, 1, 0};
  EXPECT_EQ(faces, expected);
  const auto info = values<uint32_t>(odd, ZUtils::kChannelFaceInfo);
  ASSERT_EQ(info.size(), 15u);
  // Bit 1 marks the triangle's first edge as an edge of the polygon, bit 2 the second and bit 4
  // the third; fan diagonals stay clear. Triangle 5 4 3 has real edges 5-4 and 4-3, so 3. In 5 3 2
  // only 3-2 is real, so 2. In 5 1 0 the edges 1-0 and 0-5 are, so 6. The lone triangle has all
  // three, so 7.
  const uint32_t edges[5] = {3, 2, 2, 6, 7};
  for (int t = 0; t < 5; ++t) EXPECT_EQ(info[3 * t + 1], edges[t]) << t;
  EXPECT_EQ(odd->getChannel(ZUtils::kChannelVertices)->elementCount, 7u);
  // Six cubes of 12 triangles are not counted here; the preview counts nothing.
  EXPECT_EQ(o.file.getNumPrimitives(ZUtils::kVoxelMesh), 4u * 12u + 5u);
}

TEST(AlembicMeshFile, FaceSetsAndMaterialIdsGiveTheTriangleIdentifiers) {
  Opened o("subd.abc", 0);
  ASSERT_EQ(o.error, "");
  // Collects the third word of each triangle's info, which is its material identifier. At level 0
  // a cube's six quads give 12 entries, two neighbours for each face in face order.
  auto ids = [&](int voxel) {
    std::vector<int> out;
    const auto info = values<uint32_t>(o.voxel(voxel), ZUtils::kChannelFaceInfo);
    for (std::size_t t = 0; t < info.size() / 3; ++t) out.push_back(static_cast<int>(info[3 * t + 2]));
    return out;
  };
  // Max_MaterialID_1 on faces 0-2, Max_MaterialID_2 on 3-5: two triangles a face.
  EXPECT_EQ(ids(0), (std::vector<int>{1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2}));
  // The loop mesh has no sets: its material base, after /creased's two.
  EXPECT_EQ(ids(1), std::vector<int>(12, 2));
  // mat1 (faces 0, 1) and mat2 (2, 3) are marked and lowered to 0 and 1; 07 (4, 5) to 6.
  EXPECT_EQ(ids(2), (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 6, 6, 6, 6}));
  // The same edge bits on a quad: 3 2 1 has its diagonal last and gives 3, 3 1 0 has it first and
  // gives 6.
  const auto info = values<uint32_t>(o.voxel(2), ZUtils::kChannelFaceInfo);
  EXPECT_EQ(info[1], 3u);
  EXPECT_EQ(info[4], 6u);

  Opened painted("attributes.abc");
  // Identifiers painted on the faces come through unchanged. The 36 words are 12 triangles of
  // three words, and triangles t and t + 1 of an even t share face t / 2.
  const auto words = values<uint32_t>(painted.voxel(0), ZUtils::kChannelFaceInfo);
  ASSERT_EQ(words.size(), 36u);
  const uint32_t perFace[6] = {3, 3, 4, 4, 5, 5};
  for (int t = 0; t < 12; ++t) EXPECT_EQ(words[3 * t + 2], perFace[t / 2]) << t;
}

TEST(AlembicMeshFile, CreasesAndCornerOfTheSubdivisionSurface) {
  Opened o("subd.abc", 0);
  MeshVoxel* creased = o.voxel(0);
  ASSERT_TRUE(creased);
  // Creases are stored as vertex pairs with one sharpness per pair: edge 0-1 has 2 and edge 1-3
  // has 10. Corners are single vertices with a sharpness each.
  EXPECT_EQ(values<int32_t>(creased, ZUtils::kChannelCreaseEdges), (std::vector<int32_t>{0, 1, 1, 3}));
  EXPECT_EQ(values<float>(creased, ZUtils::kChannelCreaseSharpness), (std::vector<float>{2, 10}));
  EXPECT_EQ(values<int32_t>(creased, ZUtils::kChannelCorners), (std::vector<int32_t>{7}));
  EXPECT_EQ(values<float>(creased, ZUtils::kChannelCornerSharpness), (std::vector<float>{3}));
  // A polygon mesh has no crease channel at all, so readers must expect null here and not an empty
  // channel.
  EXPECT_EQ(o.voxel(2)->getChannel(ZUtils::kChannelCreaseEdges), nullptr);
}

TEST(AlembicMeshFile, SubdivisionSurfacesRefineAtLevelOneAndPolygonMeshesDoNot) {
  Opened o("subd.abc");
  for (int i = 0; i < 3; ++i) {
    MeshVoxel* v = o.voxel(i);
    ASSERT_TRUE(v) << i;
    const bool subd = i < 2;
    // One refinement of a cube adds a vertex for each edge and each face: 8 + 12 + 6 = 26. Each of
    // the six quads splits into four, which makes 24 quads or 48 triangles. The polygon cube keeps
    // its 8 vertices and 12 triangles.
    EXPECT_EQ(v->getChannel(ZUtils::kChannelVertices)->elementCount, subd ? 26u : 8u) << i;
    EXPECT_EQ(v->getChannel(ZUtils::kChannelFaces)->elementCount, subd ? 48u : 12u) << i;
  }
}

TEST(AlembicMeshFile, WithInstancingIdenticalMeshesRepeatTheFirst) {
  Opened o("mesh_static.abc", 1, 1);
  ASSERT_EQ(o.error, "");
  // Voxels: /group1/cube, /odd_faces, the instanced cube, /twin_a, /twin_b.
  EXPECT_EQ(o.file.getVoxelFlags(3), ZUtils::kVoxelMesh | ZUtils::kVoxelHasInstances);
  EXPECT_EQ(o.file.getVoxelFlags(4), ZUtils::kVoxelMesh | ZUtils::kVoxelInstance);
  // The link is stored at both ends: the instance knows its source's index and the source lists
  // its instances. Code that reorders voxels has to change both.
  EXPECT_EQ(o.file.voxel(4)->instanceSource, 3);
  EXPECT_EQ(o.file.voxel(3)->instances, std::vector<int>{4});
  EXPECT_EQ(o.file.voxel(2)->instanceSource, 0);
  MeshVoxel* twin = o.voxel(4);
  ASSERT_TRUE(twin);
  ASSERT_EQ(twin->channelCount(), 3);
  // The instance's channels name its source, 3, and its own index, 4. A consumer needs both, since
  // the geometry is that of voxel 3.
  EXPECT_EQ(values<int32_t>(twin, ZUtils::kChannelInstanceOf), std::vector<int32_t>{3});
  EXPECT_EQ(values<int32_t>(twin, ZUtils::kChannelVoxelIndex), std::vector<int32_t>{4});
  EXPECT_EQ(values<int32_t>(o.voxel(3), ZUtils::kChannelInstances), std::vector<int32_t>{4});
  // An instance shares its source's material base, so its triangle identifiers mean the same
  // materials.
  EXPECT_EQ(o.file.voxel(4)->materialBase, o.file.voxel(3)->materialBase);
  // Instances count the source's triangles once more each.
  EXPECT_EQ(o.file.getNumPrimitives(ZUtils::kVoxelMesh), 4u * 12u + 5u);
}

TEST(AlembicMeshFile, OpeningErrorsAndObjectPaths) {
  struct Case {
    const char* file;
    const char* object;
    std::string error;
    int voxels;
  } cases[] = {
      {"missing.abc", nullptr, "[AlembicMeshFile::init()] -2: File \"@missing.abc\" is empty!", 0},
      {"mesh_static.abc", "\\group1\\", "", 2},
      {"mesh_static.abc", "group1/cube", "", 2},
      {"mesh_static.abc", "/nothing", "[AlembicMeshFile::init()] -1: Can't find Alembic object \"/nothing\" in file "
                                      "\"@mesh_static.abc\"!", 0},
      {"mesh_static.abc", "/instances", "[AlembicMeshFile::init()] -1: Can't find Alembic object \"/instances\" in "
                                        "file \"@mesh_static.abc\"!", 0},
  };
  for (const Case& c : cases) {
    AlembicMeshFile file;
    std::string expected = c.error;
    // The @ in the expected messages marks where the data directory goes, as that path is only
    // known to the build. Rows without a message have none and stay empty.
    const std::size_t at = expected.find('@');
    if (at != std::string::npos) expected.replace(at, 1, std::string(PROSKET_ALEMBIC_DATA) + "/");
    EXPECT_EQ(msg(file.init({reference(c.file)}, c.object)), expected) << c.file;
    EXPECT_EQ(file.getNumVoxels(), c.voxels) << c.file;
    // Both spellings, with backslashes and a trailing separator or without the leading slash, find
    // the cube. Its box is the same as with the whole archive open, so the transforms above the
    // chosen object still apply.
    if (c.voxels == 2) expectBox(file.getVoxelBBox(0), box(0, 1, 2, 2, 3, 4));
  }
}

TEST(AlembicMeshFile, AListOpensItsExistingFilesAsLayers) {
  AlembicMeshFile file;
  // The name without a file, in the middle of the list, is passed over without an error, and the
  // other two open together.
  EXPECT_EQ(msg(file.init({reference("layer_base.abc"), reference("nope.abc"), reference("layer_over.abc")},
                                nullptr)),
            "");
  EXPECT_EQ(file.getNumVoxels(), 3);
}

TEST(AlembicMeshFile, ADamagedArchiveReadsAsEmpty) {
  const std::string path = ::testing::TempDir() + "/damaged.abc";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fputs("Ogawa\xff\x00 not really", f);
  fclose(f);
  AlembicMeshFile file;
  // Comparing the position with the prefix's length demands that the code follows the prefix
  // directly. A damaged archive thus reports -2, the same as a missing one.
  EXPECT_EQ(msg(file.init(path.c_str())).find("-2: File"), std::string("[AlembicMeshFile::init()] ").size());
  remove(path.c_str());
}

// A mesh at 0 s and one at 1 s, built in memory.
struct MemoryFile {
  // The two samples differ by the argument of quadSample, and the uneven sampling puts them at
  // exactly 0 and 1 s.
  MemoryFile() {
    const uint32_t two = builder.addTimeSampling(TimeSampling(TimeSamplingType(TimeSamplingType::kAcyclic), {0.0, 1.0}));
    addMesh(builder.top(), "quad", {quadSample(0), quadSample(1)}, two);
  }
  // Kept apart from the constructor so that a test can change settings on the file first. A failed
  // ASSERT leaves only this function, not the test that called it.
  void open() { ASSERT_EQ(msg(file.initArchive(builder.open(), "memory.abc")), ""); }
  MemoryArchive builder;
  AlembicMeshFile file;
};

TEST(AlembicMeshFile, FrameKeysGiveTheirTimes) {
  MemoryFile m;
  m.open();
  // One second at 24 fps, with both the first and the last frame counted.
  EXPECT_EQ(m.file.getNumFrames(), 25);
  EXPECT_FLOAT_EQ(m.file.frameOffset(), 0.0f);
  m.file.setSubFrames(1, 1, 1.0f, 0.5f);
  m.file.setCurrentFrame(10);
  double t;
  float s;
  // The key holds the number of sub-steps, 3, in its upper 16 bits and the step, 1, in the lower
  // ones. The shutter is one frame long and starts at frame 10, so step 1 begins at 10 + 1/3 and
  // lasts a third of a frame, 1/72 s.
  m.file.frameTime(0x00030001u, &t, &s);
  EXPECT_NEAR(t, (10.5 - 0.5 + 1.0 / 3) / 24, 1e-7);
  EXPECT_FLOAT_EQ(s, 1.0f / 72);
  // With sub-frames off, key 0 gives the frame itself, 12 / 24 = 0.5 s, and a step of one whole
  // frame.
  m.file.setSubFrames(0, 1, 1.0f, 0.5f);
  m.file.setCurrentFrame(12);
  m.file.frameTime(0, &t, &s);
  EXPECT_NEAR(t, 0.5, 1e-7);
  EXPECT_FLOAT_EQ(s, 1.0f / 24);
  // Halfway between the samples the positions blend.
  MeshVoxel* v = m.file.getVoxel(0, nullptr);
  ASSERT_TRUE(v);
  // Index 2 is the third coordinate of the first point, read at frame 12 as set above, which is
  // 0.5 s.
  EXPECT_FLOAT_EQ(v->getChannel(ZUtils::kChannelVertices)->as<float>()[2], 0.5f);
}

TEST(AlembicMeshFile, ASingleSampleAtTwoAndAHalfSecondsIsTheWholeRange) {
  MemoryArchive builder;
  const uint32_t late = builder.addTimeSampling(TimeSampling(TimeSamplingType(TimeSamplingType::kAcyclic), {2.5}));
  addMesh(builder.top(), "late", {quadSample()}, late);
  // A mesh without samples gives no voxel and leaves the time range alone: the count of 2 is the
  // late mesh and the preview.
  addMesh(builder.top(), "unsampled", {});
  AlembicMeshFile file;
  ASSERT_EQ(msg(file.initArchive(builder.open(), "late.abc")), "");
  EXPECT_EQ(file.getNumVoxels(), 2);
  EXPECT_DOUBLE_EQ(file.startTime(), 2.5);
  EXPECT_DOUBLE_EQ(file.endTime(), 2.5);
  EXPECT_EQ(file.getNumFrames(), 1);
  // The offset is the start time in frames with its sign turned: -2.5 * 24 = -60.
  EXPECT_FLOAT_EQ(file.frameOffset(), -60.0f);
}

TEST(AlembicMeshFile, ObjectKindsMaskLeavesMeshesOut) {
  MemoryFile m;
  // Meshes are the lowest bit of the mask, which 6 leaves out. It has to be set before the archive
  // is opened, as the voxel table is made then.
  m.file.setObjectKinds(6);
  m.open();
  // Nothing is left, not even a preview, and yet open() demanded an empty message. An archive that
  // has no geometry to begin with is different: it fails with -2 below.
  EXPECT_EQ(m.file.getNumVoxels(), 0);
  AlembicMeshFile onlyXforms;
  MemoryArchive builder;
  addTranslate(builder.top(), "x", {{1, 2, 3}});
  EXPECT_EQ(msg(onlyXforms.initArchive(builder.open(), "x.abc")),
            "[AlembicMeshFile::init()] -2: File \"x.abc\" is empty!");
  // Without geometry the start time stays at the largest float, so it is no time to compute frames
  // from.
  EXPECT_DOUBLE_EQ(onlyXforms.startTime(), 3.4028234663852886e38);
}

TEST(AlembicMeshFile, ThreeIdenticalMeshesAreInstancesOfTheFirst) {
  MemoryArchive builder;
  for (const char* name : {"a", "b", "c"}) addMesh(builder.top(), name, {quadSample()});
  AlembicMeshFile file;
  file.setInstancing(1);
  ASSERT_EQ(msg(file.initArchive(builder.open(), "three.abc")), "");
  EXPECT_EQ(file.voxel(0)->instances, (std::vector<int>{1, 2}));
  EXPECT_EQ(file.getVoxelFlags(0), ZUtils::kVoxelMesh | ZUtils::kVoxelHasInstances);
  for (int i : {1, 2}) {
    // Both copies point straight at the first mesh, never at each other, so one step from an
    // instance reaches the geometry.
    EXPECT_EQ(file.voxel(i)->instanceSource, 0);
    EXPECT_EQ(file.getVoxelFlags(i), ZUtils::kVoxelMesh | ZUtils::kVoxelInstance);
  }
}

TEST(AlembicMeshFile, SortingByNameRenumbersInstanceLinks) {
  MemoryArchive builder;
  addMesh(builder.top(), "c", {quadSample()});
  addMesh(builder.top(), "b", {quadSample()});
  // The different argument keeps this mesh from matching the other two, so only b becomes an
  // instance, of c, which comes first in the archive.
  addMesh(builder.top(), "a", {quadSample(5)});
  AlembicMeshFile file;
  file.setInstancing(1);
  file.setSortByName(1);
  ASSERT_EQ(msg(file.initArchive(builder.open(), "sorted.abc")), "");
  ASSERT_EQ(file.getNumVoxels(), 4);
  EXPECT_EQ(file.voxel(0)->fullName(), "/a");
  EXPECT_EQ(file.voxel(1)->fullName(), "/b");
  EXPECT_EQ(file.voxel(2)->fullName(), "/c");
  // Before sorting the source c had index 0; afterwards it has 2, and b's link must follow. A
  // source can therefore stand after its instance, and code must not rely on sources coming first.
  EXPECT_EQ(file.voxel(1)->instanceSource, 2);
  EXPECT_EQ(file.voxel(2)->instances, std::vector<int>{1});
  // The channel of the built voxel carries the renumbered index as well, not the one from before
  // the sort.
  EXPECT_EQ(values<int32_t>(file.getVoxel(1, nullptr), ZUtils::kChannelInstanceOf), std::vector<int32_t>{2});
}

TEST(AlembicMeshFile, AnXformWithTwoSamplesBlendsItsTranslation) {
  MemoryArchive builder;
  const uint32_t two = builder.addTimeSampling(TimeSampling(TimeSamplingType(TimeSamplingType::kAcyclic), {0.0, 1.0}));
  MemoryObject& outer = addTranslate(builder.top(), "outer", {{0, 10, 0}});
  MemoryObject& inner = addTranslate(outer, "inner", {{0, 0, 0}, {2, 0, 0}}, two);
  addMesh(inner, "quad", {quadSample()});
  // The last argument turns inheritance off, so this xform's mesh does not get outer's y of 10, as
  // the second key below shows.
  MemoryObject& alone = addTranslate(outer, "alone", {{1, 0, 0}}, 0, {false});
  addMesh(alone, "quad", {quadSample()});
  AlembicMeshFile file;
  ASSERT_EQ(msg(file.initArchive(builder.open(), "xf.abc")), "");
  ASSERT_EQ(file.voxel(0)->transforms.size(), 2u);
  // One animated xform in the chain is enough to make the whole chain count as not static, though
  // outer has a single sample.
  EXPECT_EQ(file.voxel(0)->staticTransform, 0);
  ZUtils::MeshTransformKey key = file.voxel(0)->worldTransform(0.25);
  // The key combines the chain: x is inner's blend, 0.25 of the way from 0 to 2, and y is outer's
  // constant 10.
  EXPECT_DOUBLE_EQ(key.offset[0], 0.5);
  EXPECT_DOUBLE_EQ(key.offset[1], 10.0);
  key = file.voxel(1)->worldTransform(0.25);
  EXPECT_DOUBLE_EQ(key.offset[0], 1.0);
  EXPECT_DOUBLE_EQ(key.offset[1], 0.0);
  // An animated transform widens the box over the step; a NaN time is empty and uncached.
  const MeshBox wide = file.voxel(0)->bbox(0.0, 1.0f);
  // Over the step from 0 to 1 s the quad, one unit wide, moves by 2 in x, so the box reaches 1 + 2
  // = 3.
  EXPECT_FLOAT_EQ(wide.max[0], 3.0f);
  const std::size_t cached = file.voxel(0)->cachedBoxes();
  EXPECT_TRUE(file.voxel(0)->bbox(std::nan(""), 0.1f).empty());
  EXPECT_TRUE(file.voxel(0)->bbox(std::nan(""), 0.1f).empty());
  // NaN never equals itself, so as a cache key it would not be found again and would add an entry
  // with each call.
  EXPECT_EQ(file.voxel(0)->cachedBoxes(), cached);
  file.voxel(0)->bbox(-0.0, 1.0f);
  // Negative zero compares equal to zero, so the call must find the box cached for 0.0 and not add
  // a second one.
  EXPECT_EQ(file.voxel(0)->cachedBoxes(), cached);
  // Without transforms the objects stay where they are.
  AlembicMeshFile local;
  local.setTransformSwitch(0);
  ASSERT_EQ(msg(local.initArchive(builder.open(), "xf.abc")), "");
  EXPECT_TRUE(local.voxel(0)->transforms.empty());
  // With transforms switched off, the sample of inner at 1 s no longer stretches the time range;
  // only the meshes' own samples count.
  EXPECT_DOUBLE_EQ(local.endTime(), 0.0);
}

TEST(AlembicMeshFile, ACachedVoxelComesBackWithoutMemory) {
  MemoryFile m;
  m.open();
  // Starting from 7 shows that both calls write their count: the build reports the voxel's full
  // size, the cached return 0, so a caller that adds them up counts the memory once.
  uint64_t first = 7, second = 7;
  MeshVoxel* a = m.file.getVoxel(0, &first);
  MeshVoxel* b = m.file.getVoxel(0, &second);
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(first, a->memorySize());
  EXPECT_GT(first, 0u);
  EXPECT_EQ(second, 0u);
  uint64_t untouched = 7;
  // An index past the end gives null and leaves the caller's count unwritten, so callers have to
  // initialise it themselves.
  EXPECT_EQ(m.file.getVoxel(9, &untouched), nullptr);
  EXPECT_EQ(untouched, 7u);
}

TEST(AlembicMeshFile, OutOfRangeQueriesAnswerEmpty) {
  MemoryFile m;
  m.open();
  EXPECT_TRUE(m.file.getVoxelBBox(-1).empty());
  // The quad is voxel 0 and the preview 1, so 2 is the first index past the end.
  EXPECT_TRUE(m.file.getVoxelBBox(2).empty());
  EXPECT_EQ(m.file.getVoxelFlags(5), 0u);
  m.file.setHostList({{"host", 3}});
  EXPECT_EQ(m.file.getHostListEntry(0), (ZUtils::HostListEntry{"host", 3}));
  EXPECT_EQ(m.file.getHostListEntry(1), ZUtils::HostListEntry{});
  EXPECT_EQ(m.file.getHostListEntry(-1), ZUtils::HostListEntry{});
  EXPECT_EQ(m.file.getMapChannelIndex(""), -1);
  EXPECT_EQ(m.file.getMapChannelIndex(2, "uv"), -1);
  // Without a remap table an index comes back as it is, even one past the voxels. With the table
  // {3, 4}, index 1 gives 4 and an index outside the table gives 0.
  EXPECT_EQ(m.file.remapVoxelIndex(5), 5);
  m.file.setVoxelRemap({3, 4});
  EXPECT_EQ(m.file.remapVoxelIndex(5), 0);
  EXPECT_EQ(m.file.remapVoxelIndex(1), 4);
  EXPECT_EQ(m.file.getResolvedMaterial(0), (ZUtils::ResolvedMaterial{"", 0}));
}

TEST(AlembicMeshFile, AReaderExceptionInABuildGivesAnEmptyVoxelAndFreesTheLock) {
  MemoryArchive builder;
  MemoryObject& bad = builder.top().addChild("bad", schemaMeta("AbcGeom_Xform_v3", ".xform"));
  AbcA::MetaData m;
  m.set("schema", "AbcGeom_Xform_v3");
  MemoryCompound xform = bad.properties().addCompound(".xform", m);
  xform.addScalar(".ops", AbcA::DataType(Alembic::Util::kUint8POD, 1)).addValue(uint8_t{0x10});
  // Two values for a translation's three channels: reading the sample throws.
  xform.addArray<Float64TPTraits>(".vals").addSample(std::vector<double>{1, 2});
  addMesh(bad, "quad", {quadSample()});
  addMesh(builder.top(), "good", {quadSample()});
  AlembicMeshFile file;
  // Opening succeeds, because the faulty sample is first read when the voxel or its box is asked
  // for.
  ASSERT_EQ(msg(file.initArchive(builder.open(), "bad.abc")), "");
  ASSERT_EQ(file.getNumVoxels(), 3);
  EXPECT_EQ(file.getVoxel(0, nullptr), nullptr);
  // The second call would hang if the exception had left the lock held. It also shows that a
  // failed build isn't kept as a voxel.
  EXPECT_EQ(file.getVoxel(0, nullptr), nullptr);
  EXPECT_NE(file.getVoxel(1, nullptr), nullptr);
  EXPECT_TRUE(file.getVoxelBBox(0).empty());
  // The failure stays with its own voxel: the mesh beside it still builds and has a box.
  EXPECT_FALSE(file.getVoxelBBox(1).empty());
}

TEST(AlembicMeshFile, ClearFreesEveryBuiltVoxel) {
  Opened o("subd.abc");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(o.voxel(i));
  // The voxels above were never released, and clear drops them all the same. Pointers from
  // getVoxel must not be used after it.
  o.file.clear();
  EXPECT_EQ(o.file.getNumVoxels(), 0);
  EXPECT_EQ(o.file.getVoxel(0, nullptr), nullptr);
}

TEST(AlembicMeshFile, ReleasedVoxelsAreFreedAndBuiltAgain) {
  MemoryFile m;
  m.open();
  uint64_t bytes = 0;
  MeshVoxel* v = m.file.getVoxel(0, &bytes);
  ASSERT_TRUE(v);
  uint64_t released = 0;
  m.file.releaseVoxel(v, &released);
  EXPECT_EQ(released, bytes);
  uint64_t again = 0;
  ASSERT_TRUE(m.file.getVoxel(0, &again));
  // The full size is reported a second time, where a cached voxel would have reported 0, so this
  // one was really built again.
  EXPECT_EQ(again, bytes);
}

}  // namespace

namespace {

TEST(AlembicMeshFile, ACreaseChainGivesOneEdgeLessThanItsVertices) {
  MemoryArchive builder;
  MeshSample grid = {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}}, {4, 4}, {0, 1, 4, 3, 1, 2, 5, 4}};
  MemoryCompound geom = addMesh(builder.top(), "chain", {grid}, 0, true);
  geom.addArray<Int32TPTraits>(".creaseIndices").addSample(std::vector<int32_t>{0, 1, 2, 3, 4});
  geom.addArray<Int32TPTraits>(".creaseLengths").addSample(std::vector<int32_t>{3, 2});
  geom.addArray<Float32TPTraits>(".creaseSharpnesses").addSample(std::vector<float>{5, 1});
  AlembicMeshFile file;
  // Level 0 keeps the surface unrefined, so the crease channel can be compared with the archive's
  // own vertex numbers.
  ZUtils::MeshSubdivSettings level0;
  level0.level = 0;
  file.setSubdivision(0, level0);
  ASSERT_EQ(msg(file.initArchive(builder.open(), "chain.abc")), "");
  MeshVoxel* v = file.getVoxel(0, nullptr);
  ASSERT_TRUE(v);
  // Lengths 3 and 2 split the indices into the chains 0 1 2 and 3 4. A chain of n vertices gives n
  // - 1 edges, here 0-1, 1-2 and 3-4, and each edge repeats its chain's sharpness: 5, 5 and 1.
  EXPECT_EQ(values<int32_t>(v, ZUtils::kChannelCreaseEdges), (std::vector<int32_t>{0, 1, 1, 2, 3, 4}));
  EXPECT_EQ(values<float>(v, ZUtils::kChannelCreaseSharpness), (std::vector<float>{5, 5, 1}));
}

TEST(AlembicMeshFile, GeometryFlagFourReversesTheWinding) {
  for (int flags : {0, 4}) {
    MemoryArchive builder;
    addMesh(builder.top(), "quad", {quadSample()});
    AlembicMeshFile file;
    file.setGeometryFlags(flags);
    ASSERT_EQ(msg(file.initArchive(builder.open(), "quad.abc")), "");
    // Flag 4 turns each triangle around in place: 3 2 1 becomes 1 2 3 and 3 1 0 becomes 0 1 3. The
    // split along the diagonal 1-3 and the order of the triangles stay the same.
    const std::vector<uint32_t> expected =
        flags ? std::vector<uint32_t>{1, 2, 3, 0, 1, 3} : std::vector<uint32_t>{3, 2, 1, 3, 1, 0};
    EXPECT_EQ(values<uint32_t>(file.getVoxel(0, nullptr), ZUtils::kChannelFaces), expected) << flags;
    // A plain voxel makes neither instancing channel.
    EXPECT_EQ(file.getVoxel(0, nullptr)->getChannel(ZUtils::kChannelInstances), nullptr);
    EXPECT_EQ(file.getVoxel(0, nullptr)->getChannel(ZUtils::kChannelInstanceOf), nullptr);
  }
}

// The number at the end of a set's name is its identifier. Names that are only digits, or mat and
// digits, are also marked, and a marked 0 is reported separately. The object's path or name may
// stand in front, as in /obj5, without a mark. The passed 6 is the fallback for a name without a
// number, such as red, and for a number too large for an int.
TEST(FaceSetNumber, NamesGiveTheirNumbersAndMarks) {
  struct Case {
    const char* set;
    int id;
    bool marked, zero;
  } cases[] = {{"Max_MaterialID_1", 1, false, false}, {"mat1", 1, true, false}, {"mat0", 0, true, true},
               {"07", 7, true, false},  {"/obj5", 5, false, false},          {"obj12", 12, false, false},
               {"red", 6, false, false}, {"x99999999999", 6, false, false}};
  for (const Case& c : cases) {
    // Left without a value on purpose of the check: the function has to write both flags for each
    // name, including those that take the fallback.
    bool marked, zero;
    EXPECT_EQ(ZUtils::faceSetNumber(c.set, "/obj", "obj", 6, &marked, &zero), c.id) << c.set;
    EXPECT_EQ(marked, c.marked) << c.set;
    EXPECT_EQ(zero, c.zero) << c.set;
  }
}

}  // namespace
