/*
 * Ties each readable C++ value type to its storage description at compile time. A macro stamps out
 * one stateless traits struct per type, and generic code takes such a struct as a template
 * argument to learn the POD kind, extent, interpretation and default value. Defaults go through
 * zeroValue, which asks InitialisesItself whether the type's own constructor can be relied on or
 * the bytes have to be cleared. A second macro lists the traits again so that other code can
 * generate one declaration per type; a new type needs a row in both places.
 */
#pragma once

// The value types a typed property reads: a POD kind, an extent, an interpretation
// ("point", "vector", "rgb", ...) and the C++ type of one value.

#include <Imath/ImathBox.h>
#include <Imath/ImathColor.h>
#include <Imath/ImathMatrix.h>
#include <Imath/ImathQuat.h>
#include <Imath/ImathVec.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "import/alembic/format/core/data_type.h"

namespace Alembic::Abc {
// Being inline, the version namespace lets callers write Alembic::Abc::V3f without naming v11,
// while the mangled symbol names of what is declared here still carry it.
inline namespace v11 {

using namespace Util;  // the POD kinds and value types
using Imath::Box2d;
using Imath::Box2f;
using Imath::Box2i;
using Imath::Box2s;
using Imath::Box3d;
using Imath::Box3f;
using Imath::Box3i;
using Imath::Box3s;
using Imath::M33d;
using Imath::M33f;
using Imath::M44d;
using Imath::M44f;
using Imath::Quatd;
using Imath::Quatf;
using Imath::V2d;
using Imath::V2f;
using Imath::V2i;
using Imath::V2s;
using Imath::V3d;
using Imath::V3f;
using Imath::V3i;
using Imath::V3s;
using C3h = Imath::Color3<half>;
using C3f = Imath::C3f;
using C3c = Imath::C3c;
using C4h = Imath::Color4<half>;
using C4f = Imath::C4f;
using C4c = Imath::C4c;
using N2f = V2f;
using N2d = V2d;
using N3f = V3f;
using N3d = V3d;

// Types whose default constructor gives their default value (an empty box, the
// identity); every other type defaults to zero.
template <class T>
struct InitialisesItself : std::false_type {};
// A default Imath box is empty, with its minimum above its maximum. Zeroed bytes would instead
// describe a box holding the origin, and extending that box would keep the origin inside it.
template <class V>
struct InitialisesItself<Imath::Box<V>> : std::true_type {};
// A zeroed matrix would collapse every point to the origin, whereas the Imath default constructor
// gives the identity.
template <class S>
struct InitialisesItself<Imath::Matrix33<S>> : std::true_type {};
template <class S>
struct InitialisesItself<Imath::Matrix44<S>> : std::true_type {};
// The Imath default is the identity rotation, with real part 1 and a zero vector part; four zeros
// would not be a rotation at all.
template <class S>
struct InitialisesItself<Imath::Quat<S>> : std::true_type {};
// Strings manage their own storage, so overwriting the object's bytes would destroy its internal
// state; the constructor has to produce the empty string.
template <>
struct InitialisesItself<std::string> : std::true_type {};
template <>
struct InitialisesItself<std::wstring> : std::true_type {};

// Gives a property type its default value. The choice is made at compile time, and the branch not
// taken is discarded for that T, so the byte clearing is never instantiated for strings, boxes,
// matrices or quaternions.
template <class T>
inline T zeroValue() {
  if constexpr (InitialisesItself<T>::value) {
    return T();
  } else {
    // Left uninitialised here: the built-in numbers and the Imath vectors and colours do not set
    // their components on default construction, so returning T() would not be a dependable zero
    // for the Imath types.
    T value;
    // All-zero bytes are the value 0 for the integer and IEEE floating-point components used here.
    // The cast to void* tells the compiler that writing over the bytes of a class type is
    // intended.
    std::memset(static_cast<void*>(&value), 0, sizeof(T));
    return value;
  }
}

// Produces one traits struct. EXTENT has to be the number of POD values that make up one VALUE,
// because dataType() describes the stored layout from POD and EXTENT alone: M44f is 16 float32
// values, so 16 * 4 = 64 bytes, and Box3d is two corners of three doubles, so 6 * 8 = 48 bytes.
// Everything is static, so the struct is used as a type and needs no instance.
#define ALEMBIC_ABC_DECLARE_TYPE_TRAITS(VALUE, POD, EXTENT, INTERP, NAME)                          \
  struct NAME {                                                                                    \
    using value_type = VALUE;                                                                      \
    static constexpr PlainOldDataType pod_enum = POD;                                              \
    static constexpr uint8_t extent = EXTENT;                                                      \
    static const char* interpretation() { return INTERP; }                                         \
    static AbcCoreAbstract::DataType dataType() { return AbcCoreAbstract::DataType(POD, EXTENT); } \
    static value_type defaultValue() { return zeroValue<value_type>(); }                           \
  };

// Single values carry an empty interpretation; compound values below name theirs. Several rows
// share one C++ type: V3f serves "vector", "point" and, through its alias N3f, "normal". Code that
// must tell these apart therefore has to be keyed on the traits struct, since the value type alone
// cannot distinguish them.
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(bool_t, kBooleanPOD, 1, "", BooleanTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(uint8_t, kUint8POD, 1, "", Uint8TPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(int8_t, kInt8POD, 1, "", Int8TPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(uint16_t, kUint16POD, 1, "", Uint16TPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(int16_t, kInt16POD, 1, "", Int16TPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(uint32_t, kUint32POD, 1, "", Uint32TPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(int32_t, kInt32POD, 1, "", Int32TPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(uint64_t, kUint64POD, 1, "", Uint64TPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(int64_t, kInt64POD, 1, "", Int64TPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(float16_t, kFloat16POD, 1, "", Float16TPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(float32_t, kFloat32POD, 1, "", Float32TPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(float64_t, kFloat64POD, 1, "", Float64TPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(string, kStringPOD, 1, "", StringTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(wstring, kWstringPOD, 1, "", WstringTPTraits)

ALEMBIC_ABC_DECLARE_TYPE_TRAITS(V2s, kInt16POD, 2, "vector", V2sTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(V2i, kInt32POD, 2, "vector", V2iTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(V2f, kFloat32POD, 2, "vector", V2fTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(V2d, kFloat64POD, 2, "vector", V2dTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(V3s, kInt16POD, 3, "vector", V3sTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(V3i, kInt32POD, 3, "vector", V3iTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(V3f, kFloat32POD, 3, "vector", V3fTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(V3d, kFloat64POD, 3, "vector", V3dTPTraits)

ALEMBIC_ABC_DECLARE_TYPE_TRAITS(V2s, kInt16POD, 2, "point", P2sTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(V2i, kInt32POD, 2, "point", P2iTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(V2f, kFloat32POD, 2, "point", P2fTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(V2d, kFloat64POD, 2, "point", P2dTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(V3s, kInt16POD, 3, "point", P3sTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(V3i, kInt32POD, 3, "point", P3iTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(V3f, kFloat32POD, 3, "point", P3fTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(V3d, kFloat64POD, 3, "point", P3dTPTraits)

ALEMBIC_ABC_DECLARE_TYPE_TRAITS(Box2s, kInt16POD, 4, "box", Box2sTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(Box2i, kInt32POD, 4, "box", Box2iTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(Box2f, kFloat32POD, 4, "box", Box2fTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(Box2d, kFloat64POD, 4, "box", Box2dTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(Box3s, kInt16POD, 6, "box", Box3sTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(Box3i, kInt32POD, 6, "box", Box3iTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(Box3f, kFloat32POD, 6, "box", Box3fTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(Box3d, kFloat64POD, 6, "box", Box3dTPTraits)

ALEMBIC_ABC_DECLARE_TYPE_TRAITS(M33f, kFloat32POD, 9, "matrix", M33fTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(M33d, kFloat64POD, 9, "matrix", M33dTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(M44f, kFloat32POD, 16, "matrix", M44fTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(M44d, kFloat64POD, 16, "matrix", M44dTPTraits)

ALEMBIC_ABC_DECLARE_TYPE_TRAITS(Quatf, kFloat32POD, 4, "quat", QuatfTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(Quatd, kFloat64POD, 4, "quat", QuatdTPTraits)

ALEMBIC_ABC_DECLARE_TYPE_TRAITS(C3h, kFloat16POD, 3, "rgb", C3hTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(C3f, kFloat32POD, 3, "rgb", C3fTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(C3c, kUint8POD, 3, "rgb", C3cTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(C4h, kFloat16POD, 4, "rgba", C4hTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(C4f, kFloat32POD, 4, "rgba", C4fTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(C4c, kUint8POD, 4, "rgba", C4cTPTraits)

ALEMBIC_ABC_DECLARE_TYPE_TRAITS(N2f, kFloat32POD, 2, "normal", N2fTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(N2d, kFloat64POD, 2, "normal", N2dTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(N3f, kFloat32POD, 3, "normal", N3fTPTraits)
ALEMBIC_ABC_DECLARE_TYPE_TRAITS(N3d, kFloat64POD, 3, "normal", N3dTPTraits)

#undef ALEMBIC_ABC_DECLARE_TYPE_TRAITS

// The traits of every type, for code that declares one thing per type.
#define ALEMBIC_ABC_FOR_EACH_TRAITS(X)                                                                    \
  X(Boolean, Bool)                                                                                        \
  X(Uint8, Uchar)                                                                                         \
  X(Int8, Char)                                                                                           \
  X(Uint16, UInt16) X(Int16, Int16) X(Uint32, UInt32) X(Int32, Int32) X(Uint64, UInt64) X(Int64, Int64)   \
      X(Float16, Half) X(Float32, Float) X(Float64, Double) X(String, String) X(Wstring, Wstring)         \
          X(V2s, V2s) X(V2i, V2i) X(V2f, V2f) X(V2d, V2d) X(V3s, V3s) X(V3i, V3i) X(V3f, V3f) X(V3d, V3d) \
              X(P2s, P2s) X(P2i, P2i) X(P2f, P2f) X(P2d, P2d) X(P3s, P3s) X(P3i, P3i) X(P3f, P3f)         \
                  X(P3d, P3d) X(Box2s, Box2s) X(Box2i, Box2i) X(Box2f, Box2f) X(Box2d, Box2d)             \
                      X(Box3s, Box3s) X(Box3i, Box3i) X(Box3f, Box3f) X(Box3d, Box3d) X(M33f, M33f)       \
                          X(M33d, M33d) X(M44f, M44f) X(M44d, M44d) X(Quatf, Quatf) X(Quatd, Quatd)       \
                              X(C3h, C3h) X(C3f, C3f) X(C3c, C3c) X(C4h, C4h) X(C4f, C4f) X(C4c, C4c)     \
                                  X(N2f, N2f) X(N2d, N2d) X(N3f, N3f) X(N3d, N3d)

}  // namespace v11
}  // namespace Alembic::Abc
