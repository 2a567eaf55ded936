/*
 * Turns raw static mesh arrays into mesh data whose indices have been checked against the lists
 * they point into. `buildStaticMeshData` first settles whether the mesh can exist at all, from its
 * counts, material ids and position indices, and only then adds channels. Normals and UVs are
 * optional: a bad list costs that channel and a log line, not the mesh. The result points into the
 * caller's arrays, which must outlive it.
 */
#include "import/sceneimport/mesh_data_builder.h"

#include "foundation/log.h"

namespace zedx {

int chooseUVChannel(const std::vector<MeshChannelArrays>& channels, int32_t threshold) {
  if (channels.empty()) return -1;
  if (channels.size() == 1) return 0;
  // Indices of the smallest id seen on each side of the threshold. With ids 5, 0, 2 and threshold
  // 1, `above` moves from 0 to 2, `below` becomes 1, and 2 is returned. The strict comparison
  // keeps the first of equal ids.
  int above = -1, below = -1;
  for (int i = 0; i < int(channels.size()); ++i) {
    const int32_t id = channels[i].id;
    if (id >= threshold) {
      if (above < 0 || id < channels[above].id) above = i;
    } else if (below < 0 || id < channels[below].id) {
      below = i;
    }
  }
  if (above >= 0) return above;
  return below >= 0 ? below : 0;
}

bool indicesWithin(const int32_t* indices, int64_t count, int64_t limit) {
  if (count > 0 && !indices) return false;
  for (int64_t i = 0; i < count; ++i)
    if (indices[i] < 0 || indices[i] >= limit) return false;
  return true;
}

bool buildStaticMeshData(const StaticMeshParams& p, int32_t hostKind, const char* name, BuiltMeshData& out) {
  if (!name) name = "";
  if (!p.vertices || p.vertexCount <= 0 || !p.faces || p.faceIndexCount <= 0) return false;
  // Rounds down, so 7 indices give 2 faces; the checks below cover just the 6 corners in use.
  const int32_t faceCount = p.faceIndexCount / 3;
  if (p.faceIndexCount % 3 != 0)
    logMessage("Static mesh '%s': %d face indices, not a multiple of 3, last %d ignored", name, p.faceIndexCount,
               p.faceIndexCount % 3);
  if (faceCount <= 0) return false;
  const int64_t corners = int64_t(faceCount) * 3;

  if (p.materialIdCount > 0 && p.materialIds) {
    out.materialIds.assign(size_t(faceCount), 0);
    bool allUnset = true;
    for (int32_t f = 0; f < faceCount; ++f) {
      // Faces past the end of a short list get id 0, which counts as set: a single -1 for two
      // faces becomes {-1, 0} and the mesh is still built.
      const int32_t id = f < p.materialIdCount ? p.materialIds[f] : 0;
      out.materialIds[size_t(f)] = id;
      allUnset = allUnset && id == -1;
    }
    if (allUnset) {
      out.materialIds.clear();
      return false;
    }
  }
  // Has to come before the first append, so that a refused mesh carries no channels.
  if (!indicesWithin(p.faces, corners, p.vertexCount)) {
    logMessage("Static mesh '%s': a face names a vertex past its %d vertices, the mesh is left empty", name,
               p.vertexCount);
    out.materialIds.clear();
    return false;
  }

  GeomMeshData& mesh = out.mesh;
  mesh.name = ZUtils::RefString(name);
  mesh.faceCount = faceCount;
  mesh.vertexChannels.append({kChannelPositions, p.vertexCount, &p.vertices[0].x, p.faces});

  const int32_t* normalFaces = p.normalFaces;
  int32_t normalFaceCount = p.normalFaceCount;
  // Normals without a face list of their own share the position indices. These were checked
  // against the vertex count only, so they are checked again below against the normal count.
  if (p.normals && p.normalCount > 0 && (!normalFaces || normalFaceCount <= 0)) {
    normalFaces = p.faces;
    normalFaceCount = p.faceIndexCount;
  }
  if (p.normals && p.normalCount > 0 && normalFaceCount == p.faceIndexCount) {
    if (indicesWithin(normalFaces, corners, p.normalCount))
      mesh.vertexChannels.append({kChannelNormals, p.normalCount, &p.normals[0].x, normalFaces});
    else
      logMessage("Static mesh '%s': a normal face names a normal past its %d normals, normals dropped", name,
                 p.normalCount);
  } else if (p.normals && p.normalCount > 0) {
    logMessage("Static mesh '%s': %d normal face indices for %d, normals dropped", name, normalFaceCount,
               p.faceIndexCount);
  }

  const int uv = chooseUVChannel(p.uvChannels, firstUVChannelOf(hostKind));
  if (uv >= 0) {
    const MeshChannelArrays& c = p.uvChannels[size_t(uv)];
    if (c.values && c.valueCount > 0 && c.faceIndexCount == p.faceIndexCount) {
      if (indicesWithin(c.faces, corners, c.valueCount))
        mesh.vertexChannels.append({kChannelUVs, c.valueCount, &c.values[0].x, c.faces});
      else
        logMessage("Static mesh '%s': a face of UV channel %d names a value past its %d values, UVs dropped", name,
                   c.id, c.valueCount);
    } else if (c.values && c.valueCount > 0) {
      logMessage("Static mesh '%s': UV channel %d has %d face indices for %d, UVs dropped", name, c.id,
                 c.faceIndexCount, p.faceIndexCount);
    }
  }
  // The channel keeps a pointer into `out.materialIds`, so that vector must not be resized from
  // here on.
  if (!out.materialIds.empty()) mesh.faceChannels.append({kFaceChannelMaterialIds, out.materialIds.data()});
  out.vertexCount = p.vertexCount;
  out.faceCount = faceCount;
  return true;
}

}  // namespace zedx
