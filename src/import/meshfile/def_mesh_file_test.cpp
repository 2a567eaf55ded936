/*
 * Writes mesh files from fixture data, reads them back through DefMeshFile and checks the bytes,
 * error chains, voxel lifetimes and derived counts. A current file is an 11-byte header, an 8-byte
 * table offset, voxel records, then a table that gives each frame a 4-byte count followed by
 * 36-byte entries; several tests patch or measure these bytes directly. Reading runs init,
 * setCurrentFrame, getVoxel, releaseVoxel: voxel indices refer to the current frame, which is
 * frame 0 after init. The fixture tests share one three-frame sample file, made anew for each
 * test, while the plain tests build their own sources, streams and paths.
 */
#include "import/meshfile/def_mesh_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/failure_sweep.h"
#include "foundation/special_files_for_tests.h"
#include "import/meshfile/meshfile_test_util.h"

namespace ZUtils {
namespace {

using namespace testing_util;

// The id takes 7 bytes and the version 4, as currentHeader builds them, and the 8-byte offset puts
// the first voxel at byte 19. A legacy header is a 4-byte id with no version, so this constant
// does not fit such a file.
constexpr uint64_t kOffsetField = 11;  // the table offset follows the 11-byte header

// Gives the preview voxel one texture channel, two material names and a frame offset. The material
// test relies on the order here, steel at 0 and glass at 1, and on the value 12.5.
MeshChannelList previewChannels() {
  DefaultMeshSetsData sets;
  sets.setCount(kNamesTextureChannels, 1);
  sets.setName(kNamesTextureChannels, 0, "uv");
  sets.setName(kNamesMaterials, 0, "steel");
  sets.setName(kNamesMaterials, 1, "glass");
  // The call with null only yields the block size; the second call fills the buffer. The sets must
  // not change between the two, or the size would no longer fit.
  std::vector<uint8_t> block(sets.writeMeshSetsBlock(nullptr));
  sets.writeMeshSetsBlock(block.data());
  MeshChannelList channels = triangleChannels(4);
  channels.push_back(bytesChannel(kChannelNameBlock, block));
  channels.push_back(makeChannel<float>(kChannelFrameOffset, 0, 0, {12.5f}, 4));
  return channels;
}

// Three frames: two mesh voxels each, the first frame also a hidden voxel and a preview.
std::vector<std::vector<FixtureVoxel>> sampleFrames() {
  std::vector<std::vector<FixtureVoxel>> frames(3);
  for (int f = 0; f < 3; ++f) {
    for (int v = 0; v < 2; ++v) {
      FixtureVoxel voxel;
      // Face counts are 10 + 5v + f, so frame 0 has 10 and 15 and frame 2 has 12 and 17. No two
      // mesh voxels in the loop share a count, which exposes a voxel read from the wrong frame or
      // index.
      voxel.channels = triangleChannels(10 + 5 * v + f, float(f));
      voxel.box = box(float(v), 0, 0, float(v + 1), 1, 1);
      frames[f].push_back(std::move(voxel));
    }
  }
  FixtureVoxel hidden;
  hidden.channels = triangleChannels(3);
  // Lies far from the mesh voxels, so a frame box that wrongly took it in would be visibly larger.
  // The preview box below, from -100 to 100 in x, serves the same way.
  hidden.box = box(-50, -50, -50, -49, -49, -49);
  hidden.flags = kVoxelMesh | kVoxelHidden;
  frames[0].push_back(std::move(hidden));
  FixtureVoxel preview;
  preview.channels = previewChannels();
  preview.box = box(-100, 0, 0, 100, 1, 1);
  preview.flags = kVoxelMesh | kVoxelPreview;
  // The order of the pushes fixes the indices in frame 0: mesh voxels 0 and 1, hidden voxel 2,
  // preview voxel 3. Later tests address them by these numbers.
  frames[0].push_back(std::move(preview));
  return frames;
}

// Holds the expected frames in memory beside the file written from them, so a test can damage or
// extend the file and still compare with the source data.
class DefMeshFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frames_ = sampleFrames();
    path_ = tempPath("sample.zemesh");
    // An ErrorCode converts to true on failure, hence ASSERT_FALSE for success. A fatal failure
    // here makes gtest skip the test body, but TearDown still runs.
    ASSERT_FALSE(writeFramesToFile(path_, frames_));
  }
  void TearDown() override {
    freeFrames(frames_);
    unlink(path_.c_str());
  }

  // Walks the whole file against the expected frames, loading one voxel at a time. The count
  // checks come first because the loops index by the expected sizes. An ASSERT here returns only
  // from this helper, so the calling test goes on after it.
  void expectFramesMatch(DefMeshFile& file, const std::vector<std::vector<FixtureVoxel>>& frames) {
    ASSERT_EQ(file.getNumFrames(), static_cast<int>(frames.size()));
    for (size_t f = 0; f < frames.size(); ++f) {
      file.setCurrentFrame(float(f));
      ASSERT_EQ(file.getNumVoxels(), static_cast<int>(frames[f].size()));
      for (size_t v = 0; v < frames[f].size(); ++v) {
        int index = static_cast<int>(v);
        EXPECT_EQ(file.getVoxelBBox(index), frames[f][v].box);
        EXPECT_EQ(file.getVoxelFlags(index), frames[f][v].flags);
        ErrorCode error;
        MeshVoxel* voxel = file.getVoxel(index, nullptr, nullptr, &error);
        ASSERT_NE(voxel, nullptr) << errorText(error);
        expectSameChannels(*voxel, frames[f][v].channels);
        EXPECT_EQ(voxel->frameIndex, static_cast<int>(f));
        EXPECT_EQ(voxel->voxelIndex, index);
        file.releaseVoxel(voxel, nullptr);
        // The release above gave up the only use, so the voxel must be unloaded again. This holds
        // only outside preview mode and when the caller has no use of its own.
        EXPECT_FALSE(file.voxelLoaded(index));
      }
    }
  }

