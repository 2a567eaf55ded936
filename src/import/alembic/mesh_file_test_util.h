/*
 * Each builder adds a child object whose metadata names a schema, puts one compound property under
 * it and fills that with samples in the order given. Sample i of one property therefore belongs
 * with sample i of the others. The builders return the new object or compound, so a test can hang
 * children or more properties on it, as when a translate becomes the parent of a mesh.
 */
#pragma once

// Builds polygon meshes, subdivision surfaces and transforms in the memory back end, and
// reads the reference archives, for the mesh file's tests.

#include <string>
#include <vector>

#include "import/alembic/alembic_mesh_file.h"
#include "import/alembic/format/geom/abc_geom.h"
#include "import/alembic/format/memory/memory_archive.h"
#include "import/meshfile/mesh_error.h"

namespace alembic_test {

using namespace Alembic::AbcGeom;
using Alembic::AbcCoreMemory::MemoryArchive;
using Alembic::AbcCoreMemory::MemoryCompound;
using Alembic::AbcCoreMemory::MemoryObject;
namespace AbcA = Alembic::AbcCoreAbstract;

inline std::string reference(const std::string& name) { return std::string(PROSKET_ALEMBIC_DATA) + "/" + name; }

// The error's text, empty for success.
inline std::string msg(const ZUtils::ErrorCode& error) {
  // Only this exact text counts as success. Anything else comes back unchanged, so comparing with
  // an empty string prints the reason for a failure.
  const std::string text = errorText(error);
  return text == "No error" ? std::string() : text;
}

inline AbcA::MetaData schemaMeta(const char* schema, const char* defaultName) {
  AbcA::MetaData m;
  m.set("schema", schema);
  // For a polygon mesh this gives "AbcGeom_PolyMesh_v1:.geom"; the second half must match the name
  // of the compound added under the object.
  m.set("schemaObjTitle", std::string(schema) + ":" + defaultName);
  return m;
}

struct MeshSample {
  std::vector<V3f> positions;
  std::vector<int32_t> counts;
  std::vector<int32_t> indices;
};

inline Box3d boundsOf(const std::vector<V3f>& points) {
  // A default Box3d is empty, so a sample without points yields an empty box and not one at the
  // origin.
  Box3d box;
  for (const V3f& p : points) box.extendBy(V3d(p.x, p.y, p.z));
  return box;
}

// A polygon mesh (or, with subd, a subdivision surface) with one sample per entry.
inline MemoryCompound addMesh(MemoryObject& parent, const std::string& name, const std::vector<MeshSample>& samples,
                              uint32_t sampling = 0, bool subd = false) {
  const char* schema = subd ? "AbcGeom_SubD_v1" : "AbcGeom_PolyMesh_v1";
  MemoryObject& object = parent.addChild(name, schemaMeta(schema, ".geom"));
  AbcA::MetaData geomMeta;
  geomMeta.set("schema", schema);
  MemoryCompound geom = object.properties().addCompound(".geom", geomMeta);
  auto& p = geom.addArray<P3fTPTraits>("P", {}, sampling);
  auto& fi = geom.addArray<Int32TPTraits>(".faceIndices", {}, sampling);
  auto& fc = geom.addArray<Int32TPTraits>(".faceCounts", {}, sampling);
  auto& bounds = geom.addScalar<Box3dTPTraits>(".selfBnds", {}, sampling);
  // Every entry adds one sample to all four properties, which keeps their counts equal. Leaving
  // one out would pair positions with another sample's faces or bounds.
  for (const MeshSample& s : samples) {
    p.addSample(s.positions);
    fi.addSample(s.indices);
    fc.addSample(s.counts);
    bounds.addValue(boundsOf(s.positions));
  }
  return geom;
}

inline std::vector<V3f> unitQuad(float z = 0) { return {{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}}; }

inline MeshSample quadSample(float z = 0) { return {unitQuad(z), {4}, {0, 1, 2, 3}}; }

// An xform of translations, one per sample, inheriting unless told.
inline MemoryObject& addTranslate(MemoryObject& parent, const std::string& name, const std::vector<V3d>& moves,
                                  uint32_t sampling = 0, const std::vector<bool>& inherits = {}) {
  MemoryObject& object = parent.addChild(name, schemaMeta("AbcGeom_Xform_v3", ".xform"));
  AbcA::MetaData m;
  m.set("schema", "AbcGeom_Xform_v3");
  MemoryCompound xform = object.properties().addCompound(".xform", m);
  // The operation list is written once for the whole object; only the three doubles in .vals
  // change from sample to sample.
  xform.addScalar(".ops", AbcA::DataType(Alembic::Util::kUint8POD, 1)).addValue(uint8_t{0x10});
  auto& vals = xform.addScalar(".vals", AbcA::DataType(Alembic::Util::kFloat64POD, 3), {}, sampling);
  for (const V3d& v : moves) vals.addValue(v);
  // An empty list leaves the .inherits property out altogether. A filled one should be as long as
  // moves, since flags and translations pair up by index.
  if (!inherits.empty()) {
    auto& flag = xform.addScalar<BooleanTPTraits>(".inherits", {}, sampling);
    for (bool b : inherits) flag.addValue(Alembic::Util::bool_t(b));
  }
  return object;
}

inline ZUtils::MeshBox box(float x0, float y0, float z0, float x1, float y1, float z1) {
  ZUtils::MeshBox b;
  // The corners are stored as passed, without sorting, so the smaller one has to come first.
  b.min[0] = x0, b.min[1] = y0, b.min[2] = z0, b.max[0] = x1, b.max[1] = y1, b.max[2] = z1;
  return b;
}

}  // namespace alembic_test
