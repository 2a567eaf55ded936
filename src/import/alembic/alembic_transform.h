#pragma once

// World placement of an Alembic object: its xform chain read at a time, blended between
// samples, composed from the nearest xform up to the first that does not inherit.

#include <vector>

#include "import/alembic/alembic_read_settings.h"
#include "import/alembic/format/geom/abc_geom.h"
#include "import/meshfile/mesh_transform.h"

namespace ZUtils {

// Columns from the first three entries of rows 0-2 (rounded to float), offset from row 3.
MeshTransformKey transformOfSample(const Alembic::AbcGeom::XformSample& sample);

// Whether two samples may be blended by decomposition (translations, then rotations, then
// scales; or translations and one matrix whose rotation stays).
bool transformsBlendable(const Alembic::AbcGeom::XformSample& a, const Alembic::AbcGeom::XformSample& b);

// The object-to-world transform at t over a chain ordered nearest xform first.
MeshTransformKey evaluateTransform(const std::vector<Alembic::AbcGeom::IXformSchema>& chain,
                                   const AlembicReadSettings& settings, double t);

// b applied after a.
MeshTransformKey composeTransforms(const MeshTransformKey& b, const MeshTransformKey& a);

// p mapped by the transform, its offset rounded to float.
void transformPoint(const MeshTransformKey& m, const float p[3], float out[3]);

}  // namespace ZUtils