  std::vector<std::vector<FixtureVoxel>> frames_;
  std::string path_;
};

TEST_F(DefMeshFileTest, FramesRoundTripVoxelByVoxel) {
  DefMeshFile file;
  ASSERT_FALSE(file.init(path_.c_str()));
  expectFramesMatch(file, frames_);
  std::vector<uint8_t> bytes = readBytes(path_);
  // With 36-byte entries the table takes 12 bytes of counts, 288 bytes for the 8 entries and 4 for
  // the end mark, 304 in all. The exact file size therefore proves that nothing follows the table.
  uint64_t table = peek<uint64_t>(bytes, kOffsetField);
  // Three frames of 4, 2 and 2 entries and the end mark.
  EXPECT_EQ(bytes.size(), table + 3 * 4 + 8 * 36 + 4);
  EXPECT_EQ(peek<uint32_t>(bytes, bytes.size() - 4), 0u);
}

// writeToFile copies only the current frame. No frame is selected after init, so the copy holds
// the four voxels of frame 0, hidden and preview ones included.
TEST_F(DefMeshFileTest, SingleStreamCopyReadsBackEqual) {
  DefMeshFile file;
  ASSERT_FALSE(file.init(path_.c_str()));
  std::string copy = tempPath("copy.zemesh");
  ErrorCode error;
  ASSERT_TRUE(file.writeToFile(copy.c_str(), &error)) << errorText(error);
  DefMeshFile reread;
  ASSERT_FALSE(reread.init(copy.c_str()));
  std::vector<std::vector<FixtureVoxel>> first(1);
  // The expected frame reuses the channels of the fixture and is not passed to freeFrames;
  // TearDown frees them once through frames_.
  for (FixtureVoxel& v : frames_[0]) first[0].push_back({v.channels, v.box, v.flags});
  expectFramesMatch(reread, first);
  unlink(copy.c_str());
}

// An append adds the new voxels and a complete new table after the old bytes, then points the
// header at the new table. The only old bytes that may change are the 8 of the offset field.
TEST_F(DefMeshFileTest, AppendedFrameKeepsTheOldVoxelsAndTable) {
  std::vector<uint8_t> before = readBytes(path_);
  std::vector<std::vector<FixtureVoxel>> extra(1);
  FixtureVoxel more;
  more.channels = triangleChannels(30);
  more.box = box(5, 5, 5, 6, 6, 6);
  extra[0].push_back(std::move(more));
  {
    // The inner block destroys the stream before the file is read back, so the comparison does not
    // depend on output still held by an open stream.
    PFileStream stream;
    ASSERT_FALSE(openFile(stream, path_.c_str(), FileMode::Update));
    ASSERT_FALSE(writeFrames(stream, extra, true));
  }
  std::vector<uint8_t> after = readBytes(path_);
  ASSERT_GT(after.size(), before.size());
  // Every old byte but the table offset is where it was: the old table stays readable.
  EXPECT_EQ(memcmp(after.data(), before.data(), kOffsetField), 0);
  EXPECT_EQ(memcmp(after.data() + kOffsetField + 8, before.data() + kOffsetField + 8,
                   before.size() - kOffsetField - 8),
            0);
  DefMeshFile file;
  ASSERT_FALSE(file.init(path_.c_str()));
  auto all = frames_;
  // The reread file must list the old frames first and the appended one last, which makes it frame
  // 3.
  all.push_back(extra[0]);
  expectFramesMatch(file, all);
  freeFrames(extra);
}

// Because the header offset is redirected only after the new data is written, an append cut short
// leaves the offset on the old table, and the extra bytes at the end are ignored.
TEST_F(DefMeshFileTest, AppendThatFailsHalfWayLeavesTheOldFile) {
  std::vector<uint8_t> before = readBytes(path_);
  std::vector<std::vector<FixtureVoxel>> extra(1);
  FixtureVoxel more;
  more.channels = triangleChannels(300);
  extra[0].push_back(std::move(more));
  VectorStream stream(before);
  // Leaves room for 100 bytes past the old end, too few for the 300-face voxel, so the failure
  // comes before a new table exists.
  stream.setWriteLimit(before.size() + 100);
  ErrorCode error = writeFrames(stream, extra, true);
  EXPECT_TRUE(error);
  writeBytes(path_, stream.copyBytes());
  DefMeshFile file;
  ASSERT_FALSE(file.init(path_.c_str()));
  expectFramesMatch(file, frames_);
  freeFrames(extra);
}

