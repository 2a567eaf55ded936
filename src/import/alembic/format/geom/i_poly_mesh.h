/*
 * Gives read access to polygon meshes stored under an object's ".geom" compound. The schema holds
 * one typed property per stored array, and get() copies their values at a selector into a Sample,
 * which has no link back to the schema's properties. Texture coordinates and normals are not part
 * of the Sample and are reached through their own parameters. Face sets are child objects rather
 * than properties, so the free functions look them up from the mesh's object.
 */
#pragma once

// Polygon meshes: positions, per-face vertex counts and the vertex indices of the faces
// in order, optional velocities, texture coordinates ("uv") and normals ("N"), and the
// face sets stored as child objects.

#include <string>
#include <vector>

#include "import/alembic/format/geom/i_face_set.h"

namespace Alembic::AbcGeom {
inline namespace v11 {

ALEMBIC_ABCGEOM_DECLARE_SCHEMA_INFO("AbcGeom_PolyMesh_v1", "AbcGeom_GeomBase_v1", ".geom", PolyMeshSchemaInfo)

// The face sets below a mesh's object, sorted by name.
std::vector<std::string> faceSetNamesOf(const IObject& meshObject);
// Shared with ISubDSchema, whose face set methods forward to the same three functions.
IFaceSet faceSetOf(const IObject& meshObject, const std::string& name);
bool hasFaceSetOf(const IObject& meshObject, const std::string& name);

class IPolyMeshSchema : public IGeomBaseSchema<PolyMeshSchemaInfo> {
 public:
  class Sample {
   public:
    const P3fArraySamplePtr& getPositions() const { return m_positions; }
    const V3fArraySamplePtr& getVelocities() const { return m_velocities; }
    const Int32ArraySamplePtr& getFaceIndices() const { return m_indices; }
    const Int32ArraySamplePtr& getFaceCounts() const { return m_counts; }
    const Box3d& getSelfBounds() const { return m_selfBounds; }
    // Velocities are optional, so a mesh without them is still valid; positions, indices and
    // counts must be present.
    bool valid() const { return m_positions && m_indices && m_counts; }
    // Drops the references to the arrays as well as the bounds, so a reused Sample keeps nothing
    // of its last read.
    void reset() { *this = Sample(); }

   private:
    friend class IPolyMeshSchema;
    P3fArraySamplePtr m_positions;
    V3fArraySamplePtr m_velocities;
    Int32ArraySamplePtr m_indices;
    Int32ArraySamplePtr m_counts;
    Box3d m_selfBounds;
  };

  IPolyMeshSchema() = default;
  IPolyMeshSchema(const ICompoundProperty& parent,
                  const std::string& name = PolyMeshSchemaInfo::defaultName(),
                  const Argument& a0 = Argument(), const Argument& a1 = Argument());

  MeshTopologyVariance getTopologyVariance() const;
  // Counts the samples of the positions alone; ISubDSchema instead takes the largest count among
  // its properties.
  std::size_t getNumSamples() const { return m_positions.getNumSamples(); }
  // A mesh whose points move over fixed faces has constant faces but is not constant here.
  bool isConstant() const { return getTopologyVariance() == kConstantTopology; }
  AbcA::TimeSamplingPtr getTimeSampling() const { return m_positions.getTimeSampling(); }
  void get(Sample& sample, const ISampleSelector& selector = ISampleSelector()) const;
  Sample getValue(const ISampleSelector& selector = ISampleSelector()) const {
    return valueOf(*this, selector);
  }

  const IV2fGeomParam& getUVsParam() const { return m_uvs; }
  const IN3fGeomParam& getNormalsParam() const { return m_normals; }
  const IP3fArrayProperty& getPositionsProperty() const { return m_positions; }
  const IV3fArrayProperty& getVelocitiesProperty() const { return m_velocities; }
  const IInt32ArrayProperty& getFaceIndicesProperty() const { return m_indices; }
  const IInt32ArrayProperty& getFaceCountsProperty() const { return m_counts; }

  // Replaces the contents of names instead of appending to them.
  void getFaceSetNames(std::vector<std::string>& names) const { names = faceSetNamesOf(getObject()); }
  bool hasFaceSet(const std::string& name) const { return hasFaceSetOf(getObject(), name); }
  IFaceSet getFaceSet(const std::string& name) const { return faceSetOf(getObject(), name); }

 private:
  IP3fArrayProperty m_positions;
  IV3fArrayProperty m_velocities;
  IInt32ArrayProperty m_indices;
  IInt32ArrayProperty m_counts;
  IV2fGeomParam m_uvs;
  IN3fGeomParam m_normals;
};

using IPolyMesh = ISchemaObject<IPolyMeshSchema>;

}  // namespace v11
}  // namespace Alembic::AbcGeom
