/*
 * Translates the "geoScope" metadata text into the scope enum and the enum into a readable name;
 * the two use different words, "fvr" in the metadata against "facevarying" in the name.
 */
#include "import/alembic/format/geom/geom_basics.h"

namespace Alembic::AbcGeom {
inline namespace v11 {

GeometryScope GetGeometryScope(const AbcA::MetaData& metaData) {
  const std::string scope = metaData.get("geoScope");
  if (scope.empty() || scope == "con") return kConstantScope;
  if (scope == "uni") return kUniformScope;
  if (scope == "var") return kVaryingScope;
  if (scope == "vtx") return kVertexScope;
  if (scope == "fvr") return kFacevaryingScope;
  return kUnknownScope;
}

const char* GeometryScopeName(GeometryScope scope) {
  switch (scope) {
    case kConstantScope:
      return "constant";
    case kUniformScope:
      return "uniform";
    case kVaryingScope:
      return "varying";
    case kVertexScope:
      return "vertex";
    case kFacevaryingScope:
      return "facevarying";
    // Also catches an integer cast to the enum that matches none of its values.
    default:
      return "unknown";
  }
}

}  // namespace v11
}  // namespace Alembic::AbcGeom
