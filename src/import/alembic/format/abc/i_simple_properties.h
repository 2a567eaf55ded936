#pragma once

// Scalar properties (one value of extent N per sample) and array properties (an array
// of such values per sample), untyped.

#include <string>

#include "import/alembic/format/abc/i_compound_property.h"
#include "import/alembic/format/abc/i_sample_selector.h"

namespace Alembic::Abc {
inline namespace v11 {

class IScalarProperty : public Base {
 public:
  IScalarProperty() = default;
  IScalarProperty(AbcA::ScalarPropertyReaderPtr property, WrapExistingFlag, const Argument& a0 = Argument());
  // Invalid (or a throw, by policy) when absent or not a scalar.
  IScalarProperty(const ICompoundProperty& parent, const std::string& name, const Argument& a0 = Argument());

  const AbcA::PropertyHeader& getHeader() const;
  const std::string& getName() const { return getHeader().getName(); }
  const AbcA::MetaData& getMetaData() const { return getHeader().getMetaData(); }
  const AbcA::DataType& getDataType() const { return getHeader().getDataType(); }
  std::size_t getNumSamples() const;
  bool isConstant() const;
  AbcA::TimeSamplingPtr getTimeSampling() const;
  // out holds extent values of the data type (std::string objects for strings).
  void get(void* out, const ISampleSelector& selector = ISampleSelector()) const;
  ICompoundProperty getParent() const;
  IObject getObject() const;

  AbcA::ScalarPropertyReaderPtr getPtr() const { return m_property; }
  bool valid() const { return m_property != nullptr && m_errorHandler.valid(); }
  explicit operator bool() const { return valid(); }
  void reset() { m_property.reset(); }

 protected:
  AbcA::ScalarPropertyReaderPtr m_property;
};

class IArrayProperty : public Base {
 public:
  IArrayProperty() = default;
  IArrayProperty(AbcA::ArrayPropertyReaderPtr property, WrapExistingFlag, const Argument& a0 = Argument());
  // Invalid (or a throw, by policy) when absent or not an array.
  IArrayProperty(const ICompoundProperty& parent, const std::string& name, const Argument& a0 = Argument());

  const AbcA::PropertyHeader& getHeader() const;
  const std::string& getName() const { return getHeader().getName(); }
  const AbcA::MetaData& getMetaData() const { return getHeader().getMetaData(); }
  const AbcA::DataType& getDataType() const { return getHeader().getDataType(); }
  std::size_t getNumSamples() const;
  bool isConstant() const;
  bool isScalarLike() const;
  AbcA::TimeSamplingPtr getTimeSampling() const;
  void get(AbcA::ArraySamplePtr& sample, const ISampleSelector& selector = ISampleSelector()) const;
  bool getKey(AbcA::ArraySampleKey& key, const ISampleSelector& selector = ISampleSelector()) const;
  void getDimensions(Util::Dimensions& dimensions, const ISampleSelector& selector = ISampleSelector()) const;
  ICompoundProperty getParent() const;
  IObject getObject() const;

  AbcA::ArrayPropertyReaderPtr getPtr() const { return m_property; }
  bool valid() const { return m_property != nullptr && m_errorHandler.valid(); }
  explicit operator bool() const { return valid(); }
  void reset() { m_property.reset(); }

 protected:
  index_t sampleIndex(const ISampleSelector& selector) const;
  AbcA::ArrayPropertyReaderPtr m_property;
};

}  // namespace v11
}  // namespace Alembic::Abc
