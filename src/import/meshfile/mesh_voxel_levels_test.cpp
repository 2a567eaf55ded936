// The multi-level part of the voxel load, through MeshVoxel::load and the mesh file:
// fixtures are split tetrahedra written by the project's writer, or written raw where a
// test edits their bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "foundation/failure_sweep.h"
#include "import/meshfile/meshfile_test_util.h"
#include "import/meshfile/multi_level_channels.h"
#include "import/meshfile/multi_level_test_util.h"
#include "import/meshfile/stored_levels_builder.h"
#include "import/meshfile/zemesh_format.h"

namespace ZUtils {
namespace {

using namespace testing_util;

// Reads a channel's whole block as values of T, so a channel of 12-byte elements gives three
// floats per element. A missing channel and one without data both give an empty vector, which lets
// a comparison fail where a raw pointer would crash the test.
template <typename T>
std::vector<T> valuesOf(const MeshVoxel& voxel, uint16_t id) {
  const MeshChannel* channel = voxel.getChannel(id);
  if (!channel || !channel->data) return {};
  const T* first = channel->as<T>();
  return std::vector<T>(first, first + channel->byteSize() / sizeof(T));
}

// Consumes the list: it is moved into a voxel that lives only for the save. A test that still
// needs the channels for comparison has to build a second list.
std::vector<uint8_t> savedVoxel(MeshChannelList channels) {
  MeshVoxel voxel;
  voxel.setChannels(std::move(channels));
  VectorStream stream;
  EXPECT_FALSE(voxel.save(stream));
  return stream.copyBytes();
}

// The default empty metric serves the tests that pick a level by number or expect the base mesh.
// Adaptive tests pass one value per level-0 vertex, four for the tetrahedron.
MultiLevelParts everyPart(std::vector<float> metric = {}) {
  MultiLevelParts parts;
  parts.metric = std::move(metric);
  parts.normals = LevelNormals::Own;
  parts.faceInfo = true;
  parts.mapChannels = 2;
  parts.extraChannels = true;
  return parts;
}

// Takes a bare voxel record, not a whole mesh file. Level, pixel scale and context are passed as
// pointers to locals, so they are valid only during the call. A failed load is recorded without
// ending the test, and the voxel is returned either way.
std::unique_ptr<MeshVoxel> loadVoxel(const std::vector<uint8_t>& bytes, int level,
                                     MeshViewProvider* viewer = nullptr, MeshViewContext context = {}) {
  VectorStream stream(bytes);
  auto voxel = std::make_unique<MeshVoxel>();
  voxel->viewProvider = viewer;
  float pixelScale = 1.0f;
  ErrorCode error = voxel->load(stream, 0.0f, &level, &pixelScale, &context);
  EXPECT_FALSE(error) << errorText(error);
  return voxel;
}

// Level channels may stay in the voxel's list after a load; the rule is that their data pointer is
// null. The id range includes both ends.
void expectLevelChannelsEmpty(const MeshVoxel& voxel) {
  for (int i = 0; i < voxel.channelCount(); ++i) {
    const MeshChannel& channel = voxel.channelAt(i);
    if (channel.id >= kChannelMultiLevelFirst && channel.id <= kChannelMultiLevelLast) {
      EXPECT_EQ(channel.data, nullptr) << channel.id;
    }
    // Everything loaded sits in the voxel's one buffer.
    if (channel.data) {
      EXPECT_FALSE(channel.ownsData()) << channel.id;
    }
  }
}

// Compares with exact equality, floats included, because a stored level has to come out of the
// file value for value and not be recomputed.
void expectStoredLevel(const MeshVoxel& voxel, const SplitLevels& split, int k) {
  EXPECT_EQ(valuesOf<float>(voxel, kChannelVertices), split.positions[k]);
  EXPECT_EQ(valuesOf<uint32_t>(voxel, kChannelFaces), split.triangles[k]);
}

class CollectingSink final : public MeshErrorSink {
 public:
  // Keeps the text instead of the code, so that a test can count the messages and search their
  // wording once the load is over.
  void reportError(const ErrorCode& error) override { messages.push_back(errorText(error)); }
  std::vector<std::string> messages;
};

TEST(MultiLevelLoad, OneStoredLevelIsALevelZeroVoxel) {
  SplitLevels split = splitTetrahedron(3);
  MeshChannelList channels = multiLevelChannels(split, everyPart());
  // The mask keeps the low 26 bits of the flags and clears the top six, where the stored level
  // count goes. Without it the bits of the old count would be mixed into the new one by the OR.
  channels[0].flags = (channels[0].flags & 0x3ffffff) | storedLevelFlags(1);
  std::vector<uint8_t> bytes = savedVoxel(std::move(channels));
  FixedViewer viewer(0, 0, 0);
  auto voxel = loadVoxel(bytes, 2, &viewer);
  // With a single stored level there is nothing to choose: the viewer is not asked, and the
  // requested level 2 ends at level 0.
  EXPECT_EQ(viewer.calls, 0);
  expectStoredLevel(*voxel, split, 0);
  EXPECT_EQ(valuesOf<float>(*voxel, kLevelMetricChannel), std::vector<float>{});
  expectLevelChannelsEmpty(*voxel);
}

TEST(MultiLevelLoad, FixedLevelsAreClampedAndLoadEveryLevelChannel) {
  SplitLevels split = splitTetrahedron(3);
  std::vector<uint8_t> bytes = savedVoxel(multiLevelChannels(split, everyPart()));
  // A second list to compare with, since savedVoxel used up the first. No voxel takes this one
  // over, so it is freed by hand at the end.
  MeshChannelList reference = multiLevelChannels(split, everyPart());
  for (int requested : {1, 2, 7}) {
    SCOPED_TRACE(requested);
    // Levels 0 to 2 are stored, so a request for 7 becomes 2, while 1 and 2 stay as they are.
    int k = std::min(requested, 2);
    auto voxel = loadVoxel(bytes, requested);
    expectStoredLevel(*voxel, split, k);
    EXPECT_EQ(valuesOf<uint32_t>(*voxel, kChannelNormalFaces), split.triangles[k]);
    EXPECT_EQ(valuesOf<uint32_t>(*voxel, kChannelMapFacesBase), split.triangles[k]);
    std::vector<uint32_t> records = valuesOf<uint32_t>(*voxel, kChannelFaceInfo);
    // A face record is three words and a triangle three indices, so both arrays have the same
    // length when there is one record per triangle.
    ASSERT_EQ(records.size(), split.triangles[k].size());
    // The fixture's records carry their level in the second word, which shows that they came from
    // level k's own channel.
    EXPECT_EQ(records[1], uint32_t(k));
    // Map coordinates and channels outside the levels come from their own blocks.
    for (uint16_t id : {uint16_t(kChannelMapBase), uint16_t(kChannelMapBase + 1), uint16_t(2), uint16_t(3)}) {
      const MeshChannel* want = nullptr;
      for (const MeshChannel& c : reference)
        if (c.id == id) want = &c;
      const MeshChannel* got = voxel->getChannel(id);
      ASSERT_TRUE(got && got->data) << id;
      ASSERT_EQ(got->byteSize(), want->byteSize()) << id;
      EXPECT_EQ(memcmp(got->data, want->data, want->byteSize()), 0) << id;
    }
    expectLevelChannelsEmpty(*voxel);
  }
  freeChannels(reference);
}

TEST(MultiLevelLoad, WithoutLevelOrViewerTheBaseMeshLoads) {
  SplitLevels split = splitTetrahedron(3);
  auto voxel = loadVoxel(savedVoxel(multiLevelChannels(split, everyPart())), 0);
  expectStoredLevel(*voxel, split, 0);
  expectLevelChannelsEmpty(*voxel);
}

// The viewer sits at the origin with q = 1, so each level-0 corner's level is its metric.
struct ViewerCase {
  const char* name;
  std::vector<float> metric;
  // The lower of the two stored levels that vertex 0 is blended between. At 2, the top level,
  // there is none above it.
  int lower;
  float weight;  // vertex 0 at (1 - w) level lower + w level lower + 1
  // Expected for the mesh, normal and map triangles alike. The limits are 4 at level 0 and 4 * 4 *
  // 4 = 64 at level 2, as each level splits a triangle in four.
  uint32_t triangles;
};

TEST(MultiLevelLoad, AdaptiveLoadTakesCornersToTheirLevels) {
  // Worked example: a metric of 1.5 has lower 1 and weight 0.5, so vertex 0 is expected at half
  // its level 1 position plus half its level 2 position. A metric of 0.75 also has weight 0.5, but
  // between levels 0 and 1.
  const ViewerCase cases[] = {
      {"a far viewer gives level 0", {0.001f, 0.001f, 0.001f, 0.001f}, 0, 0.0f, 4},
      {"0.75 remaps to half way to level 1", {0.75f, 0, 0, 0}, 0, 0.5f, 13},
      {"1.5 geomorphs half way from level 1 to 2", {1.5f, 0, 0, 0}, 1, 0.5f, 22},
      {"every corner at the top level", {2, 2, 2, 2}, 2, 0.0f, 64},
      // No vertex takes level 1's positions, which are then not read.
      {"every corner past the top level", {5, 5, 5, 5}, 2, 0.0f, 64},
  };
  SplitLevels split = splitTetrahedron(3);
  for (const ViewerCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = savedVoxel(multiLevelChannels(split, everyPart(c.metric)));
    FixedViewer viewer(0, 0, 0);
    MeshViewContext context{7, 1234};
    auto voxel = loadVoxel(bytes, 0, &viewer, context);
    // One question to the viewer covers the whole voxel, and the context has to reach it
    // unchanged.
    EXPECT_EQ(viewer.calls, 1);
    EXPECT_EQ(viewer.seen.flag, 7);
    EXPECT_EQ(viewer.seen.integer, 1234);
    // The same mesh as the refiner's own over the same levels.
    StoredLevelArrays arrays(splitTetrahedron(3));
    float origin[3] = {0, 0, 0};
    // The 1.0f is q and the origin is the viewer position. They must match the pixel scale in
    // loadVoxel and the FixedViewer above, or two different refinements would be compared.
    RefinedMesh want = refineFor(arrays, c.metric, 1.0f, origin, arrays.allParts());
    EXPECT_EQ(valuesOf<float>(*voxel, kChannelVertices),
              std::vector<float>(want.positions.begin(), want.positions.end()));
    EXPECT_EQ(valuesOf<uint32_t>(*voxel, kChannelFaces),
              std::vector<uint32_t>(want.triangles.begin(), want.triangles.end()));
    EXPECT_EQ(valuesOf<uint32_t>(*voxel, kChannelFaceInfo),
              std::vector<uint32_t>(want.faceInfo.begin(), want.faceInfo.end()));
    EXPECT_EQ(voxel->getChannel(kChannelFaces)->elementCount, c.triangles);
    EXPECT_EQ(voxel->getChannel(kChannelNormalFaces)->elementCount, c.triangles);
    EXPECT_EQ(voxel->getChannel(kChannelMapFacesBase)->elementCount, c.triangles);
    // Output vertices need not keep the stored order, so this finds the one made from level-0
    // vertex 0. The loop has no end check and relies on that vertex being in the output.
    uint32_t first = 0;
    while (want.sourceVertex[first] != 0) ++first;
    std::vector<float> positions = valuesOf<float>(*voxel, kChannelVertices);
    const float* lo = &split.positions[c.lower][0];
    // There is no level 3, so for lower = 2 both pointers name level 2. The weight is 0 there, and
    // the result is the level 2 position.
    const float* hi = &split.positions[std::min(c.lower + 1, 2)][0];
    for (int i = 0; i < 3; ++i)
      EXPECT_FLOAT_EQ(positions[3 * first + i], (1 - c.weight) * lo[i] + c.weight * hi[i]);
    // Both map channels carry the same coordinates per output index, each its own values.
    const MeshChannel* map0 = voxel->getChannel(kChannelMapBase);
    const MeshChannel* map1 = voxel->getChannel(kChannelMapBase + 1);
    // The counts have to agree before the loop, which indexes both channels by the first one's
    // count.
    ASSERT_EQ(map0->elementCount, map1->elementCount);
    for (uint32_t i = 0; i < map0->elementCount; ++i)
      EXPECT_EQ(map1->as<float>()[3 * i], map0->as<float>()[3 * i] + 1);
    // Channel 2 is outside the levels, so refinement has to pass its bytes through untouched.
    EXPECT_EQ(valuesOf<uint8_t>(*voxel, 2), (std::vector<uint8_t>{'t', 'w', 'o', 0}));
    expectLevelChannelsEmpty(*voxel);
  }
}

TEST(MultiLevelLoad, NormalsIndexedByTheTrianglesStayIndexedByThem) {
  SplitLevels split = splitTetrahedron(3);
  MultiLevelParts parts;
  // Four different levels, from the base to the top, so that the vertices are blended with
  // different weights.
  parts.metric = {1.5f, 0.2f, 2, 0};
  parts.normals = LevelNormals::SharedTriangles;
  FixedViewer viewer(0, 0, 0);
  auto voxel = loadVoxel(savedVoxel(multiLevelChannels(split, parts)), 0, &viewer);
  std::vector<float> positions = valuesOf<float>(*voxel, kChannelVertices);
  std::vector<float> normals = valuesOf<float>(*voxel, kChannelNormals);
  ASSERT_EQ(normals.size(), positions.size());
  // Blending is linear, so normals that are half the positions at the stored levels stay half of
  // them if both take the same weights: a coordinate of 0.8 goes with a normal of 0.4.
  for (size_t i = 0; i < normals.size(); ++i) EXPECT_FLOAT_EQ(normals[i], 0.5f * positions[i]);
  // The dependent id names the triangle channel that indexes the values. It must still be the
  // mesh's own, with no separate list for normals.
  EXPECT_EQ(voxel->getChannel(kChannelNormals)->dependentId, kChannelFaces);
}

TEST(MultiLevelLoad, MeshFileHandsItsRefinementSettingsToTheLoad) {
  SplitLevels split = splitTetrahedron(3);
  std::string path = tempPath("levels.zemesh");
  std::vector<std::vector<FixtureVoxel>> frames(1);
  frames[0].push_back({multiLevelChannels(split, everyPart({1, 1, 1, 1})), box(-2, -2, -2, 2, 2, 2)});
  ASSERT_FALSE(writeFramesToFile(path, frames));
  freeFrames(frames);

  DefMeshFile file;
  ASSERT_FALSE(file.init(path.c_str()));
  // The file is given addresses, not values, so this and the settings below are locals that
  // outlive the getVoxel calls.
  int level = 1;
  file.setRequestedLevel(&level);
  // No viewer is passed, so the requested level decides.
  MeshVoxel* voxel = file.getVoxel(0, nullptr);
  ASSERT_NE(voxel, nullptr);
  expectStoredLevel(*voxel, split, 1);
  file.releaseVoxel(voxel, nullptr);

  // A pixel scale of 0.5 halves q, doubling every corner's level to 2.
  float scale = 0.5f;
  uint8_t flag = 3;
  int integer = 99;
  file.setPixelScale(&scale);
  file.setViewContextFlag(&flag);
  file.setHostInteger(&integer);
  FixedViewer viewer(0, 0, 0);
  // The requested level of 1 is still set, yet the 64 triangles expected below belong to level 2:
  // when a viewer is passed, it decides.
  voxel = file.getVoxel(0, nullptr, &viewer);
  ASSERT_NE(voxel, nullptr);
  EXPECT_EQ(voxel->getChannel(kChannelFaces)->elementCount, 64u);
  EXPECT_EQ(viewer.seen.flag, 3);
  EXPECT_EQ(viewer.seen.integer, 99);
  file.releaseVoxel(voxel, nullptr);
  unlink(path.c_str());
}

// A voxel record with raw channel blocks, so that a test can edit values in place. The
// record follows the header and the table offset.
constexpr size_t kVoxelAt = 11 + 8;
// Positions count from the start of the file, not of the voxel record, so they index bytes
// directly.
struct RawVoxelFile {
  std::vector<uint8_t> bytes;
  std::vector<size_t> dataAt;    // per channel, where its block starts
  std::vector<size_t> headerAt;  // per channel, where its header starts
};

// Takes over the channels and frees them before returning. The record is laid out as channel
// count, headers, data blocks and checksums, and the one-entry voxel table follows it.
RawVoxelFile rawVoxelFile(MeshChannelList channels) {
  RawVoxelFile file;
  VectorStream stream;
  EXPECT_FALSE(writeHeader(stream));
  size_t offsetAt = positionOf(stream);
  // Holds the place of the table offset, which is unknown until the blocks are written; the seek
  // near the end goes back and fills it in.
  writeValue(stream, uint64_t{0});
  uint64_t voxelAt = positionOf(stream);
  writeValue(stream, static_cast<uint32_t>(channels.size()));
  for (const MeshChannel& c : channels) {
    file.headerAt.push_back(positionOf(stream));
    // The blocks are written as they lie in memory, so the compressed flag has to go. The
    // ownership flag concerns memory, not the file.
    uint32_t flags = c.flags & ~(kChannelOwnsData | kChannelCompressed);
    // Element size, element count and id start at bytes 0, 4 and 8 of a header. The edits in
    // kBounds rely on these offsets, so the order of writes must not change.
    writeValue(stream, c.elementSize);
    writeValue(stream, c.elementCount);
    writeValue(stream, c.id);
    writeValue(stream, c.dependentId);
    writeValue(stream, flags);
  }
  for (const MeshChannel& c : channels) {
    file.dataAt.push_back(positionOf(stream));
    writeBytes(stream, c.data, c.byteSize());
  }
  // These are taken from the data before a test edits it, so they describe the unedited blocks.
  for (const MeshChannel& c : channels) writeValue(stream, c.checksum());
  uint64_t tableAt = positionOf(stream);
  VoxelTable table(1);
  table[0].position = voxelAt;
  table[0].flags = kVoxelMesh;
  writeValue(stream, uint32_t{1});
  writeTableEntries(stream, table);
  seekTo(stream, offsetAt);
  writeValue(stream, tableAt);
  file.bytes = stream.copyBytes();
  for (MeshChannel& c : channels) c.freeData();
  return file;
}

// The first match wins when an id is repeated. Callers here use the result as an index without
// checking for -1, so the id has to be in the list.
int indexOf(const MeshChannelList& channels, uint16_t id) {
  for (size_t i = 0; i < channels.size(); ++i)
    if (channels[i].id == id) return static_cast<int>(i);
  return -1;
}

// Moves a channel to the end, so that lowering its count leaves the others in place.
MeshChannelList withLast(MeshChannelList channels, uint16_t id) {
  int i = indexOf(channels, id);
  MeshChannel moved = channels[i];
  channels.erase(channels.begin() + i);
  channels.push_back(moved);
  return channels;
}

struct BoundCase {
  const char* name;
  uint16_t channel;  // the edited channel
  int level;         // the level the message names
  // Edits the file; the channel's header and data positions are given.
  void (*edit)(std::vector<uint8_t>& bytes, size_t header, size_t data, const SplitLevels& split);
  // False for the child count and the metric, which matter only when levels are blended; a fixed
  // load takes one level as it stands.
  bool fixedLoadChecksIt;  // also caught by a fixed load of level 2
};

const BoundCase kBounds[] = {
    {"a triangle index past its level's vertices", levelTrianglesChannel(2), 2,
     [](std::vector<uint8_t>& bytes, size_t, size_t data, const SplitLevels& split) {
       // Entry 40 of the index list becomes the vertex count itself, the smallest value out of
       // range.
       poke(bytes, data + 4 * 40, split.vertexCount(2));
     },
     true},
    {"fewer than four children per triangle", levelTrianglesChannel(2), 2,
     [](std::vector<uint8_t>& bytes, size_t header, size_t, const SplitLevels& split) {
       // Level 1 has 16 triangles and needs 64 children in level 2; this leaves 63.
       poke(bytes, header + 4, split.triangleCount(2) - 1);
     },
     false},
    {"fewer metric values than level-0 vertices", kLevelMetricChannel, 0,
     [](std::vector<uint8_t>& bytes, size_t header, size_t, const SplitLevels&) {
       // The tetrahedron has four level-0 vertices, so one is left without a metric value.
       poke(bytes, header + 4, 3u);
     },
     false},
    {"a map triangle past the map coordinates", levelMapTrianglesChannel(0, 2), 2,
     [](std::vector<uint8_t>& bytes, size_t, size_t data, const SplitLevels& split) {
       poke(bytes, data + 4 * 5, split.vertexCount(2));
     },
     true},
    {"a missing level channel", levelFaceInfoChannel(2), 2,
     [](std::vector<uint8_t>& bytes, size_t header, size_t, const SplitLevels&) {
       // Renaming the channel makes the level's face records missing while the block stays in
       // place, so the blocks around it are still found.
       poke(bytes, header + 8, uint16_t{29999});
     },
     true},
};

TEST(MultiLevelLoad, UnusableLevelsLoadTheLevelZeroMeshWithOneMessage) {
  SplitLevels split = splitTetrahedron(3);
  for (const BoundCase& c : kBounds) {
    SCOPED_TRACE(c.name);
    MeshChannelList channels = withLast(multiLevelChannels(split, everyPart({2, 2, 2, 2})), c.channel);
    int edited = indexOf(channels, c.channel);
    RawVoxelFile raw = rawVoxelFile(std::move(channels));
    // The unedited file loads the top level.
    FixedViewer viewer(0, 0, 0);
    // MeshVoxel::load starts at the record, so the first 19 bytes are cut off. Loading the
    // unedited bytes first shows that a later fallback comes from the edit and not from the
    // fixture.
    auto unedited =
        loadVoxel(std::vector<uint8_t>(raw.bytes.begin() + kVoxelAt, raw.bytes.end()), 0, &viewer);
    EXPECT_EQ(unedited->getChannel(kChannelFaces)->elementCount, 64u);
    c.edit(raw.bytes, raw.headerAt[edited], raw.dataAt[edited], split);
    std::string path = tempPath("edited.zemesh");
    writeBytes(path, raw.bytes);
    for (bool adaptive : {true, false}) {
      if (!adaptive && !c.fixedLoadChecksIt) continue;
      SCOPED_TRACE(adaptive ? "adaptive" : "level 2");
      DefMeshFile file;
      ASSERT_FALSE(file.init(path.c_str()));
      CollectingSink sink;
      file.setErrorSink(&sink);
      int level = 2;
      // Each pass gives the file only one way to choose, a level or a viewer, so that the two
      // checks are tested apart.
      if (!adaptive) file.setRequestedLevel(&level);
      MeshVoxel* voxel = file.getVoxel(0, nullptr, adaptive ? &viewer : nullptr);
      ASSERT_NE(voxel, nullptr);
      expectStoredLevel(*voxel, split, 0);
      expectLevelChannelsEmpty(*voxel);
      // The fallback is not a failure: getVoxel still returns a voxel, and the sink is the only
      // place where the problem shows.
      ASSERT_EQ(sink.messages.size(), 1u);
      EXPECT_NE(sink.messages[0].find("Multi-level voxel 0: level " + std::to_string(c.level)),
                std::string::npos)
          << sink.messages[0];
      file.releaseVoxel(voxel, nullptr);
    }
    unlink(path.c_str());
  }
}

// A file may list one id twice; the level-0 load that follows unusable levels reads
// each channel from its own block.
TEST(MultiLevelLoad, RepeatedIdsFallBackToTheLevelZeroMesh) {
  SplitLevels split = splitTetrahedron(3);
  MeshChannelList channels = multiLevelChannels(split, everyPart({2, 2, 2, 2}));
  // Level 2's face records are missing, and a second channel 6 of 4-byte elements
  // comes first.
  const int missing = indexOf(channels, levelFaceInfoChannel(2));
  // Erasing the entry does not release its block, so the block is freed first.
  channels[missing].freeData();
  channels.erase(channels.begin() + missing);
  // Inserted after the erase, because it moves the other entries up by one and would make the
  // index in missing stale.
  channels.insert(channels.begin(), makeChannel<uint32_t>(kChannelFaceInfo, 0, 0, {1, 2, 3}, 4));
  std::vector<uint8_t> bytes = savedVoxel(std::move(channels));
  FixedViewer viewer(0, 0, 0);
  for (bool adaptive : {true, false}) {
    SCOPED_TRACE(adaptive ? "adaptive" : "level 2");
    CollectingSink sink;
    VectorStream stream(bytes);
    MeshVoxel voxel;
    voxel.viewProvider = adaptive ? &viewer : nullptr;
    voxel.errorSink = &sink;
    int level = 2;
    ErrorCode error = voxel.load(stream, 0, &level);
    ASSERT_FALSE(error) << errorText(error);
    expectStoredLevel(voxel, split, 0);
    expectLevelChannelsEmpty(voxel);
    EXPECT_EQ(sink.messages.size(), 1u);
  }
}

TEST(MultiLevelLoad, AStreamThatEndsInsideALevelIsAnError) {
  SplitLevels split = splitTetrahedron(3);
  MeshChannelList channels =
      withLast(multiLevelChannels(split, everyPart({2, 2, 2, 2})), levelPositionsChannel(2));
  int last = indexOf(channels, levelPositionsChannel(2));
  RawVoxelFile raw = rawVoxelFile(std::move(channels));
  // Keeps 8 bytes of the last block, two of the three floats of its first vertex.
  std::vector<uint8_t> voxelBytes(raw.bytes.begin() + kVoxelAt, raw.bytes.begin() + raw.dataAt[last] + 8);
  for (bool adaptive : {true, false}) {
    VectorStream stream(voxelBytes);
    MeshVoxel voxel;
    FixedViewer viewer(0, 0, 0);
    voxel.viewProvider = adaptive ? &viewer : nullptr;
    int level = 2;
    ErrorCode error = voxel.load(stream, 0, &level);
    EXPECT_TRUE(error);
    EXPECT_STREQ(errorMessage(error), "Error loading mesh voxel");
    // Unlike levels that are merely unusable, a stream that ends early gives no level-0 mesh: the
    // load fails and must leave no channels behind.
    EXPECT_EQ(voxel.channelCount(), 0);
  }
}

// Each allocation of a multi-level load fails in turn: an error, or the right mesh;
// never a crash or a leak.
TEST(MultiLevelLoadOutOfMemory, FixedAndAdaptiveLoadsGiveAnErrorOrTheMesh) {
  SplitLevels split = splitTetrahedron(3);
  // Mixed metric values make the adaptive pass blend between levels, which takes it through the
  // refiner's allocations as well as the loader's.
  std::vector<uint8_t> bytes = savedVoxel(multiLevelChannels(split, everyPart({1.5f, 2, 0.3f, 2})));
  FixedViewer viewer(0, 0, 0);
  for (bool adaptive : {true, false}) {
    SCOPED_TRACE(adaptive);
    // Loaded before any allocation is made to fail, as the mesh a successful run must match.
    auto reference = loadVoxel(bytes, 2, adaptive ? &viewer : nullptr);
    std::vector<float> positions = valuesOf<float>(*reference, kChannelVertices);
    std::vector<uint32_t> triangles = valuesOf<uint32_t>(*reference, kChannelFaces);
    int errors = 0;
    sweepFailedAllocations([&](int failAt) {
      VectorStream in(bytes);
      std::unique_ptr<MeshVoxel> loaded;
      ErrorCode error;
      int calls;
      {
        // The braces limit the failures to creating and loading the voxel. The checks below
        // allocate too and must not be hit.
        zeth::FailingAllocator failing(failAt);
        // With nothrow, a failed allocation of the voxel itself gives null and is counted as an
        // error like the others.
        loaded.reset(new (std::nothrow) MeshVoxel);
        if (loaded) {
          loaded->viewProvider = adaptive ? &viewer : nullptr;
          int level = 2;
          error = loaded->load(in, 0, &level);
        }
        // Read while the allocator still exists; the sweep gets this count as the callback's
        // result.
        calls = failing.calls();
      }
      if (!loaded || error) {
        ++errors;
        if (loaded) {
          EXPECT_EQ(loaded->channelCount(), 0) << failAt;
        }
      } else {
        EXPECT_EQ(valuesOf<float>(*loaded, kChannelVertices), positions) << failAt;
        EXPECT_EQ(valuesOf<uint32_t>(*loaded, kChannelFaces), triangles) << failAt;
      }
      return calls;
    });
    // Guards against an empty sweep: with no errors at all, the injected failures would not have
    // reached the load.
    EXPECT_GT(errors, 0);
  }
}

}  // namespace
}  // namespace ZUtils
