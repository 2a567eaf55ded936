/*
 * Turns an Alembic curves object into a voxel of hair channels and computes its bounds for a time
 * t and an interval s. The constructor settles which width source and which kind of topology
 * apply, and the later reads depend on those choices. The build reads positions and strand counts
 * first, because they fix the sizes that the other channels are checked against; failing there
 * gives no voxel, while optional channels are merely left out. Velocities are held as the
 * displacement over s, not per second, and both the build and the motion bounds rely on that.
 */
#include "import/alembic/alembic_hair.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "import/alembic/alembic_mesh_file.h"
#include "import/alembic/mesh_channels.h"
#include "import/alembic/strand_voxels.h"

namespace ZUtils {

using Alembic::Abc::ISampleSelector;
namespace AbcGeom = Alembic::AbcGeom;

namespace {

using PositionTraits = Alembic::Abc::P3fTPTraits;

// Counts a null sample or one of rank 0 as empty, so callers can pass the raw pointer of a sample
// that was not found.
uint64_t elementsOf(const Alembic::Abc::ArraySample* sample) {
  if (!sample) return 0;
  const auto& dims = sample->getDimensions();
  return dims.rank() == 0 ? 0 : dims.numPoints();
}

// An optional channel whose data cannot be read is left out; the build goes on.
template <class F>
void guarded(F&& make) {
  try {
    make();
  } catch (...) {
  }
}

// Expects three floats per element, as the velocity channels have.
void scaleVectors(MeshChannel& channel, float multiplier) {
  if (multiplier == 1.0f) return;
  float* v = channel.as<float>();
  for (uint64_t i = 0; i < 3ull * channel.elementCount; ++i) v[i] *= multiplier;
}

}  // namespace

// Moves the build's result into a new voxel, which the caller receives as a raw pointer, and
// leaves this list empty. The channels are set before they are sorted.
MeshVoxel* StrandChannelList::release(int index, void* loadState) {
  MeshChannelList list;
  list.reserve(channels.size());
  for (const MeshChannel& c : channels) list.push_back(c);
  auto* voxel = new MeshVoxel();
  voxel->voxelIndex = index;
  voxel->setChannels(std::move(list));
  channels.clear();
  voxel->sortChannels();
  voxel->setLoadState(loadState);
  return voxel;
}

AlembicHair::AlembicHair(AlembicMeshFile* owner, const AbcGeom::ICurves& object)
    : AlembicVoxel(owner), object_(object), schema_(object.getSchema()) {
  // A property with one sample or none cannot move, so no velocities are derived from it.
  staticPositions = schema_.getPositionsProperty().getNumSamples() <= 1 ? 1 : 0;
  // Set for homogeneous topology alone: constant topology gives 0 as well as heterogeneous. The
  // flag decides whether samples are blended, and where it is 0 points are carried along their
  // velocities instead.
  homogeneous_ = schema_.getTopologyVariance() == AbcGeom::kHomogenousTopology ? 1 : 0;
  // The channel to fill holds radii. The schema's own widths and "pscale" are halved, ".radius" is
  // taken as it is, and the sources are tried in that order.
  halveWidths_ = 1;
  widthParam_ = schema_.getWidthsParam();
  if (!widthUsable()) {
    halveWidths_ = 0;
    widthParam_ = findFloatGeomParam(schema_, ".radius");
    if (!widthParam_.valid()) {
      widthParam_ = findFloatGeomParam(schema_, "pscale");
      if (widthParam_.valid()) halveWidths_ = 1;
    }
  }
  hasVelocities = schema_.getVelocitiesProperty().valid() ? 1 : 0;
  const Alembic::Abc::ICompoundProperty arb = schema_.getArbGeomParams();
  collectAttributeNames(arb);
  collectMapChannelNames(schema_, arb);
  collectMaterialPaths(arb);
}

bool AlembicHair::widthUsable() const {
  return ZUtils::widthUsable(widthParam_);
}

bool AlembicHair::readPositions(double t, MeshChannel& out) const {
  return readPositionChannel(settings, t, schema_.getPositionsProperty(), homogeneous_ != 0, out,
                             kChannelHairVertices, kChannelHairStrands, kChannelPerVertex);
}

bool AlembicHair::readWidths(double t, float multiplier, uint64_t points, MeshChannel& out) const {
  // With a multiplier of 1 a halved source is read with 0.5, so a width of 0.2 becomes a radius of
  // 0.1.
  return readWidthChannel(settings, t, widthParam_, homogeneous_ != 0,
                          halveWidths_ ? multiplier * 0.5f : multiplier, points, out, kChannelHairRadius,
                          kChannelHairStrands, kChannelPerVertex);
}

// Subtracts the given positions, which must be those at t, from the positions sampled at t + s. A
// point at x = 1.0 that is later at 1.5 gets 0.5, whatever the length of s. Returns false when the
// two counts differ, since points could then not be paired.
bool AlembicHair::deriveVelocities(double t, float s, const MeshChannel& positions, MeshChannel& out) const {
  SamplerHandle<VectorSampler> later;
  makeVectorSampler<PositionTraits>(settings, t + s, schema_.getPositionsProperty(), homogeneous_ != 0,
                                    later);
  const uint64_t n = positions.elementCount;
  if (later->getCount() != n || n == 0) return false;
  makeOwnedChannel(out, 12, n, kChannelHairVelocities, kChannelHairStrands, kChannelPerVertex);
  float* v = out.as<float>();
  const float* p = positions.as<float>();
  for (uint64_t i = 0; i < n; ++i) {
    const Imath::V3f q = later->getValue(static_cast<int32_t>(i));
    float d[3] = {q.x - p[3 * i], q.y - p[3 * i + 1], q.z - p[3 * i + 2]};
    // One component that is not finite zeroes the whole vector, so the point stands still instead
    // of spreading NaN.
    if (!finite3(d)) d[0] = d[1] = d[2] = 0;
    std::memcpy(v + 3 * i, d, sizeof d);
  }
  scaleVectors(out, file->velocityMultiplier());
  return true;
}

// Scales the stored velocities by s to get the same unit as deriveVelocities: 24 units per second
// over 1/48 s gives 0.5. The count must equal points, because the channel is matched to the
// positions by index.
bool AlembicHair::readVelocities(double t, float s, uint64_t points, MeshChannel& out) const {
  const auto& property = schema_.getVelocitiesProperty();
  if (!property.valid() || property.getNumSamples() < 1) return false;
  SamplerHandle<VectorSampler> sampler;
  makeVectorSampler<Alembic::Abc::V3fTPTraits>(settings, t, property, homogeneous_ != 0, sampler);
  if (sampler->getCount() != points || points == 0) return false;
  makeOwnedChannel(out, 12, points, kChannelHairVelocities, kChannelHairStrands, kChannelPerVertex);
  float* v = out.as<float>();
  for (uint64_t i = 0; i < points; ++i) {
    const Imath::V3f x = sampler->getValue(static_cast<int32_t>(i));
    float d[3] = {x.x * s, x.y * s, x.z * s};
    if (!std::isfinite(x.x) || !std::isfinite(x.y) || !std::isfinite(x.z)) d[0] = d[1] = d[2] = 0;
    std::memcpy(v + 3 * i, d, sizeof d);
  }
  scaleVectors(out, file->velocityMultiplier());
  return true;
}

// Writes one index into materialPaths for each strand. The string sampler only shows that the
// parameter exists, has values and has the scope accepted here; the indices are read at the
// caller's selector. Without an index array strand i takes path i, so 3 strands with 2 paths fail.
bool AlembicHair::readMaterialIndices(const ISampleSelector& selector, uint64_t strands,
                                      MeshChannel& out) const {
  if (materialPaths.empty() || strands == 0) return false;
  const Alembic::Abc::ICompoundProperty arb = schema_.getArbGeomParams();
  if (!arb.valid()) return false;
  SamplerHandle<StringSampler> strings;
  Alembic::Abc::IUInt32ArrayProperty indexProperty;
  int scope = -1;
  if (!createStringSampler(settings, 0.0, arb, "shop_materialpath", strings, &indexProperty, &scope))
    return false;
  if (scope != 1 || strings->getCount() == 0) return false;
  Alembic::Abc::UInt32ArraySamplePtr indices;
  if (indexProperty.valid() && indexProperty.getNumSamples() > 0) {
    indices = indexProperty.getValue(selector);
    // An empty index array is treated as no array at all, unlike in readMapChannel, where it fails
    // the channel.
    if (elementsOf(indices.get()) == 0) indices.reset();
  }
  // Every strand must name one of the paths: a short index array or a value past the
  // paths would point the strand at a material that does not exist.
  if (indices && elementsOf(indices.get()) < strands) return false;
  const uint64_t paths = materialPaths.size();
  // All strands are checked before the channel is allocated, so a failure leaves nothing to free.
  for (uint64_t i = 0; i < strands; ++i)
    if ((indices ? uint64_t{(*indices)[i]} : i) >= paths) return false;
  makeOwnedChannel(out, 4, strands, kChannelMaterialPaths, 0, kChannelBytes);
  int32_t* m = out.as<int32_t>();
  for (uint64_t i = 0; i < strands; ++i) m[i] = static_cast<int32_t>(indices ? (*indices)[i] : i);
  return true;
}

// Fills one map channel with a value per vertex, n in all, from a parameter that has a value per
// strand or per vertex. The strand counts are needed to spread the per-strand values.
bool AlembicHair::readMapChannel(const MeshChannel& strands, uint64_t n, int j, double t,
                                 MeshChannel& out) const {
  if (j < 0 || static_cast<std::size_t>(j) >= mapChannelNames.size() || n == 0) return false;
  const std::string& name = mapChannelNames[static_cast<std::size_t>(j)];
  const int number = file->mapChannelNumber(name);
  if (number < 0 || number >= kMapChannelLimit) return false;
  const bool blend = homogeneous_ != 0;
  SamplerHandle<Vector2Sampler> uv;
  Alembic::Abc::IUInt32ArrayProperty indexProperty;
  int scope = -1;
  const Alembic::Abc::ICompoundProperty arb = schema_.getArbGeomParams();
  // The first source that is found wins and fills uv, the index property and the scope together:
  // the schema itself, then the arbitrary parameters as floats, then as doubles.
  const bool found =
      makeUVSampler<Alembic::Abc::V2fTPTraits>(settings, t, schema_, name, blend, uv, &indexProperty,
                                               &scope) ||
      makeUVSampler<Alembic::Abc::V2fTPTraits>(settings, t, arb, name, blend, uv, &indexProperty, &scope) ||
      makeUVSampler<Alembic::Abc::V2dTPTraits>(settings, t, arb, name, blend, uv, &indexProperty, &scope);
  if (!found) return false;
  const uint64_t values = uv->getCount();
  if (values == 0) return false;
  // An indexed parameter names its values through the index array.
  Alembic::Abc::UInt32ArraySamplePtr indices;
  if (indexProperty.valid() && indexProperty.getNumSamples() > 0) {
    // Asked for without blending, because a value between two indices would name an unrelated
    // entry.
    const SampleInterval at = findPropertySampleInterval(settings, t, false, indexProperty);
    indices = indexProperty.getValue(at.first);
    if (!indices || elementsOf(indices.get()) == 0) return false;
    // Checked once here, so the lookups below need no range check.
    for (std::size_t i = 0; i < indices->size(); ++i)
      if ((*indices)[i] >= values) return false;
  }
  // The number of values after indexing: 4 distinct values named by 10 indices count as 10.
  const uint64_t c = indices ? elementsOf(indices.get()) : values;
  auto value = [&](uint64_t i) {
    return uv->getValue(static_cast<int32_t>(indices ? uint64_t{(*indices)[i]} : i));
  };
  const uint64_t strandTotal = strands.elementCount;
  // Scope 1 means one value per strand; with any other scope there must be one per vertex.
  if (scope == 1 ? c != strandTotal : c != n) return false;
  makeOwnedChannel(out, 12, n, static_cast<uint16_t>(kChannelMapBase + number), kChannelHairStrands,
                   kChannelPerVertex);
  float* w = out.as<float>();
  if (scope == 1) {
    const int32_t* counts = strands.as<int32_t>();
    uint64_t e = 0;
    // Repeats each strand's value over its vertices: counts 2 and 3 put the first value on
    // vertices 0 and 1, the second on 2 to 4. The test on e keeps the writes inside the channel
    // whatever the counts add up to.
    for (uint64_t k = 0; k < strandTotal && e < n; ++k) {
      const Imath::V2f x = value(k);
      for (int32_t m = 0; m < counts[k] && e < n; ++m, ++e) w[3 * e] = x.x, w[3 * e + 1] = x.y;
    }
  } else {
    for (uint64_t i = 0; i < n; ++i) {
      const Imath::V2f x = value(i);
      w[3 * i] = x.x, w[3 * i + 1] = x.y;
    }
  }
  return true;
}

// Returns a new voxel, or nullptr when positions cannot be read or the strand counts do not fit
// them. It also updates vertexCount and strandCount_ on the way, so a failed build can change
// them.
MeshVoxel* AlembicHair::build(int index, double t, float s) {
  StrandChannelList list;
  makeTransformChannel(list.add(), t, s);
  if (meshSetIndex != -1) {
    MeshChannel& c = list.add();
    c.init(4, 1, kChannelMeshSetEntry, 0, kChannelBytes, true);
    *c.as<int32_t>() = meshSetIndex;
  }
  makeVoxelIndexChannel(list.add(), index);
  // An instance names its source instead of carrying geometry, so no curve data is read and the
  // counts stay as they were.
  if (instanceSource != -1) {
    makeInstanceSourceChannel(list.add());
    return list.release(index, file->loadState());
  }
  MeshChannel c;
  if (makeInstancesChannel(c)) appendChannel(list.channels, c);

  const SampleInterval interval = findSchemaSampleInterval(settings, t, homogeneous_ != 0, schema_);
  AbcGeom::ICurvesSchema::Sample sample;
  // Supplies the strand counts, from the first sample of the interval even when positions are
  // blended; homogeneous topology has the same counts in both samples.
  schema_.get(sample, interval.first);
  MeshChannel positions;
  if (!readPositions(t, positions)) {
    vertexCount = 0;
    return nullptr;
  }
  appendChannel(list.channels, positions);
  const uint64_t points = positions.elementCount;
  vertexCount = static_cast<int>(points);

  const auto& counts = sample.getCurvesNumVertices();
  const uint64_t strands = elementsOf(counts.get());
  if (strands == 0 || strands > kMaxPointCount) return nullptr;
  strandCount_ = static_cast<int>(strands);
  MeshChannel& strandChannel = list.add();
  makeOwnedChannel(strandChannel, 4, strands, kChannelHairStrands, 0, kChannelStrandCounts);
  int32_t* k = strandChannel.as<int32_t>();
  int64_t sum = 0;
  for (uint64_t i = 0; i < strands; ++i) {
    const int32_t n = (*counts)[i];
    // A strand without vertices (or a negative count) has no place in the vertex list.
    if (n < 1) return nullptr;
    k[i] = n;
    sum += n;
    // Strands may use fewer vertices than there are points but not more. With 10 points, counts 4,
    // 4 and 3 fail at the third, where the sum is 11.
    if (sum > static_cast<int64_t>(points)) return nullptr;
  }
  // A preview needs only the positions and strands, so the optional channels are not read.
  if (file->buildingPreview()) return list.release(index, file->loadState());

  MeshChannel a;
  bool widths = false;
  guarded([&] { widths = readWidths(t, file->hairWidth(), points, a); });
  if (!widths) {
    // A failed read may have left data in the channel, so it is freed before the constant width is
    // put in its place. That width is used as the radius without halving.
    a.freeData();
    makeOwnedChannel(a, 4, points, kChannelHairRadius, kChannelHairStrands, kChannelPerVertex);
    std::fill_n(a.as<float>(), points, file->hairWidth());
  }
  list.keep(a, true);

  MeshChannel velocities;
  guarded([&] {
    bool made = false;
    // Differences need the same points at both times and positions that change; otherwise the
    // stored velocities are tried.
    if (schema_.getTopologyVariance() != AbcGeom::kHeterogenousTopology && !staticPositions)
      made = deriveVelocities(t, s, *list.find(kChannelHairVertices), velocities);
    if (!made) {
      velocities.freeData();
      velocities = MeshChannel();
      made = readVelocities(t, s, points, velocities);
    }
    if (!made) velocities.freeData();
  });
  if (velocities.data) {
    appendChannel(list.channels, velocities);
    guarded([&] { list.keep(a, addVelocityAlias(a, velocities)); });
    // Carried to the requested time from the sample read; an empty interval has no rate.
    if (!homogeneous_ && s > 0) {
      // The velocities hold the displacement over all of s, hence the division: a weight of 0.01
      // with s = 0.02 gives 0.5, and each point moves by half its displacement.
      const float ratio = static_cast<float>(interval.weight / static_cast<double>(s));
      float* p = list.find(kChannelHairVertices)->as<float>();
      const float* v = velocities.as<float>();
      for (uint64_t i = 0; i < 3 * points; ++i) p[i] += v[i] * ratio;
    }
  }

  MeshChannel& ordinalChannel = list.add();
  ordinalChannel.init(4, 1, kChannelHairOrdinal, 0, kChannelBytes, true);
  *ordinalChannel.as<int32_t>() = ordinal;
  MeshChannel& firstChannel = list.add();
  makeOwnedChannel(firstChannel, 4, strands, kChannelHairFirstIndex, 0, kChannelPerStrand);
  std::fill_n(firstChannel.as<int32_t>(), strands, firstIndex);
  guarded([&] { list.keep(a, readMaterialIndices(interval.first, strands, a)); });
  // When the reader throws, the keep inside the lambda is not reached. This call deals with data
  // still held before the channel is used again, as do the same lines in the loops below.
  if (a.data) list.keep(a, false);

  // The strand list may move while channels are added: the readers see a copy.
  const MeshChannel strandView = *list.find(kChannelHairStrands);
  for (std::size_t j = 0; j < mapChannelNames.size(); ++j) {
    guarded([&] { list.keep(a, readMapChannel(strandView, points, static_cast<int>(j), t, a)); });
    if (a.data) list.keep(a, false);
  }
  const int attributes = getAttributeChannelCount();
  const Alembic::Abc::ICompoundProperty arb = schema_.getArbGeomParams();
  for (int i = 0; i < attributes; ++i) {
    guarded([&] {
      const bool made = readAttributeMapChannel(*this, a, arb, t, homogeneous_ != 0, i, nullptr, nullptr);
      if (made) a.dependentId = kChannelHairStrands;
      list.keep(a, made);
    });
    if (a.data) list.keep(a, false);
  }
  return list.release(index, file->loadState());
}

// Counts strands, not vertices. Asking the property for its dimensions avoids loading the array;
// the whole schema sample is read only when there is no such property.
int AlembicHair::primitiveCount(double t) const {
  const SampleInterval interval = findSchemaSampleInterval(settings, t, homogeneous_ != 0, schema_);
  const auto& property = schema_.getNumVerticesProperty();
  uint64_t n = 0;
  if (property.valid()) {
    if (property.getNumSamples() == 0) return 0;
    Alembic::Util::Dimensions dims;
    property.getDimensions(dims, interval.first);
    n = dims.rank() == 0 ? 0 : dims.numPoints();
  } else {
    AbcGeom::ICurvesSchema::Sample sample;
    schema_.get(sample, interval.first);
    n = elementsOf(sample.getCurvesNumVertices().get());
  }
  return static_cast<int>(static_cast<uint32_t>(n));
}

MeshBox AlembicHair::readStoredBounds(double t) const {
  const SampleInterval interval = findSchemaSampleInterval(settings, t, homogeneous_ != 0, schema_);
  return storedSelfBounds(schema_, interval, homogeneous_ != 0, schema_.getTimeSampling(),
                          schema_.getNumSamples(), worldTransform(t));
}

// Grows the box by each point at t under the transform at t and at t + s under the transform at t
// + s. The end points come from stored velocities if readable, otherwise from the later positions,
// otherwise from the start positions again.
MeshBox AlembicHair::computeMotionBounds(double t, float s) const {
  MeshBox box;
  const MeshTransformKey t0 = worldTransform(t), t1 = worldTransform(t + s);
  const PositionArray start(settings, t, homogeneous_ != 0, schema_.getPositionsProperty());
  const uint64_t n = std::min<uint64_t>(start.count(), kMaxPointCount);
  const float* p = start.data();
  MeshChannel velocities;
  bool made = false;
  try {
    made = n > 0 && readVelocities(t, s, n, velocities);
  } catch (...) {
    made = false;
  }
  if (made) {
    const float* v = velocities.as<float>();
    float ratio = 0;
    // Stays 0 for blended positions, which are already at t. Otherwise points are carried as in
    // build: x = 1 with displacement 0.4 and ratio 0.5 starts at 1.2 and ends at 1.6.
    if (!homogeneous_ && s > 0)
      ratio = static_cast<float>(findSchemaSampleInterval(settings, t, false, schema_).weight /
                                 static_cast<double>(s));
    for (uint64_t i = 0; i < n; ++i) {
      float a[3] = {p[3 * i], p[3 * i + 1], p[3 * i + 2]};
      if (!homogeneous_)
        for (int k = 0; k < 3; ++k) a[k] += v[3 * i + k] * ratio;
      if (!finite3(a)) continue;
      const float b[3] = {a[0] + v[3 * i], a[1] + v[3 * i + 1], a[2] + v[3 * i + 2]};
      growTransformed(box, t0, a);
      growTransformed(box, t1, b);
    }
  } else if (n > 0) {
    std::unique_ptr<PositionArray> later;
    if (homogeneous_ && !staticPositions) {
      later = std::make_unique<PositionArray>(settings, t + s, true, schema_.getPositionsProperty());
      // The loop over n points reads both arrays, so a later sample of another size cannot be
      // used.
      if (later->count() != start.count()) later.reset();
    }
    growPoints(box, p, n, t0);
    // The same points under the same transform add nothing.
    if (later || !sameTransform(t0, t1)) growPoints(box, later ? later->data() : p, n, t1);
  }
  velocities.freeData();
  // The points describe only the center lines; the strands' thickness is added last, after both
  // ends of the motion are in the box.
  padByWidestWidth(box, *this, t, file->hairWidth(), n);
  return box;
}

MeshBox AlembicHair::bbox(double t, float s) {
  // The box depends on the file's hair width, which computeMotionBounds uses for padding, so the
  // width is handed over with the times.
  return cachedStrandBox(*this, boxes_, t, s, file->hairWidth(), file->expandBounds());
}

}  // namespace ZUtils
