/*
 * Exposes a face set as a schema with one array property, from which the sample count, constancy
 * and time sampling are all taken. A read fills a Sample with the face list and, if present, the
 * bounds. The mesh code finds such objects among its children by their header.
 */
#pragma once

// A face set: a named list of a mesh's faces, stored as a child object of the mesh.

#include "import/alembic/format/geom/i_geom_base.h"

namespace Alembic::AbcGeom {
inline namespace v11 {

ALEMBIC_ABCGEOM_DECLARE_SCHEMA_INFO("AbcGeom_FaceSet_v1", "AbcGeom_GeomBase_v1", ".faceset",
                                    FaceSetSchemaInfo)

class IFaceSetSchema : public IGeomBaseSchema<FaceSetSchemaInfo> {
 public:
  class Sample {
   public:
    const Int32ArraySamplePtr& getFaces() const { return m_faces; }
    const Box3d& getSelfBounds() const { return m_selfBounds; }
    // False for a default or reset sample; an existing but empty face list still counts as valid.
    bool valid() const { return m_faces != nullptr; }
    void reset() { *this = Sample(); }

   private:
    friend class IFaceSetSchema;
    Int32ArraySamplePtr m_faces;
    Box3d m_selfBounds;
  };

  IFaceSetSchema() = default;
  IFaceSetSchema(const ICompoundProperty& parent, const std::string& name = FaceSetSchemaInfo::defaultName(),
                 const Argument& a0 = Argument(), const Argument& a1 = Argument());

  std::size_t getNumSamples() const { return m_faces.getNumSamples(); }
  bool isConstant() const { return m_faces.isConstant(); }
  AbcA::TimeSamplingPtr getTimeSampling() const { return m_faces.getTimeSampling(); }
  void get(Sample& sample, const ISampleSelector& selector = ISampleSelector()) const;
  Sample getValue(const ISampleSelector& selector = ISampleSelector()) const {
    return valueOf(*this, selector);
  }
  // Belongs to the whole set rather than to a sample, which is why it takes no selector.
  FaceSetExclusivity getFaceExclusivity() const;
  const IInt32ArrayProperty& getFacesProperty() const { return m_faces; }

 private:
  // Entries are positions in the mesh's list of faces, not vertex indices.
  IInt32ArrayProperty m_faces;
};

using IFaceSet = ISchemaObject<IFaceSetSchema>;

}  // namespace v11
}  // namespace Alembic::AbcGeom
