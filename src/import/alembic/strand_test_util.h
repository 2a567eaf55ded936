/*
 * Builds curve and point objects property by property in an in-memory archive and reads the voxels
 * made from them back as plain vectors. addCurves and addPoints hand back the geometry compound
 * and its .arbGeomParams child, so that addFloats can attach further parameters afterwards. A time
 * sampling from acyclic has to exist before the geometry that takes its index. Built holds a voxel
 * that came straight from build and releases it at the end of the scope.
 */
#pragma once

// Curves and points built in the memory back end, and a file opened over them, for the
// hair, particle, bounds and preview tests.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "import/alembic/mesh_file_test_util.h"
#include "import/meshfile/mesh_error.h"

namespace alembic_test {

inline AbcA::MetaData metaOf(std::initializer_list<std::pair<const char*, const char*>> entries) {
  AbcA::MetaData m;
  for (const auto& [k, v] : entries) m.set(k, v);
  return m;
}

// Positions run curve after curve and counts gives the points of each, so 64 positions with counts
// {32, 32} are two curves.
struct CurveSample {
  std::vector<V3f> positions;
  std::vector<int32_t> counts;
};

struct Strands {
  MemoryCompound geom;
  MemoryCompound arb;
};

// A curves object with one sample per entry; bounds stored from the positions.
inline Strands addCurves(MemoryObject& parent, const std::string& name, const std::vector<CurveSample>& samples,
                         uint32_t sampling = 0, const std::vector<Box3d>& boxes = {}) {
  MemoryObject& object = parent.addChild(name, schemaMeta("AbcGeom_Curve_v2", ".geom"));
  // The schema is named on the compound as well as in the object's metadata, since Alembic matches
  // the object and its schema separately.
  MemoryCompound geom = object.properties().addCompound(".geom", metaOf({{"schema", "AbcGeom_Curve_v2"}}));
  // All three properties share one sampling index, so that sample i of each falls on the same
  // time. The references stay in use while more properties are added, so the compound must not
  // move them as it grows.
  auto& p = geom.addArray<P3fTPTraits>("P", {}, sampling);
  auto& n = geom.addArray<Int32TPTraits>("nVertices", {}, sampling);
  auto& bounds = geom.addScalar<Box3dTPTraits>(".selfBnds", {}, sampling);
  // Linear, non-periodic, no basis.
  geom.addScalar("curveBasisAndType", AbcA::DataType(Alembic::Util::kUint8POD, 4))
      .addSample(std::vector<uint8_t>{1, 0, 0, 0});
  for (std::size_t i = 0; i < samples.size(); ++i) {
    p.addSample(samples[i].positions);
    n.addSample(samples[i].counts);
    // boxes may be shorter than samples: with two samples and one box, sample 0 stores that box
    // and sample 1 the bounds of its own positions. A test can thus store a box that disagrees
    // with the points.
    bounds.addValue(i < boxes.size() ? boxes[i] : boundsOf(samples[i].positions));
  }
  return {geom, geom.addCompound(".arbGeomParams")};
}

struct PointSample {
  std::vector<V3f> positions;
  std::vector<uint64_t> ids;
};

inline Strands addPoints(MemoryObject& parent, const std::string& name, const std::vector<PointSample>& samples,
                         uint32_t sampling = 0) {
  MemoryObject& object = parent.addChild(name, schemaMeta("AbcGeom_Points_v1", ".geom"));
  MemoryCompound geom = object.properties().addCompound(".geom", metaOf({{"schema", "AbcGeom_Points_v1"}}));
  auto& p = geom.addArray<P3fTPTraits>("P", {}, sampling);
  auto& ids = geom.addArray<Uint64TPTraits>(".pointIds", {}, sampling);
  auto& bounds = geom.addScalar<Box3dTPTraits>(".selfBnds", {}, sampling);
  for (const PointSample& s : samples) {
    p.addSample(s.positions);
    // The ids are stored as given; nothing here checks that there is one per position.
    ids.addSample(s.ids);
    bounds.addValue(boundsOf(s.positions));
  }
  return {geom, geom.addCompound(".arbGeomParams")};
}

// A float geometry parameter per vertex, one sample.
inline void addFloats(MemoryCompound& parent, const std::string& name, const std::vector<float>& values,
                      const char* scope = "vtx") {
  parent.addArray<Float32TPTraits>(name, metaOf({{"geoScope", scope}})).addSample(values);
}

// Acyclic sampling lists each time explicitly, so uneven steps work. The result is the index to
// pass as `sampling` to addCurves or addPoints.
inline uint32_t acyclic(MemoryArchive& builder, std::vector<double> times) {
  return builder.addTimeSampling(TimeSampling(TimeSamplingType(TimeSamplingType::kAcyclic), times));
}

// Turns success into an empty string, so that a test compares with "" and a failure prints the
// error's text.
inline std::string openText(const ZUtils::ErrorCode& error) {
  const std::string text = errorText(error);
  return text == "No error" ? std::string() : text;
}

// T is not checked against the channel's element size: two elements of 12 bytes read as float give
// six values. A missing voxel, channel or data gives an empty vector.
template <class T>
std::vector<T> channelValues(const ZUtils::MeshVoxel* v, uint16_t id) {
  const ZUtils::MeshChannel* c = v ? v->getChannel(id) : nullptr;
  if (!c || !c->data) return {};
  const T* p = c->as<T>();
  return std::vector<T>(p, p + c->byteSize() / sizeof(T));
}

inline std::vector<uint16_t> channelIds(const ZUtils::MeshVoxel* v) {
  std::vector<uint16_t> ids;
  for (int i = 0; v && i < v->channelCount(); ++i) ids.push_back(v->channelAt(i).id);
  return ids;
}

// A voxel built directly (not cached), freed at the end of the scope.
struct Built {
  Built(ZUtils::AlembicMeshFile& file, int index, double t, float s)
      : voxel(file.voxel(index) ? file.voxel(index)->build(index, t, s) : nullptr) {}
  // The channels go first because they are reached through the voxel.
  ~Built() {
    if (voxel) {
      voxel->freeChannels();
      delete voxel;
    }
  }
  // A copy would free the same voxel twice.
  Built(const Built&) = delete;
  Built& operator=(const Built&) = delete;
  ZUtils::MeshVoxel* operator->() const { return voxel; }
  explicit operator bool() const { return voxel != nullptr; }
  ZUtils::MeshVoxel* voxel;
};

}  // namespace alembic_test