// The single-stream writer ends its table at the end of the file, without a zero count. Data
// appended right behind it would be read as the count of a further frame, so the append first
// writes a zero count there.
TEST(DefMeshFileAppend, TableWithoutEndMarkGetsOneBeforeNewVoxels) {
  MemoryMeshSource source;
  source.add(makeVoxel(triangleChannels(5)), box(0, 0, 0, 1, 1, 1), kVoxelMesh);
  VectorStream stream;
  ASSERT_EQ(source.writeToStream(stream), 1);
  size_t oldSize = stream.bytes().size();
  std::vector<std::vector<FixtureVoxel>> extra(1);
  extra[0].push_back({triangleChannels(6), box(1, 1, 1, 2, 2, 2), kVoxelMesh});
  stream.setWriteLimit(oldSize + 30);  // the end mark fits, the voxel does not
  EXPECT_TRUE(writeFrames(stream, extra, true));
  // The mark sits exactly at the old end of the stream. Of the 30 bytes allowed it takes 4, and
  // the remaining 26 cannot hold the voxel.
  EXPECT_EQ(peek<uint32_t>(stream.copyBytes(), oldSize), 0u);
  std::string path = tempPath("unterminated.zemesh");
  writeBytes(path, stream.copyBytes());
  DefMeshFile file;
  ASSERT_FALSE(file.init(path.c_str()));
  EXPECT_EQ(file.getNumFrames(), 1);
  EXPECT_EQ(file.getNumVoxels(), 1);
  unlink(path.c_str());
  freeFrames(extra);
}

// Checks the three ways a writer can fail: the stream refuses bytes, the source cannot supply a
// voxel, or a write in progress breaks off before endWrite.
TEST(MeshWriters, ReportTheFirstFailure) {
  MemoryMeshSource source;
  source.add(makeVoxel(triangleChannels(50)), box(0, 0, 0, 1, 1, 1), kVoxelMesh);
  source.add(makeVoxel(triangleChannels(50)), box(0, 0, 0, 1, 1, 1), kVoxelMesh);
  VectorStream full;
  full.setWriteLimit(200);
  ErrorCode error;
  EXPECT_EQ(source.writeToStream(full, &error), 0);
  EXPECT_STREQ(errorMessage(error), "Error writing mesh voxel");

  VectorStream stream;
  // Makes the source fail at voxel 1, after voxel 0 has been written. The offset field must still
  // be 0, which a reader refuses with code -3 rather than following it into unfinished data.
  source.failAt(1);
  EXPECT_EQ(source.writeToStream(stream, &error), 0);
  EXPECT_EQ(peek<uint64_t>(stream.copyBytes(), kOffsetField), 0u) << "no table offset for a file cut short";

  std::string path = tempPath("kept.zemesh");
  writeBytes(path, {1, 2, 3});
  // The source still fails at voxel 1 here. The three bytes must survive, so the target may be
  // replaced only once the new content is complete.
  EXPECT_FALSE(source.writeToFile(path.c_str(), &error));
  EXPECT_EQ(readBytes(path), (std::vector<uint8_t>{1, 2, 3})) << "a failed write leaves the old file";
  source.failAt(-1);
  EXPECT_TRUE(source.writeToFile(path.c_str(), &error)) << errorText(error);
  DefMeshFile file;
  EXPECT_FALSE(file.init(path.c_str()));
  EXPECT_EQ(file.getNumVoxels(), 2);
  unlink(path.c_str());

  VectorStream limited;
  // The header and offset field take 19 bytes, so beginWrite succeeds, and the 11 bytes left are
  // too few for the voxel.
  limited.setWriteLimit(30);
  MeshFileWriter* writer = source.beginWrite(limited, false);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(source.writeVoxel(source.voxel(0), box(0, 0, 0, 1, 1, 1), 1, writer), 0);
  // endWrite is still called after a failed writeVoxel, and it is the call that returns the error;
  // writeVoxel itself only returns 0.
  EXPECT_EQ(source.endWrite(writer, &error), 0);
  EXPECT_TRUE(error);
}

// Fixture files built from parts, for the header and table cases.
struct FileParts {
  std::vector<uint8_t> header;
  std::vector<uint8_t> voxel;  // one voxel record
  std::vector<uint8_t> table;  // raw table bytes after the voxel
  // Writes 0 in place of the computed table position, like a file whose writer never got to set
  // it.
  bool zeroOffset = false;

  std::vector<uint8_t> build() const {
    std::vector<uint8_t> out = header;
    // The table follows the header, the 8-byte offset and the voxel record. With the 11-byte
    // header that is 19 plus the record size.
    uint64_t tableAt = zeroOffset ? 0 : header.size() + 8 + voxel.size();
    out.resize(out.size() + 8);
    memcpy(out.data() + header.size(), &tableAt, 8);
    out.insert(out.end(), voxel.begin(), voxel.end());
    out.insert(out.end(), table.begin(), table.end());
    return out;
  }
};

// The 7-byte id followed by the version as four raw bytes, 11 in all. The default 4096 opens,
// while 4097 is refused as newer.
std::vector<uint8_t> currentHeader(uint32_t version = 4096) {
  std::vector<uint8_t> h(kZemeshId, kZemeshId + 7);
  h.resize(11);
  memcpy(h.data() + 7, &version, 4);
  return h;
}

