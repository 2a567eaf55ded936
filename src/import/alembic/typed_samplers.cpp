/*
 * Finds geometry parameters and user attributes in an Alembic compound and reads them as typed
 * values. The creators try element types in a fixed order through createGeomParamSampler, which
 * fills the handle and the optional outputs for the first type that matches and leaves them alone
 * when none does. The header probes apply the same loose matching without opening a property. The
 * attribute readers take a separate path: they open the property themselves, ask
 * findSampleInterval for the samples around t and hand back one value instead of a sampler.
 */
#include "import/alembic/typed_samplers.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <type_traits>

using namespace Alembic::Abc;
using namespace Alembic::AbcGeom;
using Alembic::AbcCoreAbstract::MetaData;
using Alembic::AbcCoreAbstract::PropertyHeader;

namespace {

// kNoMatching leaves the interpretation out of the comparison, as createGeomParamSampler does, so
// a probe and a creator agree on the same header.
template <class Traits>
bool matchesParam(const PropertyHeader& header) {
  return ITypedGeomParam<Traits>::matches(header, kNoMatching);
}

// The first creator of the list that finds its type wins.
template <template <class> class Sampler, class... Traits, class Interface>
bool tryInOrder(const AlembicReadSettings& settings, double t, const ICompoundProperty& parent,
                const std::string& name, bool blend, SamplerHandle<Interface>& out, const GeomParamOutputs& outputs) {
  // The fold over || stops at the first success, so later types are not tried. A type that does
  // not match returns before it writes anything, which keeps the outputs clean for the next one.
  return (createGeomParamSampler<Traits, Sampler<Traits>>(settings, t, parent, name, blend, out, outputs) || ...);
}

}  // namespace

int geometryScopeOf(const MetaData& metaData) {
  const std::string scope = metaData.get("geoScope");
  // A missing key reads as an empty string, so a parameter without a scope counts as constant.
  if (scope.empty() || scope == "con") return 0;
  if (scope == "uni") return 1;
  if (scope == "var") return 2;
  if (scope == "vtx") return 3;
  if (scope == "fvr") return 4;
  return 127;
}

int getArrayExtent(const PropertyHeader& header) {
  const std::string text = header.getMetaData().get("arrayExtent");
  if (text.empty()) return 1;
  // The leading integer after white space and a sign; text without digits reads as 0.
  const long value = std::strtol(text.c_str(), nullptr, 10);
  // Values outside the range give 0 and are not clamped: "3" gives 3, "7" gives 0. The test runs
  // on the long, before narrowing, so a huge number that strtol saturates also ends as 0.
  return value >= 1 && value <= 4 ? static_cast<int>(value) : 0;
}

bool createVectorSampler(const AlembicReadSettings& settings, double t, const ICompoundProperty& parent,
                         const std::string& name, bool allowColor4, bool blend, SamplerHandle<VectorSampler>& out,
                         IUInt32ArrayProperty* indicesOut, int* scopeOut) {
  const GeomParamOutputs outputs{indicesOut, scopeOut, nullptr};
  // One type per stored number format is enough because interpretations are ignored: V3f also
  // takes colours, normals and points made of three floats.
  if (tryInOrder<AbcVectorSampler, V3sTPTraits, V3iTPTraits, V3fTPTraits, V3dTPTraits, C3hTPTraits, C3cTPTraits>(
          settings, t, parent, name, blend, out, outputs))
    return true;
  // Both conditions are needed: the caller must accept four components and the settings must have
  // bit 8. A typeMask of 7 fails here, since 7 & 8 is 0.
  if (!allowColor4 || !(settings.typeMask & 8)) return false;
  return tryInOrder<AbcVectorSampler, C4hTPTraits, C4fTPTraits, C4cTPTraits>(settings, t, parent, name, blend, out,
                                                                             outputs);
}

bool createAColorSampler(const AlembicReadSettings& settings, double t, const ICompoundProperty& parent,
                         const std::string& name, bool blend, SamplerHandle<AColorSampler>& out,
                         IUInt32ArrayProperty* indicesOut, int* scopeOut) {
  // Only four-component types are listed, so a three-component colour returns false and no alpha
  // is made up for it.
  return tryInOrder<AbcAColorSampler, C4hTPTraits, C4fTPTraits, C4cTPTraits>(settings, t, parent, name, blend, out,
                                                                             {indicesOut, scopeOut, nullptr});
}

