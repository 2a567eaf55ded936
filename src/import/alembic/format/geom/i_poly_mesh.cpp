/*
 * Reads polygon meshes and finds the face sets stored below a mesh object. The three face set
 * helpers work on the object and its child headers, apart from the schema, and faceSetOf() relies
 * on hasFaceSetOf(). The schema opens positions, face indices and face counts as required data and
 * the rest if present; get() then reads one sample.
 */
#include "import/alembic/format/geom/i_poly_mesh.h"

#include <algorithm>

namespace Alembic::AbcGeom {
inline namespace v11 {

std::vector<std::string> faceSetNamesOf(const IObject& meshObject) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < meshObject.getNumChildren(); ++i) {
    const AbcA::ObjectHeader& child = meshObject.getChildHeader(i);
    if (IFaceSet::matches(child)) names.push_back(child.getName());
  }
  // Sorting makes the result independent of the order in which the children are stored.
  std::sort(names.begin(), names.end());
  return names;
}

// The name alone isn't enough: a child of another type with that name gives false.
bool hasFaceSetOf(const IObject& meshObject, const std::string& name) {
  const AbcA::ObjectHeader* child = meshObject.getChildHeader(name);
  return child && IFaceSet::matches(*child);
}

IFaceSet faceSetOf(const IObject& meshObject, const std::string& name) {
  // Checked first so that a missing set is reported through the mesh's error handler; if that
  // returns, the caller gets an empty face set.
  if (!hasFaceSetOf(meshObject, name)) {
    meshObject.getErrorHandler().handleError("getFaceSet", "no face set \"" + name + "\"");
    return IFaceSet();
  }
  return IFaceSet(meshObject, name);
}

IPolyMeshSchema::IPolyMeshSchema(const ICompoundProperty& parent, const std::string& name, const Argument& a0,
                                 const Argument& a1)
    : IGeomBaseSchema<PolyMeshSchemaInfo>(parent, name, a0, a1) {
  if (!valid()) return;
  try {
    const ErrorHandler::Policy policy = getErrorHandler().getPolicy();
    m_positions = IP3fArrayProperty(*this, "P", policy);
    m_indices = IInt32ArrayProperty(*this, ".faceIndices", policy);
    m_counts = IInt32ArrayProperty(*this, ".faceCounts", policy);
    if (getPropertyHeader(".velocities")) m_velocities = IV3fArrayProperty(*this, ".velocities", policy);
    if (getPropertyHeader("uv")) m_uvs = IV2fGeomParam(*this, "uv", policy);
    if (getPropertyHeader("N")) m_normals = IN3fGeomParam(*this, "N", policy);
  } catch (...) {
    reset();
    getErrorHandler().handleCurrentException("IPolyMeshSchema");
  }
}

// Indices and counts together define the faces, so a change in either is heterogeneous. With both
// fixed, moving positions make the mesh homogeneous.
MeshTopologyVariance IPolyMeshSchema::getTopologyVariance() const {
  if (m_indices.isConstant() && m_counts.isConstant())
    return m_positions.isConstant() ? kConstantTopology : kHomogenousTopology;
  return kHeterogenousTopology;
}

void IPolyMeshSchema::get(Sample& sample, const ISampleSelector& selector) const {
  sample.reset();
  sample.m_positions = m_positions.getValue(selector);
  sample.m_indices = m_indices.getValue(selector);
  // Counts divide the flat index array into faces: counts 3, 4 use indices 0 to 2 and 3 to 6.
  sample.m_counts = m_counts.getValue(selector);
  // Velocities and bounds may be absent or have no samples; the fields then keep their reset
  // state.
  if (m_velocities && m_velocities.getNumSamples() > 0) sample.m_velocities = m_velocities.getValue(selector);
  if (m_selfBounds && m_selfBounds.getNumSamples() > 0) m_selfBounds.get(sample.m_selfBounds, selector);
}

}  // namespace v11
}  // namespace Alembic::AbcGeom
