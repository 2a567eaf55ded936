#pragma once

// An Alembic points object as a particle voxel: positions, radii, displacement over the
// motion interval, ids, attribute channels, and its box.

#include <string>

#include "import/alembic/alembic_voxel.h"
#include "import/alembic/sample_interval.h"

namespace ZUtils {

class AlembicParticle final : public AlembicVoxel {
 public:
  AlembicParticle(AlembicMeshFile* file, const Alembic::AbcGeom::IPoints& object);

  int kindFlags() const override { return static_cast<int>(flags | kVoxelParticles); }
  MeshBox bbox(double t, float s) override;
  MeshVoxel* build(int index, double t, float s) override;
  int primitiveCount(double t) const override;
  std::string name() const override { return object_.getName(); }
  std::string fullName() const override { return object_.getFullName(); }
  const Alembic::Abc::IObject* object() const override { return &object_; }

  SampleInterval findSampleInterval(double t) const;
  bool readPositions(double t, MeshChannel& out) const;
  bool readWidths(double t, float multiplier, uint64_t points, MeshChannel& out) const;
  bool deriveVelocities(double t, float s, const MeshChannel& positions, MeshChannel& out) const;
  bool readVelocities(double t, float s, uint64_t points, MeshChannel& out) const;
  bool readIds(double t, uint64_t points, MeshChannel& out) const;

  MeshBox readStoredBounds(double t) const;
  MeshBox computeMotionBounds(double t, float s) const;

  bool widthUsable() const;
  int interpolable() const { return interpolable_; }
  int halveWidths() const { return halveWidths_; }
  int pointCount() const { return vertexCount; }

 private:
  // Moves positions by velocity x (w / s) when the sample read lies away from t.
  void carryToTime(float* positions, const float* velocities, uint64_t n, double t, float s) const;

  Alembic::Abc::IObject object_;
  Alembic::AbcGeom::IPointsSchema schema_;
  Alembic::AbcGeom::IFloatGeomParam widthParam_;
  int halveWidths_ = 0;
  int interpolable_ = 0;
};

}  // namespace ZUtils
