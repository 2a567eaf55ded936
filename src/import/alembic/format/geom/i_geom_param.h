/*
 * Hides the two storage forms behind one reader. The constructor looks at the header, opens either
 * the array or the compound with its two children, and records the form in m_isIndexed, which the
 * later methods branch on. getIndexed() returns values and indices apart, whereas getExpanded()
 * returns one value per index. Name and header come from the outer property in both forms, but the
 * scope always comes from the values property.
 */
#pragma once

// A geometry parameter: values per vertex, face or corner, stored either as a plain
// array property or, indexed, as a compound holding ".vals" and ".indices" (unsigned
// 32-bit positions into the values). An expanded read resolves the indices.

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "import/alembic/format/geom/geom_basics.h"

namespace Alembic::AbcGeom {
// The inline namespace lets callers leave out v11 while the symbols still carry it.
inline namespace v11 {

template <class TRAITS>
class ITypedGeomParam {
 public:
  using traits_type = TRAITS;
  using value_type = typename TRAITS::value_type;
  using prop_type = ITypedArrayProperty<TRAITS>;
  using samp_type = TypedArraySample<TRAITS>;
  using samp_ptr_type = std::shared_ptr<samp_type>;

  // Result of either read. After getExpanded() the indices are null and isIndexed() is false even
  // for an indexed parameter, because the values are already in index order.
  class Sample {
   public:
    Sample() = default;
    const samp_ptr_type& getVals() const { return m_vals; }
    const UInt32ArraySamplePtr& getIndices() const { return m_indices; }
    GeometryScope getScope() const { return m_scope; }
    bool isIndexed() const { return m_isIndexed; }
    bool valid() const { return m_vals != nullptr; }
    void reset() { *this = Sample(); }

   private:
    friend class ITypedGeomParam;
    samp_ptr_type m_vals;
    UInt32ArraySamplePtr m_indices;
    GeometryScope m_scope = kUnknownScope;
    bool m_isIndexed = false;
  };

  static const char* getInterpretation() { return TRAITS::interpretation(); }
  // A compound has no element type of its own, so its type is checked through the metadata
  // "podName", "podExtent" and the interpretation. The extent is compared only for traits that
  // have an interpretation. A plain array is matched on its own header.
  static bool matches(const AbcA::PropertyHeader& header, SchemaInterpMatching matching = kStrictMatching) {
    if (header.isCompound()) {
      const AbcA::MetaData& metaData = header.getMetaData();
      return metaData.get("podName") == Util::PODName(TRAITS::pod_enum) &&
             (std::string() == TRAITS::interpretation() ||
              std::atoi(metaData.get("podExtent").c_str()) == TRAITS::extent) &&
             prop_type::matches(metaData, matching);
    }
    return header.isArray() && prop_type::matches(header, matching);
  }

  ITypedGeomParam() = default;
  ITypedGeomParam(const ICompoundProperty& parent, const std::string& name, const Argument& a0 = Argument(),
                  const Argument& a1 = Argument())
      : m_errorHandler(GetErrorHandlerPolicy(parent.getErrorHandler().getPolicy(), a0, a1)) {
    const ErrorHandler::Policy policy = m_errorHandler.getPolicy();
    const SchemaInterpMatching matching = GetSchemaInterpMatching(a0, a1);
    const AbcA::PropertyHeader* header = parent.getPropertyHeader(name);
    // If the policy lets handleError() return, the object stays empty and valid() is false; the
    // same holds for a type mismatch.
    if (!header) {
      m_errorHandler.handleError("ITypedGeomParam", "no geometry parameter \"" + name + "\"");
      return;
    }
    if (!matches(*header, matching)) {
      m_errorHandler.handleError("ITypedGeomParam", "geometry parameter \"" + name + "\" is of another type");
      return;
    }
    if (header->isCompound()) {
      // The compound must be opened first, since both children are looked up in it. If either
      // child fails without throwing, m_isIndexed is still set and valid() reports false.
      m_compound = ICompoundProperty(parent, name, policy);
      m_valProp = prop_type(m_compound, ".vals", policy, matching);
      m_indicesProperty = IUInt32ArrayProperty(m_compound, ".indices", policy);
      m_isIndexed = true;
    } else {
      m_valProp = prop_type(parent, name, policy, matching);
    }
  }

  // A plain parameter answers the indices 0 .. n - 1 of its values.
  void getIndexed(Sample& sample, const ISampleSelector& selector = ISampleSelector()) const {
    sample.reset();
    sample.m_vals = m_valProp.getValue(selector);
    // Both forms can then be read with the same loop: a plain parameter with 3 values gets the
    // indices 0, 1, 2, while isIndexed() still tells how it was stored.
    if (m_isIndexed)
      sample.m_indices = m_indicesProperty.getValue(selector);
    else if (sample.m_vals)
      sample.m_indices = identityIndices(sample.m_vals->size());
    sample.m_scope = getScope();
    sample.m_isIndexed = m_isIndexed;
  }

  // Values in index order; throws (by policy) for an index past the values.
  void getExpanded(Sample& sample, const ISampleSelector& selector = ISampleSelector()) const {
    sample.reset();
    sample.m_scope = getScope();
    // Plain values are already one per element, so the stored sample is passed on without building
    // a new array.
    if (!m_isIndexed) {
      sample.m_vals = m_valProp.getValue(selector);
      return;
    }
    samp_ptr_type vals = m_valProp.getValue(selector);
    UInt32ArraySamplePtr indices = m_indicesProperty.getValue(selector);
    // Leaves a sample with a scope but no values, so valid() is false.
    if (!vals || !indices) return;
    try {
      // Values a, b with indices 0, 1, 1, 0 expand to a, b, b, a; the result is as long as the
      // index array.
      auto expanded = std::make_shared<std::vector<value_type>>();
      expanded->reserve(indices->size());
      for (std::size_t i = 0; i < indices->size(); ++i) {
        const uint32_t index = (*indices)[i];
        // Indices come from the file, so each is checked before it is used; with 2 values, index 2
        // is already out of range.
        if (index >= vals->size())
          Util::throwException("geometry parameter \"%s\": index %u at %zu past its %zu values",
                               getName().c_str(), index, i, vals->size());
        expanded->push_back((*vals)[index]);
      }
      // data() of an empty vector may or may not be null, so null is set explicitly.
      const void* data = expanded->empty() ? nullptr : expanded->data();
      // The pointer refers into the vector, so the shared owner is passed along with it, and the
      // vector must not grow from here on.
      AbcA::ArraySample untyped(data, TRAITS::dataType(), Util::Dimensions(expanded->size()), expanded);
      sample.m_vals = std::make_shared<samp_type>(untyped);
    } catch (...) {
      // Clears the scope set earlier too, so the caller gets an empty sample if the handler
      // returns.
      sample.reset();
      m_errorHandler.handleCurrentException("ITypedGeomParam::getExpanded()");
    }
  }

  // Builds count, count + 1 and so on from zero: a count of 3 gives 0, 1, 2, and a count of 0 an
  // empty array.
  static UInt32ArraySamplePtr identityIndices(std::size_t count) {
    auto indices = std::make_shared<std::vector<uint32_t>>(count);
    for (std::size_t i = 0; i < count; ++i) (*indices)[i] = static_cast<uint32_t>(i);
    const void* data = indices->empty() ? nullptr : indices->data();
    AbcA::ArraySample untyped(data, Uint32TPTraits::dataType(), Util::Dimensions(count), indices);
    return std::make_shared<UInt32ArraySample>(untyped);
  }

  Sample getIndexedValue(const ISampleSelector& selector = ISampleSelector()) const {
    Sample sample;
    getIndexed(sample, selector);
    return sample;
  }
  Sample getExpandedValue(const ISampleSelector& selector = ISampleSelector()) const {
    Sample sample;
    getExpanded(sample, selector);
    return sample;
  }

  std::size_t getNumSamples() const {
    // Values and indices are separate properties with their own sample counts: 1 value sample with
    // 10 index samples makes 10.
    if (m_isIndexed) return std::max(m_indicesProperty.getNumSamples(), m_valProp.getNumSamples());
    return m_valProp.getNumSamples();
  }
  // Fixed values with changing indices still change the result, so both must be constant.
  bool isConstant() const {
    return m_valProp.isConstant() && (!m_isIndexed || m_indicesProperty.isConstant());
  }
  bool isIndexed() const { return m_isIndexed; }
  // Read from the values property, whereas getMetaData() answers for the compound when the
  // parameter is indexed.
  GeometryScope getScope() const { return GetGeometryScope(m_valProp.getMetaData()); }
  // "arrayExtent" of the values, 1 when absent.
  int32_t getArrayExtent() const {
    const std::string text = m_valProp.getMetaData().get("arrayExtent");
    if (text.empty()) return 1;
    // Text without a leading number and results outside 0 to 255 give 0: "4" gives 4, "300" gives
    // 0. An overflowing number saturates in strtol and so also ends as 0.
    long extent = std::strtol(text.c_str(), nullptr, 10);
    return extent < 0 || extent > 255 ? 0 : static_cast<int32_t>(extent);
  }
  AbcA::TimeSamplingPtr getTimeSampling() const { return m_valProp.getTimeSampling(); }
  // For an indexed parameter this is the compound's name, such as "uv", and not ".vals"; header
  // and parent follow the same choice.
  const std::string& getName() const { return m_isIndexed ? m_compound.getName() : m_valProp.getName(); }
  const AbcA::PropertyHeader& getHeader() const {
    return m_isIndexed ? m_compound.getHeader() : m_valProp.getHeader();
  }
  const AbcA::MetaData& getMetaData() const { return getHeader().getMetaData(); }
  ICompoundProperty getParent() const { return m_isIndexed ? m_compound.getParent() : m_valProp.getParent(); }
  const prop_type& getValueProperty() const { return m_valProp; }
  const IUInt32ArrayProperty& getIndexProperty() const { return m_indicesProperty; }

  // An indexed parameter needs both children, since neither read works without the indices.
  bool valid() const { return m_valProp.valid() && (!m_isIndexed || m_indicesProperty.valid()); }
  explicit operator bool() const { return valid(); }
  void reset() { *this = ITypedGeomParam(); }
  ErrorHandler& getErrorHandler() const { return m_errorHandler; }

 private:
  // Mutable so that const reads can report errors through it.
  mutable ErrorHandler m_errorHandler;
  bool m_isIndexed = false;
  prop_type m_valProp;
  IUInt32ArrayProperty m_indicesProperty;
  ICompoundProperty m_compound;
};

// Creates one alias per traits class, among them the IFloatGeomParam, IV2fGeomParam and
// IN3fGeomParam used by the schemas.
#define ALEMBIC_ABCGEOM_GEOM_PARAM_TYPEDEF(TRAITS, NAME) \
  using I##NAME##GeomParam = ITypedGeomParam<TRAITS##TPTraits>;
ALEMBIC_ABC_FOR_EACH_TRAITS(ALEMBIC_ABCGEOM_GEOM_PARAM_TYPEDEF)
#undef ALEMBIC_ABCGEOM_GEOM_PARAM_TYPEDEF

}  // namespace v11
}  // namespace Alembic::AbcGeom