// Writes each count followed by that many entries, all pointing at the same voxel record. A count
// of 0 writes only its four bytes, so {1, 0} gives one frame and an end mark, and {2} a table that
// stops without one.
std::vector<uint8_t> frameTable(const std::vector<uint32_t>& counts, uint64_t voxelAt) {
  std::vector<uint8_t> out;
  for (uint32_t n : counts) {
    out.resize(out.size() + 4);
    memcpy(out.data() + out.size() - 4, &n, 4);
    for (uint32_t i = 0; i < n; ++i) {
      VoxelTableEntry entry;
      entry.position = voxelAt;
      entry.flags = kVoxelMesh;
      uint8_t raw[kTableEntrySize];
      entry.encode(raw);
      out.insert(out.end(), raw, raw + kTableEntrySize);
    }
  }
  return out;
}

// The bytes of one saved voxel with 8 faces, the count each successfully opened case checks for.
std::vector<uint8_t> voxelRecord() {
  MeshVoxel voxel;
  voxel.setChannels(triangleChannels(8));
  VectorStream stream;
  EXPECT_FALSE(voxel.save(stream));
  return stream.copyBytes();
}

// Runs small files through init and checks either the frames found or the error code, its place
// and its text. A table may end by a zero count, by the end of the file or by a cut count,
// provided at least one frame came before.
TEST(DefMeshFileOpen, HeaderAndTableCases) {
  std::vector<uint8_t> voxel = voxelRecord();
  // The voxel record starts after the id and the offset field: at 12 for the legacy header and at
  // 19 for the current one.
  uint64_t legacyAt = 4 + 8, currentAt = 11 + 8;
  // Appends a bare count with no entries behind it, which lets a case claim more voxels than the
  // file holds. The count 3 then needs 3 * 36 = 108 bytes where 0 are left. Counts over the frame
  // limit give -5 even though their bytes are missing too, so the limit is checked first.
  auto withCount = [](std::vector<uint8_t> table, uint32_t n) {
    table.resize(table.size() + 4);
    memcpy(table.data() + table.size() - 4, &n, 4);
    return table;
  };
  struct Case {
    const char* name;
    FileParts parts;
    int code;           // 0: opens
    const char* cause;  // text the chain holds
    std::vector<int> voxelsPerFrame;
  } cases[] = {
      {"legacy header", {{'z', 'e', 't', 'h'}, voxel, frameTable({1, 0}, legacyAt)}, 0, "", {1}},
      {"current header", {currentHeader(), voxel, frameTable({1, 2, 0}, currentAt)}, 0, "", {1, 2}},
      {"table ends at the file end", {currentHeader(), voxel, frameTable({2}, currentAt)}, 0, "", {2}},
      {"zero count ends even with bytes after",
       {currentHeader(), voxel, withCount(frameTable({1, 0}, currentAt), 5)},
       0,
       "",
       {1}},
      {"cut count after a frame", {currentHeader(), voxel, frameTable({1}, currentAt)}, 0, "", {1}},
      {"newer version",
       {currentHeader(4097), voxel, frameTable({1}, currentAt)},
       -2,
       "Unknown header version (4097)",
       {}},
      {"zero table offset",
       {currentHeader(), voxel, frameTable({1}, currentAt), true},
       -3,
       "Unexpected 0 table offset",
       {}},
      {"no first count", {currentHeader(), voxel, {}}, -4, "No frame information", {}},
      {"count above the frame limit",
       {currentHeader(), voxel, withCount({}, kMaxVoxelsPerFrame + 1)},
       -5,
       "with 59652324 number of voxels",
       {}},
      {"count above the bytes left",
       {currentHeader(), voxel, withCount({}, 3)},
       -6,
       "Expected 108 bytes, got 0",
       {}},
      {"largest count",
       {currentHeader(), voxel, withCount({}, 0xffffffffu)},
       -5,
       "4294967295 number of voxels",
       {}},
  };
  for (Case& c : cases) {
    std::vector<uint8_t> bytes = c.parts.build();
    // Adds two bytes of a four-byte count, which cannot be done through frameTable. The reader
    // must take this as the end of the table and keep the frame before it.
    if (std::string(c.name) == "cut count after a frame") bytes.insert(bytes.end(), {1, 0});
    std::string path = tempPath("case.zemesh");
    writeBytes(path, bytes);
    DefMeshFile file;
    ErrorCode error = file.init(path.c_str());
    EXPECT_EQ(error.code(), c.code) << c.name << ": " << errorText(error);
    EXPECT_NE(errorText(error).find(c.cause), std::string::npos) << c.name << ": " << errorText(error);
    if (c.code) {
      EXPECT_STREQ(errorWhere(error), "DefMeshFile::init") << c.name;
      EXPECT_NE(errorText(error).find(path), std::string::npos) << c.name;
    }
    // Cases that fail list no frames, so this also checks that a refused file leaves the object
    // with none.
    ASSERT_EQ(file.getNumFrames(), static_cast<int>(c.voxelsPerFrame.size())) << c.name;
    for (size_t f = 0; f < c.voxelsPerFrame.size(); ++f) {
      file.setCurrentFrame(float(f));
      EXPECT_EQ(file.getNumVoxels(), c.voxelsPerFrame[f]) << c.name;
      // Entries of one case share a record, so reading index 0 in each frame is enough to show
      // that the entry position was decoded.
      MeshVoxel* v = file.getVoxel(0, nullptr);
      ASSERT_NE(v, nullptr) << c.name;
      EXPECT_EQ(v->getChannel(kChannelFaces)->elementCount, 8u) << c.name;
      file.releaseVoxel(v, nullptr);
    }
    unlink(path.c_str());
  }
  DefMeshFile missing;
  ErrorCode error = missing.init(tempPath("absent.zemesh").c_str());
  EXPECT_EQ(error.code(), -1);
  EXPECT_NE(errorText(error).find("Cannot open input file"), std::string::npos);
}

