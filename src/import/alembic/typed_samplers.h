#pragma once

// The concrete samplers, one per element type and reader interface, and the creators that
// find a named geometry parameter without knowing its type: they try a fixed list of types
// in a fixed order and hand the first that matches to a sampler. Interpretations are not
// compared, so any three 32-bit floats read as a vector.

#include <array>
#include <cstdint>
#include <new>
#include <string>

#include "import/alembic/abc_sampler.h"
#include "import/alembic/sampler_handle.h"
#include "import/alembic/samplers.h"
#include "import/meshfile/mesh_transform.h"

// One stored number as a float by value: halves by the IEEE rule, integers keep their
// value (unsigned ones stay positive), doubles narrowed.
template <class T>
inline float abcToFloat(const T& value) {
  return static_cast<float>(value);
}

// The first N components of an element.
template <class Traits, int N>
inline std::array<float, N> abcComponents(const typename Traits::value_type& value) {
  std::array<float, N> out{};
  if constexpr (Traits::extent == 1) {
    out[0] = abcToFloat(value);
  } else {
    for (int k = 0; k < N; ++k) out[k] = abcToFloat(value[k]);
  }
  return out;
}

// Element access shared by the numeric samplers: both samples converted, then blended.
template <class Traits, class Interface, int N>
class AbcComponentSampler : public Interface, public AbcSampler<Traits> {
 public:
  uint64_t getCount() const override { return this->count(); }

 protected:
  std::array<float, N> element(int32_t i) const {
    std::array<float, N> a = abcComponents<Traits, N>((*this->firstSample())[static_cast<std::size_t>(i)]);
    if (!this->blend()) return a;
    const std::array<float, N> b = abcComponents<Traits, N>((*this->secondSample())[static_cast<std::size_t>(i)]);
    for (int k = 0; k < N; ++k) a[k] = this->mix(a[k], b[k]);
    return a;
  }
};

// Three components; four-component colours drop alpha.
template <class Traits>
class AbcVectorSampler final : public AbcComponentSampler<Traits, VectorSampler, 3> {
 public:
  Imath::V3f getValue(int32_t i) const override {
    const auto v = this->element(i);
    return {v[0], v[1], v[2]};
  }
};

template <class Traits>
class AbcVector2Sampler final : public AbcComponentSampler<Traits, Vector2Sampler, 2> {
 public:
  Imath::V2f getValue(int32_t i) const override {
    const auto v = this->element(i);
    return {v[0], v[1]};
  }
};

template <class Traits>
class AbcAColorSampler final : public AbcComponentSampler<Traits, AColorSampler, 4> {
 public:
  Imath::C4f getValue(int32_t i) const override {
    const auto v = this->element(i);
    return {v[0], v[1], v[2], v[3]};
  }
};

template <class Traits>
class AbcScalarSampler final : public AbcComponentSampler<Traits, ScalarSampler, 1> {
 public:
  float getValue(int32_t i) const override { return this->element(i)[0]; }
};

// Strings and identifiers are never blended: element i of the first sample.
class AbcStringSampler final : public StringSampler, public AbcSampler<Alembic::Abc::StringTPTraits> {
 public:
  uint64_t getCount() const override { return count(); }
  std::string getValue(int32_t i) const override { return (*firstSample())[static_cast<std::size_t>(i)]; }
};

class AbcDiscreteScalarSampler final : public DiscreteScalarSampler<uint64_t>,
                                       public AbcSampler<Alembic::Abc::Uint64TPTraits> {
 public:
  uint64_t getCount() const override { return count(); }
  uint64_t getValue(int32_t i) const override { return (*firstSample())[static_cast<std::size_t>(i)]; }
};

// Geometry scope from a "geoScope" text: 0 constant (also empty), 1 uniform, 2 varying,
// 3 vertex, 4 face-varying, 127 anything else.
int geometryScopeOf(const Alembic::AbcCoreAbstract::MetaData& metaData);