bool createScalarSampler(const AlembicReadSettings& settings, double t, const ICompoundProperty& parent,
                         const std::string& name, bool blend, SamplerHandle<ScalarSampler>& out,
                         IUInt32ArrayProperty* indicesOut, int* scopeOut, int* extentOut) {
  // Keep this list in step with isScalarGeomParam, which names the same eleven types; otherwise
  // the probe and the creator would disagree.
  return tryInOrder<AbcScalarSampler, Float32TPTraits, Float64TPTraits, Float16TPTraits, Int32TPTraits,
                    Uint32TPTraits, Int8TPTraits, Uint8TPTraits, Int16TPTraits, Uint16TPTraits, Int64TPTraits,
                    Uint64TPTraits>(settings, t, parent, name, blend, out, {indicesOut, scopeOut, extentOut});
}

bool createStringSampler(const AlembicReadSettings& settings, double t, const ICompoundProperty& parent,
                         const std::string& name, SamplerHandle<StringSampler>& out,
                         IUInt32ArrayProperty* indicesOut, int* scopeOut, int* extentOut) {
  // Blending is fixed to false because strings cannot be mixed.
  return createGeomParamSampler<StringTPTraits, AbcStringSampler>(settings, t, parent, name, false, out,
                                                                  {indicesOut, scopeOut, extentOut});
}

bool isScalarGeomParam(const PropertyHeader& header) {
  return matchesParam<Float32TPTraits>(header) || matchesParam<Float64TPTraits>(header) ||
         matchesParam<Float16TPTraits>(header) || matchesParam<Int32TPTraits>(header) ||
         matchesParam<Uint32TPTraits>(header) || matchesParam<Int8TPTraits>(header) ||
         matchesParam<Uint8TPTraits>(header) || matchesParam<Int16TPTraits>(header) ||
         matchesParam<Uint16TPTraits>(header) || matchesParam<Int64TPTraits>(header) ||
         matchesParam<Uint64TPTraits>(header);
}

bool isVector2GeomParam(const PropertyHeader& header) {
  return matchesParam<V2fTPTraits>(header) || matchesParam<V2dTPTraits>(header);
}

// Each guard returns an invalid parameter, so callers test valid() on the result. Headers are
// looked up before anything is opened, because opening a property that is absent raises an error
// under Alembic's default policy.
IFloatGeomParam findFloatGeomParam(const ICompoundProperty& schema, const std::string& name) {
  if (!schema.valid() || name.empty()) return {};
  const PropertyHeader* arbHeader = schema.getPropertyHeader(".arbGeomParams");
  if (!arbHeader || !arbHeader->isCompound()) return {};
  const ICompoundProperty arb(schema, ".arbGeomParams");
  if (!arb.valid()) return {};
  const PropertyHeader* header = arb.getPropertyHeader(name);
  // Strict matching compares the interpretation too, unlike the creators: a float parameter marked
  // "width" is not found here.
  if (!header || !IFloatGeomParam::matches(*header, kStrictMatching)) return {};
  return IFloatGeomParam(arb, name, kStrictMatching);
}

// The row index stays the first index although the target is called columns: matrix[0][1] goes to
// columns[0][1]. The translation is read from row 3, where Imath keeps it.
ZUtils::MeshTransformKey matrixToTransform(const Imath::M44d& matrix) {
  ZUtils::MeshTransformKey key;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) key.columns[k][j] = static_cast<float>(matrix[k][j]);
  for (int j = 0; j < 3; ++j) key.offset[j] = matrix[3][j];
  return key;
}

namespace {

// Resolves both ends of the interval to stored indices. With a single sample both resolve to 0,
// and a second read would add nothing.
bool distinctSamples(const SampleInterval& interval, const Alembic::AbcCoreAbstract::TimeSamplingPtr& sampling,
                     std::size_t n) {
  const auto count = static_cast<Alembic::Util::index_t>(n);
  return interval.first.getIndex(sampling, count) != interval.second.getIndex(sampling, count);
}

// For finite weights this comes down to |w| >= 1e-6, since |w| is never below its own millionth.
// 0.25 passes, 1e-7 does not, and a NaN weight fails the comparison.
bool weighs(double w) { return std::fabs(w) >= std::max(std::fabs(w) * 1e-6, 1e-6); }

// Negative zero also equals zero and counts as no value. The NaN test is compiled for
// floating-point types alone.
template <class T>
bool isNoValue(const T& value) {
  if constexpr (std::is_floating_point_v<T>)
    return value == T(0) || std::isnan(value);
  else
    return value == T(0);
}

// The weight belongs to b: a = 2, b = 4, w = 0.25 gives 4 * 0.25 + 2 * 0.75 = 2.5. Types other
// than float and double are not mixed and keep a.
template <class T>
T blendValue(const T& a, const T& b, double w) {
  if constexpr (std::is_same_v<T, float>)
    return b * static_cast<float>(w) + a * static_cast<float>(1.0 - w);
  else if constexpr (std::is_same_v<T, double>)
    return b * w + a * (1.0 - w);
  else
    return a;
}

}  // namespace

