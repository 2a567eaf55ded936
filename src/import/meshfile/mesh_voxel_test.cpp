/*
 * Checks saving, loading and querying a voxel, with streams held in memory. A round trip goes
 * through saveAndLoad, which sets the level metric before loading because the load itself decides
 * which channels get their data. Other cases cut streams short, limit writes or read the saved
 * bytes at fixed offsets, which ties them to the file layout: a channel count, the channel
 * headers, the data blocks, then one checksum per channel. The rest covers level choice, motion
 * offset, lookup by id, key sampling, memory size and failed allocations.
 */
#include "import/meshfile/mesh_voxel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/failure_sweep.h"
#include "import/meshfile/meshfile_test_util.h"
#include "import/meshfile/zemesh_format.h"

namespace ZUtils {
namespace {

using namespace testing_util;

ErrorCode saveAndLoad(MeshVoxel& source, MeshVoxel& loaded, float fraction = 0, float metric = 0) {
  VectorStream stream;
  if (ErrorCode error = source.save(stream)) return error;
  stream.Seek(0);
  loaded.levelMetric = metric;
  ErrorCode error = loaded.load(stream, fraction);
  // The load must end exactly at the end of the stream, even when it leaves out the data of some
  // channels, so that whatever follows a voxel can be read next.
  EXPECT_EQ(positionOf(stream), stream.bytes().size());
  return error;
}

TEST(MeshVoxel, EveryChannelKindRoundTrips) {
  MeshChannelList channels = triangleChannels(20);
  // 20 triangles in a strip have 22 vertices, hence 22 normals and 22 map values of 16 bytes each.
  std::vector<float> normals(22 * 3, 0.5f), map(22 * 4, 0.25f);
  std::vector<uint32_t> strands = {3, 2}, mapFaces(20 * 3, 1);
  std::vector<uint8_t> keys(2 * 64);
  MeshTransformKey key;
  key.offset[0] = 5;
  key.encode(keys.data());
  key.offset[0] = 7;
  key.encode(keys.data() + 64);
  channels.push_back(makeChannel(kChannelNormals, kChannelFaces, kChannelPerVertex, normals));
  channels.push_back(
      makeChannel<float>(kChannelMapBase + 2, kChannelMapFacesBase + 2, kChannelPerVertex, map, 16));
  channels.push_back(makeChannel(kChannelMapFacesBase + 2, 0, kChannelIndices, mapFaces));
  channels.push_back(makeChannel<uint32_t>(kChannelHairStrands, 0, kChannelIndices, strands, 4));
  // The strands hold 3 and 2 vertices, so the channel needs 5 positions, which is 15 floats.
  channels.push_back(makeChannel<float>(kChannelHairVertices, kChannelHairStrands, kChannelPerVertex,
                                        std::vector<float>(15, 1.5f)));
  channels.push_back(
      makeChannel<float>(kChannelParticlePositions, 0, kChannelParticles, std::vector<float>(9, 3)));
  channels.push_back(bytesChannel(kChannelTransformKeys, keys));
  // The helper describes the data as 128 single bytes. Two records of 64 cover the same bytes, so
  // only the description changes.
  channels.back().elementSize = 64;
  channels.back().elementCount = 2;
  MeshChannel text;
  text.initFromString(kChannelUserAttributes, "colour=red");
  channels.push_back(text);
  channels.push_back(makeChannel<uint32_t>(kChannelObjectId, 0, kChannelBytes, {42}, 4));
  channels.push_back(makeChannel<uint32_t>(500, 0, 0, {}, 4));  // empty channel of an id nobody reads

  MeshVoxel source;
  MeshChannelList expected;
  for (const MeshChannel& c : channels) {
    // setChannels hands the data over to the source, so the expected list gets blocks of its own,
    // copied beforehand. No voxel owns them, which is why they are freed by hand at the end.
    MeshChannel copy;
    copy.init(c.elementSize, c.elementCount, c.id, c.dependentId, c.flags, true);
    memcpy(copy.data, c.data, c.byteSize());
    expected.push_back(copy);
  }
  source.setChannels(channels);
  MeshVoxel loaded;
  ASSERT_FALSE(saveAndLoad(source, loaded));
  expectSameChannels(loaded, expected);
  EXPECT_TRUE(loaded.isSorted());
  // Without a level table no level is chosen, and -1 stands for the base channels.
  EXPECT_EQ(loaded.selectedLevel(), -1);
  EXPECT_FALSE(loaded.levelOfDetailActive());
  for (int i = 0; i < loaded.channelCount(); ++i) {
    EXPECT_FALSE(loaded.channelAt(i).ownsData()) << "loaded channels point into the voxel's one buffer";
    if (loaded.channelAt(i).data) {
      // The blocks share one buffer, so each must start at a multiple of 8 whatever the size of
      // the one before it. The empty channel has no data and is passed over.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(loaded.channelAt(i).data) % 8, 0u);
    }
  }
  freeChannels(expected);
}

TEST(MeshVoxel, ChannelsAbove16BytesAreCompressed) {
  MeshVoxel source;
  source.setChannels(
      {bytesChannel(60, std::vector<uint8_t>(16, 1)), bytesChannel(61, std::vector<uint8_t>(17, 1))});
  VectorStream stream;
  ASSERT_FALSE(source.save(stream));
  const std::vector<uint8_t> b = stream.copyBytes();
  // The stream starts with a 4-byte count, followed by 16-byte headers with the flags at offset
  // 12. The first channel's 16 bytes stay raw and the second's 17 are the smallest size that gets
  // compressed.
  EXPECT_EQ(peek<uint32_t>(b, 4 + 12), kChannelBytes);
  EXPECT_EQ(peek<uint32_t>(b, 4 + 16 + 12), kChannelBytes | kChannelCompressed);
  size_t second = 4 + 32 + 16;  // after the raw block of the first channel
  // Only a compressed block is preceded by its length. The raw block has none, because its size
  // follows from the header.
  uint32_t length = peek<uint32_t>(b, second);
  size_t checksums = second + 4 + length;
  ASSERT_EQ(b.size(), checksums + 8);
  EXPECT_EQ(peek<uint32_t>(b, checksums), source.channelAt(0).checksum());
  // The checksum is a plain sum of the header fields and the uncompressed data: the id, the
  // dependent id, the flags with the compressed bit, the count and the size, then 16 bytes as four
  // words and the 17th byte alone.
  EXPECT_EQ(peek<uint32_t>(b, checksums + 4),
            61u + 0 + (kChannelBytes | kChannelCompressed) + 17 + 1 + 4 * 0x01010101u + 1);
}

TEST(MeshVoxel, WriteFailuresAreReportedWithTheChannel) {
  MeshVoxel source;
  source.setChannels(triangleChannels(10));
  VectorStream measure;
  ASSERT_FALSE(source.save(measure));
  size_t full = measure.bytes().size();
  struct Case {
    size_t limit;
    const char* first;
  } cases[] = {{2, "Error writing mesh voxel"},
               {4 + 64 + 2, "Error writing compressed length"},
               {4 + 64 + 8, "Error writing mesh channel 0 data"},
               {full - 2, "Error writing checksum for channel 3"}};
  for (const Case& c : cases) {
    VectorStream stream;
    stream.setWriteLimit(c.limit);
    ErrorCode error = source.save(stream);
    ASSERT_TRUE(error) << c.limit;
    EXPECT_STREQ(errorWhere(error), "ZUtils::MeshVoxel::save");
    // The outermost error always reads the same; the detail for each case is found only in the
    // full text of the error.
    EXPECT_STREQ(errorMessage(error), "Error writing mesh voxel");
    EXPECT_NE(errorText(error).find(c.first), std::string::npos) << errorText(error);
  }

  MeshChannel missing;
  missing.init(12, 3, 0, 1, 0, false);  // a header that claims data it does not have
  MeshVoxel broken;
  broken.setChannels({missing});
  VectorStream stream;
  // The header claims 36 bytes but the data pointer is null, so the save must give an error
  // instead of reading from it.
  ErrorCode error = broken.save(stream);
  EXPECT_NE(errorText(error).find("Error writing mesh channel 0"), std::string::npos) << errorText(error);
}

TEST(MeshVoxel, LoadStopsAtTheFirstFailure) {
  MeshVoxel source;
  source.setChannels(triangleChannels(10));
  VectorStream stream;
  ASSERT_FALSE(source.save(stream));
  std::vector<uint8_t> bytes = stream.copyBytes();
  // The cuts fall inside the count, inside the second header (bytes 20 to 35), in the channel data
  // and in the last checksum, so each stage of the load meets a short read.
  for (size_t cut : {size_t{2}, size_t{30}, size_t{90}, bytes.size() - 1}) {
    VectorStream shortStream(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
    MeshVoxel loaded;
    ErrorCode error = loaded.load(shortStream, 0);
    ASSERT_TRUE(error) << cut;
    EXPECT_STREQ(errorWhere(error), "ZUtils::MeshVoxel::load");
    EXPECT_STREQ(errorMessage(error), "Error loading mesh voxel");
  }
  std::vector<uint8_t> many = bytes;
  // A count of 2147483647 would need 16 bytes of header for each channel, far more than the stream
  // holds, and must end in an error.
  poke<uint32_t>(many, 0, 0x7fffffff);
  VectorStream manyStream(many);
  MeshVoxel loaded;
  EXPECT_EQ(loaded.load(manyStream, 0).code(), -1);
}

// A voxel with a level table, base channels and per-level channels.
MeshChannelList levelledChannels(std::vector<float> thresholds, bool withVertices) {
  MeshChannelList channels;
  if (withVertices) channels.push_back(makeChannel<float>(kChannelVertices, 1, 1, {0, 0, 0}));
  channels.push_back(makeChannel<uint32_t>(kChannelFaces, 0, 2, {0, 0, 0}));
  channels.push_back(makeChannel<float>(kChannelMapBase, 1, 1, {1, 1, 1}));
  channels.push_back(makeChannel<float>(kChannelMapBase + 1, 1, 1, {1, 1, 1}));
  std::vector<float> table;
  // A table record is 28 bytes, seven floats, and the first is the level's threshold.
  for (float t : thresholds) table.insert(table.end(), {t, 0, 0, 0, 0, 0, 0});
  channels.push_back(makeChannel<float>(kChannelLevelTable, 0, 0, table, 28));
  int n = static_cast<int>(thresholds.size());
  // Each level has one channel in each of the ranges from 100, 200 and 300, and two from 3000 on.
  // The step of 2 matches the two base map channels, so level 1 owns 3002 and 3003.
  for (int level = 0; level < n; ++level) {
    for (uint16_t base : {100, 200, 300})
      channels.push_back(makeChannel<uint32_t>(base + level, 0, 0, {uint32_t(level)}, 4));
    for (int k = 0; k < 2; ++k)
      channels.push_back(makeChannel<uint32_t>(3000 + level * 2 + k, 0, 0, {uint32_t(level)}, 4));
  }
  channels.push_back(makeChannel<uint32_t>(30000, 0, 0, {1}, 4));
  return channels;
}

bool hasData(const MeshVoxel& voxel, uint16_t id) {
  const MeshChannel* channel = voxel.getChannel(id);
  // A channel that was passed over may still have its header in the list, so a missing channel and
  // one without data count as the same.
  return channel && channel->data;
}

TEST(MeshVoxel, LevelOfDetailChoice) {
  struct Case {
    const char* name;
    std::vector<float> thresholds;
    bool withVertices;
    float metric;
    int level;  // -1: base channels
    bool lod;
  } cases[] = {
      {"first threshold far above the metric", {8, 16, 32}, true, 1, -1, false},
      {"metric between thresholds", {8, 16, 32}, true, 20, 2, true},
      {"metric above all", {8, 16, 32}, true, 40, 2, true},
      {"metric below the first", {8, 16, 32}, true, 3, 0, true},
      {"no vertices and no level chosen", {8, 16, 32}, false, 1, 0, true},
      {"empty table loads the base", {}, true, 5, -1, false},
  };
  for (const Case& c : cases) {
    MeshVoxel source;
    source.setChannels(levelledChannels(c.thresholds, c.withVertices));
    MeshVoxel loaded;
    ASSERT_FALSE(saveAndLoad(source, loaded, 0, c.metric)) << c.name;
    EXPECT_EQ(loaded.selectedLevel(), c.level) << c.name;
    EXPECT_EQ(loaded.levelOfDetailActive(), c.lod) << c.name;
    EXPECT_EQ(loaded.levelCount(), static_cast<int>(c.thresholds.size())) << c.name;
    // An id outside the base and level ranges gets no data in a voxel with a level table,
    // whichever way the choice goes.
    EXPECT_FALSE(hasData(loaded, 30000)) << c.name;
    EXPECT_TRUE(hasData(loaded, kChannelLevelTable) || c.thresholds.empty()) << c.name;
    bool base = !c.lod;
    // Base and level channels exclude each other: once a level is active, the base triangles and
    // map channels stay without data.
    EXPECT_EQ(hasData(loaded, kChannelFaces), base) << c.name;
    EXPECT_EQ(hasData(loaded, kChannelMapBase + 1), base) << c.name;
    int n = static_cast<int>(c.thresholds.size());
    for (int level = 0; level < n; ++level) {
      // Only the chosen level's five channels may have data; the other levels' channels must have
      // none.
      bool wanted = c.lod && level == c.level;
      for (uint16_t id : {uint16_t(100 + level), uint16_t(200 + level), uint16_t(300 + level),
                          uint16_t(3000 + level * 2), uint16_t(3001 + level * 2)})
        EXPECT_EQ(hasData(loaded, id), wanted) << c.name << " channel " << id;
    }
    if (c.lod) {
      EXPECT_EQ(loaded.levelMapChannels(), 2) << c.name;
    }
  }
}

TEST(MeshVoxel, MotionOffsetMovesVerticesByTheFrameFraction) {
  // 1e-7 is below the 1e-6 limit and counts as no motion, while a negative fraction moves the
  // vertices backwards.
  for (float fraction : {0.5f, 0.0f, 1e-7f, -0.25f}) {
    MeshVoxel source;
    source.setChannels(triangleChannels(2));
    MeshVoxel loaded;
    ASSERT_FALSE(saveAndLoad(source, loaded, fraction));
    const MeshChannel* before = source.getChannel(kChannelVertices);
    const MeshChannel* after = loaded.getChannel(kChannelVertices);
    bool moves = std::fabs(fraction) > 1e-6f;
    for (uint32_t i = 0; i < after->elementCount; ++i) {
      const float* p = before->as<float>() + 3 * i;
      const float* q = after->as<float>() + 3 * i;
      // The test vertices move by (1, 2, -1) per frame, so a fraction of 0.5 adds (0.5, 1, -0.5).
      // The source keeps the unmoved positions to compare with.
      EXPECT_FLOAT_EQ(q[0], p[0] + (moves ? 1.0f * fraction : 0)) << fraction;
      EXPECT_FLOAT_EQ(q[1], p[1] + (moves ? 2.0f * fraction : 0)) << fraction;
      EXPECT_FLOAT_EQ(q[2], p[2] + (moves ? -1.0f * fraction : 0)) << fraction;
    }
  }
}

TEST(MeshVoxel, GetChannelSortedAndUnsorted) {
  MeshVoxel voxel;
  voxel.setChannels({makeChannel<uint32_t>(9, 0, 0, {1}, 4), makeChannel<uint32_t>(5, 0, 0, {2}, 4),
                     makeChannel<uint32_t>(5, 0, 0, {3}, 4), makeChannel<uint32_t>(1, 0, 0, {4}, 4)});
  // The list is not in order yet, and of two channels with the same id the first one added is
  // found.
  EXPECT_EQ(*voxel.getChannel(5)->as<uint32_t>(), 2u);
  EXPECT_EQ(voxel.getChannel(6), nullptr);
  voxel.sortChannels();
  ASSERT_NE(voxel.getChannel(5), nullptr);
  // After sorting, either of the two channels with id 5 may be returned, so only the id is checked
  // and not the value.
  EXPECT_EQ(voxel.getChannel(5)->id, 5);
  EXPECT_EQ(*voxel.getChannel(9)->as<uint32_t>(), 1u);
  EXPECT_EQ(*voxel.getChannel(1)->as<uint32_t>(), 4u);
  // 0 lies below the smallest id and 10 above the largest, which tries both ends of the sorted
  // list.
  EXPECT_EQ(voxel.getChannel(0), nullptr);
  EXPECT_EQ(voxel.getChannel(10), nullptr);
}

TEST(MeshVoxel, SampleKeyChannel) {
  auto keysVoxel = [](std::vector<MeshTransformKey> keys) {
    std::vector<uint8_t> bytes(keys.size() * 64);
    for (size_t i = 0; i < keys.size(); ++i) keys[i].encode(bytes.data() + 64 * i);
    MeshChannel channel = bytesChannel(kChannelTransformKeys, bytes);
    channel.elementSize = 64;
    channel.elementCount = static_cast<uint32_t>(keys.size());
    auto voxel = std::make_unique<MeshVoxel>();
    voxel->setChannels({channel});
    return voxel;
  };
  MeshTransformKey a, b;
  a.offset[0] = 1;
  b.offset[0] = 3;
  // b turns 90 degrees about z: x goes to y.
  b.columns[0][0] = 0, b.columns[0][1] = 1;
  b.columns[1][0] = -1, b.columns[1][1] = 0;

  auto one = keysVoxel({a});
  MeshTransform out;
  for (float x : {0.0f, 0.3f, 1.0f}) {
    // A single key holds for the whole range from 0 to 1, both ends included. Just outside it the
    // call returns false.
    ASSERT_TRUE(one->sampleKeyChannel(&out, x));
    EXPECT_FLOAT_EQ(out.offset[0], 1);
  }
  EXPECT_FALSE(one->sampleKeyChannel(&out, 1.0001f));
  EXPECT_FALSE(one->sampleKeyChannel(&out, -0.1f));

  auto two = keysVoxel({a, b});
  ASSERT_TRUE(two->sampleKeyChannel(&out, 0.5f));
  // Halfway the offset is (1 + 3) / 2 = 2 and the turn is 45 degrees, so the first column is (cos
  // 45, sin 45), about 0.707 each. Blending the columns linearly would give 0.5 and a shrunken
  // matrix.
  EXPECT_FLOAT_EQ(out.offset[0], 2);
  EXPECT_NEAR(out.columns[0][0], std::sqrt(0.5f), 1e-5);
  EXPECT_NEAR(out.columns[0][1], std::sqrt(0.5f), 1e-5);
  // At 1 the last key must come out as it is, with no key after it to blend with.
  ASSERT_TRUE(two->sampleKeyChannel(&out, 1.0f));
  EXPECT_FLOAT_EQ(out.offset[0], 3);
  EXPECT_NEAR(out.columns[0][1], 1, 1e-6);

  MeshVoxel empty;
  EXPECT_FALSE(empty.sampleKeyChannel(&out, 0.5f));
}

TEST(MeshVoxel, MemorySizeCountsRecordsAndData) {
  MeshVoxel voxel;
  MeshChannel a, b;
  // The headers describe 48 and 16 bytes but no data is allocated, so only the two channel records
  // may count.
  a.init(12, 4, 0, 0, 0, false);
  b.init(4, 4, 1, 0, 0, false);
  voxel.setChannels({a, b});
  uint64_t bare = voxel.memorySize();
  MeshVoxel none;
  EXPECT_EQ(bare, none.memorySize() + 2 * sizeof(MeshChannel));
  voxel.setChannels({makeChannel<float>(0, 0, 0, std::vector<float>(12, 1))});
  // The second setChannels replaces the first list, leaving one record and 12 floats of 4 bytes.
  EXPECT_EQ(voxel.memorySize(), none.memorySize() + sizeof(MeshChannel) + 48);
}

// Each allocation of a save, then of a load (the voxel's own included), fails in
// turn: an error, or the same bytes and channels; never a crash or a leak.
TEST(MeshVoxelOutOfMemory, SaveAndLoadGiveAnErrorOrTheVoxel) {
  MeshVoxel source;
  source.setChannels(triangleChannels(30));  // channels above 16 bytes: compressed
  VectorStream reference;
  ASSERT_FALSE(source.save(reference));
  const std::vector<uint8_t> bytes = reference.copyBytes();
  MeshChannelList expected;
  // Only the records are copied here. Their data still belongs to the source, which has to outlive
  // the list, and so nothing is freed at the end.
  for (int i = 0; i < source.channelCount(); ++i) expected.push_back(source.channelAt(i));

  int saveErrors = 0, loadErrors = 0;
  sweepFailedAllocations([&](int failAt) {
    VectorStream out;
    ErrorCode error;
    int calls;
    {
      zeth::FailingAllocator failing(failAt);
      error = source.save(out);
      // The count is read before the failing allocator goes out of scope. The checks below then
      // run with normal allocation, so they can't fail for lack of memory themselves.
      calls = failing.calls();
    }
    if (error) {
      ++saveErrors;
      EXPECT_STREQ(errorWhere(error), "ZUtils::MeshVoxel::save") << failAt;
    } else {
      EXPECT_EQ(out.copyBytes(), bytes) << failAt;
    }
    return calls;
  });
  sweepFailedAllocations([&](int failAt) {
    VectorStream in(bytes);
    std::unique_ptr<MeshVoxel> loaded;
    ErrorCode error;
    int calls;
    {
      zeth::FailingAllocator failing(failAt);
      // The nothrow form gives null when the voxel's own allocation fails, so that failure is
      // counted like the others instead of ending the sweep with an exception.
      loaded.reset(new (std::nothrow) MeshVoxel);
      if (loaded) error = loaded->load(in, 0);
      calls = failing.calls();
    }
    if (!loaded || error) {
      ++loadErrors;
      if (loaded) {
        // A failed load must leave no channels behind, as a half-read list could point at data
        // that never arrived.
        EXPECT_EQ(loaded->channelCount(), 0) << failAt;
      }
    } else {
      expectSameChannels(*loaded, expected);
    }
    return calls;
  });
  // Both counters must have moved, or the failures never reached the code under test.
  EXPECT_GT(saveErrors, 0);
  EXPECT_GT(loadErrors, 0);
}

}  // namespace
}  // namespace ZUtils
