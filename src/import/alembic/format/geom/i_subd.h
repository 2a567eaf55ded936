/*
 * Gives read access to subdivision surfaces, on the same pattern as the polygon mesh schema. The
 * constructor opens the properties, and get() or getValue() gathers their values at a selector
 * into a Sample. Optional properties that the archive lacks stay invalid in the schema, while the
 * Sample answers with a default for them, so callers who go to a property directly must check it
 * first. Texture coordinates are read through their own parameter, and face sets are found as
 * children of the object.
 */
#pragma once

// Subdivision surfaces: a polygon cage (positions, face counts, face vertex indices)
// with creases, corners, holes, boundary rules, the subdivision scheme, texture
// coordinates and face sets.

#include <string>
#include <vector>

#include "import/alembic/format/geom/i_poly_mesh.h"

namespace Alembic::AbcGeom {
inline namespace v11 {

ALEMBIC_ABCGEOM_DECLARE_SCHEMA_INFO("AbcGeom_SubD_v1", "AbcGeom_GeomBase_v1", ".geom", SubDSchemaInfo)

class ISubDSchema : public IGeomBaseSchema<SubDSchemaInfo> {
 public:
  // Holds the arrays by shared pointer and the rules by value. A null crease, corner, hole or
  // velocity pointer means that the archive had no value to read for it.
  class Sample {
   public:
    const P3fArraySamplePtr& getPositions() const { return m_positions; }
    const V3fArraySamplePtr& getVelocities() const { return m_velocities; }
    const Int32ArraySamplePtr& getFaceIndices() const { return m_faceIndices; }
    const Int32ArraySamplePtr& getFaceCounts() const { return m_faceCounts; }
    int32_t getFaceVaryingInterpolateBoundary() const { return m_faceVaryingInterpolateBoundary; }
    int32_t getFaceVaryingPropagateCorners() const { return m_faceVaryingPropagateCorners; }
    int32_t getInterpolateBoundary() const { return m_interpolateBoundary; }
    const Int32ArraySamplePtr& getCreaseIndices() const { return m_creaseIndices; }
    const Int32ArraySamplePtr& getCreaseLengths() const { return m_creaseLengths; }
    const FloatArraySamplePtr& getCreaseSharpnesses() const { return m_creaseSharpnesses; }
    const Int32ArraySamplePtr& getCornerIndices() const { return m_cornerIndices; }
    const FloatArraySamplePtr& getCornerSharpnesses() const { return m_cornerSharpnesses; }
    const Int32ArraySamplePtr& getHoles() const { return m_holes; }
    const std::string& getSubdivisionScheme() const { return m_scheme; }
    const Box3d& getSelfBounds() const { return m_selfBounds; }
    // Tests the cage alone; creases, corners, holes and velocities may all be null in a valid
    // sample.
    bool valid() const { return m_positions && m_faceIndices && m_faceCounts; }
    // Assigning a fresh Sample brings back the member initialisers below, so the scheme becomes
    // "catmull-clark" again, not an empty string.
    void reset() { *this = Sample(); }

   private:
    friend class ISubDSchema;
    P3fArraySamplePtr m_positions;
    V3fArraySamplePtr m_velocities;
    Int32ArraySamplePtr m_faceIndices;
    Int32ArraySamplePtr m_faceCounts;
    // The three rules read 0 when their property is absent, so a caller cannot tell a stored 0
    // from a missing one by the sample alone.
    int32_t m_faceVaryingInterpolateBoundary = 0;
    int32_t m_faceVaryingPropagateCorners = 0;
    int32_t m_interpolateBoundary = 0;
    Int32ArraySamplePtr m_creaseIndices;
    Int32ArraySamplePtr m_creaseLengths;
    FloatArraySamplePtr m_creaseSharpnesses;
    Int32ArraySamplePtr m_cornerIndices;
    FloatArraySamplePtr m_cornerSharpnesses;
    Int32ArraySamplePtr m_holes;
    // Stands when ".scheme" is absent or has no samples, since get() then leaves this member
    // alone.
    std::string m_scheme = "catmull-clark";
    Box3d m_selfBounds;
  };

  ISubDSchema() = default;
  ISubDSchema(const ICompoundProperty& parent, const std::string& name = SubDSchemaInfo::defaultName(),
              const Argument& a0 = Argument(), const Argument& a1 = Argument());

  // Covers creases, corners, holes, boundary rules and the scheme besides the face arrays, so a
  // change in any of them makes the topology heterogenous.
  MeshTopologyVariance getTopologyVariance() const;
  // The largest sample count of the schema's own properties.
  std::size_t getNumSamples() const;
  // True when the positions and everything that counts as topology are constant; animated
  // velocities do not make it false.
  bool isConstant() const { return getTopologyVariance() == kConstantTopology; }
  // Follows the positions, while getNumSamples() may take its count from another property that has
  // more samples.
  AbcA::TimeSamplingPtr getTimeSampling() const { return m_positions.getTimeSampling(); }
  void get(Sample& sample, const ISampleSelector& selector = ISampleSelector()) const;
  Sample getValue(const ISampleSelector& selector = ISampleSelector()) const {
    return valueOf(*this, selector);
  }

  const IV2fGeomParam& getUVsParam() const { return m_uvs; }
  const IP3fArrayProperty& getPositionsProperty() const { return m_positions; }
  const IV3fArrayProperty& getVelocitiesProperty() const { return m_velocities; }
  const IInt32ArrayProperty& getFaceIndicesProperty() const { return m_faceIndices; }
  const IInt32ArrayProperty& getFaceCountsProperty() const { return m_faceCounts; }
  const IInt32ArrayProperty& getCreaseIndicesProperty() const { return m_creaseIndices; }
  const IInt32ArrayProperty& getCreaseLengthsProperty() const { return m_creaseLengths; }
  const IFloatArrayProperty& getCreaseSharpnessesProperty() const { return m_creaseSharpnesses; }
  const IInt32ArrayProperty& getCornerIndicesProperty() const { return m_cornerIndices; }
  const IFloatArrayProperty& getCornerSharpnessesProperty() const { return m_cornerSharpnesses; }
  const IInt32ArrayProperty& getHolesProperty() const { return m_holes; }
  // Invalid when the archive names no scheme, although getSubdivisionScheme() of a sample then
  // still answers "catmull-clark".
  const IStringProperty& getSubdivisionSchemeProperty() const { return m_scheme; }

  void getFaceSetNames(std::vector<std::string>& names) const { names = faceSetNamesOf(getObject()); }
  bool hasFaceSet(const std::string& name) const { return hasFaceSetOf(getObject(), name); }
  IFaceSet getFaceSet(const std::string& name) const { return faceSetOf(getObject(), name); }

 private:
  // The part of the topology test that lies beyond the face indices and counts;
  // getTopologyVariance() needs both parts to hold.
  bool creasesAndRulesConstant() const;

  // Positions, face indices and face counts are set in every successfully opened schema; the other
  // members may be left default constructed.
  IP3fArrayProperty m_positions;
  IV3fArrayProperty m_velocities;
  IInt32ArrayProperty m_faceIndices;
  IInt32ArrayProperty m_faceCounts;
  IInt32Property m_faceVaryingInterpolateBoundary;
  IInt32Property m_faceVaryingPropagateCorners;
  IInt32Property m_interpolateBoundary;
  IInt32ArrayProperty m_creaseIndices;
  IInt32ArrayProperty m_creaseLengths;
  IFloatArrayProperty m_creaseSharpnesses;
  IInt32ArrayProperty m_cornerIndices;
  IFloatArrayProperty m_cornerSharpnesses;
  IInt32ArrayProperty m_holes;
  IStringProperty m_scheme;
  IV2fGeomParam m_uvs;
};

using ISubD = ISchemaObject<ISubDSchema>;

}  // namespace v11
}  // namespace Alembic::AbcGeom
