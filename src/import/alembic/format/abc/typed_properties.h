/*
 * Gives properties a C++ value type: TRAITS names the POD kind, extent and interpretation, and a
 * property is accepted if its header fits them. Construction opens the property through the
 * untyped base and then checks it, dropping the reader on a mismatch. Scalar reads write into the
 * value directly, or through a buffer when the extents differ, while array reads fetch an untyped
 * sample and wrap it in a TypedArraySample that shares its data. The macro at the end names these
 * templates for each listed traits type.
 */
#pragma once

// Scalar and array properties read as values of one traits type, and the typed view of
// an array sample.

#include <memory>
#include <string>
#include <vector>

#include "import/alembic/format/abc/i_simple_properties.h"
#include "import/alembic/format/abc/typed_traits.h"
#include "import/alembic/format/core/exception.h"

namespace Alembic::Abc {
inline namespace v11 {

// An array sample seen as values of TRAITS. Values of a type without interpretation may
// view a sample of wider extent (three floats per point read as single floats).
template <class TRAITS>
class TypedArraySample : public AbcA::ArraySample {
 public:
  using traits_type = TRAITS;
  using value_type = typename TRAITS::value_type;
  using this_type = TypedArraySample<TRAITS>;

  // No data and dimension 0, so size() is 0 and get() is null.
  TypedArraySample() : AbcA::ArraySample(nullptr, TRAITS::dataType(), Dimensions(0), nullptr) {}
  // A view of values the caller keeps alive.
  TypedArraySample(const value_type* values, std::size_t count)
      : AbcA::ArraySample(values, TRAITS::dataType(), Dimensions(count), nullptr) {}
  // Throws when the sample holds another POD kind or cannot be split into TRAITS values.
  explicit TypedArraySample(const AbcA::ArraySample& sample)
      : AbcA::ArraySample(sample.getData(), TRAITS::dataType(), typedDimensions(sample), sample.getOwner()) {}

  // The cast rests on the POD check in typedDimensions(); the pointer constructor gets typed
  // values to begin with.
  const value_type* get() const { return static_cast<const value_type*>(getData()); }
  const value_type& operator[](std::size_t i) const { return get()[i]; }
  // Counts TRAITS values, not single PODs: two points of three floats give 2.
  std::size_t size() const { return static_cast<std::size_t>(getDimensions().numPoints()); }

  // A null sample stays null, which is how a failed untyped read passes through. Otherwise the
  // view takes the same data pointer and owner, so no values are copied here.
  static std::shared_ptr<this_type> fromArraySample(const AbcA::ArraySamplePtr& sample) {
    if (!sample) return nullptr;
    return std::make_shared<this_type>(*sample);
  }

 private:
  // Runs while the base is being built, so it is static and uses nothing of the object.
  static Dimensions typedDimensions(const AbcA::ArraySample& sample) {
    const AbcA::DataType& stored = sample.getDataType();
    if (stored.getPod() != TRAITS::pod_enum)
      Util::throwException("a sample of %s read as %s", Util::PODName(stored.getPod()),
                           Util::PODName(TRAITS::pod_enum));
    if (stored.getExtent() == TRAITS::extent) return sample.getDimensions();
    // Regrouped data becomes a flat count, while equal extents kept their shape above. Four points
    // of extent 3 hold 12 PODs: 12 values of extent 1 or 6 of extent 2, but extent 5 leaves a
    // remainder and throws.
    const uint64_t values = sample.getDimensions().numPoints() * stored.getExtent();
    if (values % TRAITS::extent != 0)
      Util::throwException("a sample of extent %u read as extent %u", stored.getExtent(), TRAITS::extent);
    return Dimensions(values / TRAITS::extent);
  }
};

// Shared matching rule: the POD kind; the extent unless the type has no interpretation;
// the interpretation itself unless matching is off.
template <class TRAITS>
bool matchesTraits(const AbcA::PropertyHeader& header, SchemaInterpMatching matching) {
  const AbcA::DataType& type = header.getDataType();
  // A float property of extent 3 marked "point" does not fit a plain float type in strict mode,
  // since its interpretation is not empty; under kNoMatching it does. A type with an
  // interpretation needs the exact extent in both modes.
  return type.getPod() == TRAITS::pod_enum &&
         (type.getExtent() == TRAITS::extent || std::string() == TRAITS::interpretation()) &&
         (matching == kNoMatching || header.getMetaData().get("interpretation") == TRAITS::interpretation());
}

template <class TRAITS>
class ITypedScalarProperty : public IScalarProperty {
 public:
  using traits_type = TRAITS;
  using value_type = typename TRAITS::value_type;

  static const char* getInterpretation() { return TRAITS::interpretation(); }
  // Looks at the interpretation alone; kind, POD and extent are checked by the header overload.
  static bool matches(const AbcA::MetaData& metaData, SchemaInterpMatching matching = kStrictMatching) {
    return matching == kNoMatching || metaData.get("interpretation") == TRAITS::interpretation();
  }
  static bool matches(const AbcA::PropertyHeader& header, SchemaInterpMatching matching = kStrictMatching) {
    return header.isScalar() && matchesTraits<TRAITS>(header, matching);
  }

  ITypedScalarProperty() = default;
  ITypedScalarProperty(const ICompoundProperty& parent, const std::string& name,
                       const Argument& a0 = Argument(), const Argument& a1 = Argument())
      : IScalarProperty(parent, name, GetErrorHandlerPolicy(parent.getErrorHandler().getPolicy(), a0, a1)) {
    checkMatch(GetSchemaInterpMatching(a0, a1));
  }
  ITypedScalarProperty(AbcA::ScalarPropertyReaderPtr property, WrapExistingFlag flag,
                       const Argument& a0 = Argument(), const Argument& a1 = Argument())
      : IScalarProperty(std::move(property), flag,
                        GetErrorHandlerPolicy(ErrorHandler::kThrowPolicy, a0, a1)) {
    checkMatch(GetSchemaInterpMatching(a0, a1));
  }

  void get(value_type& value, const ISampleSelector& selector = ISampleSelector()) const {
    const std::size_t extent = getDataType().getExtent();
    if (extent == TRAITS::extent) {
      IScalarProperty::get(&value, selector);
      return;
    }
    // A wider stored extent: read it all, keep the first values.
    std::vector<value_type> values(extent / TRAITS::extent + 1, TRAITS::defaultValue());
    // The reader writes the full stored extent, so the buffer must hold all of it; the division
    // rounds down and the added 1 makes up for that. Stored extent 4 read as extent 3 gives 4 / 3
    // + 1 = 2 values, room for 6 PODs.
    IScalarProperty::get(values.data(), selector);
    value = values.front();
  }
  value_type getValue(const ISampleSelector& selector = ISampleSelector()) const {
    // Starts from the default, so a failed read that does not throw still returns a set value.
    value_type value = TRAITS::defaultValue();
    get(value, selector);
    return value;
  }

 private:
  void checkMatch(SchemaInterpMatching matching) {
    if (!m_property || matches(m_property->getHeader(), matching)) return;
    // Copied first, because without m_property getName() would return the empty header's name.
    const std::string name = getName();
    m_property.reset();
    m_errorHandler.handleError("ITypedScalarProperty",
                               "property \"" + name + "\" is not of the requested type");
  }
};

template <class TRAITS>
class ITypedArrayProperty : public IArrayProperty {
 public:
  using traits_type = TRAITS;
  using value_type = typename TRAITS::value_type;
  using sample_type = TypedArraySample<TRAITS>;
  using sample_ptr_type = std::shared_ptr<sample_type>;

  static const char* getInterpretation() { return TRAITS::interpretation(); }
  static bool matches(const AbcA::MetaData& metaData, SchemaInterpMatching matching = kStrictMatching) {
    return matching == kNoMatching || metaData.get("interpretation") == TRAITS::interpretation();
  }
  static bool matches(const AbcA::PropertyHeader& header, SchemaInterpMatching matching = kStrictMatching) {
    return header.isArray() && matchesTraits<TRAITS>(header, matching);
  }

  ITypedArrayProperty() = default;
  ITypedArrayProperty(const ICompoundProperty& parent, const std::string& name,
                      const Argument& a0 = Argument(), const Argument& a1 = Argument())
      : IArrayProperty(parent, name, GetErrorHandlerPolicy(parent.getErrorHandler().getPolicy(), a0, a1)) {
    checkMatch(GetSchemaInterpMatching(a0, a1));
  }
  ITypedArrayProperty(AbcA::ArrayPropertyReaderPtr property, WrapExistingFlag flag,
                      const Argument& a0 = Argument(), const Argument& a1 = Argument())
      : IArrayProperty(std::move(property), flag, GetErrorHandlerPolicy(ErrorHandler::kThrowPolicy, a0, a1)) {
    checkMatch(GetSchemaInterpMatching(a0, a1));
  }

  void get(sample_ptr_type& sample, const ISampleSelector& selector = ISampleSelector()) const {
    AbcA::ArraySamplePtr untyped;
    // If this read fails without throwing, untyped is null and so sample becomes null too.
    IArrayProperty::get(untyped, selector);
    // The conversion can throw by itself, for a wrong POD or extent, after the untyped read has
    // handled its own errors.
    try {
      sample = sample_type::fromArraySample(untyped);
    } catch (...) {
      sample.reset();
      m_errorHandler.handleCurrentException("ITypedArrayProperty::get()");
    }
  }
  sample_ptr_type getValue(const ISampleSelector& selector = ISampleSelector()) const {
    sample_ptr_type sample;
    get(sample, selector);
    return sample;
  }

 private:
  void checkMatch(SchemaInterpMatching matching) {
    if (!m_property || matches(m_property->getHeader(), matching)) return;
    const std::string name = getName();
    // Dropped before handleError(), so the property is invalid also when that call returns.
    m_property.reset();
    m_errorHandler.handleError("ITypedArrayProperty",
                               "property \"" + name + "\" is not of the requested type");
  }
};

// With Int32 for both TRAITS and NAME this defines IInt32Property, IInt32ArrayProperty,
// Int32ArraySample and Int32ArraySamplePtr on Int32TPTraits.
#define ALEMBIC_ABC_TYPEDEFS(TRAITS, NAME)                              \
  using I##NAME##Property = ITypedScalarProperty<TRAITS##TPTraits>;     \
  using I##NAME##ArrayProperty = ITypedArrayProperty<TRAITS##TPTraits>; \
  using NAME##ArraySample = TypedArraySample<TRAITS##TPTraits>;         \
  using NAME##ArraySamplePtr = std::shared_ptr<NAME##ArraySample>;
ALEMBIC_ABC_FOR_EACH_TRAITS(ALEMBIC_ABC_TYPEDEFS)
#undef ALEMBIC_ABC_TYPEDEFS

}  // namespace v11
}  // namespace Alembic::Abc