// "arrayExtent": 1 when missing or empty, its leading integer when that lies in 1 .. 4,
// else 0.
int getArrayExtent(const Alembic::AbcCoreAbstract::PropertyHeader& header);

// Optional outputs of the creators.
struct GeomParamOutputs {
  Alembic::Abc::IUInt32ArrayProperty* indices = nullptr;
  int* scope = nullptr;
  int* extent = nullptr;
};

// Makes a Sampler over the parameter `name` of parent when it is a geometry parameter of
// Traits (plain array or indexed compound, interpretation not compared). False, with
// every output untouched, when there is no such parameter. A parameter without samples
// gives a sampler of 0 elements.
template <class Traits, class Sampler, class Interface>
bool createGeomParamSampler(const AlembicReadSettings& settings, double t, const Alembic::Abc::ICompoundProperty& parent,
                            const std::string& name, bool blend, SamplerHandle<Interface>& out,
                            const GeomParamOutputs& outputs = {}) {
  if (!parent.valid() || name.empty()) return false;
  const Alembic::AbcCoreAbstract::PropertyHeader* header = parent.getPropertyHeader(name);
  if (!header || !Alembic::AbcGeom::ITypedGeomParam<Traits>::matches(*header, Alembic::Abc::kNoMatching)) return false;
  const Alembic::AbcGeom::ITypedGeomParam<Traits> param(parent, name, Alembic::Abc::kNoMatching);
  auto* sampler = new Sampler();
  out.reset(sampler);
  if (!out) throw std::bad_alloc();  // the handle's count: the sampler is gone
  sampler->init(settings, t, blend, param.getValueProperty());
  if (outputs.indices && param.isIndexed()) *outputs.indices = param.getIndexProperty();
  if (outputs.scope) *outputs.scope = geometryScopeOf(param.getValueProperty().getMetaData());
  if (outputs.extent) *outputs.extent = getArrayExtent(*header);
  return true;
}

// The creators: the types tried, in order, are fixed. createVectorSampler also takes the
// four-component colours when allowColor4 is set and typeMask has bit 8.
bool createVectorSampler(const AlembicReadSettings& settings, double t, const Alembic::Abc::ICompoundProperty& parent,
                         const std::string& name, bool allowColor4, bool blend, SamplerHandle<VectorSampler>& out,
                         Alembic::Abc::IUInt32ArrayProperty* indicesOut = nullptr, int* scopeOut = nullptr);
bool createAColorSampler(const AlembicReadSettings& settings, double t, const Alembic::Abc::ICompoundProperty& parent,
                         const std::string& name, bool blend, SamplerHandle<AColorSampler>& out,
                         Alembic::Abc::IUInt32ArrayProperty* indicesOut = nullptr, int* scopeOut = nullptr);
bool createScalarSampler(const AlembicReadSettings& settings, double t, const Alembic::Abc::ICompoundProperty& parent,
                         const std::string& name, bool blend, SamplerHandle<ScalarSampler>& out,
                         Alembic::Abc::IUInt32ArrayProperty* indicesOut = nullptr, int* scopeOut = nullptr,
                         int* extentOut = nullptr);
bool createStringSampler(const AlembicReadSettings& settings, double t, const Alembic::Abc::ICompoundProperty& parent,
                         const std::string& name, SamplerHandle<StringSampler>& out,
                         Alembic::Abc::IUInt32ArrayProperty* indicesOut = nullptr, int* scopeOut = nullptr,
                         int* extentOut = nullptr);
// Two-component parameters: V2f or V2d.
template <class Traits>
bool makeUVSampler(const AlembicReadSettings& settings, double t, const Alembic::Abc::ICompoundProperty& parent,
                   const std::string& name, bool blend, SamplerHandle<Vector2Sampler>& out,
                   Alembic::Abc::IUInt32ArrayProperty* indicesOut = nullptr, int* scopeOut = nullptr,
                   int* extentOut = nullptr) {
  return createGeomParamSampler<Traits, AbcVector2Sampler<Traits>>(settings, t, parent, name, blend, out,
                                                                   {indicesOut, scopeOut, extentOut});
}

