/*
 * Reads a transform in two stages. On construction, init() decodes the operation bytes once into a
 * stack without values and opens the properties that vary over time. Each get() then copies that
 * stack, reads one flat list of channel values at the selector and deals it out to the operations
 * in order. The list fits only if it has as many values as the stack has channels, which is
 * checked at opening for scalar storage and at each read for array storage.
 */
#include "import/alembic/format/geom/i_xform.h"

#include <algorithm>

namespace Alembic::AbcGeom {
inline namespace v11 {

namespace {

// Returns one encoded byte per operation from either form of ".ops". No header, no samples or an
// empty array gives an empty stack, which is a valid transform.
std::vector<uint8_t> readOps(const ICompoundProperty& schema, ErrorHandler::Policy policy) {
  const AbcA::PropertyHeader* header = schema.getPropertyHeader(".ops");
  std::vector<uint8_t> ops;
  if (!header) return ops;
  if (header->getDataType().getPod() != kUint8POD)
    Util::throwException("transform \"%s\": its operations are not bytes",
                         schema.getObject().getFullName().c_str());
  if (header->isScalar()) {
    IScalarProperty property(schema, ".ops", policy);
    if (property.getNumSamples() == 0) return ops;
    // In the scalar form the extent is the number of operations, so extent 3 means three bytes;
    // the buffer must have that size before get() writes to it.
    ops.resize(header->getDataType().getExtent());
    property.get(ops.data());
  } else if (header->isArray()) {
    IUcharArrayProperty property(schema, ".ops", policy);
    if (property.getNumSamples() == 0) return ops;
    UcharArraySamplePtr sample = property.getValue();
    if (sample && sample->size() > 0) ops.assign(sample->get(), sample->get() + sample->size());
  }
  return ops;
}

}  // namespace

IXformSchema::IXformSchema(const ICompoundProperty& parent, const std::string& name, const Argument& a0,
                           const Argument& a1)
    : ISchema<XformSchemaInfo>(parent, name, a0, a1) {
  if (!valid()) return;
  try {
    init();
  } catch (...) {
    // An operation of unknown type or a mismatch in the values ends here; the reset keeps
    // operations already added from outliving the failure.
    reset();
    getErrorHandler().handleCurrentException("IXformSchema");
  }
}

void IXformSchema::init() {
  const ErrorHandler::Policy policy = getErrorHandler().getPolicy();
  // The operations must be decoded before ".vals" is opened, as the check below compares its
  // extent with their channel count.
  for (uint8_t encoded : readOps(*this, policy)) m_ops.addOp(XformOp(encoded));

  if (const AbcA::PropertyHeader* vals = getPropertyHeader(".vals")) {
    if (vals->getDataType().getPod() != kFloat64POD)
      Util::throwException("transform \"%s\": its values are not doubles", getObject().getFullName().c_str());
    if (vals->isScalar()) {
      m_valsScalar = IScalarProperty(*this, ".vals", policy);
      // A translate, a rotate about X and a scale have 3 + 1 + 3 = 7 channels, so the extent must
      // be 7.
      if (vals->getDataType().getExtent() != m_ops.getNumOpChannels())
        Util::throwException("transform \"%s\": %u values for %zu channels",
                             getObject().getFullName().c_str(), vals->getDataType().getExtent(),
                             m_ops.getNumOpChannels());
    } else {
      // An array may have another length in every sample, so its size is checked in readChannels()
      // instead.
      m_valsArray = IDoubleArrayProperty(*this, ".vals", policy);
    }
  }
  if (getPropertyHeader(".inherits")) m_inherits = IBoolProperty(*this, ".inherits", policy);
  if (getPropertyHeader(".childBnds")) m_childBounds = IBox3dProperty(*this, ".childBnds", policy);
  if (getPropertyHeader(".arbGeomParams"))
    m_arbGeomParams = ICompoundProperty(*this, ".arbGeomParams", policy);
  if (getPropertyHeader(".userProperties"))
    m_userProperties = ICompoundProperty(*this, ".userProperties", policy);
  // The marker is written only for transforms that are not always the identity.
  m_isConstantIdentity = getPropertyHeader("isNotConstantIdentity") == nullptr;
  // The operations are not tested, since they are read once and shared by all samples.
  m_isConstant = m_valsScalar.isConstant() && m_valsArray.isConstant() && m_inherits.isConstant();
}

std::size_t IXformSchema::getNumSamples() const {
  return std::max({m_inherits.getNumSamples(), m_valsScalar.getNumSamples(), m_valsArray.getNumSamples()});
}

AbcA::TimeSamplingPtr IXformSchema::getTimeSampling() const {
  // The first property present decides, in this order; a transform with none of them gets one
  // shared default sampling.
  if (m_inherits) return m_inherits.getTimeSampling();
  if (m_valsScalar) return m_valsScalar.getTimeSampling();
  if (m_valsArray) return m_valsArray.getTimeSampling();
  static const AbcA::TimeSamplingPtr identity = std::make_shared<AbcA::TimeSampling>();
  return identity;
}

void IXformSchema::readChannels(const ISampleSelector& selector, std::vector<double>& channels) const {
  channels.assign(m_ops.getNumOpChannels(), 0.0);
  if (m_valsScalar && m_valsScalar.getNumSamples() > 0) {
    // Without channels there is nothing to read, and data() of an empty vector may be null.
    if (!channels.empty()) m_valsScalar.get(channels.data(), selector);
  } else if (m_valsArray && m_valsArray.getNumSamples() > 0) {
    DoubleArraySamplePtr values = m_valsArray.getValue(selector);
    // Must precede the copy, which would otherwise write past the end of channels or leave some
    // unset.
    if (!values || values->size() != channels.size())
      Util::throwException("transform \"%s\": %zu values for %zu channels", getObject().getFullName().c_str(),
                           values ? values->size() : 0, channels.size());
    std::copy(values->get(), values->get() + values->size(), channels.begin());
  }
}

void IXformSchema::get(XformSample& sample, const ISampleSelector& selector) const {
  sample = m_ops;
  try {
    std::vector<double> channels;
    readChannels(selector, channels);
    // Runs on across the operations: with a translate, a rotate about X and a scale they take
    // channels 0 to 2, 3, and 4 to 6.
    std::size_t next = 0;
    for (std::size_t i = 0; i < sample.getNumOps(); ++i)
      for (std::size_t c = 0; c < sample[i].getNumChannels(); ++c)
        sample[i].setChannelValue(c, channels[next++]);
    sample.setInheritsXforms(getInheritsXforms(selector));
  } catch (...) {
    // On failure the caller gets an empty stack that inherits, not one with part of its channels
    // set.
    sample.reset();
    getErrorHandler().handleCurrentException("IXformSchema::get()");
  }
}

bool IXformSchema::getInheritsXforms(const ISampleSelector& selector) const {
  // A transform that says nothing about inheritance inherits its parent's.
  if (!m_inherits || m_inherits.getNumSamples() == 0) return true;
  return m_inherits.getValue(selector);
}

}  // namespace v11
}  // namespace Alembic::AbcGeom
