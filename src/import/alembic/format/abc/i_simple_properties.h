/*
 * Wraps scalar and array property readers in classes that can be queried even when the property is
 * absent. IBasePropertyT is a template over the reader type and holds the reader; its header
 * queries fall back to an empty header when there is none. It opens a property by name from a
 * parent compound, sending lookup errors to the error handler, or wraps a given reader. The
 * derived classes add the reads, which use sampleIndex() to turn a selector into an index.
 */
#pragma once

// Scalar properties (one value of extent N per sample) and array properties (an array
// of such values per sample), untyped.

#include <string>
#include <type_traits>

#include "import/alembic/format/abc/i_compound_property.h"
#include "import/alembic/format/abc/i_sample_selector.h"
#include "import/alembic/format/core/exception.h"

namespace Alembic::Abc {
inline namespace v11 {

// Declared here because the template below needs it; the header it returns is one shared static
// object.
const AbcA::PropertyHeader& emptyPropertyHeader();

// What scalar and array properties share: the reader, its header and sampling.
template <class Reader>
class IBasePropertyT : public Base {
 public:
  using reader_ptr = std::shared_ptr<Reader>;

  const AbcA::PropertyHeader& getHeader() const {
    return m_property ? m_property->getHeader() : emptyPropertyHeader();
  }
  const std::string& getName() const { return getHeader().getName(); }
  const AbcA::MetaData& getMetaData() const { return getHeader().getMetaData(); }
  const AbcA::DataType& getDataType() const { return getHeader().getDataType(); }
  std::size_t getNumSamples() const { return m_property ? m_property->getNumSamples() : 0; }
  // A missing property counts as constant, in line with its sample count of 0.
  bool isConstant() const { return !m_property || m_property->isConstant(); }
  AbcA::TimeSamplingPtr getTimeSampling() const {
    return m_property ? m_property->getTimeSampling() : nullptr;
  }
  ICompoundProperty getParent() const {
    if (!m_property) return ICompoundProperty();
    return ICompoundProperty(m_property->getParent(), kWrapExisting, m_errorHandler.getPolicy());
  }
  // Wraps the reader's own object, so the path is the stored one. For a property reached through
  // the instance "/copies/copy" of "/group", this gives "/group".
  IObject getObject() const {
    if (!m_property) return IObject();
    return IObject(m_property->getObject(), kWrapExisting, m_errorHandler.getPolicy());
  }

  reader_ptr getPtr() const { return m_property; }
  bool valid() const { return m_property != nullptr && m_errorHandler.valid(); }
  explicit operator bool() const { return valid(); }
  void reset() { m_property.reset(); }

 protected:
  IBasePropertyT() = default;
  // There is no parent here, so the policy is to throw unless a0 names another; a null reader is
  // taken without an error.
  IBasePropertyT(reader_ptr property, const Argument& a0)
      : Base(GetErrorHandlerPolicy(ErrorHandler::kThrowPolicy, a0)), m_property(std::move(property)) {}
  // The child of that name and kind; invalid (or a throw, by policy) when absent.
  IBasePropertyT(const ICompoundProperty& parent, const std::string& name, const Argument& a0)
      : Base(GetErrorHandlerPolicy(parent.getErrorHandler().getPolicy(), a0)) {
    // Picks the lookup at compile time. The two calls return different pointer types, so the
    // branch that does not fit must be discarded for the class to compile.
    constexpr bool scalar = std::is_same_v<Reader, AbcA::ScalarPropertyReader>;
    try {
      if (!parent.getPtr()) Util::throwException("no parent compound for \"%s\"", name.c_str());
      if constexpr (scalar)
        m_property = parent.getPtr()->getScalarProperty(name);
      else
        m_property = parent.getPtr()->getArrayProperty(name);
      if (!m_property)
        Util::throwException("compound \"%s\" has no %s property \"%s\"", parent.getName().c_str(),
                             scalar ? "scalar" : "array", name.c_str());
    } catch (...) {
      m_errorHandler.handleCurrentException(scalar ? "IScalarProperty" : "IArrayProperty");
    }
  }

  // The sample the selector names; throws for an invalid property.
  index_t sampleIndex(const ISampleSelector& selector) const {
    // The reads call this inside their try blocks, which hand the exception to the error handler.
    if (!m_property) Util::throwException("read of an invalid property");
    // A property without samples also gives 0, so the result alone does not prove that a sample
    // exists.
    return selector.getIndex(m_property->getTimeSampling(),
                             static_cast<index_t>(m_property->getNumSamples()));
  }

  reader_ptr m_property;
};

class IScalarProperty : public IBasePropertyT<AbcA::ScalarPropertyReader> {
 public:
  IScalarProperty() = default;
  IScalarProperty(AbcA::ScalarPropertyReaderPtr property, WrapExistingFlag, const Argument& a0 = Argument())
      : IBasePropertyT(std::move(property), a0) {}
  IScalarProperty(const ICompoundProperty& parent, const std::string& name, const Argument& a0 = Argument())
      : IBasePropertyT(parent, name, a0) {}

  // out holds extent values of the data type (std::string objects for strings).
  void get(void* out, const ISampleSelector& selector = ISampleSelector()) const;
};

class IArrayProperty : public IBasePropertyT<AbcA::ArrayPropertyReader> {
 public:
  IArrayProperty() = default;
  IArrayProperty(AbcA::ArrayPropertyReaderPtr property, WrapExistingFlag, const Argument& a0 = Argument())
      : IBasePropertyT(std::move(property), a0) {}
  IArrayProperty(const ICompoundProperty& parent, const std::string& name, const Argument& a0 = Argument())
      : IBasePropertyT(parent, name, a0) {}

  bool isScalarLike() const { return m_property && m_property->isScalarLike(); }
  void get(AbcA::ArraySamplePtr& sample, const ISampleSelector& selector = ISampleSelector()) const;
  // Check the result before using key: it is false when the reader returns false and also after an
  // error that does not throw.
  bool getKey(AbcA::ArraySampleKey& key, const ISampleSelector& selector = ISampleSelector()) const;
  // After a failed read the dimensions are a default Dimensions, not the previous value.
  void getDimensions(Util::Dimensions& dimensions, const ISampleSelector& selector = ISampleSelector()) const;
};

}  // namespace v11
}  // namespace Alembic::Abc
