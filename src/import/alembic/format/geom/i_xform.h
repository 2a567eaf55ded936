#pragma once

// Transforms: the operation stack (".ops"), the channel values of every sample
// (".vals"), whether the parent's transform is inherited (".inherits"), child bounds,
// and the marker that the transform is not always the identity.

#include <string>
#include <vector>

#include "import/alembic/format/geom/i_geom_base.h"
#include "import/alembic/format/geom/xform_sample.h"

namespace Alembic::AbcGeom {
inline namespace v11 {

ALEMBIC_ABCGEOM_DECLARE_SCHEMA_INFO("AbcGeom_Xform_v3", "", ".xform", XformSchemaInfo)

class IXformSchema : public ISchema<XformSchemaInfo> {
 public:
  IXformSchema() = default;
  IXformSchema(const ICompoundProperty& parent, const std::string& name = XformSchemaInfo::defaultName(),
               const Argument& a0 = Argument(), const Argument& a1 = Argument());

  std::size_t getNumSamples() const;
  AbcA::TimeSamplingPtr getTimeSampling() const;
  bool isConstant() const { return m_isConstant; }
  bool isConstantIdentity() const { return m_isConstantIdentity; }
  std::size_t getNumOps() const { return m_ops.getNumOps(); }

  void get(XformSample& sample, const ISampleSelector& selector = ISampleSelector()) const;
  XformSample getValue(const ISampleSelector& selector = ISampleSelector()) const {
    XformSample sample;
    get(sample, selector);
    return sample;
  }
  bool getInheritsXforms(const ISampleSelector& selector = ISampleSelector()) const;

  const IBox3dProperty& getChildBoundsProperty() const { return m_childBounds; }
  const ICompoundProperty& getArbGeomParams() const { return m_arbGeomParams; }
  const ICompoundProperty& getUserProperties() const { return m_userProperties; }

 private:
  void init();
  void readChannels(const ISampleSelector& selector, std::vector<double>& channels) const;

  XformSample m_ops;  // the operations, with no values
  IScalarProperty m_valsScalar;
  IDoubleArrayProperty m_valsArray;
  IBoolProperty m_inherits;
  IBox3dProperty m_childBounds;
  ICompoundProperty m_arbGeomParams;
  ICompoundProperty m_userProperties;
  bool m_isConstant = true;
  bool m_isConstantIdentity = true;
};

using IXform = ISchemaObject<IXformSchema>;

}  // namespace v11
}  // namespace Alembic::AbcGeom
