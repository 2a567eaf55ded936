/*
 * Reads samples of untyped properties: a selector becomes an index through sampleIndex(), and the
 * reader fetches the sample. Anything thrown on the way, also for an invalid property, goes to the
 * error handler, whose policy decides whether the caller sees an exception.
 */
#include "import/alembic/format/abc/i_simple_properties.h"

namespace Alembic::Abc {
inline namespace v11 {

const AbcA::PropertyHeader& emptyPropertyHeader() {
  static const AbcA::PropertyHeader header;
  return header;
}

void IScalarProperty::get(void* out, const ISampleSelector& selector) const {
  try {
    const index_t index = sampleIndex(selector);
    m_property->getSample(index, out);
  } catch (...) {
    m_errorHandler.handleCurrentException("IScalarProperty::get()");
  }
}

void IArrayProperty::get(AbcA::ArraySamplePtr& sample, const ISampleSelector& selector) const {
  try {
    const index_t index = sampleIndex(selector);
    m_property->getSample(index, sample);
  } catch (...) {
    // Cleared before the handler runs, so no earlier sample is left in the caller's pointer,
    // whether the handler throws or returns.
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
  // Reached after an error that the policy did not throw; to the caller it looks like the reader's
  // own false.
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

}  // namespace v11
}  // namespace Alembic::Abc