// Keeps the text of errors that reach the sink, so a test can count them as well as read them.
class ErrorCollector final : public MeshErrorSink {
 public:
  void reportError(const ErrorCode& error) override { errors.push_back(errorText(error)); }
  std::vector<std::string> errors;
};

// One damaged entry and one damaged stream must fail only their own voxels. init still succeeds,
// since it reads the table and not the voxel records, and voxel 2 still loads at the end.
TEST_F(DefMeshFileTest, BadVoxelFailsAloneAndHoldsNoUser) {
  std::vector<uint8_t> bytes = readBytes(path_);
  uint64_t table = peek<uint64_t>(bytes, kOffsetField);
  // Entry 1 of frame 0 points past the end; voxel 0's second channel gets a corrupt stream.
  poke<uint64_t>(bytes, table + 4 + 36, bytes.size() + 100);
  uint64_t voxel0 = peek<uint64_t>(bytes, table + 4);
  uint32_t channels = peek<uint32_t>(bytes, voxel0);
  // A record is a 4-byte channel count, then 16-byte channel headers with the flags at byte 12 of
  // each. The corruption below relies on compressed data, so the test stops if the first channel
  // is stored raw.
  uint32_t rawFirst = peek<uint32_t>(bytes, voxel0 + 4 + 12) & kChannelCompressed ? 0 : 1;
  ASSERT_EQ(rawFirst, 0u);
  uint64_t firstBlock = voxel0 + 4 + 16 * channels;
  uint32_t firstLength = peek<uint32_t>(bytes, firstBlock);
  // Each data block has a 4-byte length before its bytes. Skipping the first block and the second
  // length lands on the second stream, and + 3 picks its fourth byte.
  bytes[firstBlock + 4 + firstLength + 4 + 3] ^= 0x5a;
  writeBytes(path_, bytes);

  DefMeshFile file;
  ASSERT_FALSE(file.init(path_.c_str()));
  ErrorCollector sink;
  file.setErrorSink(&sink);
  // The second attempt must fail exactly as the first did, which shows that a failed load leaves
  // no state behind that a later request would take for a loaded voxel.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ErrorCode error;
    EXPECT_EQ(file.getVoxel(1, nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error.code(), -1);
    EXPECT_STREQ(errorWhere(error), "DefMeshFile::getVoxel");
    EXPECT_EQ(errorMessage(error), "Error loading voxel 1 for mesh file \"" + path_ + "\"");
    EXPECT_EQ(file.voxelUsers(1), 0) << "a failed load holds no use of the voxel";

    EXPECT_EQ(file.getVoxel(0, nullptr, nullptr, &error), nullptr);
    EXPECT_NE(errorText(error).find("uncompressing mesh channel 1"), std::string::npos) << errorText(error);
    EXPECT_EQ(file.voxelUsers(0), 0);
  }
  // Without an error pointer the failure goes to the sink. The four failures in the loop passed a
  // pointer and were not reported there, hence exactly one entry.
  EXPECT_EQ(file.getVoxel(1, nullptr), nullptr);
  ASSERT_EQ(sink.errors.size(), 1u);
  EXPECT_NE(sink.errors[0].find("Error loading voxel 1"), std::string::npos);
  MeshVoxel* other = file.getVoxel(2, nullptr);
  ASSERT_NE(other, nullptr);
  file.releaseVoxel(other, nullptr);
}

TEST_F(DefMeshFileTest, FramesBoxesAndVisibility) {
  DefMeshFile file;
  ASSERT_FALSE(file.init(path_.c_str()));
  struct FrameCase {
    float t;
    int frame;
    float fraction;
  } times[] = {{2.25f, 2, 0.25f}, {3.5f, 0, 0.5f}, {-0.5f, 2, 0.5f}, {0, 0, 0}};
  // Times wrap over the three frames: 3.5 becomes frame 0 with fraction 0.5, and -0.5 becomes 2.5,
  // that is frame 2 with fraction 0.5.
  for (const FrameCase& c : times) {
    file.setCurrentFrame(c.t);
    EXPECT_EQ(file.currentFrame(), c.frame) << c.t;
    EXPECT_FLOAT_EQ(file.frameFraction(), c.fraction) << c.t;
  }
  EXPECT_EQ(file.getBBox(), box(0, 0, 0, 2, 1, 1)) << "preview and hidden voxels are left out";

  // Three bits for four voxels: a set that is too short is ignored as a whole. Had it been
  // applied, the clear bit 0 would have hidden voxel 0.
  BitSet shortSet(3);
  file.setVoxelVisibility(shortSet);
  EXPECT_EQ(file.getVoxelFlags(0), kVoxelMesh);
  BitSet visible(4);
  // Bit 2 alone hides voxels 0 and 1 and clears the hidden flag that voxel 2 had from the file, so
  // the frame box becomes the box of voxel 2.
  visible.set(2);
  file.setVoxelVisibility(visible);
  EXPECT_EQ(file.getVoxelFlags(0), kVoxelMesh | kVoxelHidden);
  EXPECT_EQ(file.getVoxelFlags(2), kVoxelMesh);
  EXPECT_EQ(file.getBBox(), box(-50, -50, -50, -49, -49, -49));

  // Indices out of range give an empty box, zero flags or null instead of an access.
  EXPECT_EQ(file.getVoxelBBox(99), MeshBox{});
  EXPECT_EQ(file.getVoxelFlags(-1), 0u);
  EXPECT_EQ(file.getVoxel(99, nullptr), nullptr);
}

