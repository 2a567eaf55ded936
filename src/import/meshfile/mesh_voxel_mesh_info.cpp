/*
 * Turns a voxel's channels into mesh arrays and writes such a mesh back as channels. initFromVoxel
 * has to run first: it refuses triangles that index past the vertices, and the normal computation
 * later uses those indices without checking them. Optional channels that do not fit are left out
 * one by one, without giving up the mesh. storeToVoxel goes the other way, building a complete
 * channel list before it touches the voxel. Edge visibility changes form on the way: three bits
 * per triangle packed into shared words in the mesh, one whole record per triangle in the voxel.
 */
#include "import/meshfile/mesh_voxel_mesh_info.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "import/meshfile/mesh_voxel.h"

namespace ZUtils {

namespace {

constexpr uint32_t kVectorSize = 12;
constexpr uint32_t kTripleSize = 12;
constexpr uint32_t kWordSize = 4;
// One bit per edge, with edge 0 in the lowest: 7 is binary 111.
constexpr uint32_t kAllEdgesVisible = 7;

// A channel of `size`-byte elements whose integers and triples can be counted in an int.
bool usable(const MeshChannel* channel, uint32_t size) {
  // INT_MAX / 3 is 715827882, and three times that is 2147483646, which still fits an int. The
  // counts of 3 * triangles below depend on this limit.
  return channel && channel->data && channel->elementSize == size && channel->elementCount <= INT_MAX / 3;
}

template <class T>
T* dataOf(const MeshChannel& channel) {
  return static_cast<T*>(channel.data);
}

// True when every index of the triples is below `limit`.
bool indexesBelow(const int32_t* indices, int64_t count, int limit) {
  // The unsigned comparison also catches negative indices: -1 becomes 4294967295, which is above
  // any limit. An empty list passes.
  for (int64_t i = 0; i < count; ++i)
    if (static_cast<uint32_t>(indices[i]) >= static_cast<uint32_t>(limit)) return false;
  return true;
}

MeshChannel copiedChannel(uint32_t size, int count, uint16_t id, uint16_t dependent, uint32_t flags,
                          const void* source) {
  MeshChannel channel;
  channel.initCopy(size, static_cast<uint32_t>(count), id, dependent, flags, source);
  return channel;
}

}  // namespace

MeshVoxelMapChannel::MeshVoxelMapChannel(VectorArray values, IndexArray faces, int channelIndex,
                                         bool sharesGeometryFaces)
    : values_(std::move(values)),
      faces_(std::move(faces)),
      channelIndex_(channelIndex),
      sharesGeometryFaces_(sharesGeometryFaces) {}

// Vertices and triangles are set before readFaceInfo, which sizes its arrays by the face count,
// and buildPolygons comes last because it is handed the whole object. Both early returns happen
// before any array is set.
void MeshVoxelMeshInfo::initFromVoxel(MeshVoxel& voxel) {
  const MeshChannel* positions = voxel.getChannel(kChannelVertices);
  const MeshChannel* faces = voxel.getChannel(kChannelFaces);
  if (!usable(positions, kVectorSize) || !usable(faces, kTripleSize)) return;
  const int vertexCount = static_cast<int>(positions->elementCount);
  const int triangles = static_cast<int>(faces->elementCount);
  // Indices come from files: one past the positions leaves the mesh empty.
  if (!indexesBelow(dataOf<int32_t>(*faces), 3 * int64_t(triangles), vertexCount)) return;
  vertices_.view(dataOf<Vector3f>(*positions), vertexCount);
  faces_.view(dataOf<int32_t>(*faces), 3 * triangles);

  readFaceInfo(voxel);

  const MeshChannel* creases = voxel.getChannel(kChannelCreaseEdges);
  const MeshChannel* creaseSharpness = voxel.getChannel(kChannelCreaseSharpness);
  // Crease vertices and their sharpness are taken only as a pair; if either channel is unusable,
  // both arrays stay unset. Corners follow the same rule.
  if (usable(creases, kWordSize) && usable(creaseSharpness, kWordSize)) {
    creaseVertices_.view(dataOf<int32_t>(*creases), static_cast<int>(creases->elementCount));
    creaseValues_.view(dataOf<float>(*creaseSharpness), static_cast<int>(creaseSharpness->elementCount));
  }
  const MeshChannel* corners = voxel.getChannel(kChannelCorners);
  const MeshChannel* cornerSharpness = voxel.getChannel(kChannelCornerSharpness);
  if (usable(corners, kWordSize) && usable(cornerSharpness, kWordSize)) {
    cornerVertices_.view(dataOf<int32_t>(*corners), static_cast<int>(corners->elementCount));
    cornerValues_.view(dataOf<float>(*cornerSharpness), static_cast<int>(cornerSharpness->elementCount));
  }

  readMapChannels(voxel);

  if (const MeshChannel* velocities = voxel.getChannel(kChannelVelocities); usable(velocities, kVectorSize))
    velocities_.view(dataOf<Vector3f>(*velocities), static_cast<int>(velocities->elementCount));
  if (const MeshChannel* starts = voxel.getChannel(kChannelPolygons); usable(starts, kWordSize))
    polygonStarts_.view(dataOf<int32_t>(*starts), static_cast<int>(starts->elementCount));

  buildPolygons(polygons_, *this);
}

// Visibility bits are only ORed in, never cleared, so the words have to be zero when the loops
// start.
void MeshVoxelMeshInfo::readFaceInfo(const MeshVoxel& voxel) {
  const int triangles = getNumFaces();
  allocateArray(materialIds_, triangles);
  allocateArray(visibility_, visibilityWordCount(triangles));
  const MeshChannel* info = voxel.getChannel(kChannelFaceInfo);
  int recorded = 0;
  if (info && info->data && info->elementSize >= kTripleSize) {
    // A preview mask shortens the triangles but not the records.
    recorded = static_cast<int>(std::min<uint32_t>(info->elementCount, static_cast<uint32_t>(triangles)));
    const auto* records = static_cast<const uint8_t*>(info->data);
    for (int i = 0; i < recorded; ++i) {
      int32_t record[3];
      // The step is the channel's own element size, so records wider than 12 bytes work too, and
      // copying the bytes puts no alignment demand on the data.
      memcpy(record, records + uint64_t(i) * info->elementSize, sizeof record);
      materialIds_[i] = record[2];
      // The mask keeps a record's other bits out of the next triangle's place. For example, the
      // second triangle of a word with edge bits 5 sets bits 3 and 5 and leaves bit 4 clear.
      visibility_[i / kTrianglesPerVisibilityWord] |= static_cast<int32_t>(
          (static_cast<uint32_t>(record[1]) & kAllEdgesVisible) << (3 * (i % kTrianglesPerVisibilityWord)));
    }
  }
  // Triangles without a record show every edge, as a mesh without face info does.
  for (int i = recorded; i < triangles; ++i)
    visibility_[i / kTrianglesPerVisibilityWord] |=
        static_cast<int32_t>(kAllEdgesVisible << (3 * (i % kTrianglesPerVisibilityWord)));
}

void MeshVoxelMeshInfo::readMapChannels(MeshVoxel& voxel) {
  for (int c = 0; c < voxel.channelCount(); ++c) {
    const MeshChannel& channel = voxel.channelAt(c);
    if (channel.id < kChannelMapBase || channel.id >= kChannelMapBase + kMaxMapChannels) continue;
    // A channel without its triangles, or whose triangles index past its values, is left out.
    const MeshChannel* faces = voxel.getChannel(channel.dependentId);
    if (!usable(faces, kTripleSize) || !channel.data || channel.elementSize < kVectorSize ||
        channel.elementCount > INT_MAX / 3)
      continue;
    const int count = static_cast<int>(channel.elementCount);
    const int triangles = static_cast<int>(faces->elementCount);
    // The limit is this channel's own value count, not the mesh's vertex count, since the two can
    // differ.
    if (!indexesBelow(dataOf<int32_t>(*faces), 3 * int64_t(triangles), count)) continue;
    VectorArray values;
    if (channel.elementSize == kVectorSize) {
      values.view(dataOf<Vector3f>(channel), count);
    } else {
      // Wider coordinates: the first three floats of each.
      allocateArray(values, count);
      // With 16-byte elements, for example, value i is read from byte 16 * i and its last four
      // bytes are dropped.
      const auto* source = static_cast<const uint8_t*>(channel.data);
      for (int i = 0; i < count; ++i)
        memcpy(&values[i], source + uint64_t(i) * channel.elementSize, kVectorSize);
    }
    IndexArray triangleView;
    triangleView.view(dataOf<int32_t>(*faces), 3 * triangles);
    mapChannels_.append(MeshVoxelMapChannel(std::move(values), std::move(triangleView),
                                            channel.id - kChannelMapBase,
                                            channel.dependentId == kChannelFaces));
  }
}

int MeshVoxelMeshInfo::getEdgeVisibility(int face, int edge) const {
  // Without visibility data an edge counts as visible, the same default readFaceInfo gives to
  // triangles without a record.
  if (!visibility_.data()) return 1;
  // The shift is applied before the mask. With bits 5, edges 0 and 2 give 1 and edge 1 gives 0.
  return static_cast<int>(visibilityBits(visibility_.data(), face) >> edge & 1u);
}

void MeshVoxelMeshInfo::computeSmoothNormals() {
  const int n = getNumVertices();
  VectorArray normals;
  allocateArray(normals, n);
  const Vector3f* p = getVertices();
  const int32_t* f = getFaces();
  for (int t = 0; t < getNumFaces(); ++t) {
    const int32_t a = f[3 * t], b = f[3 * t + 1], c = f[3 * t + 2];
    // The cross product is twice as long as the triangle's area, so larger triangles pull harder
    // on a shared vertex. Legs of 1 and 1 at a right angle give length 1 for an area of 0.5.
    const Vector3f area = cross(p[b] - p[a], p[c] - p[a]);
    normals[a] = normals[a] + area;
    normals[b] = normals[b] + area;
    normals[c] = normals[c] + area;
  }
  for (int i = 0; i < getNumNormals(); ++i) {
    const float length = std::sqrt(dot(normals[i], normals[i]));
    // A vertex of no area keeps a zero normal rather than dividing by zero.
    if (length > 0) normals[i] = normals[i] * (1.0f / length);
  }
  normals_ = std::move(normals);
}

void MeshVoxelMeshInfo::storeToVoxel(MeshVoxel& voxel) const {
  const int vertexCount = getNumVertices();
  const int triangles = getNumFaces();
  MeshChannelList list;
  try {
    // Room for vertices, triangles, face info, normals and velocities, plus values and triangles
    // per map channel. With the space reserved, adding a channel cannot throw and lose a block
    // that is not yet in the list.
    list.reserve(size_t(voxel.channelCount()) + 5 + 2 * size_t(mapChannels_.count()));
    list.push_back(copiedChannel(kVectorSize, vertexCount, kChannelVertices, kChannelFaces, kChannelPerVertex,
                                 vertices_.data()));
    list.push_back(copiedChannel(kTripleSize, triangles, kChannelFaces, 0, kChannelIndices, faces_.data()));

    // There is no source to copy from, so the loop below has to write all three words of each
    // record.
    MeshChannel& info = list.emplace_back(
        copiedChannel(kTripleSize, triangles, kChannelFaceInfo, 0, kChannelFaceRecords, nullptr));
    auto* records = static_cast<int32_t*>(info.data);
    for (int i = 0; i < triangles; ++i) {
      records[3 * i] = 0;
      records[3 * i + 1] =
          static_cast<int32_t>(visibility_.data() ? visibilityBits(visibility_.data(), i) : kAllEdgesVisible);
      records[3 * i + 2] = i < materialIds_.count() ? materialIds_[i] : 0;
    }
    // Normals whose count differs from the vertices cannot be matched to them and are not written;
    // the velocities below follow the same rule.
    if (normals_.count() == vertexCount && vertexCount > 0)
      list.push_back(copiedChannel(kVectorSize, vertexCount, kChannelNormals, kChannelFaces,
                                   kChannelPerVertex, normals_.data()));

    for (const MeshVoxelMapChannel& channel : mapChannels_) {
      const uint16_t index = static_cast<uint16_t>(channel.getChannelIndex());
      // Shared only while the channel still has the mesh's own triangles.
      const bool shares =
          channel.sharesGeometryFaces() && channel.getNumFaces() == triangles &&
          (channel.getFaces() == getFaces() ||
           memcmp(channel.getFaces(), getFaces(), 3 * sizeof(int32_t) * size_t(triangles)) == 0);
      // Channel index 1, for example, has its values at kChannelMapBase + 1 and, unless shared,
      // its triangles at kChannelMapFacesBase + 1.
      const uint16_t facesId = static_cast<uint16_t>(kChannelMapFacesBase + index);
      list.push_back(copiedChannel(kVectorSize, channel.getNumVertices(), kChannelMapBase + index,
                                   shares ? uint16_t{kChannelFaces} : facesId, kChannelPerVertex,
                                   channel.getVertices()));
      if (!shares)
        list.push_back(copiedChannel(kTripleSize, channel.getNumFaces(), facesId, 0, kChannelIndices,
                                     channel.getFaces()));
    }
    if (velocities_.count() == vertexCount && vertexCount > 0)
      list.push_back(copiedChannel(kVectorSize, vertexCount, kChannelVelocities, kChannelFaces,
                                   kChannelPerVertex, velocities_.data()));
  } catch (...) {
    // The list does not free the blocks by itself, so they are released here before the exception
    // goes on. The voxel has not been changed by then.
    for (MeshChannel& channel : list) channel.freeData();
    throw;
  }
  // Must stay last: the arrays were set up from the voxel's own channel data, so the new list has
  // to be finished before the old channels are replaced.
  voxel.replaceChannels(std::move(list));
}

}  // namespace ZUtils
