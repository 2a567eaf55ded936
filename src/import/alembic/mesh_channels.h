#pragma once

// What a mesh build makes beyond positions and faces: the binding of values to faces,
// normals read or smoothed, UV sets, velocities, attribute channels, the object
// identifier and the user-attribute text. Each maker leaves its channel out when the data
// cannot be used; none of them stops the build.

#include <cstdint>
#include <string>
#include <vector>

#include "import/alembic/alembic_voxel.h"
#include "import/alembic/sampler_handle.h"
#include "import/alembic/samplers.h"
#include "import/alembic/triangulate_faces.h"

namespace ZUtils {

// Appends a copy of channel to list; should the list not grow, the channel's data is
// freed before the exception goes on, so a failed allocation leaks nothing.
void appendChannel(std::vector<MeshChannel>& list, MeshChannel& channel);

// The state of one build the makers read: the time, the sample's topology and the counts
// of the positions and faces made from it.
struct MeshBuildContext {
  AlembicVoxel* voxel = nullptr;
  AlembicMeshFile* file = nullptr;
  Alembic::Abc::ICompoundProperty arbGeomParams;
  double t = 0;
  float s = 0;
  bool blend = false;  // the mesh is homogeneous
  const int32_t* faceCounts = nullptr;
  std::size_t faceCount = 0;
  uint64_t vertexCount = 0;
  uint64_t faceVertexCount = 0;
  uint64_t triangleCount = 0;
  const MeshChannel* positions = nullptr;  // channel 0
  const MeshChannel* faces = nullptr;      // channel 1, already reversed when asked
  bool reverse = false;                    // geometry flag bit 2
};

// Gives the values channel its faces: from the index property when it has indices, else
// per vertex, per corner, or (uniform scope) per face. False, with values released, when
// no layout fits or an index names no value.
bool bindValuesToFaces(const MeshBuildContext& build, MeshChannel& values, uint16_t facesId,
                       const Alembic::Abc::IUInt32ArrayProperty& indices, const int* scope, MeshChannel& facesOut);

// Normals stored by a polygon mesh: channel 4 and, unless per vertex, channel 5.
bool readFileNormals(const MeshBuildContext& build, const Alembic::AbcGeom::IN3fGeomParam& normals,
                     MeshChannel& values, MeshChannel& faces);

// Smoothed normals of channels 0 and 1: channel 4, and channel 5 when split by angle.
void makeSmoothNormals(const MeshBuildContext& build, float angle, MeshChannel& values, MeshChannel& faces);

// UV set `name`: 1000 + n and 2000 + n, n its file-wide map-channel number.
bool makeUVSet(const MeshBuildContext& build, const Alembic::Abc::ICompoundProperty& schema, const std::string& name,
               MeshChannel& values, MeshChannel& faces);

// Channel 7: the motion of every vertex over [t, t + s], from the next position sample or
// a velocity attribute, times the file's multiplier.
bool makeMeshVelocities(const MeshBuildContext& build, const Alembic::Abc::IP3fArrayProperty& positions,
                        const Alembic::Abc::IV3fArrayProperty& velocities, bool staticPositions,
                        MeshChannel& channel);
// The velocity reader alone: a sampler whose count is the vertex count, or an empty handle.
SamplerHandle<VectorSampler> readVelocities(const AlembicReadSettings& settings, const AlembicMeshFile& file,
                                            double t, bool blend, const Alembic::Abc::ICompoundProperty& arbGeomParams,
                                            const Alembic::Abc::IV3fArrayProperty& velocities);

// Attribute channel a of a voxel (1000 + its file-wide number), read from compound. For
// non-mesh voxels every count must equal the voxel's point count (vertexCount).
bool readAttributeMapChannel(AlembicVoxel& voxel, MeshChannel& out, const Alembic::Abc::ICompoundProperty& compound,
                             double t, bool blend, int a, Alembic::Abc::IUInt32ArrayProperty* indicesOut,
                             int* scopeOut);
// The same for a mesh, with its faces (2000 + n) bound.
bool addAttributeMapChannel(const MeshBuildContext& build, MeshChannel& values, MeshChannel& faces, int a);

// Channel 9, always made: "zethObjectID" or the voxel's default identifier.
void makeObjectIdChannel(const MeshBuildContext& build, MeshChannel& channel);
// Channel 13 from the "zethUserScalar_", "zethUserColor_" and "zethUserString_"
// parameters; false when none qualifies.
bool makeUserAttributeChannel(const MeshBuildContext& build, MeshChannel& channel);
// The text alone, for tests and other voxel kinds.
std::string userAttributeText(const AlembicReadSettings& settings, const Alembic::Abc::ICompoundProperty& compound,
                              double t, bool blend);

// Channel 53: each triangle's index into the voxel's material paths.
bool makeMaterialPathChannel(const MeshBuildContext& build, const Alembic::Abc::ISampleSelector& selector,
                             MeshChannel& channel);

// A float written as shading reads it back: six significant digits, general notation.
std::string formatAttributeNumber(float value);

}  // namespace ZUtils