// Follows the use count and the memory figures: the request that loads a voxel is charged its
// size, and the release that drops the last use reports the same size as freed.
TEST_F(DefMeshFileTest, ReleaseFreesUnlessPreviewModeKeepsIt) {
  DefMeshFile file;
  ASSERT_FALSE(file.init(path_.c_str()));
  // second starts at 7 so that the 0 expected later proves getVoxel writes the figure even when
  // nothing was loaded.
  uint64_t charged = 0, second = 7, freed = 0;
  MeshVoxel* a = file.getVoxel(0, &charged);
  MeshVoxel* b = file.getVoxel(0, &second);
  ASSERT_EQ(a, b);
  EXPECT_EQ(charged, a->memorySize());
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(file.voxelUsers(0), 2);
  file.releaseVoxel(0, &freed);
  EXPECT_EQ(freed, 0u);
  file.releaseVoxel(a, &freed);
  EXPECT_EQ(freed, charged);
  EXPECT_FALSE(file.voxelLoaded(0));
  file.releaseVoxel(0, &freed);  // one release too many changes nothing
  EXPECT_EQ(file.voxelUsers(0), 0);

  // In preview mode the last release still reports the memory as freed, though the voxel stays
  // loaded. The accounting therefore balances while the data is kept for the next request.
  file.setPreviewMode(1);
  MeshVoxel* kept = file.getVoxel(1, &charged);
  file.releaseVoxel(kept, &freed);
  EXPECT_EQ(freed, charged);
  EXPECT_TRUE(file.voxelLoaded(1));
  // Leaving preview mode frees nothing, so the next request gets the same pointer back.
  file.setPreviewMode(0);
  MeshVoxel* used = file.getVoxel(1, nullptr);
  EXPECT_EQ(used, kept);
  file.setPreviewMode(1);
  EXPECT_TRUE(used->previewMode()) << "a voxel in use keeps its data and gets the flag";
  file.releaseVoxel(used, nullptr);
  file.setPreviewMode(0);
  file.setPreviewMode(1);  // frees the loaded voxel nobody uses
  EXPECT_FALSE(file.voxelLoaded(1));
}

// The preview voxel, index 3 of frame 0, supplies the material names, texture channel names and
// frame offset. It is loaded for the lookup and released again, so no use of it may remain.
TEST_F(DefMeshFileTest, MaterialsAndFrameOffsetFromThePreview) {
  DefMeshFile file;
  ASSERT_FALSE(file.init(path_.c_str()));
  class Resolver final : public MeshMaterialResolver {
   public:
    ResolvedMaterial resolve(const char* name) override {
      ++calls;
      return {name, std::string(name) == "glass" ? 20 : 10};
    }
    int calls = 0;
  } resolver;
  EXPECT_EQ(file.getResolvedMaterial(1).second, 0) << "nothing resolves without a resolver";
  file.setCurrentFrame(0);
  file.setMaterialResolver(&resolver);
  EXPECT_EQ(file.getResolvedMaterial(1).second, 20);
  EXPECT_EQ(file.getResolvedMaterial(0).second, 10);
  EXPECT_EQ(file.getResolvedMaterial(7).second, 0);
  // Two names were looked up and each was resolved once. Neither index 7, which has no name, nor
  // the request made before the resolver was set reached it.
  EXPECT_EQ(resolver.calls, 2);
  EXPECT_EQ(file.getMapChannelIndex("uv"), 0);
  EXPECT_EQ(file.voxelUsers(3), 0);

  float offset = 0;
  MeshFileParams params;
  // setParams writes the offset through this pointer during the call, so the variable must be
  // alive by then.
  params.frameOffsetOut = &offset;
  file.setParams(params);
  EXPECT_FLOAT_EQ(offset, 12.5f);
  EXPECT_FALSE(file.voxelLoaded(3));
}

