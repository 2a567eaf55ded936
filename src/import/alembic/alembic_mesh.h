#pragma once

// An Alembic polygon mesh or subdivision surface as a voxel: positions, fanned faces,
// face information with material identifiers, instancing, transforms and creases.

#include <string>
#include <vector>

#include "import/alembic/alembic_voxel.h"
#include "import/alembic/sample_interval.h"
#include "import/alembic/triangulate_faces.h"

#include <type_traits>

namespace ZUtils {

template <class Schema>
class AlembicMesh final : public AlembicVoxel {
 public:
  using SchemaObject = Alembic::Abc::ISchemaObject<Schema>;
  static constexpr bool kSubdivision = std::is_same_v<Schema, Alembic::AbcGeom::ISubDSchema>;

  AlembicMesh(AlembicMeshFile* file, const SchemaObject& object);

  int kindFlags() const override { return static_cast<int>(flags | kVoxelMesh); }
  MeshBox bbox(double t, float s) override;
  MeshVoxel* build(int index, double t, float s) override;
  int materialCount() const override { return faceSets_.empty() ? 1 : static_cast<int>(faceSets_.size()); }
  int primitiveCount(double t) const override;
  std::string name() const override { return object_.getName(); }
  std::string fullName() const override { return object_.getFullName(); }
  int faceSetCount() const override { return static_cast<int>(faceSets_.size()); }
  int getIndexCount() const override { return faceSets_.empty() ? 1 : static_cast<int>(faceSets_.size()); }
  std::string faceSetName(int i) const override { return faceSets_[static_cast<std::size_t>(i)]; }
  const Alembic::Abc::IObject* object() const override { return &object_; }

  const Schema& schema() const { return schema_; }
  int homogeneous() const { return homogeneous_; }
  int triangleCount() const { return triangleCount_; }

 private:
  // The topology of the sample at a time; positions are read by their sampler.
  struct Topology {
    const Alembic::Abc::Int32ArraySamplePtr& getFaceIndices() const { return indices; }
    const Alembic::Abc::Int32ArraySamplePtr& getFaceCounts() const { return counts; }
    Alembic::Abc::Int32ArraySamplePtr indices;
    Alembic::Abc::Int32ArraySamplePtr counts;
  };
  struct Read {
    SampleInterval interval;
    Topology sample;
  };
  Read readAt(double t, bool blend) const;
  bool makePositions(const Read& read, double t, MeshChannel& channel);
  bool makeFaces(const Topology& sample, MeshChannel& channel);
  void makeFaceInfo(const Topology& sample, const Alembic::Abc::ISampleSelector& selector,
                    MeshChannel& channel) const;
  void faceSetIdentifiers(std::vector<int>& ids) const;
  void makeCreases(double t, std::vector<MeshChannel>& channels) const;
  // Steps after the faces: material paths, UV sets, normals, velocities, attribute
  // channels, object identifier and user attributes.
  void makeAttributeChannels(const Read& read, double t, float s, std::vector<MeshChannel>& channels);
  MeshBox storedBounds(double x) const;
  MeshBox exactBounds(double t, float s) const;

  Alembic::Abc::IObject object_;
  Schema schema_;
  std::vector<std::string> faceSets_;
  int homogeneous_ = 0;
  int triangleCount_ = 0;
  int64_t faceVertexCount_ = 0;
  bool subdividing_ = false;
};

using AlembicPolyMesh = AlembicMesh<Alembic::AbcGeom::IPolyMeshSchema>;
using AlembicSubDMesh = AlembicMesh<Alembic::AbcGeom::ISubDSchema>;

// The identifier a face set's name gives (default: base + j) and whether it is marked for
// lowering; *zero is set when the name's number is 0. Exposed for tests.
int faceSetNumber(const std::string& setName, const std::string& fullName, const std::string& shortName,
                  int defaultId, bool* marked, bool* zero);

}  // namespace ZUtils
