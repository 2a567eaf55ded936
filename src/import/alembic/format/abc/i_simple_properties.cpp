#include "import/alembic/format/abc/i_simple_properties.h"

#include "import/alembic/format/core/exception.h"

namespace Alembic::Abc {
inline namespace v11 {

namespace {

const AbcA::PropertyHeader& emptyPropertyHeader() {
  static const AbcA::PropertyHeader header;
  return header;
}

template <class Reader>
std::shared_ptr<Reader> childProperty(const ICompoundProperty& parent, const std::string& name);

template <>
AbcA::ScalarPropertyReaderPtr childProperty(const ICompoundProperty& parent, const std::string& name) {
  if (!parent.getPtr()) Util::throwException("no parent compound for \"%s\"", name.c_str());
  auto property = parent.getPtr()->getScalarProperty(name);
  if (!property)
    Util::throwException("compound \"%s\" has no scalar property \"%s\"", parent.getName().c_str(),
                         name.c_str());
  return property;
}

template <>
AbcA::ArrayPropertyReaderPtr childProperty(const ICompoundProperty& parent, const std::string& name) {
  if (!parent.getPtr()) Util::throwException("no parent compound for \"%s\"", name.c_str());
  auto property = parent.getPtr()->getArrayProperty(name);
  if (!property)
    Util::throwException("compound \"%s\" has no array property \"%s\"", parent.getName().c_str(),
                         name.c_str());
  return property;
}

}  // namespace

IScalarProperty::IScalarProperty(AbcA::ScalarPropertyReaderPtr property, WrapExistingFlag, const Argument& a0)
    : Base(GetErrorHandlerPolicy(ErrorHandler::kThrowPolicy, a0)), m_property(std::move(property)) {}

IScalarProperty::IScalarProperty(const ICompoundProperty& parent, const std::string& name, const Argument& a0)
    : Base(GetErrorHandlerPolicy(parent.getErrorHandler().getPolicy(), a0)) {
  try {
    m_property = childProperty<AbcA::ScalarPropertyReader>(parent, name);
  } catch (...) {
    m_errorHandler.handleCurrentException("IScalarProperty::IScalarProperty()");
  }
}

const AbcA::PropertyHeader& IScalarProperty::getHeader() const {
  return m_property ? m_property->getHeader() : emptyPropertyHeader();
}

std::size_t IScalarProperty::getNumSamples() const {
  return m_property ? m_property->getNumSamples() : 0;
}

bool IScalarProperty::isConstant() const {
  return !m_property || m_property->isConstant();
}

AbcA::TimeSamplingPtr IScalarProperty::getTimeSampling() const {
  return m_property ? m_property->getTimeSampling() : nullptr;
}

void IScalarProperty::get(void* out, const ISampleSelector& selector) const {
  try {
    if (!m_property) Util::throwException("read of an invalid scalar property");
    const auto count = static_cast<index_t>(m_property->getNumSamples());
    m_property->getSample(selector.getIndex(m_property->getTimeSampling(), count), out);
  } catch (...) {
    m_errorHandler.handleCurrentException("IScalarProperty::get()");
  }
}

ICompoundProperty IScalarProperty::getParent() const {
  if (!m_property) return ICompoundProperty();
  return ICompoundProperty(m_property->getParent(), kWrapExisting, m_errorHandler.getPolicy());
}

IObject IScalarProperty::getObject() const {
  if (!m_property) return IObject();
  return IObject(m_property->getObject(), kWrapExisting, m_errorHandler.getPolicy());
}

IArrayProperty::IArrayProperty(AbcA::ArrayPropertyReaderPtr property, WrapExistingFlag, const Argument& a0)
    : Base(GetErrorHandlerPolicy(ErrorHandler::kThrowPolicy, a0)), m_property(std::move(property)) {}

IArrayProperty::IArrayProperty(const ICompoundProperty& parent, const std::string& name, const Argument& a0)
    : Base(GetErrorHandlerPolicy(parent.getErrorHandler().getPolicy(), a0)) {
  try {
    m_property = childProperty<AbcA::ArrayPropertyReader>(parent, name);
  } catch (...) {
    m_errorHandler.handleCurrentException("IArrayProperty::IArrayProperty()");
  }
}

const AbcA::PropertyHeader& IArrayProperty::getHeader() const {
  return m_property ? m_property->getHeader() : emptyPropertyHeader();
}

std::size_t IArrayProperty::getNumSamples() const {
  return m_property ? m_property->getNumSamples() : 0;
}

bool IArrayProperty::isConstant() const {
  return !m_property || m_property->isConstant();
}

bool IArrayProperty::isScalarLike() const {
  return m_property && m_property->isScalarLike();
}

AbcA::TimeSamplingPtr IArrayProperty::getTimeSampling() const {
  return m_property ? m_property->getTimeSampling() : nullptr;
}

index_t IArrayProperty::sampleIndex(const ISampleSelector& selector) const {
  if (!m_property) Util::throwException("read of an invalid array property");
  return selector.getIndex(m_property->getTimeSampling(), static_cast<index_t>(m_property->getNumSamples()));
}

void IArrayProperty::get(AbcA::ArraySamplePtr& sample, const ISampleSelector& selector) const {
  try {
    const index_t index = sampleIndex(selector);
    m_property->getSample(index, sample);
  } catch (...) {
    sample.reset();
    m_errorHandler.handleCurrentException("IArrayProperty::get()");
  }
}

bool IArrayProperty::getKey(AbcA::ArraySampleKey& key, const ISampleSelector& selector) const {
  try {
    const index_t index = sampleIndex(selector);
    return m_property->getKey(index, key);
  } catch (...) {
    m_errorHandler.handleCurrentException("IArrayProperty::getKey()");
  }
  return false;
}

void IArrayProperty::getDimensions(Util::Dimensions& dimensions, const ISampleSelector& selector) const {
  try {
    const index_t index = sampleIndex(selector);
    m_property->getDimensions(index, dimensions);
  } catch (...) {
    dimensions = Util::Dimensions();
    m_errorHandler.handleCurrentException("IArrayProperty::getDimensions()");
  }
}

ICompoundProperty IArrayProperty::getParent() const {
  if (!m_property) return ICompoundProperty();
  return ICompoundProperty(m_property->getParent(), kWrapExisting, m_errorHandler.getPolicy());
}

IObject IArrayProperty::getObject() const {
  if (!m_property) return IObject();
  return IObject(m_property->getObject(), kWrapExisting, m_errorHandler.getPolicy());
}

}  // namespace v11
}  // namespace Alembic::Abc
