/*
 * Checks the name-list block, the set-record list and the string-list block by writing them,
 * reading them back and comparing layouts byte by byte. Raw blocks are put together from words()
 * and appendName(), so the readers also meet input that the writers would not produce. Writers are
 * called twice, first with null to learn the length and then with a buffer of that size. The
 * truncation tests cut a good block at each length short of its full size and expect an error
 * every time.
 */
#include "import/meshfile/mesh_sets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace ZUtils {
namespace {

// Values are copied in the host's byte order, matching the memcpy reads used elsewhere in these
// tests.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out(values.size() * 4);
  memcpy(out.data(), values.begin(), out.size());
  return out;
}

// The length is passed apart from the name and nothing here compares the two, so a block can state
// a length of its own.
void appendName(std::vector<uint8_t>& block, const std::string& name, uint32_t length) {
  std::vector<uint8_t> l = words({length});
  block.insert(block.end(), l.begin(), l.end());
  block.insert(block.end(), name.begin(), name.end());
}

std::vector<uint8_t> writtenBlock(const DefaultMeshSetsData& sets) {
  std::vector<uint8_t> block(sets.writeMeshSetsBlock(nullptr));
  EXPECT_EQ(sets.writeMeshSetsBlock(block.data()), block.size());
  return block;
}

TEST(MeshSetsBlock, EmptyListsMakeSixteenBytes) {
  DefaultMeshSetsData sets;
  // The words are the texture count, the attribute count, a 1 that precedes the material part, and
  // the material count.
  EXPECT_EQ(writtenBlock(sets), words({0, 0, 1, 0}));
  DefaultMeshSetsData read;
  // With 0 as the third word no material count is expected, so twelve bytes already form a
  // complete block.
  EXPECT_FALSE(read.readMeshSetsBlock(words({0, 0, 0}).data(), 12));
  for (int kind = 0; kind < 4; ++kind) EXPECT_EQ(read.getCount(kind), 0);
}

TEST(MeshSetsBlock, NamesRoundTrip) {
  DefaultMeshSetsData sets;
  sets.createDefaultMapChannelNames(3);
  sets.setCount(kNamesAttributeChannels, 1);
  sets.setName(kNamesAttributeChannels, 0, "density");
  sets.setName(kNamesMaterials, 0, "steel");
  sets.setName(kNamesMaterials, 1, "glass");
  sets.setName(kNamesMaterials, 1, "other");  // the first name stays
  std::vector<uint8_t> block = writtenBlock(sets);
  DefaultMeshSetsData read;
  ASSERT_FALSE(read.readMeshSetsBlock(block.data(), block.size()));
  EXPECT_EQ(read.getCount(kNamesTextureChannels), 3);
  EXPECT_STREQ(read.getName(kNamesTextureChannels, 2), "uvmap3");
  EXPECT_STREQ(read.getName(kNamesAttributeChannels, 0), "density");
  EXPECT_STREQ(read.getName(kNamesMaterials, 1), "glass");
  EXPECT_EQ(read.getName(kNamesTextureChannels, 3), nullptr);
  EXPECT_EQ(read.findIndex("uvmap2"), 1);
  EXPECT_EQ(read.findIndex("density"), 0);
  EXPECT_EQ(read.findIndex(""), -1);
  EXPECT_EQ(read.findIndex(nullptr), -1);
  MeshSetsRecord record;
  // Three texture channels put attribute 0 at channel 3 in the record, while findIndex() above
  // answers its position within its own list, 0.
  ASSERT_EQ(read.find(kNamesAttributeChannels, "density", &record), 1);
  EXPECT_EQ(record.channel, 3) << "attribute channels follow the texture channels";
  // An empty name answers -1 and an unknown one 0, so callers can tell the two from a hit, which
  // answers 1.
  EXPECT_EQ(read.find("", &record), -1);
  EXPECT_EQ(read.find("absent", &record), 0);
}

TEST(MeshSetsBlock, PackedAttributeNamesGiveComponents) {
  DefaultMeshSetsData sets;
  sets.createDefaultMapChannelNames(2);
  sets.setCount(kNamesAttributeChannels, 3);
  // The part after each underscore becomes a component name: "g_b" is the second entry, so "b" is
  // component 1, and attribute 2 behind two texture channels is channel 4.
  sets.setName(kNamesAttributeChannels, 2, "r_a; g_b; b_c; ");
  MeshSetsRecord record;
  ASSERT_EQ(sets.find(kNamesComponents, "b", &record), 1);
  EXPECT_EQ(record.kind, 3);
  EXPECT_EQ(record.channel, 4);
  EXPECT_EQ(record.component, 1);
  ASSERT_EQ(sets.find("c", &record), 1);
  EXPECT_EQ(record.component, 2);
  EXPECT_EQ(sets.findIndex(kNamesComponents, "a"), 2);
  // Only the part behind the underscore is searchable; the prefixed form is not found.
  EXPECT_EQ(sets.find("r_a", &record), 0);
}

