/*
 * Gives access to curves at two levels: Sample is a snapshot filled by get() for one selector,
 * while the property and parameter getters hand out the underlying readers. Strands lie end to end
 * in a single position array, and the vertex counts say where each one stops. Sample count and
 * time sampling are taken from the positions alone, whereas isConstant() follows the topology
 * variance and so also looks at the counts and the basis.
 */
#pragma once

// Curves: the positions of all strands, the vertex count of each, the curve type,
// periodicity and basis, optional velocities, widths, texture coordinates, normals,
// orders, knots and position weights.

#include <string>

#include "import/alembic/format/geom/i_geom_base.h"

namespace Alembic::AbcGeom {
inline namespace v11 {

// The generated struct supplies the titles to the schema base and the default property name
// ".geom" to the constructor below.
ALEMBIC_ABCGEOM_DECLARE_SCHEMA_INFO("AbcGeom_Curve_v2", "AbcGeom_GeomBase_v1", ".geom", CurvesSchemaInfo)

class ICurvesSchema : public IGeomBaseSchema<CurvesSchemaInfo> {
 public:
  // Holds shared pointers to the arrays; a null pointer means that the array was absent or had no
  // sample. With counts 3, 4 the first strand uses positions 0 to 2 and the second 3 to 6.
  class Sample {
   public:
    const P3fArraySamplePtr& getPositions() const { return m_positions; }
    const V3fArraySamplePtr& getVelocities() const { return m_velocities; }
    const Int32ArraySamplePtr& getCurvesNumVertices() const { return m_nVertices; }
    // One vertex count is stored per strand, so the array length is the number of curves; a
    // default sample answers 0.
    std::size_t getNumCurves() const { return m_nVertices ? m_nVertices->size() : 0; }
    CurveType getType() const { return m_type; }
    CurvePeriodicity getWrap() const { return m_wrap; }
    BasisType getBasis() const { return m_basis; }
    const FloatArraySamplePtr& getPositionWeights() const { return m_positionWeights; }
    const UcharArraySamplePtr& getOrders() const { return m_orders; }
    const FloatArraySamplePtr& getKnots() const { return m_knots; }
    const Box3d& getSelfBounds() const { return m_selfBounds; }
    // Tests positions only; the vertex counts need their own null check.
    bool valid() const { return m_positions != nullptr; }
    void reset() { *this = Sample(); }

   private:
    friend class ICurvesSchema;
    P3fArraySamplePtr m_positions;
    V3fArraySamplePtr m_velocities;
    Int32ArraySamplePtr m_nVertices;
    // These defaults remain in force when the file stores no basis sample.
    CurveType m_type = kCubic;
    CurvePeriodicity m_wrap = kNonPeriodic;
    BasisType m_basis = kNoBasis;
    FloatArraySamplePtr m_positionWeights;
    UcharArraySamplePtr m_orders;
    FloatArraySamplePtr m_knots;
    Box3d m_selfBounds;
  };

  ICurvesSchema() = default;
  ICurvesSchema(const ICompoundProperty& parent, const std::string& name = CurvesSchemaInfo::defaultName(),
                const Argument& a0 = Argument(), const Argument& a1 = Argument());

  MeshTopologyVariance getTopologyVariance() const;
  std::size_t getNumSamples() const { return m_positions.getNumSamples(); }
  // Velocities, widths and the other optional data are not considered, so they may still vary when
  // this is true.
  bool isConstant() const { return getTopologyVariance() == kConstantTopology; }
  AbcA::TimeSamplingPtr getTimeSampling() const { return m_positions.getTimeSampling(); }
  void get(Sample& sample, const ISampleSelector& selector = ISampleSelector()) const;
  Sample getValue(const ISampleSelector& selector = ISampleSelector()) const {
    return valueOf(*this, selector);
  }

  const IP3fArrayProperty& getPositionsProperty() const { return m_positions; }
  const IV3fArrayProperty& getVelocitiesProperty() const { return m_velocities; }
  const IInt32ArrayProperty& getNumVerticesProperty() const { return m_nVertices; }
  // Optional parameter, empty if the file has none; test valid() before reading. Texture
  // coordinates and normals behave the same way.
  const IFloatGeomParam& getWidthsParam() const { return m_widths; }
  const IV2fGeomParam& getUVsParam() const { return m_uvs; }
  const IN3fGeomParam& getNormalsParam() const { return m_normals; }
  const IFloatArrayProperty& getPositionWeightsProperty() const { return m_positionWeights; }
  const IUcharArrayProperty& getOrdersProperty() const { return m_orders; }
  const IFloatArrayProperty& getKnotsProperty() const { return m_knots; }

 private:
  IP3fArrayProperty m_positions;
  IV3fArrayProperty m_velocities;
  IInt32ArrayProperty m_nVertices;
  // Packs type, periodicity and basis into one four-byte value, unpacked by get().
  IScalarProperty m_basisAndType;
  IFloatGeomParam m_widths;
  IV2fGeomParam m_uvs;
  IN3fGeomParam m_normals;
  IFloatArrayProperty m_positionWeights;
  IUcharArrayProperty m_orders;
  IFloatArrayProperty m_knots;
};

using ICurves = ISchemaObject<ICurvesSchema>;

}  // namespace v11
}  // namespace Alembic::AbcGeom
