/*
 * Reads the face list of a face set and tells whether the set is marked exclusive. The list is
 * opened with the schema, the exclusivity flag on demand.
 */
#include "import/alembic/format/geom/i_face_set.h"

namespace Alembic::AbcGeom {
inline namespace v11 {

IFaceSetSchema::IFaceSetSchema(const ICompoundProperty& parent, const std::string& name, const Argument& a0,
                               const Argument& a1)
    : IGeomBaseSchema<FaceSetSchemaInfo>(parent, name, a0, a1) {
  if (!valid()) return;
  try {
    m_faces = IInt32ArrayProperty(*this, ".faces", getErrorHandler().getPolicy());
  } catch (...) {
    reset();
    getErrorHandler().handleCurrentException("IFaceSetSchema");
  }
}

void IFaceSetSchema::get(Sample& sample, const ISampleSelector& selector) const {
  sample.reset();
  sample.m_faces = m_faces.getValue(selector);
  if (m_selfBounds) m_selfBounds.get(sample.m_selfBounds, selector);
}

// The flag is opened anew on each call. A missing property, one of another type or one without
// samples counts as non-exclusive, so the question raises no error for files that omit it.
FaceSetExclusivity IFaceSetSchema::getFaceExclusivity() const {
  const AbcA::PropertyHeader* header = getPropertyHeader(".facesExclusive");
  if (!header || !IUInt32Property::matches(*header)) return kFaceSetNonExclusive;
  IUInt32Property exclusive(*this, ".facesExclusive", getErrorHandler().getPolicy());
  // Any non-zero value means exclusive; the sample count is tested first because getValue() needs
  // a sample to read.
  return exclusive.getNumSamples() > 0 && exclusive.getValue() != 0 ? kFaceSetExclusive
                                                                    : kFaceSetNonExclusive;
}

}  // namespace v11
}  // namespace Alembic::AbcGeom
