#pragma once

// An Alembic curves object as a hair voxel: strand vertices, vertex counts, radii,
// displacement over the motion interval, material and texture channels, and its box.

#include <string>

#include "import/alembic/alembic_voxel.h"
#include "import/alembic/sample_interval.h"

namespace ZUtils {

class AlembicHair final : public AlembicVoxel {
 public:
  AlembicHair(AlembicMeshFile* file, const Alembic::AbcGeom::ICurves& object);

  int kindFlags() const override { return static_cast<int>(flags | kVoxelHair); }
  MeshBox bbox(double t, float s) override;
  MeshVoxel* build(int index, double t, float s) override;
  int primitiveCount(double t) const override;
  std::string name() const override { return object_.getName(); }
  std::string fullName() const override { return object_.getFullName(); }
  const Alembic::Abc::IObject* object() const override { return &object_; }

  // The readers of a build; each fills one channel and says whether it did. Counts are
  // passed in, so a box computed beside a build shares no state with it.
  bool readPositions(double t, MeshChannel& out) const;
  bool readWidths(double t, float multiplier, uint64_t points, MeshChannel& out) const;
  bool deriveVelocities(double t, float s, const MeshChannel& positions, MeshChannel& out) const;
  bool readVelocities(double t, float s, uint64_t points, MeshChannel& out) const;
  bool readMaterialIndices(const Alembic::Abc::ISampleSelector& selector, uint64_t strands, MeshChannel& out) const;
  bool readMapChannel(const MeshChannel& strands, uint64_t n, int j, double t, MeshChannel& out) const;

  MeshBox readStoredBounds(double t) const;
  MeshBox computeMotionBounds(double t, float s) const;

  bool widthUsable() const;
  int homogeneous() const { return homogeneous_; }
  int halveWidths() const { return halveWidths_; }
  int strandCount() const { return strandCount_; }
  int pointCount() const { return vertexCount; }

 private:
  Alembic::Abc::IObject object_;
  Alembic::AbcGeom::ICurvesSchema schema_;
  Alembic::AbcGeom::IFloatGeomParam widthParam_;
  int homogeneous_ = 0;
  int halveWidths_ = 0;
  int strandCount_ = 0;
};

}  // namespace ZUtils
