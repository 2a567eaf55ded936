/*
 * Writes a mesh file of synthetic voxels and loads the packed channel blocks of such a file into
 * memory. For the first, worker threads build and compress batches of records, and the calling
 * thread alone writes them, followed by the voxel table. The table's offset is known only then, so
 * it goes into a slot reserved near the start of the file. Reading finds each record through that
 * table and relies on its layout: a channel count, all the channel headers, then one
 * length-prefixed block for each channel.
 */
#pragma once
// A generated .zemesh of wavy grids for the mesh-file benches, and its channels' compressed
// blocks read back for an inflate-only anchor.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "import/meshfile/def_mesh_file.h"
#include "import/meshfile/vector_stream.h"
#include "import/meshfile/zemesh_format.h"

namespace grid_proxy {

using namespace ZUtils;

// Gives 180 * 180 = 32,400 vertices and 2 * 179 * 179 = 64,082 triangles a voxel.
constexpr uint32_t kGrid = 180;  // vertices per side of one voxel's grid

struct GridProxy {
  std::string path;
  uint64_t fileBytes = 0;
  int voxelCount = 0;
};

// A wavy grid with positions, triangles, face records, normals and one map channel.
inline std::vector<uint8_t> voxelRecord(int index) {
  uint32_t n = kGrid * kGrid;
  std::vector<float> positions(3 * n), normals(3 * n), uvs(3 * n);
  std::vector<uint32_t> faces, info;
  // Seeded from the index alone, so a record comes out the same whichever thread builds it. The
  // unsigned arithmetic wraps by design of the type.
  uint32_t seed = 0x9e3779b9u * (index + 1);
  for (uint32_t y = 0; y < kGrid; ++y) {
    for (uint32_t x = 0; x < kGrid; ++x) {
      uint32_t i = y * kGrid + x;
      seed = seed * 1664525u + 1013904223u;
      // The shift leaves 24 bits, which a float holds exactly; divided by 2^24 they give a value
      // in [0, 1), so the noise stays below 0.01.
      float noise = float(seed >> 8) / float(1 << 24) * 0.01f;
      // Shifts each grid by its index so that they lie side by side: voxel 2 covers x = 360 to
      // 539.
      positions[3 * i] = float(index * kGrid + x);
      positions[3 * i + 1] = float(y);
      positions[3 * i + 2] = std::sin(x * 0.1f) * std::cos(y * 0.1f) + noise;
      normals[3 * i + 2] = 1.0f - noise;
      uvs[3 * i] = float(x) / kGrid;
      uvs[3 * i + 1] = float(y) / kGrid;
    }
  }
  for (uint32_t y = 0; y + 1 < kGrid; ++y) {
    for (uint32_t x = 0; x + 1 < kGrid; ++x) {
      uint32_t a = y * kGrid + x;
      // Two triangles a cell that share the diagonal from a + 1 to a + kGrid. The first cell gives
      // (0, 1, 180) and (1, 181, 180).
      faces.insert(faces.end(), {a, a + 1, a + kGrid, a + 1, a + kGrid + 1, a + kGrid});
      info.insert(info.end(), {0u, 3u, uint32_t(index % 7), 0u, 6u, uint32_t(index % 7)});
    }
  }
  // Every channel here has 12-byte elements, three floats or three 32-bit integers, so the count
  // is bytes / 12: 388,800 bytes of positions make 32,400 elements. init must come before the
  // copy, which writes through c.data.
  auto channel = [](uint16_t id, uint16_t dep, uint32_t flags, const void* data, size_t bytes) {
    MeshChannel c;
    c.init(12, static_cast<uint32_t>(bytes / 12), id, dep, flags, true);
    memcpy(c.data, data, bytes);
    return c;
  };
  MeshVoxel voxel;
  voxel.setChannels({channel(kChannelVertices, 1, kChannelPerVertex, positions.data(), positions.size() * 4),
                     channel(kChannelFaces, 0, kChannelIndices, faces.data(), faces.size() * 4),
                     channel(kChannelFaceInfo, 0, kChannelFaceRecords, info.data(), info.size() * 4),
                     channel(kChannelNormals, 1, kChannelPerVertex, normals.data(), normals.size() * 4),
                     channel(kChannelMapBase, 1, kChannelPerVertex, uvs.data(), uvs.size() * 4)});
  VectorStream stream;
  if (ErrorCode error = voxel.save(stream)) {
    fprintf(stderr, "%s\n", errorText(error).c_str());
    exit(1);
  }
  return stream.copyBytes();
}

// A file of about `targetBytes` at `path`; voxels are compressed on `threads` threads in
// batches and written in index order. Exits on a failure (a bench has nothing to measure).
inline GridProxy generate(const std::string& path, uint64_t targetBytes, int threadCount) {
  GridProxy out;
  out.path = path;
  const std::string& filePath = out.path;
  uint64_t perVoxel = voxelRecord(0).size();
  // Voxel 0 stands for the size of all, so the total is approximate. The + 1 makes up for the
  // truncated division and ensures at least one voxel: a target of 10 MiB at 3 MiB each gives 4.
  int voxelCount = out.voxelCount = static_cast<int>(targetBytes / perVoxel) + 1;
  PFileStream stream;
  ErrorCode error = openFile(stream, filePath.c_str(), FileMode::Create);
  if (!error) error = writeHeader(stream);
  uint64_t offsetAt = positionOf(stream);
  // Holds the place of the table offset until the end, when it is overwritten.
  if (!error) error = writeValue(stream, uint64_t{0});
  VoxelTable entries;
  // Batches limit how many records are in memory at once, 32 with 8 threads. threadCount must be
  // positive, or the loop would not advance.
  for (int first = 0; first < voxelCount && !error; first += threadCount * 4) {
    int count = std::min(threadCount * 4, voxelCount - first);
    std::vector<std::vector<uint8_t>> records(count);
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
      threads.emplace_back([&] {
        // fetch_add hands each index to exactly one thread, and each thread writes only its own
        // slots, so no lock is needed. The joins below finish the batch before any record is
        // written out.
        for (int i; (i = next.fetch_add(1)) < count;) records[i] = voxelRecord(first + i);
      });
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < count && !error; ++i) {
      VoxelTableEntry entry;
      // Taken before the record is written, so it is the record's start, the place
      // readPackedChannels seeks to.
      entry.position = positionOf(stream);
      entry.flags = kVoxelMesh;
      float corner[3] = {float((first + i) * kGrid), 0, -1}, far[3] = {corner[0] + kGrid, float(kGrid), 1};
      entry.box.extend(corner);
      entry.box.extend(far);
      entries.push_back(entry);
      error = writeBytes(stream, records[i].data(), records[i].size());
    }
  }
  uint64_t table = positionOf(stream);
  uint32_t n = static_cast<uint32_t>(entries.size());
  if (!error) error = writeValue(stream, n);
  if (!error) error = writeTableEntries(stream, entries);
  if (!error) error = writeValue(stream, uint32_t{0});
  if (!error) error = seekTo(stream, offsetAt);
  if (!error) error = writeValue(stream, table);
  // Closed even after an error. Its own result counts too, since buffered data can still fail to
  // reach the disk here; an earlier error takes precedence in the message.
  ErrorCode closed = closeFile(stream);
  if (error || closed) {
    fprintf(stderr, "generating %s failed: %s\n", filePath.c_str(), errorText(error ? error : closed).c_str());
    exit(1);
  }
  // Computed from the layout: the table's offset, a 4-byte count, 36 bytes an entry and the
  // closing 4-byte zero. Ten voxels add 368 bytes after the offset.
  out.fileBytes = static_cast<uint64_t>(table) + 4 + 36ull * n + 4;
  fprintf(stderr, "generated %s: %d voxels, %.1f MiB\n", filePath.c_str(), voxelCount, out.fileBytes / 1048576.0);
  return out;
}

