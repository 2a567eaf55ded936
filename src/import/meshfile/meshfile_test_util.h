/*
 * Turns plain numbers into channel lists, writes them as frames of voxels to a stream or file, and
 * compares a voxel's channels with an expected list. Writing works on copies, so the fixtures keep
 * their channel storage and can serve as the expected values afterwards; freeChannels or
 * freeFrames then releases it. A list given to makeVoxel moves into the voxel instead. File bytes
 * can be read whole, altered in place and written back.
 */
#pragma once
// Small fixtures for the mesh-file tests: channels and voxels from plain values, proxy
// files written by the writers, and byte edits of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "import/meshfile/def_mesh_file.h"
#include "import/meshfile/mesh_interface.h"
#include "import/meshfile/vector_stream.h"

namespace ZUtils::testing_util {

// The element count follows from the byte size: 12 floats are 48 bytes, which at the default
// 12-byte element make 4 elements. The values must fill whole elements, because the division
// rounds down while the copy takes every byte.
template <typename T>
MeshChannel makeChannel(uint16_t id, uint16_t dependent, uint32_t flags, const std::vector<T>& values,
                        uint32_t elementSize = sizeof(T) * 3) {
  size_t bytes = values.size() * sizeof(T);
  MeshChannel channel;
  channel.init(elementSize, static_cast<uint32_t>(bytes / elementSize), id, dependent, flags, true);
  if (bytes) memcpy(channel.data, values.data(), bytes);
  return channel;
}

// The whole array becomes a single element, so 5 bytes give an element size of 5 and a count of 1.
inline MeshChannel bytesChannel(uint16_t id, const std::vector<uint8_t>& bytes) {
  MeshChannel channel;
  channel.init(static_cast<uint32_t>(bytes.size()), 1, id, 0, kChannelBytes, true);
  memcpy(channel.data, bytes.data(), bytes.size());
  return channel;
}

// A grid of n triangles with positions, faces, face records and velocities.
inline MeshChannelList triangleChannels(uint32_t n, float shift = 0) {
  std::vector<float> positions;
  std::vector<uint32_t> faces, info;
  std::vector<float> velocities;
  // Neighbouring triangles share two vertices, so n triangles need n + 2 of them: n = 2 gives
  // vertices 0 to 3 and faces 0 1 2 and 1 2 3. The y coordinate alternates between 0 and 1 to keep
  // the triangles from collapsing.
  for (uint32_t i = 0; i < n + 2; ++i) {
    positions.insert(positions.end(), {float(i) + shift, float(i % 2), 0.5f * i});
    velocities.insert(velocities.end(), {1.0f, 2.0f, -1.0f});
  }
  for (uint32_t i = 0; i < n; ++i) {
    faces.insert(faces.end(), {i, i + 1, i + 2});
    info.insert(info.end(), {0u, 7u, i % 4});
  }
  MeshChannelList channels;
  channels.push_back(makeChannel(kChannelVertices, kChannelFaces, kChannelPerVertex, positions));
  channels.push_back(makeChannel(kChannelFaces, 0, kChannelIndices, faces));
  channels.push_back(makeChannel(kChannelFaceInfo, 0, kChannelFaceRecords, info));
  channels.push_back(makeChannel(kChannelVelocities, kChannelFaces, kChannelPerVertex, velocities));
  return channels;
}

inline std::unique_ptr<MeshVoxel> makeVoxel(MeshChannelList channels) {
  auto voxel = std::make_unique<MeshVoxel>();
  voxel->setChannels(std::move(channels));
  return voxel;
}

inline MeshBox box(float x0, float y0, float z0, float x1, float y1, float z1) {
  MeshBox b;
  b.min[0] = x0, b.min[1] = y0, b.min[2] = z0;
  b.max[0] = x1, b.max[1] = y1, b.max[2] = z1;
  return b;
}

struct FixtureVoxel {
  MeshChannelList channels;  // owned copies are made when written
  MeshBox box;
  uint32_t flags = kVoxelMesh;
};

// A mesh source over voxels in memory, for the writers.
class MemoryMeshSource final : public MeshInterface {
 public:
  using MeshInterface::getVoxel;
  using MeshInterface::releaseVoxel;

  void add(std::unique_ptr<MeshVoxel> voxel, const MeshBox& b, uint32_t flags) {
    // The three vectors run in parallel, so one index finds a voxel, its box and its flags.
    voxels_.push_back(std::move(voxel));
    boxes_.push_back(b);
    flags_.push_back(flags);
  }
  int getNumVoxels() override { return static_cast<int>(voxels_.size()); }
  MeshBox getVoxelBBox(int i) override { return boxes_[i]; }
  uint32_t getVoxelFlags(int i) override { return flags_[i]; }
  // The pointer is borrowed and the source stays the owner, which is why releaseVoxel has nothing
  // to do. The index set by failAt yields null, to imitate a voxel that can't be loaded.
  MeshVoxel* getVoxel(int i, uint64_t*) override { return failAt_ == i ? nullptr : voxels_[i].get(); }
  void releaseVoxel(MeshVoxel*, uint64_t*) override {}
  MeshVoxel& voxel(int i) { return *voxels_[i]; }
  void failAt(int i) { failAt_ = i; }

