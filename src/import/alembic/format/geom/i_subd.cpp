/*
 * Opens the properties of a subdivision surface and reads them into samples. The constructor needs
 * positions, face indices and face counts, and opens the rest only where the archive has them.
 * Reading relies on that split: the three required arrays are fetched directly, while an absent
 * optional property leaves the sample's default in place. The variance and sample count are worked
 * out from the same properties on each call, with nothing cached.
 */
#include "import/alembic/format/geom/i_subd.h"

#include <algorithm>

namespace Alembic::AbcGeom {
inline namespace v11 {

namespace {

// Leaves the property default constructed when the schema has no such header, which readIfValid
// later takes as absent.
template <class Property>
void openIfPresent(const ICompoundProperty& schema, const char* name, Property& property,
                   ErrorHandler::Policy policy) {
  if (schema.getPropertyHeader(name)) property = Property(schema, name, policy);
}

// Touches the value only when there is a sample to read, so the caller must have set the fallback
// beforehand.
template <class Property, class Value>
void readIfValid(const Property& property, const ISampleSelector& selector, Value& value) {
  if (property && property.getNumSamples() > 0) property.get(value, selector);
}

}  // namespace

ISubDSchema::ISubDSchema(const ICompoundProperty& parent, const std::string& name, const Argument& a0,
                         const Argument& a1)
    : IGeomBaseSchema<SubDSchemaInfo>(parent, name, a0, a1) {
  // The base constructor may leave the schema invalid, and then there is no compound to open
  // properties from.
  if (!valid()) return;
  try {
    const ErrorHandler::Policy policy = getErrorHandler().getPolicy();
    // These three are opened without looking for a header first, so their absence goes to the
    // catch block like other failures.
    m_positions = IP3fArrayProperty(*this, "P", policy);
    m_faceIndices = IInt32ArrayProperty(*this, ".faceIndices", policy);
    m_faceCounts = IInt32ArrayProperty(*this, ".faceCounts", policy);
    openIfPresent(*this, ".velocities", m_velocities, policy);
    openIfPresent(*this, ".faceVaryingInterpolateBoundary", m_faceVaryingInterpolateBoundary, policy);
    openIfPresent(*this, ".faceVaryingPropagateCorners", m_faceVaryingPropagateCorners, policy);
    openIfPresent(*this, ".interpolateBoundary", m_interpolateBoundary, policy);
    openIfPresent(*this, ".creaseIndices", m_creaseIndices, policy);
    openIfPresent(*this, ".creaseLengths", m_creaseLengths, policy);
    openIfPresent(*this, ".creaseSharpnesses", m_creaseSharpnesses, policy);
    openIfPresent(*this, ".cornerIndices", m_cornerIndices, policy);
    openIfPresent(*this, ".cornerSharpnesses", m_cornerSharpnesses, policy);
    openIfPresent(*this, ".holes", m_holes, policy);
    openIfPresent(*this, ".scheme", m_scheme, policy);
    if (getPropertyHeader("uv")) m_uvs = IV2fGeomParam(*this, "uv", policy);
  } catch (...) {
    // Resetting before the handler runs leaves no half-opened schema behind, whether or not the
    // handler throws.
    reset();
    getErrorHandler().handleCurrentException("ISubDSchema");
  }
}

bool ISubDSchema::creasesAndRulesConstant() const {
  return m_faceVaryingInterpolateBoundary.isConstant() && m_faceVaryingPropagateCorners.isConstant() &&
         m_interpolateBoundary.isConstant() && m_creaseIndices.isConstant() && m_creaseLengths.isConstant() &&
         m_creaseSharpnesses.isConstant() && m_cornerIndices.isConstant() &&
         m_cornerSharpnesses.isConstant() && m_holes.isConstant() && m_scheme.isConstant();
}

// Fixed faces with moving points give kHomogenousTopology. An animated crease sharpness gives
// kHeterogenousTopology even when the faces never change, because creases, corners, holes and
// rules count as topology here. Velocities and texture coordinates do not enter the result.
MeshTopologyVariance ISubDSchema::getTopologyVariance() const {
  if (m_faceIndices.isConstant() && m_faceCounts.isConstant() && creasesAndRulesConstant())
    return m_positions.isConstant() ? kConstantTopology : kHomogenousTopology;
  return kHeterogenousTopology;
}

std::size_t ISubDSchema::getNumSamples() const {
  std::size_t most = 0;
  // Goes through the headers rather than the members, so properties this class has no member for
  // count too; compounds are skipped. With one sample of "P" and 24 of ".velocities" the result is
  // 24. Properties are reopened on each call, so keep the result in a loop.
  for (std::size_t i = 0; i < getNumProperties(); ++i) {
    const AbcA::PropertyHeader& header = getPropertyHeader(i);
    if (header.isArray())
      most = std::max(most, IArrayProperty(*this, header.getName()).getNumSamples());
    else if (header.isScalar())
      most = std::max(most, IScalarProperty(*this, header.getName()).getNumSamples());
  }
  return most;
}

void ISubDSchema::get(Sample& sample, const ISampleSelector& selector) const {
  // Must come before the optional reads: it restores defaults such as the "catmull-clark" scheme,
  // which would otherwise be left over from the sample's last use.
  sample.reset();
  sample.m_positions = m_positions.getValue(selector);
  sample.m_faceIndices = m_faceIndices.getValue(selector);
  sample.m_faceCounts = m_faceCounts.getValue(selector);
  readIfValid(m_velocities, selector, sample.m_velocities);
  readIfValid(m_faceVaryingInterpolateBoundary, selector, sample.m_faceVaryingInterpolateBoundary);
  readIfValid(m_faceVaryingPropagateCorners, selector, sample.m_faceVaryingPropagateCorners);
  readIfValid(m_interpolateBoundary, selector, sample.m_interpolateBoundary);
  readIfValid(m_creaseIndices, selector, sample.m_creaseIndices);
  readIfValid(m_creaseLengths, selector, sample.m_creaseLengths);
  readIfValid(m_creaseSharpnesses, selector, sample.m_creaseSharpnesses);
  readIfValid(m_cornerIndices, selector, sample.m_cornerIndices);
  readIfValid(m_cornerSharpnesses, selector, sample.m_cornerSharpnesses);
  readIfValid(m_holes, selector, sample.m_holes);
  readIfValid(m_scheme, selector, sample.m_scheme);
  // The bounds property is inherited from the base schema, not opened by this constructor.
  readIfValid(m_selfBounds, selector, sample.m_selfBounds);
}

}  // namespace v11
}  // namespace Alembic::AbcGeom
