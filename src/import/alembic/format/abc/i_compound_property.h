#pragma once

// A compound property: named child properties of any kind.

#include <string>

#include "import/alembic/format/abc/i_object.h"

namespace Alembic::Abc {
inline namespace v11 {

class ICompoundProperty : public Base {
 public:
  ICompoundProperty() = default;
  ICompoundProperty(AbcA::CompoundPropertyReaderPtr property, WrapExistingFlag,
                    const Argument& a0 = Argument());
  // The child compound of that name; invalid (or a throw, by policy) when absent.
  ICompoundProperty(const ICompoundProperty& parent, const std::string& name,
                    const Argument& a0 = Argument());

  std::size_t getNumProperties() const;
  const AbcA::PropertyHeader& getPropertyHeader(std::size_t index) const;
  // Null when absent.
  const AbcA::PropertyHeader* getPropertyHeader(const std::string& name) const;

  const AbcA::PropertyHeader& getHeader() const;
  const std::string& getName() const { return getHeader().getName(); }
  const AbcA::MetaData& getMetaData() const { return getHeader().getMetaData(); }
  ICompoundProperty getParent() const;
  IObject getObject() const;

  AbcA::CompoundPropertyReaderPtr getPtr() const { return m_property; }
  bool valid() const { return m_property != nullptr && m_errorHandler.valid(); }
  explicit operator bool() const { return valid(); }
  void reset() { m_property.reset(); }

 protected:
  AbcA::CompoundPropertyReaderPtr m_property;
};

}  // namespace v11
}  // namespace Alembic::Abc
