/*
 * Builds the channels of a mesh voxel from Alembic properties: normals, texture coordinates,
 * velocities, attribute maps, the object id, user attribute text and material paths. The array
 * builders sample a property at the build time, check its count, copy it into zeroed channel
 * storage and, where values may not lie one per vertex, hand them to bindValuesToFaces. That step
 * picks the triangle list that indexes the values, or frees them when none fits. The shared
 * MeshBuildContext must already hold its counts, and for smooth normals and derived velocities
 * also the positions at the build time. The attribute reader serves other voxel kinds too, with a
 * stricter count check. Builders that return a bool answer false when there is no channel to add.
 */
#include "import/alembic/mesh_channels.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/debug_output.h"
#include "import/alembic/alembic_mesh_file.h"
#include "import/alembic/typed_samplers.h"
#include "zeth/valloc.h"

namespace ZUtils {

// Growing the list can throw, and the channel's data would then have no owner in the list. It is
// freed here before the exception goes on, so a caller must not free it again.
void appendChannel(std::vector<MeshChannel>& list, MeshChannel& channel) {
  try {
    list.push_back(channel);
  } catch (...) {
    channel.freeData();
    throw;
  }
}

using namespace Alembic::Abc;
using Alembic::AbcCoreAbstract::PropertyHeader;
namespace AbcGeom = Alembic::AbcGeom;

namespace {

// One below the largest int32_t. Counts are checked against it before they are narrowed, because
// samplers take int32_t positions and channels store 32-bit counts.
constexpr uint64_t kMaxCount = 2147483646u;

bool validCompound(const ICompoundProperty& compound) { return compound.valid() && compound.getPtr() != nullptr; }

// True when a blend weight is large enough to matter: for weights up to 1 the threshold is 1e-6,
// so 0.25 counts and 1e-7 is treated as no blend.
bool weighs(double w) { return std::fabs(w) >= std::max(std::fabs(w) * 1e-6, 1e-6); }

// A channel with its own zeroed storage.
void makeChannel(MeshChannel& channel, uint32_t elementSize, uint64_t count, uint16_t id, uint16_t dependent,
                 uint32_t flags) {
  // The count is narrowed to 32 bits here, so callers check it against kMaxCount or pass a small
  // constant first.
  channel.init(elementSize, static_cast<uint32_t>(count), id, dependent, flags, true);
  // Null storage is an error only when bytes were asked for; an empty channel may have none.
  if (!channel.data && channel.byteSize()) throw std::bad_alloc();
}

// Swaps the first and third corner of each triangle, so (0, 1, 2) becomes (2, 1, 0) and the
// winding flips while the middle corner stays.
void reverseTriangles(MeshChannel& faces) {
  uint32_t* v = faces.as<uint32_t>();
  for (uint32_t i = 0; i < faces.elementCount; ++i) std::swap(v[3 * i], v[3 * i + 2]);
}

// k - 2 triangles for every face of k >= 3 corners, face by face; stops one past the
// mesh's triangle count, which the caller then sees as a mismatch.
template <class F>
void forEachFaceTriangle(const MeshBuildContext& build, F&& f) {
  uint64_t made = 0;
  for (std::size_t face = 0; face < build.faceCount && made <= build.triangleCount; ++face) {
    const int32_t k = build.faceCounts[face];
    // A face of two corners or fewer, or with a negative count, gives no triangle. Face counts {4,
    // 3} call f with faces 0, 0, 1 and triangle numbers 0, 1, 2.
    for (int32_t j = 0; j + 2 < k && made <= build.triangleCount; ++j, ++made) f(face, made);
  }
}

// The triangles come from a vector local to the caller, so the channel needs its own copy of them;
// an element is 12 bytes, three 32-bit corners.
bool fillFaces(MeshChannel& faces, uint16_t id, const std::vector<Triangle>& triangles) {
  faces.initCopy(12, static_cast<uint32_t>(triangles.size()), id, 0, kChannelIndices, triangles.data());
  return true;
}

}  // namespace

// Finds how c values map to triangle corners, trying in turn the file's indices, one value per
// vertex, one per face corner and one per face. For a cube of 8 vertices and 6 quads, 8 values use
// the mesh's own faces, 24 get a corner list and 6 with scope 1 get a face list. On false the
// values have been freed; on true facesOut is filled unless the values are per vertex.
bool bindValuesToFaces(const MeshBuildContext& build, MeshChannel& values, uint16_t facesId,
                       const IUInt32ArrayProperty& indices, const int* scope, MeshChannel& facesOut) {
  const uint64_t c = values.elementCount;
  // Each failing exit goes through here, so callers can return false without freeing the values
  // themselves.
  auto fail = [&] {
    values.freeData();
    return false;
  };
  // The value triangles must be reversed just as the mesh's faces are, or corners would pair with
  // the wrong values. Setting dependentId makes the values refer to this list instead of the mesh
  // faces.
  auto bound = [&](std::vector<Triangle>& triangles) {
    fillFaces(facesOut, facesId, triangles);
    if (build.reverse) reverseTriangles(facesOut);
    values.dependentId = facesId;
    return true;
  };
  if (indices.valid() && indices.getNumSamples() > 0) {
    // Only the first sample of the interval is used: indices are positions in a list and cannot be
    // blended.
    const SampleInterval lookup = findPropertySampleInterval(build.voxel->settings, build.t, build.blend, indices);
    const UInt32ArraySamplePtr sample = indices.getValue(lookup.first);
    const uint64_t n = sample ? sample->size() : 0;
    if (n >= 2147483647u) return fail();
    if (n > 0) {
      // Indices come from the file: one past the values would read past them.
      const uint32_t* list = sample->get();
      // The whole list is checked before triangulation, and a single bad index drops the channel.
      // With 4 values, index 3 passes and index 4 fails.
      for (uint64_t i = 0; i < n; ++i)
        if (list[i] >= c) {
          debugOutputPrintf("Alembic: channel %u dropped: index %u at %llu past its %llu values\n", values.id,
                            list[i], static_cast<unsigned long long>(i), static_cast<unsigned long long>(c));
          return fail();
        }
      std::vector<Triangle> triangles;
      // If the index list does not yield exactly the mesh's triangle count, nothing is bound here
      // and the tests on the value count below still get their turn.
      if (triangulateFaces(reinterpret_cast<const int32_t*>(list), static_cast<std::size_t>(n), build.faceCounts,
                           build.faceCount, c, triangles) &&
          triangles.size() == build.triangleCount)
        return bound(triangles);
    }
  }
  // Values per vertex need no list of their own: they share the mesh's face channel and facesOut
  // stays untouched. This test comes before the corner count, so it wins when both counts are
  // equal.
  if (c == build.vertexCount) {
    values.dependentId = kChannelFaces;
    return true;
  }
  // Null indices stand for the corners in file order, value i belonging to corner i, so the list
  // has as many entries as there are values.
  if (c == build.faceVertexCount) {
    std::vector<Triangle> triangles;
    if (triangulateFaces(nullptr, 0, build.faceCounts, build.faceCount, c, triangles) &&
        triangles.size() == build.triangleCount)
      return bound(triangles);
  }
  // Scope 1 marks values per face. All three corners of a triangle get the face's number, so a
  // quad that is face 2 gives (2, 2, 2) twice.
  if (scope && *scope == 1) {
    std::vector<Triangle> triangles;
    triangles.reserve(static_cast<std::size_t>(build.triangleCount));
    bool inside = true;
    forEachFaceTriangle(build, [&](std::size_t face, uint64_t) {
      // A face past the values only sets the flag, and the walk goes on; the result is thrown away
      // below. Surplus values, more than there are faces, are accepted and stay unused.
      if (face >= c) inside = false;
      const uint32_t f = static_cast<uint32_t>(face);
      triangles.push_back({{f, f, f}});
    });
    if (!inside) {
      debugOutputPrintf("Alembic: channel %u dropped: %llu per-face values for %zu faces\n", values.id,
                        static_cast<unsigned long long>(c), build.faceCount);
      return fail();
    }
    if (triangles.size() == build.triangleCount) return bound(triangles);
  }
  return fail();
}

// Reads the normals stored in the file, blended when the build blends. A false result leaves
// nothing allocated in values, since a failed binding frees them, so the caller can turn to
// another source.
bool readFileNormals(const MeshBuildContext& build, const AbcGeom::IN3fGeomParam& normals, MeshChannel& values,
                     MeshChannel& faces) {
  if (!normals.valid() || normals.getNumSamples() < 1) return false;
  AbcVectorSampler<N3fTPTraits> sampler;
  sampler.init(build.voxel->settings, build.t, build.blend, normals.getValueProperty());
  const uint64_t c = sampler.getCount();
  if (c < 1 || c > kMaxCount) return false;
  makeChannel(values, 12, c, kChannelNormals, 0, kChannelPerVertex);
  float* v = values.as<float>();
  for (uint64_t i = 0; i < c; ++i) {
    const Imath::V3f n = sampler.getValue(static_cast<int32_t>(i));
    v[3 * i] = n.x, v[3 * i + 1] = n.y, v[3 * i + 2] = n.z;
  }
  if (!bindValuesToFaces(build, values, kChannelNormalFaces, normals.getIndexProperty(), nullptr, faces))
    return false;
  // Bit 2 of the geometry flags turns the normals round. It runs after the binding, when the
  // values are known to be kept, and works on the same storage.
  if (build.file->geometryFlags() & 2)
    for (uint64_t i = 0; i < 3 * c; ++i) v[i] = -v[i];
  return true;
}

// Computes normals from the finished positions and faces instead of reading them. The creator is
// given both output channels and the computation fills them through it, so no separate binding
// step follows.
void makeSmoothNormals(const MeshBuildContext& build, float angle, MeshChannel& values, MeshChannel& faces) {
  debugOutputPrintf("Start computing smooth normals\n");
  const auto start = std::chrono::steady_clock::now();
  const SmoothMeshInfoBuffer info(*build.positions, *build.faces, angle);
  MeshVoxelSmoothMeshCreator creator(&values, &faces);
  computeSmoothNormals(creator, info);
  const auto ticks =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // The ticks are whole milliseconds, so 1500 is printed as 1.500 seconds.
  debugOutputPrintf("Finished computing smooth normals %.3f\n", static_cast<double>(static_cast<float>(ticks) * 0.001f));
}

// Reads one texture coordinate set by name. The channel number comes from the file's name mapping
// and fixes both ids: the values at the map base plus n, their faces at the map faces base plus n.
bool makeUVSet(const MeshBuildContext& build, const ICompoundProperty& schema, const std::string& name,
               MeshChannel& values, MeshChannel& faces) {
  const int n = build.file->mapChannelNumber(name);
  if (n < 0 || n >= kMapChannelLimit) return false;
  const AlembicReadSettings& settings = build.voxel->settings;
  SamplerHandle<Vector2Sampler> sampler;
  IUInt32ArrayProperty indices;
  int scope = 0;
  // The schema is asked first, then the arbitrary parameters as floats and last as doubles. The
  // first reader that succeeds also supplies the indices and scope used for the binding.
  if (!makeUVSampler<V2fTPTraits>(settings, build.t, schema, name, build.blend, sampler, &indices, &scope) &&
      !makeUVSampler<V2fTPTraits>(settings, build.t, build.arbGeomParams, name, build.blend, sampler, &indices,
                                  &scope) &&
      !makeUVSampler<V2dTPTraits>(settings, build.t, build.arbGeomParams, name, build.blend, sampler, &indices,
                                  &scope))
    return false;
  const uint64_t c = sampler->getCount();
  if (c < 1 || c > kMaxCount) return false;
  makeChannel(values, 12, c, static_cast<uint16_t>(kChannelMapBase + n), 0, kChannelPerVertex);
  float* v = values.as<float>();
  for (uint64_t i = 0; i < c; ++i) {
    const Imath::V2f uv = sampler->getValue(static_cast<int32_t>(i));
    // Map channels hold three floats, so the two coordinates are padded with a zero: (0.25, 0.5)
    // becomes (0.25, 0.5, 0).
    v[3 * i] = uv.x, v[3 * i + 1] = uv.y, v[3 * i + 2] = 0;
  }
  return bindValuesToFaces(build, values, static_cast<uint16_t>(kChannelMapFacesBase + n), indices, &scope, faces);
}

// Chooses the velocity source and returns an empty handle when there is none. The schema's
// property is the default; the arbitrary parameters are searched when it is missing or when the
// file has a velocity attribute name set.
SamplerHandle<VectorSampler> readVelocities(const AlembicReadSettings& settings, const AlembicMeshFile& file, double t,
                                            bool blend, const ICompoundProperty& arb,
                                            const IV3fArrayProperty& velocities) {
  SamplerHandle<VectorSampler> sampler;
  IV3fArrayProperty candidate = velocities;
  const std::string& named = file.velocityAttributeName();
  if ((!candidate.valid() || !named.empty()) && validCompound(arb)) {
    // The order is the priority: the configured name first, then common spellings. A parameter of
    // an unsuitable type does not end the search, it only moves on to the next name.
    const std::string names[] = {named, "v", "velocities", "velocity", "Velocity", "Max_Map_Channel velocity"};
    for (const std::string& name : names) {
      if (name.empty()) continue;
      const PropertyHeader* header = arb.getPropertyHeader(name);
      if (!header) continue;
      if (IV3fArrayProperty::matches(*header, kStrictMatching)) {
        candidate = IV3fArrayProperty(arb, name);
        break;
      }
      // Geometry parameters without samples are passed over, so a later name can still supply the
      // velocities.
      auto hasSamples = [&](auto param) { return param.valid() && param.getNumSamples() > 0; };
      if (AbcGeom::IV3fGeomParam::matches(*header, kStrictMatching) && hasSamples(AbcGeom::IV3fGeomParam(arb, name))) {
        createGeomParamSampler<V3fTPTraits, AbcVectorSampler<V3fTPTraits>>(settings, t, arb, name, blend, sampler);
        break;
      }
      // Velocities stored as colours are accepted too, with three or four components; the result
      // is still read through a vector sampler.
      if (AbcGeom::IC3fGeomParam::matches(*header, kStrictMatching) && hasSamples(AbcGeom::IC3fGeomParam(arb, name))) {
        createGeomParamSampler<C3fTPTraits, AbcVectorSampler<C3fTPTraits>>(settings, t, arb, name, blend, sampler);
        break;
      }
      if (AbcGeom::IC4fGeomParam::matches(*header, kStrictMatching) && hasSamples(AbcGeom::IC4fGeomParam(arb, name))) {
        createGeomParamSampler<C4fTPTraits, AbcVectorSampler<C4fTPTraits>>(settings, t, arb, name, blend, sampler);
        break;
      }
    }
  }
  // Plain array properties, from the schema or the search, get their sampler here; a geometry
  // parameter found above already has one and takes precedence.
  if (!sampler && candidate.valid()) makeVectorSampler(settings, t, candidate, blend, sampler);
  return sampler;
}

// Stores displacement over the interval s, not speed, so both routes below give the same unit. A
// point going from x = 1 to x = 1.5 within s gives 0.5, and so does a stored velocity of 1 with s
// = 0.5.
bool makeMeshVelocities(const MeshBuildContext& build, const IP3fArrayProperty& positions,
                        const IV3fArrayProperty& velocities, bool staticPositions, MeshChannel& channel) {
  const AlembicVoxel& voxel = *build.voxel;
  const uint64_t n = build.vertexCount;
  const float multiplier = build.file->velocityMultiplier();
  auto scale = [&] {
    if (multiplier == 1.0f) return;
    float* v = channel.as<float>();
    for (uint64_t i = 0; i < 3 * n; ++i) v[i] *= multiplier;
  };
  // Differences need blending and moving positions, and a velocity source other than 1. Otherwise,
  // or if the later vertex count differs, stored velocities are tried.
  if (voxel.velocitySource != 1 && build.blend && !staticPositions) {
    SamplerHandle<VectorSampler> later;
    makeVectorSampler(voxel.settings, build.t + build.s, positions, true, later);
    // Vertex i must be the same point at both times. An equal count is the test for that; with
    // another count the subtraction would run past one of the arrays.
    if (later->getCount() == n) {
      makeChannel(channel, 12, n, kChannelVelocities, kChannelFaces, kChannelPerVertex);
      float* v = channel.as<float>();
      const float* p = build.positions->as<float>();
      for (uint64_t i = 0; i < n; ++i) {
        const Imath::V3f q = later->getValue(static_cast<int32_t>(i));
        // The subtracted positions are those already in the build, so they must be the ones
        // sampled at the build time t.
        v[3 * i] = q.x - p[3 * i], v[3 * i + 1] = q.y - p[3 * i + 1], v[3 * i + 2] = q.z - p[3 * i + 2];
      }
      scale();
      return true;
    }
  }
  const SamplerHandle<VectorSampler> sampler =
      readVelocities(voxel.settings, *build.file, build.t, build.blend, build.arbGeomParams, velocities);
  // One vector per vertex is required, because the channel is tied to the mesh faces; any other
  // count gives no channel.
  if (!sampler || sampler->getCount() != n || n == 0) return false;
  makeChannel(channel, 12, n, kChannelVelocities, kChannelFaces, kChannelPerVertex);
  float* v = channel.as<float>();
  for (uint64_t i = 0; i < n; ++i) {
    const Imath::V3f q = sampler->getValue(static_cast<int32_t>(i));
    v[3 * i] = q.x * build.s, v[3 * i + 1] = q.y * build.s, v[3 * i + 2] = q.z * build.s;
  }
  scale();
  return true;
}

// Fills out with attribute channel a. Numbers below the count of vector attributes name one vector
// or colour each; the numbers after them stand for groups of three scalars, or a single scalar
// when the sample mode is not 0. Indices and scope are passed out for a mesh caller to bind with.
bool readAttributeMapChannel(AlembicVoxel& voxel, MeshChannel& out, const ICompoundProperty& compound, double t,
                             bool blend, int a, IUInt32ArrayProperty* indicesOut, int* scopeOut) {
  if (!validCompound(compound)) return false;
  const uint32_t kind = static_cast<uint32_t>(voxel.kindFlags());
  const bool mesh = kind & kVoxelMesh;
  const uint32_t baseFlags = (kind & kVoxelParticles) ? kChannelParticles : kChannelPerVertex;
  const std::string name = voxel.getAttributeChannelName(a);
  // A velocity attribute is skipped here when the voxel already has velocities, so the same data
  // is not also written as a map channel.
  if (voxel.hasVelocities && name == "velocity") return false;
  const int n = voxel.file->attributeChannelNumber(name);
  if (n < 0 || n >= kMapChannelLimit) return false;
  const uint16_t id = static_cast<uint16_t>(kChannelMapBase + n);
  const uint64_t points = static_cast<uint64_t>(std::max(voxel.vertexCount, 0));
  // A mesh may have any count up to the limit, since the binding to faces sorts it out later.
  // Other voxels have no such step and need exactly one value per point.
  auto accepted = [&](uint64_t c) { return mesh ? c >= 1 && c <= kMaxCount : c == points && c > 0; };
  const AlembicReadSettings& settings = voxel.settings;
  const int vectors = static_cast<int>(voxel.vectorAttributeNames.size());

  if (a < vectors) {
    const PropertyHeader* header = compound.getPropertyHeader(name);
    if (!header) return false;
    const std::string interpretation = header->getMetaData().get("interpretation");
    const bool colourful = interpretation == "rgb" || interpretation == "rgba";
    const uint32_t flags = baseFlags | (colourful ? uint32_t{kChannelFromColour} : 0u);
    // A colour may drop its alpha for the vector reader; the settings' type mask decides.
    SamplerHandle<VectorSampler> vector;
    if (readVectorAttribute(settings, t, compound, name, colourful, blend, vector, indicesOut, scopeOut) &&
        accepted(vector->getCount())) {
      const uint64_t c = vector->getCount();
      makeChannel(out, 12, c, id, 0, flags);
      float* v = out.as<float>();
      for (uint64_t i = 0; i < c; ++i) {
        const Imath::V3f x = vector->getValue(static_cast<int32_t>(i));
        v[3 * i] = x.x, v[3 * i + 1] = x.y, v[3 * i + 2] = x.z;
      }
      return true;
    }
    SamplerHandle<AColorSampler> colour;
    if (readColorAttribute(settings, t, compound, name, blend, colour, indicesOut, scopeOut) &&
        accepted(colour->getCount())) {
      const uint64_t c = colour->getCount();
      // Four floats, 16 bytes, per element here, so alpha survives. The vector and scalar routes
      // make elements of 12 bytes, and a reader must go by the element size.
      makeChannel(out, 16, c, id, 0, flags);
      float* v = out.as<float>();
      for (uint64_t i = 0; i < c; ++i) {
        const Imath::C4f x = colour->getValue(static_cast<int32_t>(i));
        v[4 * i] = x.r, v[4 * i + 1] = x.g, v[4 * i + 2] = x.b, v[4 * i + 3] = x.a;
      }
      return true;
    }
    SamplerHandle<ScalarSampler> scalar;
    int extent = 0;
    // Last resort: a scalar array whose extent says how many numbers form one value. With extent
    // 3, twelve numbers make 4 values and value 2 starts at position 6. Extent 2 leaves the third
    // component 0, and a fourth number is not copied.
    if (readScalarAttribute(settings, t, compound, name, blend, scalar, indicesOut, scopeOut, &extent) &&
        extent >= 2 && extent <= 4) {
      const uint64_t c = scalar->getCount() / static_cast<uint64_t>(extent);
      if (!accepted(c)) return false;
      makeChannel(out, 12, c, id, 0, flags);
      float* v = out.as<float>();
      for (uint64_t i = 0; i < c; ++i) {
        const int32_t at = static_cast<int32_t>(i * static_cast<uint64_t>(extent));
        v[3 * i] = scalar->getValue(at);
        v[3 * i + 1] = scalar->getValue(at + 1);
        v[3 * i + 2] = extent > 2 ? scalar->getValue(at + 2) : 0.0f;
      }
      return true;
    }
    return false;
  }

  // First scalar of the group: with 2 vector attributes, a = 3 gives 3 * (3 - 2) = 3, so scalars
  // 3, 4 and 5 become x, y and z.
  const std::size_t s0 = 3 * static_cast<std::size_t>(a - vectors);
  if (voxel.file->sampleMode() != 0) {
    SamplerHandle<ScalarSampler> scalar;
    if (!readScalarAttribute(settings, t, compound, name, blend, scalar, indicesOut, scopeOut, nullptr)) return false;
    const uint64_t c = scalar->getCount();
    if (!accepted(c)) return false;
    makeChannel(out, 12, c, id, 0, baseFlags);
    float* v = out.as<float>();
    // The single scalar is repeated in all three components, so a value of 0.5 becomes (0.5, 0.5,
    // 0.5).
    for (uint64_t i = 0; i < c; ++i) v[3 * i] = v[3 * i + 1] = v[3 * i + 2] = scalar->getValue(static_cast<int32_t>(i));
    return true;
  }
  SamplerHandle<ScalarSampler> parts[3];
  bool used[3] = {false, false, false};
  uint64_t c = 0;
  for (std::size_t k = 0; k < 3 && s0 + k < voxel.scalarAttributeNames.size(); ++k) {
    const std::string& part = voxel.scalarAttributeNames[s0 + k];
    IUInt32ArrayProperty partIndices;
    int partScope = 0;
    // A part that cannot be read does not stop the others; its component keeps the zeros the
    // channel is created with.
    if (!readScalarAttribute(settings, t, compound, part, blend, parts[k], &partIndices, &partScope, nullptr)) continue;
    const uint64_t count = parts[k]->getCount();
    if (mesh) {
      if (count == 0 || count > kMaxCount) continue;
      // The first usable part of a mesh sets the count and supplies the indices and scope, since
      // the channel has just one binding. Later parts must match that count: after 8 values, a
      // part with 24 is left at zero.
      if (c == 0) {
        c = count;
        if (indicesOut && partIndices.valid()) *indicesOut = partIndices;
        if (scopeOut) *scopeOut = partScope;
      }
      used[k] = count == c;
    } else {
      used[k] = count == points && count > 0;
      if (used[k]) c = points;
    }
  }
  if (c == 0) return false;
  makeChannel(out, 12, c, id, 0, baseFlags);
  float* v = out.as<float>();
  for (int k = 0; k < 3; ++k)
    if (used[k])
      for (uint64_t i = 0; i < c; ++i) v[3 * i + k] = parts[k]->getValue(static_cast<int32_t>(i));
  return true;
}

// Reads an attribute and binds it to the mesh. The face list's id is the value channel's id plus
// 1000, so it can be worked out from the values alone.
bool addAttributeMapChannel(const MeshBuildContext& build, MeshChannel& values, MeshChannel& faces, int a) {
  IUInt32ArrayProperty indices;
  int scope = 0;
  if (!readAttributeMapChannel(*build.voxel, values, build.arbGeomParams, build.t, build.blend, a, &indices, &scope))
    return false;
  return bindValuesToFaces(build, values, static_cast<uint16_t>(values.id + 1000), indices, &scope, faces);
}

// Always makes a channel with one 32-bit id. The voxel's default stands unless the file has a
// plain int32 array named zethObjectID with a value in it; then its first element is taken,
// without blending.
void makeObjectIdChannel(const MeshBuildContext& build, MeshChannel& channel) {
  int32_t id = build.voxel->defaultObjectId;
  const ICompoundProperty& arb = build.arbGeomParams;
  if (validCompound(arb)) {
    const PropertyHeader* header = arb.getPropertyHeader("zethObjectID");
    if (header && header->getMetaData().get("interpretation").empty() &&
        IInt32ArrayProperty::matches(*header, kStrictMatching)) {
      const IInt32ArrayProperty property(arb, "zethObjectID");
      if (property.valid() && property.getNumSamples() > 0) {
        const SampleInterval lookup = findPropertySampleInterval(build.voxel->settings, build.t, build.blend, property);
        const Int32ArraySamplePtr sample = property.getValue(lookup.first);
        if (sample && sample->size() > 0) id = (*sample)[0];
      }
    }
  }
  makeChannel(channel, 4, 1, kChannelObjectId, 0, kChannelBytes);
  *channel.as<int32_t>() = id;
}

std::string formatAttributeNumber(float value) {
  char text[32];
  // At most six significant digits, without trailing zeros: 0.1f gives 0.1 and 1234567 gives
  // 1.23457e+06. 32 characters hold any float in this form.
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

namespace {

// The first type whose kind matches decides; its read failing skips the attribute.
template <class Traits>
bool readUserScalar(const AlembicReadSettings& settings, const ICompoundProperty& compound,
                    const PropertyHeader& header, double t, bool blend, bool* decided, float* out) {
  // The caller's chain goes on after a false result, so this flag is what keeps later types from
  // being tried once one has matched.
  if (*decided) return false;
  using Value = typename Traits::value_type;
  // Only floating types are blended between samples; integers are read from one sample, so an id
  // or a count never turns into a value in between.
  const bool floating = std::is_floating_point_v<Value>;
  Value value{};
  int read = 0;
  if (header.isScalar() && header.getDataType().getPod() == Traits::pod_enum &&
      header.getDataType().getExtent() == 1 && header.getMetaData().get("interpretation").empty()) {
    *decided = true;
    read = readScalarAttributeValue<Traits>(settings, &value, t, compound, header, floating && blend);
  } else if (header.isArray() && header.getDataType().getPod() == Traits::pod_enum &&
             header.getMetaData().get("interpretation").empty()) {
    *decided = true;
    read = readArrayAttributeValue<Traits>(settings, &value, t, compound, header, floating && blend);
  }
  // The output is written only on success. Large integers are rounded by the float: 16777217
  // becomes 16777216.
  if (read) *out = static_cast<float>(value);
  return read != 0;
}

bool userScalar(const AlembicReadSettings& settings, const ICompoundProperty& compound, const PropertyHeader& header,
                double t, bool blend, float* out) {
  bool decided = false;
  return readUserScalar<Float32TPTraits>(settings, compound, header, t, blend, &decided, out) ||
         readUserScalar<Float64TPTraits>(settings, compound, header, t, blend, &decided, out) ||
         readUserScalar<Int8TPTraits>(settings, compound, header, t, blend, &decided, out) ||
         readUserScalar<Uint8TPTraits>(settings, compound, header, t, blend, &decided, out) ||
         readUserScalar<Int16TPTraits>(settings, compound, header, t, blend, &decided, out) ||
         readUserScalar<Uint16TPTraits>(settings, compound, header, t, blend, &decided, out) ||
         readUserScalar<Int32TPTraits>(settings, compound, header, t, blend, &decided, out) ||
         readUserScalar<Uint32TPTraits>(settings, compound, header, t, blend, &decided, out) ||
         readUserScalar<Int64TPTraits>(settings, compound, header, t, blend, &decided, out) ||
         readUserScalar<Uint64TPTraits>(settings, compound, header, t, blend, &decided, out);
}

bool userColour(const AlembicReadSettings& settings, const ICompoundProperty& compound, const PropertyHeader& header,
                double t, bool blend, Imath::C3f* out) {
  if (!AbcGeom::IC3fGeomParam::matches(header, kStrictMatching)) return false;
  const AbcGeom::IC3fGeomParam param(compound, header.getName(), kStrictMatching);
  if (!param.valid() || param.getNumSamples() == 0) return false;
  const auto& values = param.getValueProperty();
  if (values.getNumSamples() == 0) return false;
  const SampleInterval lookup =
      findSampleInterval(settings, t, blend, values.getTimeSampling(), values.getNumSamples());
  const C3fArraySamplePtr first = values.getValue(lookup.first);
  if (!first || first->size() == 0) return false;
  Imath::C3f colour = (*first)[0];
  const auto count = static_cast<Alembic::Util::index_t>(values.getNumSamples());
  // The second sample is fetched only if its weight matters and it resolves to another index than
  // the first; at the ends of the samples both can be the same.
  if (blend && weighs(lookup.weight) &&
      lookup.first.getIndex(values.getTimeSampling(), count) != lookup.second.getIndex(values.getTimeSampling(), count)) {
    const C3fArraySamplePtr second = values.getValue(lookup.second);
    // An empty second sample leaves the first colour as it is.
    if (second && second->size() > 0) {
      const float w = static_cast<float>(lookup.weight), keep = static_cast<float>(1.0 - lookup.weight);
      const Imath::C3f& b = (*second)[0];
      colour = Imath::C3f(keep * colour.x + w * b.x, keep * colour.y + w * b.y, keep * colour.z + w * b.z);
    }
  }
  *out = colour;
  return true;
}

bool userString(const AlembicReadSettings& settings, const ICompoundProperty& compound, const PropertyHeader& header,
                double t, std::string* out) {
  if (!header.getMetaData().get("interpretation").empty() || !IStringArrayProperty::matches(header, kStrictMatching))
    return false;
  const IStringArrayProperty property(compound, header.getName());
  if (!property.valid() || property.getNumSamples() == 0) return false;
  // Text cannot be blended, so the interval is looked up with blending off and its first sample is
  // used.
  const SampleInterval lookup =
      findSampleInterval(settings, t, false, property.getTimeSampling(), property.getNumSamples());
  const StringArraySamplePtr sample = property.getValue(lookup.first);
  if (!sample || sample->size() == 0) return false;
  *out = (*sample)[0];
  return true;
}

}  // namespace

// Joins the user attributes into one text in property order, such as mass=2.5;tint=1,0.5,0; from
// properties named zethUserScalar_mass and zethUserColor_tint.
std::string userAttributeText(const AlembicReadSettings& settings, const ICompoundProperty& compound, double t,
                              bool blend) {
  std::string text;
  if (!validCompound(compound)) return text;
  for (std::size_t i = 0; i < compound.getNumProperties(); ++i) {
    const PropertyHeader& header = compound.getPropertyHeader(i);
    const std::string& name = header.getName();
    // The split is at the first underscore, so the attribute's own name may contain more:
    // zethUserScalar_max_speed gives max_speed.
    const std::size_t underscore = name.find('_');
    if (underscore == std::string::npos) continue;
    const std::string prefix = name.substr(0, underscore), attribute = name.substr(underscore + 1);
    if (prefix.size() < 8 || prefix.compare(0, 8, "zethUser") != 0) continue;
    const std::string kind = prefix.substr(8);
    std::string value;
    // An attribute that cannot be read is left out; the others still go in.
    try {
      if (kind.compare(0, 6, "Scalar") == 0) {
        float number = 0;
        if (!userScalar(settings, compound, header, t, blend, &number)) continue;
        value = formatAttributeNumber(number);
      } else if (kind.compare(0, 5, "Color") == 0) {
        Imath::C3f colour;
        if (!userColour(settings, compound, header, t, blend, &colour)) continue;
        value = formatAttributeNumber(colour.x) + "," + formatAttributeNumber(colour.y) + "," +
                formatAttributeNumber(colour.z);
      } else if (kind.compare(0, 6, "String") == 0) {
        if (!userString(settings, compound, header, t, &value)) continue;
      } else {
        continue;
      }
    } catch (...) {
      continue;
    }
    text.append(attribute).append("=").append(value).append(";");
  }
  return text;
}

bool makeUserAttributeChannel(const MeshBuildContext& build, MeshChannel& channel) {
  const std::string text = userAttributeText(build.voxel->settings, build.arbGeomParams, build.t, build.blend);
  if (text.empty()) return false;
  // The text is stored as a single element whose size is its length plus one, so the terminating
  // zero travels with it.
  channel.initCopy(static_cast<uint32_t>(text.size() + 1), 1, kChannelUserAttributes, 0, kChannelBytes, text.c_str());
  return true;
}

// Gives each triangle the number of its face's entry in the voxel's material paths. For a quad and
// a triangle with indices {1, 0} the values are 1, 1, 0.
bool makeMaterialPathChannel(const MeshBuildContext& build, const ISampleSelector& selector, MeshChannel& channel) {
  const std::vector<std::string>& paths = build.voxel->materialPaths;
  if (paths.empty()) return false;
  SamplerHandle<StringSampler> strings;
  IUInt32ArrayProperty indices;
  // Starts at -1 so that a scope the lookup does not set fails the test for 1, per face, below.
  int scope = -1;
  if (!findStringParameter(build.voxel->settings, 0.0, build.arbGeomParams, "shop_materialpath", strings, &indices,
                           &scope))
    return false;
  if (scope != 1 || strings->getCount() == 0) return false;
  UInt32ArraySamplePtr perFace;
  if (indices.valid() && indices.getNumSamples() > 0) perFace = indices.getValue(selector);
  std::vector<int32_t> values;
  values.reserve(static_cast<std::size_t>(build.triangleCount));
  bool inside = true;
  forEachFaceTriangle(build, [&](std::size_t face, uint64_t) {
    // Without indices the face number itself is the path number, so there must be a path for every
    // face that has triangles.
    uint64_t value = face;
    if (perFace) {
      if (face >= perFace->size()) {
        // A face beyond the index list must not be looked up; the flag drops the whole channel
        // after the walk.
        inside = false;
        return;
      }
      value = (*perFace)[face];
    }
    if (value >= paths.size()) inside = false;
    values.push_back(static_cast<int32_t>(value));
  });
  // The indices come from the file: each must name one of the paths.
  if (!inside) {
    debugOutputPrintf("Alembic: channel 53 dropped: a face names no material path\n");
    return false;
  }
  // The channel holds one value per triangle, so a count that differs from the mesh's is refused
  // rather than stored out of step.
  if (values.size() != build.triangleCount) return false;
  channel.initCopy(4, static_cast<uint32_t>(values.size()), kChannelMaterialPaths, 0, kChannelBytes, values.data());
  return true;
}

}  // namespace ZUtils
