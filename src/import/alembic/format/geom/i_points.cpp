/*
 * Opens a particle object's properties and reads them per sample. Positions and ids are required
 * and go to the error policy when absent; velocities and widths are opened if present. Widths are
 * not part of the sample.
 */
#include "import/alembic/format/geom/i_points.h"

namespace Alembic::AbcGeom {
inline namespace v11 {

IPointsSchema::IPointsSchema(const ICompoundProperty& parent, const std::string& name, const Argument& a0,
                             const Argument& a1)
    : IGeomBaseSchema<PointsSchemaInfo>(parent, name, a0, a1) {
  if (!valid()) return;
  try {
    const ErrorHandler::Policy policy = getErrorHandler().getPolicy();
    m_positions = IP3fArrayProperty(*this, "P", policy);
    m_ids = IUInt64ArrayProperty(*this, ".pointIds", policy);
    if (getPropertyHeader(".velocities")) m_velocities = IV3fArrayProperty(*this, ".velocities", policy);
    if (getPropertyHeader(".widths")) m_widths = IFloatGeomParam(*this, ".widths", policy);
  } catch (...) {
    reset();
    getErrorHandler().handleCurrentException("IPointsSchema");
  }
}

void IPointsSchema::get(Sample& sample, const ISampleSelector& selector) const {
  // Resetting first keeps velocities of an earlier read out of a reused sample when this object
  // has none.
  sample.reset();
  sample.m_positions = m_positions.getValue(selector);
  sample.m_ids = m_ids.getValue(selector);
  // A property may exist with no samples, in which case the velocities stay null.
  if (m_velocities && m_velocities.getNumSamples() > 0) sample.m_velocities = m_velocities.getValue(selector);
  if (m_selfBounds && m_selfBounds.getNumSamples() > 0) m_selfBounds.get(sample.m_selfBounds, selector);
}

}  // namespace v11
}  // namespace Alembic::AbcGeom