// The compressed blocks of every channel, read once into memory.
struct PackedChannel {
  std::vector<uint8_t> packed;
  // Size of the block once unpacked, taken from the channel header, so a caller can size its
  // output buffer in advance.
  uint64_t inflated;
};
inline std::vector<PackedChannel> readPackedChannels(const std::string& filePath) {
  std::vector<PackedChannel> out;
  {
    DefMeshFile file;
    file.init(filePath.c_str());
    PFileStream stream;
    openFile(stream, filePath.c_str(), FileMode::Read);
    for (int i = 0; i < file.getNumVoxels(); ++i) {
      seekTo(stream, file.voxelPosition(i));
      uint32_t count = 0;
      readValue(stream, &count);
      MeshChannelList headers(count);
      // All headers precede the first block, so they are read in a pass of their own.
      for (MeshChannel& c : headers) {
        uint8_t h[16];
        readBytes(stream, h, 16);
        // Of the 16 header bytes, 0 to 3 are the element size, 4 to 7 the element count and 12 to
        // 15 the flags; bytes 8 to 11 are not needed here.
        memcpy(&c.elementSize, h, 4);
        memcpy(&c.elementCount, h + 4, 4);
        memcpy(&c.flags, h + 12, 4);
      }
      // The blocks follow one another in header order without any offsets, so each length has to
      // be read and its bytes consumed to reach the next.
      for (const MeshChannel& c : headers) {
        uint32_t length = 0;
        readValue(stream, &length);
        PackedChannel p{std::vector<uint8_t>(length), c.byteSize()};
        readBytes(stream, p.packed.data(), length);
        out.push_back(std::move(p));
      }
    }
  }
  return out;
}

}  // namespace grid_proxy
