/*
 * Wraps a compound property reader and navigates from it to children, parent and owning object.
 * Objects made on the way take over the error policy but keep separate logs. Without a reader the
 * queries return empty values instead of failing.
 */
#include "import/alembic/format/abc/i_compound_property.h"

#include "import/alembic/format/abc/i_simple_properties.h"
#include "import/alembic/format/core/exception.h"

namespace Alembic::Abc {
inline namespace v11 {

ICompoundProperty::ICompoundProperty(AbcA::CompoundPropertyReaderPtr property, WrapExistingFlag,
                                     const Argument& a0)
    : Base(GetErrorHandlerPolicy(ErrorHandler::kThrowPolicy, a0)), m_property(std::move(property)) {}

// The parent's policy applies unless a0 names one. Under a non-throwing policy a missing parent or
// child still gives a constructed object, with the error logged and valid() false.
ICompoundProperty::ICompoundProperty(const ICompoundProperty& parent, const std::string& name,
                                     const Argument& a0)
    : Base(GetErrorHandlerPolicy(parent.getErrorHandler().getPolicy(), a0)) {
  try {
    if (!parent.m_property) Util::throwException("no parent compound for \"%s\"", name.c_str());
    m_property = parent.m_property->getCompoundProperty(name);
    if (!m_property)
      Util::throwException("compound \"%s\" has no compound property \"%s\"", parent.getName().c_str(),
                           name.c_str());
  } catch (...) {
    m_errorHandler.handleCurrentException("ICompoundProperty::ICompoundProperty()");
  }
}

std::size_t ICompoundProperty::getNumProperties() const {
  return m_property ? m_property->getNumProperties() : 0;
}

// Returns a reference, so a failure that is not rethrown needs a lasting empty header to refer to.
// Such a failure is logged and makes this compound invalid.
const AbcA::PropertyHeader& ICompoundProperty::getPropertyHeader(std::size_t index) const {
  try {
    if (m_property) return m_property->getPropertyHeader(index);
  } catch (...) {
    m_errorHandler.handleCurrentException("ICompoundProperty::getPropertyHeader()");
  }
  return emptyPropertyHeader();
}

// An absent name is an ordinary answer here: null, with nothing logged.
const AbcA::PropertyHeader* ICompoundProperty::getPropertyHeader(const std::string& name) const {
  return m_property ? m_property->getPropertyHeader(name) : nullptr;
}

const AbcA::PropertyHeader& ICompoundProperty::getHeader() const {
  return m_property ? m_property->getHeader() : emptyPropertyHeader();
}

ICompoundProperty ICompoundProperty::getParent() const {
  // A compound without a parent gives an empty handle, not an error.
  if (!m_property || !m_property->getParent()) return ICompoundProperty();
  return ICompoundProperty(m_property->getParent(), kWrapExisting, m_errorHandler.getPolicy());
}

IObject ICompoundProperty::getObject() const {
  if (!m_property) return IObject();
  return IObject(m_property->getObject(), kWrapExisting, m_errorHandler.getPolicy());
}

}  // namespace v11
}  // namespace Alembic::Abc