 private:
  std::vector<std::unique_ptr<MeshVoxel>> voxels_;
  std::vector<MeshBox> boxes_;
  std::vector<uint32_t> flags_;
  // No voxel has index -1, so nothing fails until failAt is called.
  int failAt_ = -1;
};

// Call this only while a test is running, since googletest has no current test info otherwise. The
// process id and test names keep parallel runs from sharing a file.
inline std::string tempPath(const std::string& name) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return ::testing::TempDir() + "meshfile_" + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" +
         info->name() + "_" + name;
}

// A file that can't be opened gives an empty vector, not an error.
inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copying bytes allows offsets that aren't aligned for T. Nothing checks the range: at + sizeof(T)
// must not exceed the size of the vector, here and in peek.
template <typename T>
void poke(std::vector<uint8_t>& bytes, size_t at, T value) {
  memcpy(bytes.data() + at, &value, sizeof value);
}

template <typename T>
T peek(const std::vector<uint8_t>& bytes, size_t at) {
  T value;
  memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// Writes frames of voxels with the incremental writer.
inline ErrorCode writeFrames(PStream& stream, std::vector<std::vector<FixtureVoxel>>& frames,
                             bool append = false) {
  MemoryMeshSource writerHost;
  ErrorCode error;
  MeshFileWriter* writer = writerHost.beginWrite(stream, append, &error);
  if (!writer) return error;
  for (size_t f = 0; f < frames.size(); ++f) {
    // A fresh file takes its first frame without beginFrame, while appending needs the call before
    // every frame. Two frames therefore make one call when creating and two when appending.
    if (f > 0 || append) writerHost.beginFrame(writer);
    for (FixtureVoxel& v : frames[f]) {
      MeshVoxel voxel;
      MeshChannelList copies;
      for (const MeshChannel& c : v.channels) {
        MeshChannel copy;
        // Each channel gets storage of its own, because the list moves into the temporary voxel
        // and the fixture's data must outlive it.
        copy.init(c.elementSize, c.elementCount, c.id, c.dependentId, c.flags, true);
        if (c.data) memcpy(copy.data, c.data, c.byteSize());
        copies.push_back(copy);
      }
      voxel.setChannels(std::move(copies));
      writerHost.writeVoxel(voxel, v.box, v.flags, writer);
    }
  }
  writerHost.endWrite(writer, &error);
  return error;
}

inline ErrorCode writeFramesToFile(const std::string& path, std::vector<std::vector<FixtureVoxel>>& frames) {
  PFileStream stream;
  if (ErrorCode error = openFile(stream, path.c_str(), FileMode::Create)) return error;
  ErrorCode error = writeFrames(stream, frames);
  // The stream is closed even after a failed write, and the write's error takes precedence over
  // the one from closing.
  ErrorCode closed = closeFile(stream);
  return error ? error : closed;
}

inline void freeChannels(MeshChannelList& channels) {
  for (MeshChannel& c : channels) c.freeData();
  channels.clear();
}

inline void freeFrames(std::vector<std::vector<FixtureVoxel>>& frames) {
  for (auto& frame : frames)
    for (auto& v : frame) freeChannels(v.channels);
}

// Channel contents compared byte for byte, by id.
inline void expectSameChannels(const MeshVoxel& actual, const MeshChannelList& expected) {
  // With the counts equal, looking up each expected id is enough, and the channel order doesn't
  // matter. A failed ASSERT leaves only this function, so the calling test goes on.
  ASSERT_EQ(actual.channelCount(), static_cast<int>(expected.size()));
  for (const MeshChannel& e : expected) {
    const MeshChannel* a = actual.getChannel(e.id);
    ASSERT_NE(a, nullptr) << "channel " << e.id;
    EXPECT_EQ(a->elementSize, e.elementSize) << "channel " << e.id;
    EXPECT_EQ(a->elementCount, e.elementCount) << "channel " << e.id;
    EXPECT_EQ(a->dependentId, e.dependentId) << "channel " << e.id;
    // These two bits describe how the data is stored, not what it holds, so they may differ
    // between the two sides.
    EXPECT_EQ(a->flags & ~(kChannelCompressed | kChannelOwnsData),
              e.flags & ~(kChannelCompressed | kChannelOwnsData))
        << "channel " << e.id;
    if (e.byteSize()) {
      ASSERT_NE(a->data, nullptr) << "channel " << e.id;
      EXPECT_EQ(memcmp(a->data, e.data, e.byteSize()), 0) << "channel " << e.id;
    }
  }
}

}  // namespace ZUtils::testing_util