// A three-component sampler over an array property of Traits (positions, vectors,
// colours); the handle always receives it, with 0 elements when nothing was read.
template <class Traits>
void makeVectorSampler(const AlembicReadSettings& settings, double t, const Alembic::Abc::ITypedArrayProperty<Traits>& property,
                       bool blend, SamplerHandle<VectorSampler>& out) {
  auto* sampler = new AbcVectorSampler<Traits>();
  out.reset(sampler);
  if (!out) throw std::bad_alloc();  // the handle's count: the sampler is gone
  sampler->init(settings, t, blend, property);
}

// The names the mesh, hair and particle readers use for the same creators.
inline bool readVectorAttribute(const AlembicReadSettings& settings, double t, const Alembic::Abc::ICompoundProperty& compound,
                                const std::string& name, bool colour, bool blend, SamplerHandle<VectorSampler>& out,
                                Alembic::Abc::IUInt32ArrayProperty* indicesOut, int* scopeOut) {
  return createVectorSampler(settings, t, compound, name, colour, blend, out, indicesOut, scopeOut);
}
inline bool readColorAttribute(const AlembicReadSettings& settings, double t, const Alembic::Abc::ICompoundProperty& compound,
                               const std::string& name, bool blend, SamplerHandle<AColorSampler>& out,
                               Alembic::Abc::IUInt32ArrayProperty* indicesOut, int* scopeOut) {
  return createAColorSampler(settings, t, compound, name, blend, out, indicesOut, scopeOut);
}
inline bool readScalarAttribute(const AlembicReadSettings& settings, double t, const Alembic::Abc::ICompoundProperty& compound,
                                const std::string& name, bool blend, SamplerHandle<ScalarSampler>& out,
                                Alembic::Abc::IUInt32ArrayProperty* indicesOut, int* scopeOut, int* extentOut) {
  return createScalarSampler(settings, t, compound, name, blend, out, indicesOut, scopeOut, extentOut);
}
inline bool findStringParameter(const AlembicReadSettings& settings, double t, const Alembic::Abc::ICompoundProperty& compound,
                                const std::string& name, SamplerHandle<StringSampler>& out,
                                Alembic::Abc::IUInt32ArrayProperty* indicesOut, int* scopeOut) {
  return createStringSampler(settings, t, compound, name, out, indicesOut, scopeOut);
}

// Probes of a header with the creators' matching.
bool isScalarGeomParam(const Alembic::AbcCoreAbstract::PropertyHeader& header);
bool isVector2GeomParam(const Alembic::AbcCoreAbstract::PropertyHeader& header);

// The float parameter `name` among the schema's ".arbGeomParams", matched strictly (no
// interpretation); an empty parameter otherwise.
Alembic::AbcGeom::IFloatGeomParam findFloatGeomParam(const Alembic::Abc::ICompoundProperty& schema, const std::string& name);

// Rows 0-2 as the axis vectors (narrowed), row 3 as the offset; the fourth column ignored.
ZUtils::MeshTransformKey matrixToTransform(const Imath::M44d& matrix);

// The first value of a user attribute at t, as its own element type; 1 when written, 0
// (out untouched) otherwise. Arrays read their first element, blending the two samples
// around t when asked; scalars take a zero (or NaN) as no value.
template <class Traits>
int readArrayAttributeValue(const AlembicReadSettings& settings, typename Traits::value_type* out, double t,
                            const Alembic::Abc::ICompoundProperty& parent, const Alembic::AbcCoreAbstract::PropertyHeader& header,
                            bool interpolate);
template <class Traits>
int readScalarAttributeValue(const AlembicReadSettings& settings, typename Traits::value_type* out, double t,
                             const Alembic::Abc::ICompoundProperty& parent, const Alembic::AbcCoreAbstract::PropertyHeader& header,
                             bool interpolate);