// An instance has no faces of its own, only a channel naming its source voxel, and must count as
// many primitives as that source.
TEST(DefMeshFileCounts, InstancesCountThroughTheirSource) {
  std::vector<std::vector<FixtureVoxel>> frames(1);
  MeshChannelList source = triangleChannels(100);
  source.push_back(makeChannel<uint32_t>(kChannelInstances, 0, 0, {1, 2}, 4));
  frames[0].push_back({source, box(0, 0, 0, 1, 1, 1), kVoxelMesh | kVoxelHasInstances});
  for (int i = 0; i < 2; ++i) {
    MeshChannelList instance{makeChannel<uint32_t>(kChannelInstanceOf, 0, 0, {0}, 4)};
    frames[0].push_back({instance, box(0, 0, 0, 1, 1, 1), kVoxelMesh | kVoxelInstance});
  }
  frames[0].push_back({triangleChannels(1000), box(0, 0, 0, 1, 1, 1), kVoxelHair});
  std::string path = tempPath("instances.zemesh");
  ASSERT_FALSE(writeFramesToFile(path, frames));
  DefMeshFile file;
  ASSERT_FALSE(file.init(path.c_str()));
  EXPECT_EQ(file.getVoxelCounts(0), std::make_pair(100, 2));
  // The source has 100 faces and its two instances count 100 each. The 1000 of the last voxel are
  // left out because it carries the hair flag, not the mesh flag.
  EXPECT_EQ(file.getNumPrimitives(kVoxelMesh), 300u);
  EXPECT_EQ(file.getNumPrimitives(kVoxelParticles), 0u);
  EXPECT_FALSE(file.voxelLoaded(0)) << "counted from the headers";

  DefMeshFile hidden;
  ASSERT_FALSE(hidden.init(path.c_str()));
  BitSet visible(4);
  visible.set(1);
  visible.set(2);
  // The instances still need the face count of voxel 0 although it is hidden, so hiding removes
  // only its own 100.
  hidden.setVoxelVisibility(visible);  // the source hidden, its instances shown
  EXPECT_EQ(hidden.getNumPrimitives(kVoxelMesh), 200u);
  unlink(path.c_str());
  freeFrames(frames);
}

// Preview masks are set before the load and applied to the loaded data: a set bit keeps the
// element, and channels that hang on it shrink with it.
TEST(DefMeshFilePreviewMasks, FilterFacesStrandsAndParticles) {
  std::vector<std::vector<FixtureVoxel>> frames(1);
  MeshChannelList channels = triangleChannels(4);
  channels.push_back(makeChannel<uint32_t>(kChannelHairStrands, 0, 0, {2, 1, 3}, 4));
  std::vector<float> hair;
  for (int i = 0; i < 6; ++i) hair.insert(hair.end(), {float(i), 0, 0});
  channels.push_back(makeChannel<float>(kChannelHairVertices, kChannelHairStrands, 1, hair));
  channels.push_back(makeChannel<float>(kChannelParticlePositions, 0, 0, {0, 0, 0, 1, 1, 1, 2, 2, 2}));
  frames[0].push_back({channels, box(0, 0, 0, 1, 1, 1), kVoxelMesh | kVoxelPreview});
  std::string path = tempPath("preview.zemesh");
  ASSERT_FALSE(writeFramesToFile(path, frames));
  DefMeshFile file;
  ASSERT_FALSE(file.init(path.c_str()));
  BitSet faces(4), strands(3), particles(2);
  faces.set(1);
  faces.set(3);
  strands.set(0);
  strands.set(2);
  particles.set(0);  // shorter than the particle count: not applied
  file.setPreviewFaceMask(faces);
  file.setPreviewHairMask(strands);
  file.setPreviewParticleMask(particles);
  MeshVoxel* voxel = file.getVoxel(0, nullptr);
  ASSERT_NE(voxel, nullptr);
  const MeshChannel* f = voxel->getChannel(kChannelFaces);
  // Faces 1 and 3 remain and are packed together, so old face 3 starts at index 3 of the new
  // array. The face info is filtered alongside: its entry 5 is the third value of the second kept
  // face.
  ASSERT_EQ(f->elementCount, 2u);
  EXPECT_EQ(f->as<uint32_t>()[0], 1u);
  EXPECT_EQ(f->as<uint32_t>()[3], 3u);
  EXPECT_EQ(voxel->getChannel(kChannelFaceInfo)->as<uint32_t>()[5], 3u);
  const MeshChannel* s = voxel->getChannel(kChannelHairStrands);
  ASSERT_EQ(s->elementCount, 2u);
  EXPECT_EQ(s->as<uint32_t>()[1], 3u);
  const MeshChannel* h = voxel->getChannel(kChannelHairVertices);
  // The strands have 2, 1 and 3 vertices. Dropping the middle one leaves 2 + 3 = 5, and new vertex
  // 2 is old vertex 3, whose x is 3.
  ASSERT_EQ(h->elementCount, 5u);
  EXPECT_FLOAT_EQ(h->as<float>()[3 * 2], 3.0f);
  EXPECT_EQ(voxel->getChannel(kChannelParticlePositions)->elementCount, 3u);
  file.releaseVoxel(voxel, nullptr);
  unlink(path.c_str());
  freeFrames(frames);
}

// Only the last extension counts and its case does not: x.abc.zemesh is type 1, z.AbC type 2. A
// name with no extension or an empty one falls back to type 1.
TEST(MeshFileFactory, ChoosesByTheLastExtension) {
  struct Case {
    const char* name;
    bool zemesh;
  } cases[] = {{"a.zemesh", true}, {"noext", true},  {"ends.", true}, {"x.abc.zemesh", true},
               {"x.ABC", false},   {"y.abc", false}, {"z.AbC", false}};
  for (const Case& c : cases) {
    std::unique_ptr<MeshFile> file(createMeshFile(c.name));
    ASSERT_TRUE(file) << c.name;
    EXPECT_EQ(file->getFileType(), c.zemesh ? 1 : 2) << c.name;
  }
  EXPECT_EQ(createMeshFile(""), nullptr);
  EXPECT_EQ(createMeshFile(nullptr), nullptr);
  std::unique_ptr<MeshFile> file(createMeshFile("a.zemesh"));
  EXPECT_EQ(errorText(file->init(std::vector<std::string>{}, nullptr)),
            "[MeshFile::init()] -1: No input file(s)!");
}

