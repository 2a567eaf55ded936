/*
 * Opens the properties of a curves object once, in the constructor, and reads them per sample in
 * get(). Positions, vertex counts and the packed basis property are opened unconditionally, so
 * their absence goes to the error policy; the others are opened if a header exists. Widths,
 * texture coordinates and normals are not copied into the sample and are read through their own
 * parameters.
 */
#include "import/alembic/format/geom/i_curves.h"

namespace Alembic::AbcGeom {
inline namespace v11 {

ICurvesSchema::ICurvesSchema(const ICompoundProperty& parent, const std::string& name, const Argument& a0,
                             const Argument& a1)
    : IGeomBaseSchema<CurvesSchemaInfo>(parent, name, a0, a1) {
  if (!valid()) return;
  try {
    const ErrorHandler::Policy policy = getErrorHandler().getPolicy();
    m_positions = IP3fArrayProperty(*this, "P", policy);
    m_nVertices = IInt32ArrayProperty(*this, "nVertices", policy);
    m_basisAndType = IScalarProperty(*this, "curveBasisAndType", policy);
    // get() reads this property into a fixed buffer of four bytes, so any other type or extent has
    // to be refused here, before a read could overrun it.
    if (m_basisAndType && m_basisAndType.getDataType() != AbcA::DataType(kUint8POD, 4))
      Util::throwException("curves \"%s\": curveBasisAndType is not four bytes",
                           getObject().getFullName().c_str());
    if (getPropertyHeader(".velocities")) m_velocities = IV3fArrayProperty(*this, ".velocities", policy);
    if (getPropertyHeader("width")) m_widths = IFloatGeomParam(*this, "width", policy);
    if (getPropertyHeader("uv")) m_uvs = IV2fGeomParam(*this, "uv", policy);
    if (getPropertyHeader("N")) m_normals = IN3fGeomParam(*this, "N", policy);
    if (getPropertyHeader("w")) m_positionWeights = IFloatArrayProperty(*this, "w", policy);
    if (getPropertyHeader(".orders")) m_orders = IUcharArrayProperty(*this, ".orders", policy);
    if (getPropertyHeader(".knots")) m_knots = IFloatArrayProperty(*this, ".knots", policy);
  } catch (...) {
    reset();
    getErrorHandler().handleCurrentException("ICurvesSchema");
  }
}

// A change in vertex counts or in the type and basis bytes makes the topology heterogeneous, even
// if the strand count stays the same; otherwise the positions decide between constant and
// homogeneous.
MeshTopologyVariance ICurvesSchema::getTopologyVariance() const {
  if (m_nVertices.isConstant() && m_basisAndType.isConstant())
    return m_positions.isConstant() ? kConstantTopology : kHomogenousTopology;
  return kHeterogenousTopology;
}

void ICurvesSchema::get(Sample& sample, const ISampleSelector& selector) const {
  // Clears a reused sample first, so an optional array missing here can't survive from an earlier
  // read.
  sample.reset();
  sample.m_positions = m_positions.getValue(selector);
  sample.m_nVertices = m_nVertices.getValue(selector);
  // Without a stored sample the defaults stay: cubic, non-periodic, no basis.
  if (m_basisAndType && m_basisAndType.getNumSamples() > 0) {
    uint8_t basisAndType[4] = {0, 0, 0, 0};
    m_basisAndType.get(basisAndType, selector);
    // Bytes 0, 1 and 2 are type, periodicity and basis: 1, 0, 2 reads as linear, non-periodic,
    // B-spline. The fourth byte is read but not used.
    sample.m_type = static_cast<CurveType>(basisAndType[0]);
    sample.m_wrap = static_cast<CurvePeriodicity>(basisAndType[1]);
    sample.m_basis = static_cast<BasisType>(basisAndType[2]);
  }
  // An optional property can exist without samples; the count is tested so that such a property
  // leaves its field null.
  if (m_velocities && m_velocities.getNumSamples() > 0) sample.m_velocities = m_velocities.getValue(selector);
  if (m_positionWeights && m_positionWeights.getNumSamples() > 0)
    sample.m_positionWeights = m_positionWeights.getValue(selector);
  if (m_orders && m_orders.getNumSamples() > 0) sample.m_orders = m_orders.getValue(selector);
  if (m_knots && m_knots.getNumSamples() > 0) sample.m_knots = m_knots.getValue(selector);
  if (m_selfBounds && m_selfBounds.getNumSamples() > 0) m_selfBounds.get(sample.m_selfBounds, selector);
}

}  // namespace v11
}  // namespace Alembic::AbcGeom