// The header supplies only the name, so the caller must pick Traits that fit the stored type. *out
// is written once, after the last check.
template <class Traits>
int readArrayAttributeValue(const AlembicReadSettings& settings, typename Traits::value_type* out, double t,
                            const ICompoundProperty& parent, const PropertyHeader& header, bool interpolate) {
  const ITypedArrayProperty<Traits> property(parent, header.getName());
  if (!property.valid() || property.getNumSamples() == 0) return 0;
  const std::size_t n = property.getNumSamples();
  const SampleInterval interval = findSampleInterval(settings, t, interpolate, property.getTimeSampling(), n);
  const auto first = property.getValue(interval.first);
  if (!first || first->size() == 0) return 0;
  typename Traits::value_type value = (*first)[0];
  if (interpolate && weighs(interval.weight) && distinctSamples(interval, property.getTimeSampling(), n)) {
    const auto second = property.getValue(interval.second);
    // A second sample without elements leaves the first value as it is.
    if (second && second->size() > 0) value = blendValue(value, (*second)[0], interval.weight);
  }
  *out = value;
  return 1;
}

template <class Traits>
int readScalarAttributeValue(const AlembicReadSettings& settings, typename Traits::value_type* out, double t,
                             const ICompoundProperty& parent, const PropertyHeader& header, bool interpolate) {
  const ITypedScalarProperty<Traits> property(parent, header.getName());
  if (!property.valid() || property.getNumSamples() == 0) return 0;
  const std::size_t n = property.getNumSamples();
  const SampleInterval interval = findSampleInterval(settings, t, interpolate, property.getTimeSampling(), n);
  typename Traits::value_type value = property.getValue(interval.first);
  // This test comes before blending, so a zero first sample ends the read even when the second one
  // holds a value.
  if (isNoValue(value)) return 0;
  if (interpolate && weighs(interval.weight) && distinctSamples(interval, property.getTimeSampling(), n)) {
    const typename Traits::value_type second = property.getValue(interval.second);
    // A zero or NaN second sample is not blended in; the first value is returned unchanged.
    if (!isNoValue(second)) value = blendValue(value, second, interval.weight);
  }
  *out = value;
  return 1;
}

// The reader templates are defined in this source file, so other files can link only the types
// instantiated below. A new element type needs its own line; Float16, though known to the scalar
// creator, has none.
#define ALEMBIC_ATTRIBUTE_READERS(TRAITS)                                                                         \
  template int readArrayAttributeValue<TRAITS>(const AlembicReadSettings&, TRAITS::value_type*, double,          \
                                               const ICompoundProperty&, const PropertyHeader&, bool);            \
  template int readScalarAttributeValue<TRAITS>(const AlembicReadSettings&, TRAITS::value_type*, double,         \
                                                const ICompoundProperty&, const PropertyHeader&, bool);
ALEMBIC_ATTRIBUTE_READERS(Int8TPTraits)
ALEMBIC_ATTRIBUTE_READERS(Uint8TPTraits)
ALEMBIC_ATTRIBUTE_READERS(Int16TPTraits)
ALEMBIC_ATTRIBUTE_READERS(Uint16TPTraits)
ALEMBIC_ATTRIBUTE_READERS(Int32TPTraits)
ALEMBIC_ATTRIBUTE_READERS(Uint32TPTraits)
ALEMBIC_ATTRIBUTE_READERS(Int64TPTraits)
ALEMBIC_ATTRIBUTE_READERS(Uint64TPTraits)
ALEMBIC_ATTRIBUTE_READERS(Float32TPTraits)
ALEMBIC_ATTRIBUTE_READERS(Float64TPTraits)
#undef ALEMBIC_ATTRIBUTE_READERS
