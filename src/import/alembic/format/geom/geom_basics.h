#pragma once

// Shared words of the geometry schemas: where a parameter's values apply (geometry
// scope), how a mesh's topology changes over time, the curve kinds, visibility, and the
// declaration of a schema's titles.

#include <string>

#include "import/alembic/format/abc/abc.h"

namespace Alembic::AbcGeom {
inline namespace v11 {

using namespace Abc;  // the geometry classes are written over the object and property classes
namespace AbcA = AbcCoreAbstract;

enum GeometryScope : int {
  kConstantScope = 0,
  kUniformScope = 1,
  kVaryingScope = 2,
  kVertexScope = 3,
  kFacevaryingScope = 4,
  kUnknownScope = 127
};

// From "geoScope": "con" or empty constant, "uni", "var", "vtx", "fvr"; anything else unknown.
GeometryScope GetGeometryScope(const AbcA::MetaData& metaData);
// "constant", "uniform", "varying", "vertex", "facevarying", "unknown".
const char* GeometryScopeName(GeometryScope scope);

enum MeshTopologyVariance : int { kConstantTopology, kHomogenousTopology, kHeterogenousTopology };

enum CurveType : int { kCubic = 0, kLinear = 1, kVariableOrder = 2 };
enum CurvePeriodicity : int { kNonPeriodic = 0, kPeriodic = 1 };
enum BasisType : int {
  kNoBasis = 0,
  kBezierBasis = 1,
  kBsplineBasis = 2,
  kCatmullromBasis = 3,
  kHermiteBasis = 4,
  kPowerBasis = 5
};

enum FaceSetExclusivity : int { kFaceSetNonExclusive = 0, kFaceSetExclusive = 1 };

enum ObjectVisibility : int { kVisibilityDeferred = -1, kVisibilityHidden = 0, kVisibilityVisible = 1 };

// The sample a schema's get(sample, selector) fills.
template <class Schema>
typename Schema::Sample valueOf(const Schema& schema, const ISampleSelector& selector) {
  typename Schema::Sample sample;
  schema.get(sample, selector);
  return sample;
}

#define ALEMBIC_ABCGEOM_DECLARE_SCHEMA_INFO(TITLE, BASE_TYPE, DEFAULT_NAME, INFO) \
  struct INFO {                                                                   \
    static const char* title() { return TITLE; }                                  \
    static const char* baseType() { return BASE_TYPE; }                           \
    static const char* defaultName() { return DEFAULT_NAME; }                     \
  };

}  // namespace v11
}  // namespace Alembic::AbcGeom
