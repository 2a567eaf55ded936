/*
 * Presents particles as parallel arrays: entry i of the ids belongs to entry i of the positions.
 * get() fills a Sample for one selector, and the property getters give direct access to the
 * readers. Since particles can appear and vanish, the ids and not the array positions identify a
 * particle from one sample to the next.
 */
#pragma once

// Points (particles): positions, 64-bit ids, optional velocities and widths.

#include <string>

#include "import/alembic/format/geom/i_geom_base.h"

namespace Alembic::AbcGeom {
inline namespace v11 {

ALEMBIC_ABCGEOM_DECLARE_SCHEMA_INFO("AbcGeom_Points_v1", "AbcGeom_GeomBase_v1", ".geom", PointsSchemaInfo)

class IPointsSchema : public IGeomBaseSchema<PointsSchemaInfo> {
 public:
  class Sample {
   public:
    const P3fArraySamplePtr& getPositions() const { return m_positions; }
    const UInt64ArraySamplePtr& getIds() const { return m_ids; }
    const V3fArraySamplePtr& getVelocities() const { return m_velocities; }
    const Box3d& getSelfBounds() const { return m_selfBounds; }
    // Both required arrays must be there; velocities may be null in a valid sample.
    bool valid() const { return m_positions && m_ids; }
    void reset() { *this = Sample(); }

   private:
    friend class IPointsSchema;
    P3fArraySamplePtr m_positions;
    UInt64ArraySamplePtr m_ids;
    V3fArraySamplePtr m_velocities;
    Box3d m_selfBounds;
  };

  IPointsSchema() = default;
  IPointsSchema(const ICompoundProperty& parent, const std::string& name = PointsSchemaInfo::defaultName(),
                const Argument& a0 = Argument(), const Argument& a1 = Argument());

  // Taken from the positions, as is the time sampling; the ids' own count is not consulted.
  std::size_t getNumSamples() const { return m_positions.getNumSamples(); }
  // Ids count as well, because a change of identity matters even where positions stand still.
  // Velocities and widths are not considered.
  bool isConstant() const { return m_positions.isConstant() && m_ids.isConstant(); }
  AbcA::TimeSamplingPtr getTimeSampling() const { return m_positions.getTimeSampling(); }
  void get(Sample& sample, const ISampleSelector& selector = ISampleSelector()) const;
  Sample getValue(const ISampleSelector& selector = ISampleSelector()) const {
    return valueOf(*this, selector);
  }

  const IP3fArrayProperty& getPositionsProperty() const { return m_positions; }
  const IUInt64ArrayProperty& getIdsProperty() const { return m_ids; }
  const IV3fArrayProperty& getVelocitiesProperty() const { return m_velocities; }
  // Left out of Sample, so read it separately with the same selector, after testing that it is
  // valid.
  const IFloatGeomParam& getWidthsParam() const { return m_widths; }

 private:
  IP3fArrayProperty m_positions;
  IUInt64ArrayProperty m_ids;
  IV3fArrayProperty m_velocities;
  IFloatGeomParam m_widths;
};

using IPoints = ISchemaObject<IPointsSchema>;

}  // namespace v11
}  // namespace Alembic::AbcGeom