TEST(MeshSetsBlock, NamesAreCutAt1023BytesOnBothSides) {
  std::string longName(1500, 'n');
  DefaultMeshSetsData sets;
  sets.setCount(kNamesTextureChannels, 1);
  sets.setName(kNamesTextureChannels, 0, longName.c_str());
  std::vector<uint8_t> block = writtenBlock(sets);
  uint32_t written;
  memcpy(&written, block.data() + 4, 4);
  EXPECT_EQ(written, 1023u);

  std::vector<uint8_t> raw = words({1});
  // The reader has to keep 1023 bytes yet step over all 1500, or the two counts that follow would
  // be taken from the middle of the name.
  appendName(raw, longName, 1500);
  std::vector<uint8_t> rest = words({0, 0});
  raw.insert(raw.end(), rest.begin(), rest.end());
  DefaultMeshSetsData read;
  ASSERT_FALSE(read.readMeshSetsBlock(raw.data(), raw.size()));
  EXPECT_EQ(strlen(read.getName(kNamesTextureChannels, 0)), 1023u);
  EXPECT_EQ(read.getCount(kNamesAttributeChannels), 0);
}

TEST(MeshSetsBlock, CutBlocksFailAndKeepWhatWasRead) {
  std::vector<uint8_t> good = words({2});
  appendName(good, "uv", 2);
  appendName(good, "uv2", 3);
  std::vector<uint8_t> tail = words({0, 1, 1});
  good.insert(good.end(), tail.begin(), tail.end());
  appendName(good, "mat", 3);
  {
    DefaultMeshSetsData read;
    ASSERT_FALSE(read.readMeshSetsBlock(good.data(), good.size()));
    EXPECT_STREQ(read.getName(kNamesMaterials, 0), "mat");
  }
  for (size_t cut = 0; cut < good.size(); ++cut) {
    DefaultMeshSetsData read;
    ErrorCode error = read.readMeshSetsBlock(good.data(), cut);
    EXPECT_TRUE(error) << cut;
    EXPECT_EQ(error.code(), -1);
    // The count (4 bytes), "uv" (4 + 2) and "uv2" (4 + 3) end at byte 17, so any later cut leaves
    // both texture names readable.
    if (cut >= 4 + 6 + 7) {
      EXPECT_EQ(read.getCount(kNamesTextureChannels), 2) << cut;
    }
  }
  // One name is announced with a length of almost 4 GiB while only four bytes follow it.
  std::vector<uint8_t> lying = words({1, 0xfffffff0u, 0});
  DefaultMeshSetsData read;
  EXPECT_TRUE(read.readMeshSetsBlock(lying.data(), lying.size()));
  std::vector<uint8_t> huge = words({0xffffffffu});
  EXPECT_TRUE(read.readMeshSetsBlock(huge.data(), huge.size()));
  EXPECT_EQ(read.getCount(kNamesTextureChannels), 0) << "no list sized from a count the block cannot hold";
}

TEST(MeshSetList, BlockLengthAndLayout) {
  MeshSetList list;
  list.append(MeshSet(3, "body"));
  list.append(MeshSet(4, std::string(2000, 'x')));
  list.addTotals(0, 10, 20);
  list.addTotals(1, 5, 6);
  list.setPreviewRange(0, 0, 4);
  list.setVoxelRange(1, 2, 9);
  list.setPreviewTotals(100, 200);
  size_t length = list.write(nullptr);
  // The header takes 24 bytes and each set 32 plus its name, cut to 1023 bytes: 24 + 36 + 1055 =
  // 1115.
  EXPECT_EQ(length, 24u + (32 + 4) + (32 + 1023));
  std::vector<uint8_t> block(length);
  EXPECT_EQ(list.write(block.data()), length);
  auto word = [&](size_t i) {
    uint32_t w;
    memcpy(&w, block.data() + 4 * i, 4);
    return w;
  };
  // The header starts with the sums over both sets: 10 + 5 vertices and 20 + 6 primitives.
  EXPECT_EQ(word(0), 15u);
  EXPECT_EQ(word(1), 26u);
  EXPECT_EQ(word(2), 100u);
  EXPECT_EQ(word(3), 200u);
  EXPECT_EQ(word(4), 0u);
  EXPECT_EQ(word(5), 2u);
  // The first set starts at word 6 with its ordinal and name length; its four name bytes fill word
  // 8, so the totals follow at word 9 and the preview range at words 11 and 12.
  EXPECT_EQ(word(6), 3u);
  EXPECT_EQ(word(7), 4u);
  EXPECT_EQ(memcmp(block.data() + 32, "body", 4), 0);
  EXPECT_EQ(word(9), 10u);
  EXPECT_EQ(word(12), 4u);
}

TEST(StringListBlock, WritesAndReadsBack) {
  std::vector<std::vector<std::string>> groups = {{"a", "bc"}, {}, {"/path/to/mat"}};
  MeshChannel channel;
  makeStringListChannel(groups, channel);
  EXPECT_EQ(channel.id, kChannelStringLists);
  EXPECT_EQ(channel.elementSize, 1u);
  // Elements are single bytes, so the count is the block length: 8, then 12 for each of three
  // groups, then 4 plus the text for each string, 71 in all. The empty group still takes its 12.
  EXPECT_EQ(channel.elementCount, 8u + 3 * 12 + 4 + 1 + 4 + 2 + 4 + 12);
  std::vector<std::vector<std::string>> read;
  ASSERT_FALSE(readStringListBlock(channel.as<uint8_t>(), channel.elementCount, read));
  EXPECT_EQ(read, groups);
  for (uint32_t cut = 0; cut < channel.elementCount; ++cut)
    EXPECT_TRUE(readStringListBlock(channel.as<uint8_t>(), cut, read)) << cut;
  channel.freeData();
}

}  // namespace
}  // namespace ZUtils
