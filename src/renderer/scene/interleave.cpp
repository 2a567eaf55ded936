#include "renderer/scene/interleave.h"

#include <cmath>
#include <cstring>

#include "foundation/hash_map.h"

namespace zedx {
namespace {

constexpr int64_t kMaxElements = INT32_MAX;

bool indicesWithin(const int32_t* indices, int64_t count, int32_t elementCount) {
  const uint32_t limit = uint32_t(elementCount);
  for (int64_t i = 0; i < count; ++i)
    if (uint32_t(indices[i]) >= limit) return false;  // negative indices wrap above the limit
  return true;
}

bool usableChannel(const GeomVertexChannel& channel, int64_t corners) {
  return channel.elementCount > 0 && channel.data && channel.faceIndices &&
         indicesWithin(channel.faceIndices, corners, channel.elementCount);
}

bool hasThirdUVComponent(const GeomVertexChannel& uvs) {
  for (int64_t i = 0; i < uvs.elementCount; ++i)
    if (std::fabs(uvs.data[3 * i + 2]) > 1e-12f) return true;
  return false;
}

// The material id every face shares, skipping negative ids; -1 when two differ, 0 when
// no face has one.
int32_t sharedFaceId(const int32_t* ids, int32_t faceCount) {
  int32_t shared = -2;
  for (int32_t f = 0; f < faceCount; ++f) {
    if (ids[f] < 0) continue;
    if (shared == -2)
      shared = ids[f];
    else if (ids[f] != shared)
      return -1;
  }
  return shared == -2 ? 0 : shared;
}

// A corner's indices into the normal and texture-coordinate channels, the first seen
// with a position; the vertex is -1 while the position is unused.
struct FirstTuple {
  int32_t normal;
  int32_t uv;
  int32_t vertex;
};
// A further combination seen with a position (a seam), keyed whole so that a position
// shared by many combinations still costs one lookup per corner.
struct SeamKey {
  int32_t position;
  int32_t normal;
  int32_t uv;
  bool operator==(const SeamKey&) const = default;
};

struct Channel {
  const float* data;
  const int32_t* faceIndices;
  int32_t floatCount;
};

class VertexWriter {
 public:
  VertexWriter(InterleavedMesh& out, const Channel* channels, int channelCount, int64_t estimate)
      : out_(out), channels_(channels), channelCount_(channelCount), stride_(out.numFloatsPerVertex) {
    int64_t floats = estimate * stride_;
    out_.vertices.reserve(int(floats < kMaxElements ? floats : kMaxElements), true);
  }

  // Appends the vertex of corner c; false when the float count would pass 32 bits.
  bool append(int64_t c) {
    int64_t used = int64_t(out_.vertexCount) * stride_;
    if (used + stride_ > kMaxElements) return false;
    out_.vertices.setCount(int(used + stride_));  // keeps what was written when it grows
    float* v = out_.vertices.items() + used;
    for (int k = 0; k < channelCount_; ++k) {
      const Channel& ch = channels_[k];
      const float* src = ch.data + 3 * int64_t(ch.faceIndices[c]);
      v[0] = src[0];
      v[1] = src[1];
      if (ch.floatCount == 3) v[2] = src[2];
      v += ch.floatCount;
    }
    ++out_.vertexCount;
    return true;
  }

 private:
  InterleavedMesh& out_;
  const Channel* channels_;
  int channelCount_;
  int stride_;
};

}  // namespace

bool interleaveMesh(const GeomMeshData& mesh, InterleavedMesh* out) {
  const int32_t faceCount = mesh.faceCount;
  if (faceCount <= 0) return false;
  const int64_t corners = 3 * int64_t(faceCount);
  if (corners > kMaxElements) return false;
  const GeomVertexChannel* positions = mesh.findVertexChannel(kChannelPositions);
  if (!positions || !usableChannel(*positions, corners)) return false;

  *out = InterleavedMesh();
  Channel channels[3] = {{positions->data, positions->faceIndices, 3}};
  int channelCount = 1;
  int32_t floatsPerVertex = 3;
  const GeomVertexChannel* normals = mesh.findVertexChannel(kChannelNormals);
  const int32_t* normalIndices = nullptr;
  if (normals) {
    if (usableChannel(*normals, corners)) {
      out->hasNormals = 1;
      channels[channelCount++] = {normals->data, normals->faceIndices, 3};
      normalIndices = normals->faceIndices;
      floatsPerVertex = 6;
    } else {
      out->invalidNormals = true;
    }
  }
  const GeomVertexChannel* uvs = mesh.findVertexChannel(kChannelUVs);
  const int32_t* uvIndices = nullptr;
  if (uvs) {
    if (usableChannel(*uvs, corners)) {
      out->numUVDims = hasThirdUVComponent(*uvs) ? 3 : 2;
      out->hasUVs = 1;
      channels[channelCount++] = {uvs->data, uvs->faceIndices, out->numUVDims};
      uvIndices = uvs->faceIndices;
      floatsPerVertex += out->numUVDims;
    } else {
      out->invalidUVs = true;
    }
  }
  out->numFloatsPerVertex = floatsPerVertex;

  const GeomFaceChannel* faceChannel = mesh.findFaceChannel(kFaceChannelMaterialIds);
  const int32_t* faceIds = faceChannel ? faceChannel->data : nullptr;
  out->faceMtlID = faceIds ? sharedFaceId(faceIds, faceCount) : 0;
  const bool perFaceIds = out->faceMtlID == -1;

  out->triangles.reserve(int(corners), true);
  if (perFaceIds) out->faceIds.reserve(faceCount, true);
  VertexWriter writer(*out, channels, channelCount,
                      positions->elementCount < corners ? positions->elementCount : corners);
  uint32_t* tris = out->triangles.items();
  int32_t* ids = out->faceIds.items();
  int64_t emitted = 0;
  int32_t idCount = 0;
  const int32_t* positionIndices = positions->faceIndices;

  // The first combination seen with each position lies in a table indexed by the
  // position, the further ones (seams) in a map. Only positions: always the first.
  ZE::Table<FirstTuple, 0> firstOfPosition;
  firstOfPosition.setCount(positions->elementCount, true);
  for (FirstTuple& t : firstOfPosition) t.vertex = -1;
  ZUtils::HashMap<SeamKey, int32_t> seams(10, 0.8f, 0.25f);

  for (int32_t f = 0; f < faceCount; ++f) {
    if (faceIds && faceIds[f] == -1) continue;
    if (perFaceIds) ids[idCount++] = faceIds[f];
    for (int k = 0; k < 3; ++k) {
      const int64_t c = 3 * int64_t(f) + k;
      const int32_t n = normalIndices ? normalIndices[c] : 0;
      const int32_t u = uvIndices ? uvIndices[c] : 0;
      const int32_t p = positionIndices[c];
      FirstTuple& first = firstOfPosition[p];
      int32_t vertex = first.vertex;
      if (vertex < 0) {
        vertex = out->vertexCount;
        if (!writer.append(c)) return false;
        first = {n, u, vertex};
      } else if (first.normal != n || first.uv != u) {
        int32_t& seam = seams.insert(SeamKey{p, n, u}, -1).value();
        if (seam < 0) {
          seam = out->vertexCount;
          if (!writer.append(c)) return false;
        }
        vertex = seam;
      }
      tris[emitted++] = uint32_t(vertex);
    }
  }
  out->triangles.setCount(int(emitted));
  out->triangleCount = int32_t(emitted / 3);
  out->vertices.setCount(out->vertexCount * floatsPerVertex);
  if (perFaceIds) out->faceIds.setCount(idCount);
  return true;
}

}  // namespace zedx
