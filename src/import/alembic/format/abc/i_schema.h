/*
 * Opens a schema's compound property and the object that holds it, and turns away data whose
 * metadata does not match. Both classes first open the property or object through their base, then
 * check it, and on a mismatch drop it and report to the error handler. ISchemaObject then builds
 * its SCHEMA from the object's properties, passing on its policy and matching mode. Where the base
 * could not open anything, the check is skipped.
 */
#pragma once

// A schema is a compound property whose "schema" metadata names a known layout (a
// polygon mesh's ".geom", say); a schema object is an object holding one, matched by
// its "schemaObjTitle" or "schema" metadata.

#include <string>

#include "import/alembic/format/abc/i_compound_property.h"

namespace Alembic::Abc {
inline namespace v11 {

// INFO gives title(), baseType() and defaultName() of the schema.
template <class INFO>
class ISchema : public ICompoundProperty {
 public:
  using info_type = INFO;

  static const char* getSchemaTitle() { return INFO::title(); }
  static const char* getSchemaBaseType() { return INFO::baseType(); }
  static const char* getDefaultSchemaName() { return INFO::defaultName(); }
  // A schema with an empty title accepts any metadata, as does kNoMatching; otherwise the title
  // must be equal.
  static bool matches(const AbcA::MetaData& metaData, SchemaInterpMatching matching = kStrictMatching) {
    if (std::string() == getSchemaTitle() || matching == kNoMatching) return true;
    return metaData.get("schema") == getSchemaTitle();
  }
  // Unlike the metadata test alone, this refuses a property that is not a compound even under
  // kNoMatching.
  static bool matches(const AbcA::PropertyHeader& header, SchemaInterpMatching matching = kStrictMatching) {
    return header.isCompound() && matches(header.getMetaData(), matching);
  }

  ISchema() = default;
  ISchema(const ICompoundProperty& parent, const std::string& name = INFO::defaultName(),
          const Argument& a0 = Argument(), const Argument& a1 = Argument())
      : ICompoundProperty(parent, name, GetErrorHandlerPolicy(parent.getErrorHandler().getPolicy(), a0, a1)) {
    checkMatch(GetSchemaInterpMatching(a0, a1));
  }
  // There is no parent to take a policy from, so errors throw unless an argument says otherwise.
  ISchema(AbcA::CompoundPropertyReaderPtr property, WrapExistingFlag flag, const Argument& a0 = Argument(),
          const Argument& a1 = Argument())
      : ICompoundProperty(std::move(property), flag,
                          GetErrorHandlerPolicy(ErrorHandler::kThrowPolicy, a0, a1)) {
    checkMatch(GetSchemaInterpMatching(a0, a1));
  }

 private:
  void checkMatch(SchemaInterpMatching matching) {
    if (!m_property || matches(m_property->getHeader(), matching)) return;
    // The name is taken before the property goes, as the message needs it. The reset comes before
    // handleError() so that the schema is invalid even if that call returns.
    const std::string name = getName();
    m_property.reset();
    m_errorHandler.handleError("ISchema", "compound \"" + name + "\" is not a " + getSchemaTitle());
  }
};

template <class SCHEMA>
class ISchemaObject : public IObject {
 public:
  using schema_type = SCHEMA;

  // Title "T" and default name ".geom" give "T:.geom".
  static std::string getSchemaObjTitle() {
    return std::string(SCHEMA::getSchemaTitle()) + ":" + SCHEMA::getDefaultSchemaName();
  }
  static const char* getSchemaTitle() { return SCHEMA::getSchemaTitle(); }
  static bool matches(const AbcA::MetaData& metaData, SchemaInterpMatching matching = kStrictMatching) {
    if (std::string() == SCHEMA::getSchemaTitle() || matching == kNoMatching) return true;
    // Either key is enough, so an object that carries just "schema" is accepted too.
    return metaData.get("schemaObjTitle") == getSchemaObjTitle() ||
           metaData.get("schema") == getSchemaTitle();
  }
  static bool matches(const AbcA::ObjectHeader& header, SchemaInterpMatching matching = kStrictMatching) {
    return matches(header.getMetaData(), matching);
  }

  ISchemaObject() = default;
  // The child of that name.
  ISchemaObject(const IObject& parent, const std::string& name, const Argument& a0 = Argument(),
                const Argument& a1 = Argument())
      : IObject(parent, name, GetErrorHandlerPolicy(parent.getErrorHandler().getPolicy(), a0, a1)) {
    init(a0, a1);
  }
  // The object itself.
  explicit ISchemaObject(const IObject& object, const Argument& a0 = Argument(),
                         const Argument& a1 = Argument())
      : IObject(object) {
    // The copy brought the object's policy with it; the arguments may replace it.
    getErrorHandler().setPolicy(GetErrorHandlerPolicy(object.getErrorHandler().getPolicy(), a0, a1));
    init(a0, a1);
  }
  ISchemaObject(const IObject& object, WrapExistingFlag, const Argument& a0 = Argument(),
                const Argument& a1 = Argument())
      : ISchemaObject(object, a0, a1) {}

  SCHEMA& getSchema() { return m_schema; }
  const SCHEMA& getSchema() const { return m_schema; }
  // Needs both parts, since an object may open while its schema does not.
  bool valid() const { return IObject::valid() && m_schema.valid(); }
  explicit operator bool() const { return valid(); }
  void reset() {
    m_schema.reset();
    IObject::reset();
  }

 private:
  void init(const Argument& a0, const Argument& a1) {
    // Asks IObject::valid(), because valid() also wants m_schema, which is not open yet.
    if (!IObject::valid()) return;
    const SchemaInterpMatching matching = GetSchemaInterpMatching(a0, a1);
    if (!matches(getHeader(), matching)) {
      // A copy, because getFullName() refers into the header that reset() replaces. The error is
      // reported after the reset, which does not touch the handler.
      const std::string name = getFullName();
      IObject::reset();
      getErrorHandler().handleError("ISchemaObject", "object \"" + name + "\" is not a " + getSchemaTitle());
      return;
    }
    // For an instance getProperties() reads the source, so the schema is the source's.
    m_schema =
        SCHEMA(getProperties(), SCHEMA::getDefaultSchemaName(), getErrorHandler().getPolicy(), matching);
  }

  SCHEMA m_schema;
};

}  // namespace v11
}  // namespace Alembic::Abc
