/*
 * Opens the properties common to the geometry schemas before a derived constructor adds its own.
 * Each is optional: it is opened if its header exists and otherwise stays a default, invalid
 * handle. Derived classes read m_selfBounds directly while filling their samples.
 */
#pragma once

// What every geometry schema has: its bounds, its arbitrary geometry parameters
// (".arbGeomParams") and its user properties (".userProperties").

#include <string>

#include "import/alembic/format/geom/i_geom_param.h"

namespace Alembic::AbcGeom {
inline namespace v11 {

ALEMBIC_ABCGEOM_DECLARE_SCHEMA_INFO("AbcGeom_GeomBase_v1", "", ".geom", GeomBaseSchemaInfo)

template <class INFO>
class IGeomBaseSchema : public ISchema<INFO> {
 public:
  IGeomBaseSchema() = default;
  IGeomBaseSchema(const ICompoundProperty& parent, const std::string& name = INFO::defaultName(),
                  const Argument& a0 = Argument(), const Argument& a1 = Argument())
      : ISchema<INFO>(parent, name, a0, a1) {
    // The schema base may have failed under a policy that does not throw; derived constructors
    // repeat this test for the same reason.
    if (!this->valid()) return;
    try {
      // Handing the policy on makes the child properties report failures as the schema itself
      // does. The base is a dependent template, so its members need this-> to be found.
      const ErrorHandler::Policy policy = this->getErrorHandler().getPolicy();
      if (this->getPropertyHeader(".selfBnds")) m_selfBounds = IBox3dProperty(*this, ".selfBnds", policy);
      if (this->getPropertyHeader(".childBnds")) m_childBounds = IBox3dProperty(*this, ".childBnds", policy);
      if (this->getPropertyHeader(".arbGeomParams"))
        m_arbGeomParams = ICompoundProperty(*this, ".arbGeomParams", policy);
      if (this->getPropertyHeader(".userProperties"))
        m_userProperties = ICompoundProperty(*this, ".userProperties", policy);
    } catch (...) {
      this->reset();
      this->getErrorHandler().handleCurrentException("IGeomBaseSchema");
    }
  }

  const IBox3dProperty& getSelfBoundsProperty() const { return m_selfBounds; }
  const IBox3dProperty& getChildBoundsProperty() const { return m_childBounds; }
  const ICompoundProperty& getArbGeomParams() const { return m_arbGeomParams; }
  const ICompoundProperty& getUserProperties() const { return m_userProperties; }

 protected:
  // Test the handle before reading, since files may omit the bounds.
  IBox3dProperty m_selfBounds;
  IBox3dProperty m_childBounds;
  ICompoundProperty m_arbGeomParams;
  ICompoundProperty m_userProperties;
};

using IGeomBaseSchemaT = IGeomBaseSchema<GeomBaseSchemaInfo>;
using IGeomBase = ISchemaObject<IGeomBaseSchemaT>;

}  // namespace v11
}  // namespace Alembic::AbcGeom