// Each allocation of an open and a voxel request fails in turn: an error, or the
// frames and the voxel as written; never a crash or a leak.
TEST_F(DefMeshFileTest, EveryFailedAllocationOfAReadGivesAnErrorOrTheVoxel) {
  int errors = 0;
  sweepFailedAllocations([&](int failAt) {
    auto file = std::make_unique<DefMeshFile>();
    ErrorCode opened, requested;
    MeshVoxel* voxel = nullptr;
    int calls;
    {
      // The failing allocator lives only for the open and the request. The checks below allocate
      // too and must run after it is gone, so the call count is read inside the block.
      zeth::FailingAllocator failing(failAt);
      opened = file->init(path_.c_str());
      if (!opened) voxel = file->getVoxel(1, nullptr, nullptr, &requested);
      calls = failing.calls();
    }
    if (opened) {
      ++errors;
      // A failed init must not leave part of the table behind. Once init has succeeded, all frames
      // must be there, even if the voxel request then fails.
      EXPECT_EQ(file->getNumFrames(), 0) << failAt;
    } else {
      EXPECT_EQ(file->getNumFrames(), 3) << failAt;
      EXPECT_EQ(file->getNumVoxels(), 4) << failAt;
      if (voxel) {
        expectSameChannels(*voxel, frames_[0][1].channels);
        file->releaseVoxel(voxel, nullptr);
      } else {
        ++errors;
        EXPECT_TRUE(requested) << failAt;
        EXPECT_EQ(file->voxelUsers(1), 0) << failAt;
      }
    }
    return calls;
  });
  // Guards against a sweep in which no failure ever reached the reader, which would pass without
  // testing anything.
  EXPECT_GT(errors, 0);
}

// The same for the writers: the single-stream copy and the frame-by-frame writer.
TEST(MeshWritersOutOfMemory, EveryFailedAllocationGivesAnErrorOrTheFile) {
  MemoryMeshSource source;
  source.add(makeVoxel(triangleChannels(6)), box(0, 0, 0, 1, 1, 1), kVoxelMesh);
  source.add(makeVoxel(triangleChannels(2, 5)), box(5, 0, 0, 6, 1, 1), kVoxelMesh | kVoxelHidden);
  // Both writers, the second with a frame per voxel.
  auto writeBoth = [&](VectorStream& single, VectorStream& framed, ErrorCode* error) {
    // Results are combined with &= so that a failure does not skip the later calls; endWrite in
    // particular is reached whenever beginWrite gave a writer.
    int ok = source.writeToStream(single, error);
    MeshFileWriter* writer = source.beginWrite(framed, false, error);
    if (!writer) return 0;
    for (int i = 0; i < source.getNumVoxels(); ++i) {
      // beginWrite already opens the first frame, so beginFrame is called only from the second
      // voxel on.
      if (i > 0) ok &= source.beginFrame(writer);
      ok &= source.writeVoxel(source.voxel(i), source.getVoxelBBox(i), source.getVoxelFlags(i), writer);
    }
    ok &= source.endWrite(writer, error);
    return ok;
  };
  // Written without failures; a run that claims success must match these bytes exactly, so a
  // failure that was swallowed and changed the output is caught.
  VectorStream singleReference, framedReference;
  ASSERT_TRUE(writeBoth(singleReference, framedReference, nullptr));

  int errors = 0;
  sweepFailedAllocations([&](int failAt) {
    VectorStream single, framed;
    ErrorCode error;
    int written, calls;
    {
      zeth::FailingAllocator failing(failAt);
      written = writeBoth(single, framed, &error);
      calls = failing.calls();
    }
    if (written) {
      EXPECT_EQ(single.copyBytes(), singleReference.copyBytes()) << failAt;
      EXPECT_EQ(framed.copyBytes(), framedReference.copyBytes()) << failAt;
    } else {
      ++errors;
      EXPECT_TRUE(error) << failAt;
    }
    return calls;
  });
  EXPECT_GT(errors, 0);
  for (int i = 0; i < source.getNumVoxels(); ++i) source.voxel(i).freeChannels();
}

// A FIFO or a device is refused at once rather than read for ever.
TEST(DefMeshFileOpen, FifosAndDevicesAreRefusedAtOnce) {
  testfiles::TemporaryFifo fifo;
  ASSERT_TRUE(fifo.made());
  for (const char* name : {fifo.path(), "/dev/zero"}) {
    DefMeshFile file;
    ErrorCode error;
    // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero has no end,
    // so the check of the file type must come before any such wait. The time limit turns a hang
    // into a test failure.
    EXPECT_TRUE(testfiles::returnsWithin(
        std::chrono::seconds(1), [&] { error = file.init(name); }, fifo.path()))
        << name;
    EXPECT_EQ(error.code(), -1) << name;
    EXPECT_NE(errorText(error).find("is not a regular file"), std::string::npos) << errorText(error);
  }
}

}  // namespace
}  // namespace ZUtils
